// listener.cpp - the page server's listening socket on the address main() gives; server.cpp opens
// it at start.
#include "platform/display/web/listener.h"

#include "platform/unique_fd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform::display::web {

int listenOn(const Options& o, std::string& error, std::string& boundHost) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    bool six = o.address.find(':') != std::string::npos;
    if (six ? inet_pton(AF_INET6, o.address.c_str(), &v6->sin6_addr) == 1
            : inet_pton(AF_INET, o.address.c_str(), &v4->sin_addr) == 1) {
        ss.ss_family = six ? AF_INET6 : AF_INET;
        (six ? v6->sin6_port : v4->sin_port) = htons(static_cast<uint16_t>(o.port));
        len = six ? sizeof *v6 : sizeof *v4;
    } else {
        error = "not an IP address: " + o.address;
        return -1;
    }
    // A full queue of connections not yet accepted drops the next one's SYN, which its client
    // sends again only a second later: the queue has room for more than attackers hold open.
    UniqueFd fd(socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    int one = 1;
    if (fd) (void)setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (!fd || bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
        listen(fd.get(), 128) != 0 ||
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        error = std::strerror(errno);
        return -1;
    }
    int port = ntohs(six ? v6->sin6_port : v4->sin_port);
    boundHost = (six ? "[" + o.address + "]" : o.address) + ":" + std::to_string(port);
    return fd.release();
}

} // namespace platform::display::web
