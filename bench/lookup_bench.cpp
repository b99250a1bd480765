// lookup_bench.cpp - reverse name look-ups two ways on the layer's one reactor: the layer's
// resolver threads behind WSAAsyncGetHostByAddr, and c-ares driven by the reactor's epoll set
// (lookup_cares.cpp). bench/lookup.py builds and runs it; it prints one CSV row per way and
// address set.
#include "bench/lookup_cares.h"
#include "platform/sock/winsock.h"
#include "platform/win/reactor.h"
#include "platform/win/user.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/epoll.h>
#include <vector>

namespace {

constexpr UINT kAnswer = WM_USER + 1;

struct Totals {
    int answered = 0, named = 0;
};
Totals threadTotals;

LRESULT answerProc(HWND, UINT msg, WPARAM, LPARAM lParam) {
    if (msg != kAnswer) return 0;
    ++threadTotals.answered;
    threadTotals.named += HIWORD(lParam) == 0;
    return 0;
}

std::uint32_t address(const std::string& set, int i) {
    return benchAddress(set == "hosts", i);
}

// ---- the layer's threads ----

HWND threadWindow() {
    WNDCLASS wc{};
    wc.lpfnWndProc = answerProc;
    wc.lpszClassName = "LookupBench";
    RegisterClass(&wc);
    return CreateWindow("LookupBench", "", 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
}

void pumpUntil(int answered) {
    MSG msg;
    while (threadTotals.answered < answered && GetMessage(&msg, 0, 0, 0))
        DispatchMessage(&msg);
}

Row threads(HWND hwnd, const std::string& set, int n, int serial) {
    static std::vector<std::vector<char>> bufs;
    bufs.assign(static_cast<std::size_t>(n), std::vector<char>(MAXGETHOSTSTRUCT));
    Way way;
    way.ask = [hwnd, set](int i) {
        std::uint32_t a = address(set, i);
        (void)WSAAsyncGetHostByAddr(hwnd, kAnswer, reinterpret_cast<const char*>(&a), 4, AF_INET,
                                    bufs[static_cast<std::size_t>(i)].data(), MAXGETHOSTSTRUCT);
    };
    way.waitFor = pumpUntil;
    way.reset = [] { threadTotals = {}; };
    way.named = [] { return threadTotals.named; };
    return measure(way, n, serial);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void print(const char* way, const std::string& set, int n, const Row& r) {
    std::printf("%s,%s,%d,%d,%.1f,%.1f,%.3f,%.3f\n", way, set.c_str(), n, r.named, r.wallMs,
                r.cpuMs, percentile(r.latencies, 0.5), percentile(r.latencies, 0.99));
}

} // namespace

// lookup_bench SET N SERIAL: SET is hosts or dns; N look-ups at once, then SERIAL one by one.
int main(int argc, char** argv) {
    if (argc != 4) return 2;
    std::string set = argv[1];
    int n = std::atoi(argv[2]);
    int serial = std::atoi(argv[3]);
    WSADATA data{};
    if (WSAStartup(0x0101, &data) != 0) return 1;
    HWND hwnd = threadWindow();
    if (!aresStart()) return 1;
    print("threads", set, n, threads(hwnd, set, n, serial));
    print("c-ares", set, n, aresRow(set == "hosts", n, serial));
    aresStop();
    WSACleanup();
    return 0;
}
