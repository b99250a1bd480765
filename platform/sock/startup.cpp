// startup.cpp - WSAStartup and WSACleanup: the task's use of the sockets begins and ends here.
// Called by the program's start-up and shutdown.
#include "platform/file/closer.h"
#include "platform/file/reserve.h"
#include "platform/sock/table.h"

#include <cstring>
#include <vector>

namespace platform::sock {

namespace {

constexpr WORD kVersion11 = 0x0101; // major in the low byte, minor in the high byte
int startCount = 0;

bool below11(WORD requested) {
    int major = requested & 0xFF;
    int minor = requested >> 8;
    return major < 1 || (major == 1 && minor < 1);
}

void describe(WSADATA* data) {
    std::memset(data, 0, sizeof *data);
    data->wVersion = kVersion11;
    data->wHighVersion = kVersion11;
    std::strcpy(data->szDescription, "tarnwick sockets on Linux epoll");
    std::strcpy(data->szSystemStatus, "Running");
    data->iMaxSockets = 0xFFFD;
    data->iMaxUdpDg = 0;
}

void closeEverything() {
    std::vector<SOCKET> open;
    forEachSocket([&](Socket& s) { open.push_back(s.handle); });
    for (SOCKET h : open) {
        std::unique_ptr<Socket> sock = take(h);
        dropNotifications(*sock);
    }
}

} // namespace

} // namespace platform::sock

using namespace platform::sock;

// A request above 1.1 is granted 1.1; below it nothing can be offered.
int WSAStartup(WORD wVersionRequested, WSADATA* lpWSAData) {
    if (!lpWSAData) return WSAEFAULT;
    describe(lpWSAData);
    if (below11(wVersionRequested)) return WSAVERNOTSUPPORTED;
    if (startCount++ == 0) {
        setStarted(true);
        startSelect();
        startLookups();
        platform::file::startClosing();
        platform::file::holdReserve(); // before any socket can take its descriptors
    }
    return 0;
}

// Each WSAStartup is matched by one WSACleanup; the last one closes every socket still open
// and cancels every look-up, so no notification of them is delivered afterwards.
int WSACleanup() {
    if (startCount == 0) return fail(WSANOTINITIALISED);
    if (--startCount > 0) return 0;
    closeEverything();
    cancelLookups();
    stopSelect();
    platform::file::dropReserve();
    setStarted(false);
    return 0;
}
