// config.cpp - the sockets layer's settings from the program (config.h); getservbyname, bind and
// getsockopt read them.
#include "platform/sock/config.h"

#include "platform/sock/table.h"

#include <map>
#include <strings.h>

namespace platform::sock {
namespace {

// Holds one process-wide record of start-up settings, which the setters write and the getters read
// back with no locking. Zero means unset throughout, so out-of-range ports and buffer sizes are
// reduced to that state and readers need only test for zero. Service names match without regard to
// case.
struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};

struct Settings {
    std::map<std::string, int, NoCaseLess> servicePorts;
    std::uint32_t anyAddress = 0;
    int receiveBuffer = 0;
};

Settings& settings() {
    static Settings s;
    return s;
}

} // namespace

void setServicePort(const std::string& name, int port) {
    // A port such as 70000 or -1 also removes an earlier entry instead of leaving it in force.
    if (port > 0 && port <= 0xFFFF)
        settings().servicePorts[name] = port;
    else
        settings().servicePorts.erase(name);
}

void setAnyAddress(std::uint32_t addr) {
    settings().anyAddress = addr;
}

void setReportedReceiveBuffer(int bytes) {
    settings().receiveBuffer = bytes > 0 ? bytes : 0;
}

int servicePort(const char* name) {
    auto it = settings().servicePorts.find(name);
    return it == settings().servicePorts.end() ? 0 : it->second;
}

std::uint32_t anyAddress() {
    return settings().anyAddress;
}

int reportedReceiveBuffer() {
    return settings().receiveBuffer;
}

} // namespace platform::sock
