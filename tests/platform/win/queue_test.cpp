// queue_test.cpp - the message queue: posting, quitting, timers, paints, purging, and the
// reactor being polled while the queue is busy.
#include "platform/win/queue.h"
#include "platform/win/reactor.h"
#include "win_fixture.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace wintest;
using namespace std::chrono_literals;

namespace {

constexpr UINT kPing = WM_USER + 7;

int countOf(const std::vector<MSG>& msgs, UINT message) {
    int n = 0;
    for (const MSG& m : msgs)
        n += m.message == message;
    return n;
}

class QueueTest : public WinTest {};

TEST_F(QueueTest, PostedMessagesComeBackInOrderAndQuitEndsTheLoop) {
    HWND h = makeWindow();
    ASSERT_TRUE(PostMessage(h, kPing, 1, 10));
    ASSERT_TRUE(PostMessage(h, kPing, 2, 20));
    PostQuitMessage(3);
    MSG m;
    ASSERT_TRUE(GetMessage(&m, 0, 0, 0));
    EXPECT_EQ(m.hwnd, h);
    EXPECT_EQ(m.wParam, 1);
    EXPECT_EQ(m.lParam, 10);
    ASSERT_TRUE(GetMessage(&m, 0, 0, 0));
    EXPECT_EQ(m.wParam, 2);
    EXPECT_FALSE(GetMessage(&m, 0, 0, 0));
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 3);
}

TEST_F(QueueTest, MessagesToDestroyedWindowsAreDropped) {
    HWND gone = makeWindow();
    HWND stays = makeWindow();
    PostMessage(gone, kPing, 1, 0);
    PostMessage(stays, kPing, 2, 0);
    ASSERT_TRUE(DestroyWindow(gone));
    seen().clear();
    EXPECT_FALSE(PostMessage(gone, kPing, 3, 0));
    EXPECT_EQ(SendMessage(gone, kPing, 4, 0), 0);

    auto msgs = drain();
    ASSERT_EQ(countOf(msgs, kPing), 1);
    for (const Seen& s : seen())
        EXPECT_NE(s.hwnd, gone) << s.msg;
}

TEST_F(QueueTest, PurgeRemovesOnlyTheMatchingNotifications) {
    HWND h = makeWindow();
    HWND other = makeWindow();
    PostMessage(h, kPing, 5, 1);
    PostMessage(h, kPing, 6, 2);
    PostMessage(h, kPing + 1, 5, 3);
    PostMessage(other, kPing, 5, 4);
    PostMessage(h, kPing, 5, 5);
    platform::win::purgeMessages(h, kPing, 5);

    std::vector<LPARAM> left;
    for (const MSG& m : drain())
        left.push_back(m.lParam);
    EXPECT_EQ(left, (std::vector<LPARAM>{2, 3, 4}));
}

TEST_F(QueueTest, DueTimerGivesOneMessageHoweverLateTheLoopIs) {
    HWND h = makeWindow();
    ASSERT_EQ(SetTimer(h, 42, 20, nullptr), 42);
    std::this_thread::sleep_for(200ms); // many periods pass unserved
    auto msgs = drain();
    ASSERT_EQ(countOf(msgs, WM_TIMER), 1);
    EXPECT_EQ(msgs[0].hwnd, h);
    EXPECT_EQ(msgs[0].wParam, 42);
    EXPECT_TRUE(KillTimer(h, 42));
    EXPECT_FALSE(KillTimer(h, 42));
}

TEST_F(QueueTest, SettingARunningTimerRestartsItsPeriod) {
    HWND h = makeWindow();
    ASSERT_EQ(SetTimer(h, 7, 20, nullptr), 7);
    std::this_thread::sleep_for(60ms); // due now
    ASSERT_EQ(SetTimer(h, 7, 60000, nullptr), 7);
    EXPECT_EQ(countOf(drain(), WM_TIMER), 0);
    EXPECT_TRUE(KillTimer(h, 7));
    EXPECT_FALSE(KillTimer(h, 7)) << "the restart made a second timer";
}

TEST_F(QueueTest, EmptyQueueWaitsForTheNextTimer) {
    HWND h = makeWindow();
    SetTimer(h, 1, 30, nullptr);
    MSG m{};
    ASSERT_TRUE(GetMessage(&m, 0, 0, 0));
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_EQ(m.wParam, 1);
    KillTimer(h, 1);
}

TEST_F(QueueTest, TimersOfADestroyedWindowStop) {
    HWND h = makeWindow();
    SetTimer(h, 9, 10, nullptr);
    DestroyWindow(h);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(countOf(drain(), WM_TIMER), 0);
    EXPECT_FALSE(KillTimer(h, 9));
}

TEST_F(QueueTest, RedrawGivesExactlyOnePaintAfterTheOtherMessages) {
    HWND h = makeWindow();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(RedrawWindow(h, nullptr, 0, RDW_INTERNALPAINT));
    PostMessage(h, kPing, 0, 0);
    PostMessage(0, WM_USER + 0x3F1, 0, 0);
    MSG m;
    ASSERT_TRUE(GetMessage(&m, 0, 0, 0));
    EXPECT_EQ(m.message, kPing) << "posted messages come before the paint";
    ASSERT_TRUE(GetMessage(&m, 0, 0, 0));
    ASSERT_TRUE(GetMessage(&m, 0, 0, 0));
    EXPECT_EQ(m.message, WM_PAINT);
    EXPECT_EQ(m.hwnd, h);
    DispatchMessage(&m);
    EXPECT_FALSE(platform::win::find(h)->paintPending);
    EXPECT_EQ(countOf(drain(), WM_PAINT), 0);

    RedrawWindow(h, nullptr, 0, RDW_INTERNALPAINT);
    ASSERT_TRUE(GetMessage(&m, 0, 0, 0));
    EXPECT_EQ(m.message, WM_PAINT) << "a later mark paints again";
}

// A busy queue must not starve descriptors: every message the program takes polls the reactor.
TEST_F(QueueTest, SocketEventsArriveWhileTheQueueIsBusy) {
    HWND h = makeWindow();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    auto& reactor = platform::Reactor::instance();
    bool fired = false;
    ASSERT_EQ(reactor.add(fds[0], EPOLLIN,
                          [&](std::uint32_t) {
                              fired = true;
                              reactor.remove(fds[0]);
                          }),
              0);
    ASSERT_EQ(write(fds[1], "x", 1), 1);

    PostMessage(h, kPing, 0, 0);
    MSG m;
    int taken = 0;
    for (; taken < 100 && !fired; ++taken) {
        ASSERT_TRUE(GetMessage(&m, 0, 0, 0));
        PostMessage(h, kPing, 0, 0); // the queue never empties
    }
    EXPECT_TRUE(fired);
    EXPECT_LE(taken, 2);
    reactor.remove(fds[0]);
    close(fds[0]);
    close(fds[1]);
}

TEST_F(QueueTest, PostFromAnotherThreadWakesTheWait) {
    HWND h = makeWindow();
    std::thread t([h] {
        std::this_thread::sleep_for(20ms);
        PostMessage(h, kPing, 77, 0);
    });
    MSG m{};
    // A timer bounds the wait should the wake-up be lost.
    SetTimer(h, 3, 5000, nullptr);
    ASSERT_TRUE(GetMessage(&m, 0, 0, 0));
    t.join();
    EXPECT_EQ(m.message, kPing);
    EXPECT_EQ(m.wParam, 77);
    KillTimer(h, 3);
}

} // namespace
