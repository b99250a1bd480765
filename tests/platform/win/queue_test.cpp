// queue_test.cpp - the message queue: posting, quitting, timers, paints, purging, the reactor
// being polled while the queue is busy, and the thread rules.
#include "platform/loop_thread.h"
#include "platform/win/clock.h"
#include "platform/win/queue.h"
#include "platform/win/reactor.h"
#include "win_fixture.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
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

// What a tagged message's handle names now, as a socket table would keep it.
std::uint32_t currentTag[8];

bool tagStands(const MSG& m, std::uint32_t tag) {
    return currentTag[m.wParam] == tag;
}

// A tagged message is judged when it is taken, not when it is posted: one whose handle has
// moved on meanwhile is dropped unseen, and nothing else is.
TEST_F(QueueTest, TaggedMessagesThatWentStaleAreDroppedWhenTaken) {
    HWND h = makeWindow();
    currentTag[5] = 1;
    currentTag[6] = 1;
    using platform::win::postTagged;
    ASSERT_TRUE(postTagged(h, kPing, 5, 1, tagStands, 1));
    ASSERT_TRUE(postTagged(h, kPing, 6, 2, tagStands, 1));
    PostMessage(h, kPing, 5, 3); // untagged: stands until its window goes
    currentTag[5] = 2;           // handle 5 closed and came back
    ASSERT_TRUE(postTagged(h, kPing, 5, 4, tagStands, 2));

    std::vector<LPARAM> left;
    for (const MSG& m : drain())
        left.push_back(m.lParam);
    EXPECT_EQ(left, (std::vector<LPARAM>{2, 3, 4}));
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

// A busy queue must not starve descriptors: the reactor is polled at least every so many
// messages, however many are waiting.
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
    for (; taken < 10 * platform::win::kMessagesBetweenPolls && !fired; ++taken) {
        ASSERT_TRUE(GetMessage(&m, 0, 0, 0));
        PostMessage(h, kPing, 0, 0); // the queue never empties
    }
    EXPECT_TRUE(fired);
    EXPECT_LE(taken, platform::win::kMessagesBetweenPolls + 1);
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
    // A timer is the deadline should the wake-up be lost.
    SetTimer(h, 3, 30000, nullptr);
    ASSERT_TRUE(GetMessage(&m, 0, 0, 0));
    t.join();
    EXPECT_EQ(m.message, kPing);
    EXPECT_EQ(m.wParam, 77);
    KillTimer(h, 3);
}

} // namespace

// A quit posted from another thread wakes a loop that waits with nothing else to do.
TEST_F(QueueTest, QuitFromAnotherThreadWakesTheLoop) {
    HWND h = makeWindow();
    SetTimer(h, 1, 30000, nullptr); // the deadline: a tick means nothing woke the loop
    std::thread poster([] {
        std::this_thread::sleep_for(50ms);
        PostQuitMessage(4);
    });
    MSG m;
    BOOL more = GetMessage(&m, 0, 0, 0);
    poster.join();
    KillTimer(h, 1);
    EXPECT_FALSE(more);
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 4);
}

// What only the loop's thread may touch stops the process when another thread does.
TEST_F(QueueTest, ThreadRulesStopTheProcessOnAnyOtherThread) {
    if (!platform::kThreadChecks) GTEST_SKIP() << "this build does not check the thread rules";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    HWND h = makeWindow();
    struct Case {
        const char* label;
        std::function<void()> call;
        const char* service;
    } cases[] = {
        {"window model", [h] { (void)IsWindow(h); }, "the window model"},
        {"timers", [h] { (void)SetTimer(h, 2, 10, nullptr); }, "the timers"},
        {"clock", [] { platform::win::advanceClock(0); }, "the clock"},
        {"socket table", [] { (void)closesocket(1); }, "the socket table"},
        {"file table", [] { (void)_lclose(5); }, "the file table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_DEATH(std::thread(c.call).join(),
                     std::string(c.service) + " used outside the loop's thread");
    }
    // Posting is open to every thread.
    std::thread([h] { EXPECT_TRUE(PostMessage(h, kPing, 5, 0)); }).join();
    EXPECT_EQ(countOf(drain(), kPing), 1);
}
