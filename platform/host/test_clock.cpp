// test_clock.cpp - the clock of whole-daemon tests: with TARNWICK_TEST_CLOCK=PATH set, main()
// makes the layer's clock stand still and serves a datagram socket at PATH through which a test
// moves it on. Without the variable nothing here runs.
#include "platform/host/startup.h"
#include "platform/unique_fd.h"
#include "platform/win/clock.h"
#include "platform/win/reactor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace platform::host {

namespace {

// A little before GetTickCount wraps at 32 bits, so that the tests' first seconds cross it.
constexpr platform::win::Millis kStart = (1LL << 32) - 2500;

struct Sender {
    sockaddr_un addr{};
    socklen_t length = 0;
};

// A datagram "MS" (decimal milliseconds) asks for an advance; its sender hears "ok\n" once the
// timers that came due have been served, or "bad\n" at once for anything else.
void onRequest(int fd) {
    char text[32];
    Sender from;
    from.length = sizeof from.addr;
    ssize_t n;
    while ((n = recvfrom(fd, text, sizeof text - 1, 0, reinterpret_cast<sockaddr*>(&from.addr),
                         &from.length)) >= 0) {
        text[n] = 0;
        char* end = nullptr;
        long long ms = std::strtoll(text, &end, 10);
        auto answer = [fd, from](const char* word) {
            (void)sendto(fd, word, std::strlen(word), MSG_DONTWAIT,
                         reinterpret_cast<const sockaddr*>(&from.addr), from.length);
        };
        if (n == 0 || end == text || (*end != 0 && *end != '\n') || ms < 0)
            answer("bad\n");
        else
            platform::win::advanceClockWhenIdle(ms, [answer] { answer("ok\n"); });
        from.length = sizeof from.addr;
    }
}

} // namespace

bool startTestClock() {
    const char* path = std::getenv("TARNWICK_TEST_CLOCK");
    if (path == nullptr) return true;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path[0] == 0 || std::strlen(path) >= sizeof addr.sun_path) return false;
    std::strcpy(addr.sun_path, path);
    struct stat st {};
    if (lstat(path, &st) == 0 && S_ISSOCK(st.st_mode)) (void)unlink(path); // an earlier run's
    static UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd || bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    platform::win::driveClock(kStart);
    int raw = fd.get();
    return platform::Reactor::instance().add(raw, EPOLLIN,
                                             [raw](std::uint32_t) { onRequest(raw); }) == 0;
}

} // namespace platform::host
