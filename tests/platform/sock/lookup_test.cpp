// lookup_test.cpp - WSAAsyncGetHostByAddr: the loop keeps serving while a look-up is slow,
// the host entry lands in the caller's buffer, failures and cancellation.
#include "peer.h"
#include "sock_fixture.h"

#include "platform/sock/lookup.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

using socktest::kLookupMsg;
using socktest::Note;

namespace {

// A resolver that holds every caller until released (or until its own deadline passes, so a
// failed test cannot hang the workers).
struct Gate {
    // Guards all the fields below, which the test thread and the look-up workers share.
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    // Calls that came in and calls about to return, both since the last reset; when they are
    // equal, no counted call is still held.
    int entered = 0;
    int left = 0;
    int error = 0;
    std::string name = "slow.example.net";

    // The wait gives up the mutex, so the test can inspect or change the gate meanwhile. Name and
    // error are read only after the wait; once ten seconds pass, the call answers as if it had
    // been released.
    int resolve(std::string& out) {
        std::unique_lock g(m);
        ++entered;
        cv.notify_all();
        cv.wait_for(g, std::chrono::seconds(10), [&] { return open; });
        out = name;
        ++left;
        cv.notify_all();
        return error;
    }
    // The gate stays open, so later calls pass straight through until a test sets open to false
    // again.
    void release() {
        std::lock_guard g(m);
        open = true;
        cv.notify_all();
    }
    bool waitEntered(int n) {
        std::unique_lock g(m);
        return cv.wait_for(g, std::chrono::seconds(5), [&] { return entered >= n; });
    }
    // Returns at once when no call has entered, and gives up silently after five seconds. It tells
    // that the resolver is done, not that the answer has been posted.
    void waitAllLeft() {
        std::unique_lock g(m);
        cv.wait_for(g, std::chrono::seconds(5), [&] { return left == entered; });
    }
};

// Global, so that a worker still inside resolve never refers to a fixture that has been destroyed.
Gate gate;

class LookupTest : public socktest::SockTest {
  protected:
    void SetUp() override {
        SockTest::SetUp();
        {
            std::lock_guard g(gate.m);
            gate.open = false;
            gate.entered = gate.left = gate.error = 0;
            gate.name = "slow.example.net";
        }
        platform::sock::setResolverForTests(
            [](std::uint32_t, std::string& name) { return gate.resolve(name); });
        // A known pattern, so that untouched() can tell whether a look-up wrote anything.
        std::memset(buf, 0x5A, sizeof buf);
    }
    void TearDown() override {
        // The order matters: held calls are let go first, or the wait below would use up its five
        // seconds, and the resolver is taken away only after they have left.
        gate.release();
        gate.waitAllLeft();
        platform::sock::setResolverForTests(nullptr);
        SockTest::TearDown();
    }
    // Passes pointers to the members addr and buf; the answer is written into buf, so each test
    // has one look-up at a time under way.
    HANDLE start(int buflen = MAXGETHOSTSTRUCT) {
        return WSAAsyncGetHostByAddr(hwnd, kLookupMsg, reinterpret_cast<const char*>(&addr), 4,
                                     AF_INET, buf, buflen);
    }
    int lookupNotes() const {
        int n = 0;
        for (const Note& note : notes)
            n += note.msg == kLookupMsg;
        return n;
    }
    bool untouched() const {
        for (char c : buf)
            if (c != 0x5A) return false;
        return true;
    }

    DWORD addr = inet_addr("198.51.100.20");
    // Aligned because the tests read a hostent, which holds pointers, directly from its start.
    alignas(8) char buf[MAXGETHOSTSTRUCT];
};

TEST_F(LookupTest, SlowLookupDoesNotStallTheLoop) {
    HANDLE task = start();
    ASSERT_NE(task, 0);
    ASSERT_TRUE(gate.waitEntered(1));

    // While the resolver is stuck, a connection is accepted and its data read.
    auto [port, l, p, s] = connectLoopback();
    ASSERT_NE(s, INVALID_SOCKET);
    ASSERT_TRUE(peer::sendAll(p, "HELO x\r\n"));
    SOCKET accepted = s; // clang 14 cannot capture a structured binding in a lambda
    ASSERT_TRUE(pumpUntil([&] { return count(accepted, FD_READ) == 1; }));
    // Still no answer, which shows that the connection was served while the resolver was held.
    EXPECT_EQ(lookupNotes(), 0);

    gate.release();
    ASSERT_TRUE(pumpUntil([&] { return lookupNotes() == 1; }));
    const Note& n = notes.back();
    EXPECT_EQ(n.wParam, task);
    EXPECT_EQ(n.error, 0);
    // The low word is the size of the whole entry: more than the bare struct, since the name and
    // address are stored with it.
    ASSERT_GT(n.low, sizeof(hostent));
    ASSERT_LE(n.low, sizeof buf);
    const auto* he = reinterpret_cast<const hostent*>(buf);
    EXPECT_STREQ(he->h_name, "slow.example.net");
    EXPECT_EQ(he->h_addrtype, AF_INET);
    EXPECT_EQ(he->h_length, 4);
    EXPECT_EQ(he->h_aliases[0], nullptr);
    DWORD back;
    std::memcpy(&back, he->h_addr_list[0], 4);
    EXPECT_EQ(back, addr);
    EXPECT_EQ(he->h_addr_list[1], nullptr);
    // Everything the entry points at lies inside the caller's buffer.
    EXPECT_GE(he->h_name, buf);
    // h_name plus its length is the place of the terminator, so that byte must lie inside the
    // reported size as well.
    EXPECT_LT(he->h_name + std::strlen(he->h_name), buf + n.low);
    peer::closeFd(p);
}

// resolverError is what the gate returns, error what the message must carry. They differ in the
// last case, where the resolver succeeds but 24 bytes cannot hold the entry.
struct FailCase {
    const char* label;
    int resolverError;
    int buflen;
    int error;
};

TEST_F(LookupTest, FailuresArriveInTheHighWord) {
    const FailCase cases[] = {
        {"no such name", WSAHOST_NOT_FOUND, MAXGETHOSTSTRUCT, WSAHOST_NOT_FOUND},
        {"server busy", WSATRY_AGAIN, MAXGETHOSTSTRUCT, WSATRY_AGAIN},
        {"buffer too small for the entry", 0, 24, WSAENOBUFS},
    };
    // Opened once for all cases, since the loop changes only the error.
    gate.release();
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.label);
        {
            std::lock_guard g(gate.m);
            gate.error = c.resolverError;
        }
        // Emptied so that the count of 1 awaited below belongs to this case.
        notes.clear();
        HANDLE task = start(c.buflen);
        ASSERT_NE(task, 0);
        ASSERT_TRUE(pumpUntil([&] { return lookupNotes() == 1; }));
        EXPECT_EQ(notes.back().wParam, task);
        EXPECT_EQ(notes.back().error, c.error);
        if (c.error == WSAENOBUFS) {
            EXPECT_GT(notes.back().low, c.buflen) << "the size that would be needed";
        }
        EXPECT_TRUE(untouched()) << "a failed look-up wrote into the buffer";
    }
}

enum class Stop { Cancel, Cleanup, CancelAfterTheEnd };

struct CancelCase {
    const char* label;
    Stop how;
    int laterError; // of a second cancel
};

TEST_F(LookupTest, CancelledLookupPostsNothing) {
    const CancelCase cases[] = {
        {"cancelled while running", Stop::Cancel, WSAEINVAL},
        {"cleaned up while running", Stop::Cleanup, WSAEINVAL},
        {"cancelled after it ended, message still queued", Stop::CancelAfterTheEnd, WSAEINVAL},
    };
    for (const CancelCase& c : cases) {
        SCOPED_TRACE(c.label);
        {
            std::lock_guard g(gate.m);
            // Only the last case lets the resolver answer at once; the other two need it held
            // while they stop the look-up.
            gate.open = c.how == Stop::CancelAfterTheEnd;
            // Without the reset, waitEntered(1) would be satisfied by the call of the case before.
            gate.entered = gate.left = 0;
        }
        std::memset(buf, 0x5A, sizeof buf);
        HANDLE task = start();
        ASSERT_NE(task, 0);
        ASSERT_TRUE(gate.waitEntered(1));
        switch (c.how) {
        case Stop::Cancel: EXPECT_EQ(WSACancelAsyncRequest(task), 0); break;
        case Stop::Cleanup: ASSERT_EQ(WSACleanup(), 0); break;
        case Stop::CancelAfterTheEnd: {
            // The resolver having left does not mean the answer is posted yet, so the timer
            // messages taken below give the worker time for that.
            gate.waitAllLeft();
            // The result is handed over and posted, but only timer messages are taken.
            MSG m;
            for (int i = 0; i < 20; ++i)
                if (GetMessage(&m, 0, WM_TIMER, WM_TIMER)) DispatchMessage(&m);
            // Too late to stop the work, yet the queued message must still vanish: no look-up note
            // may turn up after settle().
            EXPECT_EQ(WSACancelAsyncRequest(task), SOCKET_ERROR);
            EXPECT_EQ(WSAGetLastError(), WSAEALREADY);
            break;
        }
        }
        // The held resolver answers only now, after the cancel or cleanup, and that late answer
        // must be dropped.
        gate.release();
        gate.waitAllLeft();
        settle();
        EXPECT_EQ(lookupNotes(), 0);
        // The look-up that ended before its cancel may already have filled the buffer, so it is
        // left out.
        if (c.how != Stop::CancelAfterTheEnd) {
            EXPECT_TRUE(untouched()) << "a cancelled look-up wrote into the buffer";
        }
        // Started again for the cancel below, the next case and the fixture's TearDown.
        if (c.how == Stop::Cleanup) {
            WSADATA data;
            ASSERT_EQ(WSAStartup(0x0101, &data), 0);
        }
        // By now the handle is forgotten in all three cases, so it counts as invalid rather than
        // as already finished.
        EXPECT_EQ(WSACancelAsyncRequest(task), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), c.laterError);
    }
}

} // namespace

struct KeepCase {
    const char* label;
    int resolverError;
    bool kept; // the second look-up of the address is answered without the resolver
};

TEST_F(LookupTest, FinalAnswersStandForLaterLookups) {
    const KeepCase cases[] = {
        {"a name", 0, true},
        {"no such name", WSAHOST_NOT_FOUND, true},
        {"server busy: asked again", WSATRY_AGAIN, false},
    };
    gate.release();
    for (const KeepCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case uses the same address but expects its own result, so setting a resolver must
        // also drop the answers kept under the one before.
        platform::sock::setResolverForTests(
            [](std::uint32_t, std::string& name) { return gate.resolve(name); },
            std::chrono::hours(1));
        {
            std::lock_guard g(gate.m);
            gate.error = c.resolverError;
            gate.entered = gate.left = 0;
        }
        notes.clear();
        ASSERT_NE(start(), 0);
        ASSERT_TRUE(pumpUntil([&] { return lookupNotes() == 1; }));
        // Wiped so that the name checked below can only come from the second look-up, which posts
        // its own message even when the resolver is not asked.
        std::memset(buf, 0x5A, sizeof buf);
        HANDLE again = start();
        ASSERT_NE(again, 0);
        ASSERT_TRUE(pumpUntil([&] { return lookupNotes() == 2; }));
        EXPECT_EQ(notes.back().wParam, again);
        EXPECT_EQ(notes.back().error, c.resolverError);
        if (c.resolverError == 0) {
            EXPECT_STREQ(reinterpret_cast<const hostent*>(buf)->h_name, "slow.example.net");
        }
        gate.waitAllLeft();
        std::lock_guard g(gate.m);
        EXPECT_EQ(gate.entered, c.kept ? 1 : 2);
    }
    // Another address is looked up for itself.
    addr = inet_addr("198.51.100.21");
    notes.clear();
    ASSERT_NE(start(), 0);
    ASSERT_TRUE(pumpUntil([&] { return lookupNotes() == 1; }));
    gate.waitAllLeft();
    std::lock_guard g(gate.m);
    // The counter was not reset: two calls from the "server busy" case and one for the new
    // address.
    EXPECT_EQ(gate.entered, 3);
}
