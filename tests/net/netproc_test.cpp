// netproc_test.cpp - the network window in this process: messages that are not notifications
// of a live record, WM_CLOSE, and the two records that cannot be made (the listener's and a new
// connection's).
#include "../shell/loopback.h"
#include "../shell/shell_fixture.h"
#include "net/net.h"
#include "session/session.h"
#include "shell/shell.h"

#include <chrono>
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

} // namespace
} // namespace shelltest
