// lookup_cares.cpp - the c-ares side of the look-up bench (a channel whose sockets the layer's
// reactor watches, asked for reverse names of loopback addresses) and the timing both sides
// share. lookup_bench.cpp calls it.
#include "bench/lookup_cares.h"

#include "platform/win/reactor.h"

#include <arpa/inet.h>
#include <ares.h>
#include <chrono>
#include <sys/epoll.h>
#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;

// The callbacks are registered without a user pointer, so they find the channel and the counts
// here. The counts start again for each measurement; the channel lasts from aresStart to aresStop.
struct Cares {
    ares_channel channel = nullptr;
    int answered = 0, named = 0;
};
Cares cares;

void onSocketState(void*, ares_socket_t fd, int readable, int writable) {
    platform::Reactor& r = platform::Reactor::instance();
    std::uint32_t events = (readable ? EPOLLIN : 0u) | (writable ? EPOLLOUT : 0u);
    // Neither direction wanted means c-ares has finished with the socket, so the reactor must let
    // go of it before the descriptor number is reused.
    if (events == 0) {
        r.remove(fd);
    } else if (r.watching(fd)) {
        r.modify(fd, events);
    } else {
        r.add(fd, events, [fd](std::uint32_t ev) {
            ares_process_fd(cares.channel, (ev & EPOLLIN) ? fd : ARES_SOCKET_BAD,
                            (ev & EPOLLOUT) ? fd : ARES_SOCKET_BAD);
        });
    }
}

void onHost(void*, int status, int, hostent*) {
    // Failed look-ups count as answered too, otherwise runUntil would wait for ever on an address
    // without a name.
    ++cares.answered;
    cares.named += status == ARES_SUCCESS;
}

void runUntil(int answered) {
    while (cares.answered < answered) {
        timeval tv{};
        timeval* left = ares_timeout(cares.channel, nullptr, &tv);
        // With no query pending ares_timeout gives null, and the wait is 1000 ms; 2 s and 500000
        // us give 2500.
        int ms = left ? static_cast<int>(left->tv_sec * 1000 + left->tv_usec / 1000) : 1000;
        platform::Reactor::instance().wait(ms);
        // A lost reply raises no socket event, so only this call lets c-ares retry or give up.
        ares_process_fd(cares.channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD); // time-outs
    }
}

} // namespace

Row aresRow(bool hosts, int n, int serial) {
    Way way;
    way.ask = [hosts](int i) {
        std::uint32_t a = benchAddress(hosts, i);
        ares_gethostbyaddr(cares.channel, &a, 4, AF_INET, onHost, nullptr);
    };
    way.waitFor = runUntil;
    way.reset = [] { cares.answered = cares.named = 0; };
    way.named = [] { return cares.named; };
    return measure(way, n, serial);
}

// User plus system time of the whole process, so work on resolver threads counts as well.
double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

static double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

Row measure(const Way& way, int n, int serial) {
    Row row;
    way.reset();
    double cpu0 = cpuSeconds();
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i)
        way.ask(i);
    way.waitFor(n);
    row.wallMs = msSince(t0);
    row.cpuMs = (cpuSeconds() - cpu0) * 1000;
    // Read before the serial loop, whose resets wipe the count.
    row.named = way.named();
    for (int i = 0; i < serial; ++i) {
        // Without this the count would still stand at n, and waitFor(1) would return at once.
        way.reset();
        auto s0 = Clock::now();
        way.ask(i);
        way.waitFor(1);
        row.latencies.push_back(msSince(s0));
    }
    return row;
}

std::uint32_t benchAddress(bool hosts, int i) {
    // i = 0 gives 2, 252 gives 254, and 253 starts again at 2.
    unsigned last = hosts ? 1 : 2 + static_cast<unsigned>(i) % 253;
    return htonl(0x7F000000u | last);
}

bool aresStart() {
    ares_library_init(ARES_LIB_INIT_ALL);
    ares_options opts{};
    char lookups[] = "fb"; // /etc/hosts, then the name servers of /etc/resolv.conf
    opts.lookups = lookups;
    opts.sock_state_cb = onSocketState;
    // c-ares reads only the option fields whose flags are in the mask.
    return ares_init_options(&cares.channel, &opts, ARES_OPT_LOOKUPS | ARES_OPT_SOCK_STATE_CB) ==
           ARES_SUCCESS;
}

void aresStop() {
    // Closing the channel's sockets calls onSocketState, which takes them out of the reactor.
    ares_destroy(cares.channel);
    ares_library_cleanup();
}
