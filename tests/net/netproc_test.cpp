// netproc_test.cpp - the network window in this process: messages that are not notifications
// of a live record, WM_CLOSE, the two records that cannot be made (the listener's and a new
// connection's), and the accept work around the reverse look-up of each peer.
#include "../shell/loopback.h"
#include "../shell/shell_fixture.h"
#include "net/net.h"
#include "platform/sock/lookup.h"
#include "resources/dialogs.h"
#include "session/session.h"
#include "shell/shell.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

namespace shelltest {
namespace {

class NetProcTest : public ShellTest {
  protected:
    // Runs the loop until the peer on fd has greeted or closed, within a deadline: 1 greeted
    // (its bytes in out), 0 closed, -1 neither.
    int pumpUntilPeerActs(int fd, std::string& out) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int i = 0; i < 2000 && std::chrono::steady_clock::now() < deadline; i++) {
            drainQueue();
            int r = readSome(fd, out);
            if (r >= 0) return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }
    // Runs the loop until the peer on fd has received n whole lines (appended to out) or has
    // closed, within a deadline; true when the lines came.
    bool pumpUntilLines(int fd, std::string& out, std::size_t n) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto count = [&] {
            std::size_t c = 0;
            for (std::size_t i = out.find("\r\n"); i != std::string::npos;
                 i = out.find("\r\n", i + 2))
                c++;
            return c;
        };
        for (int i = 0; i < 2000 && std::chrono::steady_clock::now() < deadline; i++) {
            drainQueue();
            while (readSome(fd, out) == 1) {
            }
            if (count() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Closes the peer and runs the loop until its record is gone, within a deadline.
    void hangUp(int fd) {
        releasePort(fd);
        for (int i = 0; i < 2000 && smtpClientsHead->lpNextClient != nullptr; i++) {
            drainQueue();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(smtpClientsHead->lpNextClient, nullptr);
    }
    std::vector<std::string> logLines() {
        const platform::win::Window* w = platform::win::find(GetDlgItem(hWndDlg(), IDC_LOGLIST));
        return w ? w->lines() : std::vector<std::string>{};
    }
};

// A resolver for the look-up workers: the first call waits at the gate until the test opens it
// (or 10 s pass); every call answers with the error and name set here.
struct ResolverGate {
    std::mutex m;
    std::condition_variable cv;
    bool holdFirst = false;
    bool open = false;
    int calls = 0;
    int busy = 0;
    int error = 0;
    std::string name;

    int resolve(std::string& out) {
        std::unique_lock g(m);
        busy++;
        if (holdFirst && calls++ == 0)
            cv.wait_for(g, std::chrono::seconds(10), [&] { return open; });
        busy--;
        cv.notify_all();
        out = name;
        return error;
    }
    void release() {
        std::unique_lock g(m);
        open = true;
        cv.notify_all();
        cv.wait_for(g, std::chrono::seconds(10), [&] { return busy == 0; });
    }
};
ResolverGate gate;

class AcceptTest : public NetProcTest {
  protected:
    void SetUp() override {
        NetProcTest::SetUp();
        platform::sock::setResolverForTests(
            [](std::uint32_t, std::string& name) { return gate.resolve(name); });
        ASSERT_EQ(smtpInit("tarnwick.ini"), 0);
    }
    void TearDown() override {
        gate.release(); // no worker may still sit in the resolver
        platform::sock::setResolverForTests(nullptr);
        {
            std::lock_guard g(gate.m);
            gate.holdFirst = gate.open = false;
            gate.calls = gate.error = 0;
        }
        NetProcTest::TearDown();
    }
    void answer(int error, const std::string& name) {
        std::lock_guard g(gate.m);
        gate.error = error;
        gate.name = name;
    }
};

TEST_F(NetProcTest, MessagesForNoRecordGoToTheDefaultProcedure) {
    ASSERT_EQ(smtpInit("tarnwick.ini"), 0);
    struct Case {
        const char* label;
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
    } cases[] = {
        {"creation message (wParam 0)", WM_CREATE, 0, 0},
        {"socket with no record", NET_SOCKET_MESSAGE, 0x7FFE, FD_READ},
        {"close of a socket with no record", NET_SOCKET_MESSAGE, 0x7FFE, FD_CLOSE},
        {"look-up that is not ours", NET_HOST_MESSAGE, 0x7FFE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SendMessage(hWndMain, c.msg, c.wParam, c.lParam);
        ASSERT_NE(smtpClientsHead, nullptr);
        EXPECT_EQ(smtpClientsHead->sSocket, sSocketMain);
        EXPECT_EQ(smtpClientsHead->lpNextClient, nullptr);
        EXPECT_TRUE(user.boxes.empty());
    }
}

TEST_F(NetProcTest, CloseMessageEmptiesTheListButKeepsTheWindow) {
    ASSERT_EQ(smtpInit("tarnwick.ini"), 0);
    HWND hWnd = hWndMain;
    EXPECT_EQ(SendMessage(hWnd, WM_CLOSE, 0, 0), 0);
    EXPECT_EQ(smtpClientsHead, nullptr);
    EXPECT_TRUE(IsWindow(hWnd));
    netClose(); // then takes the window down and finds nothing more to destroy
    EXPECT_FALSE(IsWindow(hWnd));
    EXPECT_EQ(hWndMain, 0);
}

TEST_F(NetProcTest, ListenerWithoutItsRecordFailsStartUpAndFreesThePort) {
    platform::mem::failAllocation(1); // the listener's record is the first block asked for
    EXPECT_EQ(smtpInit("tarnwick.ini"), 1);
    platform::mem::failAllocation(0);
    EXPECT_FALSE(IsWindow(hWndMain));
    EXPECT_EQ(smtpClientsHead, nullptr);
    int fd = holdPort(port);
    EXPECT_GE(fd, 0) << "the listening socket was left open";
    releasePort(fd);
}

TEST_F(NetProcTest, ConnectionWithoutRecordIsClosedAtOnce) {
    ASSERT_EQ(smtpInit("tarnwick.ini"), 0);
    platform::mem::failAllocation(1); // the new connection's record
    int fd = connectLoopback(port);
    ASSERT_GE(fd, 0);
    std::string got;
    EXPECT_EQ(pumpUntilPeerActs(fd, got), 0) << got;
    platform::mem::failAllocation(0);
    releasePort(fd);
    EXPECT_EQ(smtpClientsHead->lpNextClient, nullptr);

    // the next peer is served as usual
    fd = connectLoopback(port);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pumpUntilPeerActs(fd, got), 1);
    EXPECT_EQ(got.rfind("220 ", 0), 0u) << got;
    releasePort(fd);
}

TEST_F(AcceptTest, PeerIsNamedLoggedAndGreeted) {
    const std::string longName = std::string(200, 'p') + ".example.org";
    struct Case {
        const char* label;
        int error;
        std::string name;
        std::string peer;               // the name the record and the log line carry
        std::vector<std::string> boxes; // what the user is shown
    } cases[] = {
        {"reverse name", 0, "pc7.example.org", "pc7.example.org", {}},
        {"name cut to 127 characters", 0, longName, longName.substr(0, 127), {}},
        {"empty name counts as none", 0, "", "127.0.0.1", {}},
        {"no name record is not worth a box", WSANO_DATA, "", "127.0.0.1", {}},
        {"host not found",
         WSAHOST_NOT_FOUND,
         "",
         "127.0.0.1",
         {"WSAHOST_NOT_FOUND: Host not found"}},
        // the failure of the connection before is not shown again
        {"name after a failed look-up", 0, "pc8", "pc8", {}},
        {"try again", WSATRY_AGAIN, "", "127.0.0.1", {"WSATRY_AGAIN: Try, try again"}},
    };
    const std::string host = std::regex_replace(std::string(szLocalHostName),
                                                std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    const std::regex greeting("220 " + host +
                              " Corvadel v1\\.61/Pellandrix ready at [A-Z][a-z]{2}, [0-9]{2} "
                              "[A-Z][a-z]{2} [0-9]{2} [0-9:]{8} [^\r\n]+\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        answer(c.error, c.name);
        user.boxes.clear();
        std::size_t iLogged = logLines().size();
        int fd = connectLoopback(port);
        ASSERT_GE(fd, 0);
        std::string got;
        ASSERT_TRUE(pumpUntilLines(fd, got, 1)) << got;
        EXPECT_TRUE(std::regex_match(got, greeting)) << got;
        LPSMTPCLIENT lpClient = smtpClientsHead->lpNextClient;
        ASSERT_NE(lpClient, nullptr);
        EXPECT_EQ(std::string(lpClient->szPeer), c.peer);
        std::vector<std::string> lines = logLines();
        ASSERT_GT(lines.size(), iLogged);
        // A stamped line, "Connection from" and the peer, cut where a log line ends.
        const std::string& line = lines[iLogged];
        std::size_t at = line.find("> Connection from ");
        ASSERT_NE(at, std::string::npos) << line;
        std::string shown = line.substr(at + 18);
        EXPECT_EQ(shown, c.peer.substr(0, shown.size()));
        EXPECT_TRUE(shown == c.peer || line.size() == 127) << line;
        EXPECT_EQ(user.boxes, c.boxes);
        hangUp(fd);
    }
}

TEST_F(AcceptTest, SlowLookUpHoldsBackOnlyItsOwnPeer) {
    {
        std::lock_guard g(gate.m);
        gate.holdFirst = true;
    }
    answer(0, "slow.example.org");
    int slow = connectLoopback(port);
    ASSERT_GE(slow, 0);
    // Commands the slow peer sends early wait for its greeting.
    for (int i = 0; i < 2000 && smtpClientsHead->lpNextClient == nullptr; i++) {
        drainQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(smtpClientsHead->lpNextClient, nullptr);
    ASSERT_TRUE(sendText(slow, "NOOP\r\n"));

    int fast = connectLoopback(port);
    ASSERT_GE(fast, 0);
    std::string fastGot;
    ASSERT_TRUE(pumpUntilLines(fast, fastGot, 1)) << fastGot;
    EXPECT_EQ(fastGot.rfind("220 ", 0), 0u) << fastGot;
    std::string slowGot;
    EXPECT_EQ(readSome(slow, slowGot), -1) << slowGot; // still waiting for its name

    gate.release();
    ASSERT_TRUE(pumpUntilLines(slow, slowGot, 2)) << slowGot;
    EXPECT_EQ(slowGot.rfind("220 ", 0), 0u) << slowGot;
    EXPECT_EQ(slowGot.substr(slowGot.find("\r\n") + 2, 4), "200 ") << slowGot;
    EXPECT_EQ(std::string(smtpClientsHead->lpNextClient->szPeer), "slow.example.org");
    releasePort(fast);
    releasePort(slow);
}

} // namespace
} // namespace shelltest
