// clock_test.cpp - the timers on a driven clock: which ticks an advance brings and in what
// order, kills and restarts, the 32-bit wrap of GetTickCount, the daemon's idle advance, and the
// layer's timer callbacks on real time beside it.
#include "platform/win/clock.h"
#include "platform/win/reactor.h"
#include "win_fixture.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <functional>

using namespace wintest;
using platform::win::DrivenClock;
using platform::win::Millis;

namespace {

constexpr UINT kPing = WM_USER + 7;
constexpr UINT kServed = WM_USER + 8;

class ClockTest : public WinTest {};

TEST_F(ClockTest, AdvancingBringsTheDueTicks) {
    struct Case {
        const char* label;
        Millis start;
        std::function<void(HWND, DrivenClock&)> run;
        std::vector<WPARAM> ticks; // ids of the WM_TIMERs that follow, in order
    } cases[] = {
        {"due first comes first",
         1000,
         [](HWND h, DrivenClock& c) {
             SetTimer(h, 1, 30, nullptr);
             SetTimer(h, 2, 10, nullptr);
             SetTimer(h, 3, 20, nullptr);
             c.advance(30);
         },
         {2, 3, 1}},
        {"one tick however late",
         1000,
         [](HWND h, DrivenClock& c) {
             SetTimer(h, 1, 20, nullptr);
             c.advance(200);
         },
         {1}},
        {"not before its period",
         1000,
         [](HWND h, DrivenClock& c) {
             SetTimer(h, 1, 1000, nullptr);
             c.advance(999);
         },
         {}},
        {"killed before it was due",
         1000,
         [](HWND h, DrivenClock& c) {
             SetTimer(h, 1, 10, nullptr);
             SetTimer(h, 2, 10, nullptr);
             EXPECT_TRUE(KillTimer(h, 1));
             EXPECT_FALSE(KillTimer(h, 1));
             c.advance(10);
         },
         {2}},
        {"set again restarts its period",
         1000,
         [](HWND h, DrivenClock& c) {
             SetTimer(h, 1, 20, nullptr);
             c.advance(15);
             EXPECT_EQ(SetTimer(h, 1, 20, nullptr), 1u);
             c.advance(15);
         },
         {}},
        {"set again ticks a full period later, once",
         1000,
         [](HWND h, DrivenClock& c) {
             SetTimer(h, 1, 20, nullptr);
             c.advance(15);
             SetTimer(h, 1, 20, nullptr);
             c.advance(20);
         },
         {1}},
        {"a destroyed window's timer stops",
         1000,
         [](HWND h, DrivenClock& c) {
             HWND other = CreateWindow("Recorder", "", WS_OVERLAPPED, 0, 0, 0, 0, 0, 0, 1, nullptr);
             SetTimer(other, 9, 10, nullptr);
             DestroyWindow(other);
             EXPECT_FALSE(KillTimer(other, 9));
             (void)h;
             c.advance(10);
         },
         {}},
        {"across the 32-bit wrap",
         0xFFFFFFFFLL - 499,
         [](HWND h, DrivenClock& c) {
             DWORD before = GetTickCount();
             SetTimer(h, 1, 1000, nullptr);
             c.advance(1000);
             EXPECT_EQ(GetTickCount(), 500u);
             EXPECT_EQ(GetTickCount() - before, 1000u); // what an idle check computes
         },
         {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DrivenClock clock(c.start);
        HWND h = makeWindow();
        c.run(h, clock);
        std::vector<WPARAM> ticks;
        for (const MSG& m : drain()) {
            if (m.message != WM_TIMER) continue;
            ticks.push_back(m.wParam);
            EXPECT_EQ(m.time, GetTickCount()) << "a message is stamped with the clock";
        }
        EXPECT_EQ(ticks, c.ticks);
        EXPECT_TRUE(drain().empty()) << "a second look finds more ticks";
        DestroyWindow(h);
    }
}

// The daemon's tests advance through the loop: what a descriptor brought is handled before the
// clock moves, and the advance is answered only once its ticks were dispatched.
TEST_F(ClockTest, IdleAdvanceWaitsForReadyDescriptorsAndAnswersAfterItsTicks) {
    DrivenClock clock(1000);
    HWND h = makeWindow();
    SetTimer(h, 1, 1000, nullptr);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    auto& reactor = platform::Reactor::instance();
    ASSERT_EQ(reactor.add(fds[0], EPOLLIN,
                          [&](std::uint32_t) {
                              char c;
                              (void)!read(fds[0], &c, 1);
                              PostMessage(h, kPing, 0, 0);
                          }),
              0);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    platform::win::advanceClockWhenIdle(1000, [h] { PostMessage(h, kServed, 0, 0); });

    std::vector<UINT> order;
    MSG m;
    for (int i = 0; i < 100 && (order.empty() || order.back() != kServed); ++i) {
        ASSERT_TRUE(GetMessage(&m, 0, 0, 0));
        order.push_back(m.message);
        DispatchMessage(&m);
    }
    EXPECT_EQ(order, (std::vector<UINT>{kPing, WM_TIMER, kServed}));
    reactor.remove(fds[0]);
    close(fds[0]);
    close(fds[1]);
    DestroyWindow(h);
}

// The layer's timer callbacks keep real time while a test drives the clock, so a page's engine
// runs on; a callback that arms itself at once runs again on the next wait, not in a loop.
TEST_F(ClockTest, TimerCallbacksKeepRealTimeWhileTheClockIsDriven) {
    DrivenClock clock(1000);
    HWND h = makeWindow();
    SetTimer(h, 1, 10, nullptr);
    int runs = 0;
    platform::win::Timer again([&] {
        if (++runs < 3) again.arm(0);
    });
    bool fired = false;
    platform::win::Timer later([&] { fired = true; });
    later.arm(20);
    EXPECT_TRUE(later.armed());
    again.arm(0);
    auto& reactor = platform::Reactor::instance();
    for (int i = 0; i < 500 && !fired; ++i)
        reactor.wait(1000);
    EXPECT_TRUE(fired);
    EXPECT_FALSE(later.armed());
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(reactor.timers().msUntilWindowTimer(), -1) << "the driven clock stood";
    DestroyWindow(h);
}

} // namespace
