// select_test.cpp - WSAAsyncSelect over real loopback connections: WinSock 1.1's re-enabling
// rules, FD_CLOSE only after the data, and no stale notification after closesocket.
#include "peer.h"
#include "platform/win/reactor.h"
#include "sock_fixture.h"

#include <string>

using socktest::kAllEvents;
using socktest::kSocketMsg;
using socktest::Note;

namespace {

class SelectTest : public socktest::SockTest {
  protected:
    void SetUp() override {
        SockTest::SetUp();
        listener = listenLoopback(port);
        ASSERT_NE(listener, INVALID_SOCKET);
    }
    void TearDown() override {
        for (int fd : peers)
            peer::closeFd(fd);
        SockTest::TearDown();
    }
    // A peer connected to the listener and the accepted socket at our end.
    SOCKET connectPeer(int& fd) {
        fd = peer::connectTo(port);
        if (fd < 0) return INVALID_SOCKET;
        peers.push_back(fd);
        return acceptNext(listener);
    }
    bool waitFor(SOCKET s, WORD event, int n) {
        return pumpUntil([&] { return count(s, event) >= n; });
    }

    WORD port = 0;
    SOCKET listener = INVALID_SOCKET;
    std::vector<int> peers;
};

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 23);
    return s;
}

TEST_F(SelectTest, ReadIsReenabledOnlyByRecv) {
    int p;
    SOCKET s = connectPeer(p);
    ASSERT_NE(s, INVALID_SOCKET);
    ASSERT_TRUE(peer::sendAll(p, "hello world"));
    ASSERT_TRUE(waitFor(s, FD_READ, 1));
    settle();
    EXPECT_EQ(count(s, FD_READ), 1) << "a second FD_READ before any recv";

    char buf[64];
    ASSERT_EQ(recv(s, buf, 4, 0), 4);
    EXPECT_TRUE(waitFor(s, FD_READ, 2)) << "data remain after a partial recv";
    ASSERT_EQ(recv(s, buf, sizeof buf, 0), 7);
    EXPECT_EQ(std::string(buf, 7), "o world");
    settle();
    EXPECT_EQ(count(s, FD_READ), 2) << "FD_READ with nothing left to read";

    // A recv that finds nothing fails without consuming anything, and still re-enables.
    EXPECT_EQ(recv(s, buf, sizeof buf, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    ASSERT_TRUE(peer::sendAll(p, "again"));
    EXPECT_TRUE(waitFor(s, FD_READ, 3));
}

// The kernel reports new input once, when it comes; input that comes while reads are held back
// must still bring its FD_READ once recv enables them, and a recv that takes everything must
// not leave one behind with nothing to read.
TEST_F(SelectTest, InputThatCameWhileReadsWereHeldIsReportedOnRecv) {
    int p;
    SOCKET s = connectPeer(p);
    ASSERT_NE(s, INVALID_SOCKET);
    ASSERT_TRUE(peer::sendAll(p, "first"));
    ASSERT_TRUE(waitFor(s, FD_READ, 1));
    ASSERT_TRUE(peer::sendAll(p, "second"));
    settle();
    EXPECT_EQ(count(s, FD_READ), 1) << "a second FD_READ before any recv";

    char buf[64];
    ASSERT_EQ(recv(s, buf, 3, 0), 3);
    EXPECT_TRUE(waitFor(s, FD_READ, 2)) << "input left after a recv that filled its buffer";
    ASSERT_EQ(recv(s, buf, sizeof buf, 0), 8);
    EXPECT_EQ(std::string(buf, 8), "stsecond");
    settle();
    EXPECT_EQ(count(s, FD_READ), 2) << "FD_READ after a recv that took everything";

    ASSERT_TRUE(peer::sendAll(p, "third"));
    EXPECT_TRUE(waitFor(s, FD_READ, 3)) << "input after an emptying recv went unreported";
    peer::closeFd(p);
    std::erase(peers, p);
    settle();
    EXPECT_EQ(count(s, FD_CLOSE), 0) << "FD_CLOSE while input waits unread";
    ASSERT_EQ(recv(s, buf, sizeof buf, 0), 5);
    EXPECT_TRUE(waitFor(s, FD_CLOSE, 1)) << "the end after the last byte went unreported";
}

// Urgent bytes are not part of the stream: they must neither spin the loop nor hide the data.
TEST_F(SelectTest, UrgentDataNeitherSpinsNorHidesTheStream) {
    int p;
    SOCKET s = connectPeer(p);
    ASSERT_NE(s, INVALID_SOCKET);
    auto quiet = [] {
        int ran = 0;
        for (int i = 0; i < 100; ++i)
            ran += platform::Reactor::instance().wait(0);
        return ran < 5;
    };
    // A lone urgent byte: nothing readable in the stream.
    ASSERT_TRUE(peer::sendUrgent(p, '?'));
    settle();
    EXPECT_TRUE(quiet()) << "the reactor keeps firing for a lone urgent byte";
    ASSERT_TRUE(peer::sendAll(p, "ab"));
    ASSERT_TRUE(peer::sendUrgent(p, '!'));
    ASSERT_TRUE(peer::sendAll(p, "cd"));
    char buf[64];
    std::string got;
    for (int round = 0; round < 10 && got.size() < 4; ++round) {
        ASSERT_TRUE(waitFor(s, FD_READ, round + 1)) << got;
        int n = recv(s, buf, sizeof buf, 0);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, "abcd");
    settle();
    EXPECT_TRUE(quiet()) << "the reactor keeps firing for a socket with nothing to report";
}

TEST_F(SelectTest, AcceptIsReenabledByAcceptAndConnectionsInherit) {
    int a = peer::connectTo(port), b = peer::connectTo(port);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    peers = {a, b};
    ASSERT_TRUE(waitFor(listener, FD_ACCEPT, 1));
    settle();
    EXPECT_EQ(count(listener, FD_ACCEPT), 1) << "a second FD_ACCEPT before accept";

    sockaddr_in sa{};
    int len = sizeof sa;
    SOCKET first = accept(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    ASSERT_NE(first, INVALID_SOCKET);
    EXPECT_EQ(len, 16);
    EXPECT_EQ(sa.sin_family, AF_INET);
    EXPECT_STREQ(inet_ntoa(sa.sin_addr), "127.0.0.1");
    ASSERT_TRUE(waitFor(listener, FD_ACCEPT, 2)) << "the second connection still waits";
    SOCKET second = accept(listener, nullptr, nullptr);
    ASSERT_NE(second, INVALID_SOCKET);
    EXPECT_NE(first, second);

    // Accepted sockets report to the listener's window: writable at once, exactly once.
    EXPECT_TRUE(waitFor(first, FD_WRITE, 1));
    EXPECT_TRUE(waitFor(second, FD_WRITE, 1));
    settle();
    EXPECT_EQ(count(listener, FD_ACCEPT), 2);
    EXPECT_EQ(count(first, FD_WRITE), 1);
    EXPECT_EQ(count(second, FD_WRITE), 1);
    EXPECT_EQ(accept(listener, nullptr, nullptr), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

TEST_F(SelectTest, WriteFollowsASendThatWouldBlock) {
    int p;
    SOCKET s = connectPeer(p);
    ASSERT_NE(s, INVALID_SOCKET);
    ASSERT_TRUE(waitFor(s, FD_WRITE, 1));

    const std::string chunk = pattern(65536);
    std::size_t sent = 0;
    int result = 0;
    for (int i = 0; i < 10000; ++i) {
        result = send(s, chunk.data(), static_cast<int>(chunk.size()), 0);
        if (result == SOCKET_ERROR) break;
        sent += static_cast<std::size_t>(result);
    }
    ASSERT_EQ(result, SOCKET_ERROR) << "the peer never stopped taking data";
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    settle();
    EXPECT_EQ(count(s, FD_WRITE), 1) << "FD_WRITE while the socket is still full";

    // Everything taken arrives, nothing of the refused call does; then the socket has room.
    std::string got = peer::receiveSome(p, sent + 1, 300);
    EXPECT_EQ(got.size(), sent);
    EXPECT_TRUE(waitFor(s, FD_WRITE, 2));
    settle();
    EXPECT_EQ(count(s, FD_WRITE), 2);
}

struct CloseCase {
    const char* label;
    std::size_t bytes;
    bool halfClose; // shutdown(SHUT_WR) instead of close
};

TEST_F(SelectTest, CloseComesOnceAndOnlyAfterEveryByte) {
    const CloseCase cases[] = {
        {"close with nothing sent", 0, false},
        {"a command then close", 6, false},
        {"more than many reads, then close", 300000, false},
        {"data then half-close", 5000, true},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.label);
        notes.clear();
        int p;
        SOCKET s = connectPeer(p);
        ASSERT_NE(s, INVALID_SOCKET);
        const std::string data = pattern(c.bytes);
        std::string got;
        std::size_t atClose = 0;
        // As the program does: one recv of at most 2048 bytes per FD_READ.
        onNote = [&](const Note& n) {
            if (n.wParam != s) return;
            if (n.low == FD_READ) {
                char buf[2048];
                int r = recv(s, buf, sizeof buf, 0);
                if (r > 0) got.append(buf, static_cast<std::size_t>(r));
            } else if (n.low == FD_CLOSE) {
                atClose = got.size();
            }
        };
        ASSERT_TRUE(peer::sendAll(p, data));
        if (c.halfClose) {
            peer::shutdownWrite(p);
        } else {
            peer::closeFd(p);
            std::erase(peers, p);
        }
        ASSERT_TRUE(pumpUntil([&] { return count(s, FD_CLOSE) >= 1; }, 10000));
        settle();
        onNote = nullptr;
        EXPECT_EQ(count(s, FD_CLOSE), 1);
        EXPECT_EQ(atClose, data.size()) << "FD_CLOSE before the last byte was read";
        EXPECT_TRUE(got == data);
        std::vector<Note> ns = notesFor(s);
        ASSERT_FALSE(ns.empty());
        EXPECT_EQ(ns.back().low, FD_CLOSE) << "a notification after FD_CLOSE";
        EXPECT_EQ(ns.back().error, 0);
        (void)closesocket(s);
    }
}

// Linux answers a close with unread input by a reset, which throws away what was sent but not
// yet on its way: a server's last replies to a peer that wrote past its QUIT.
TEST_F(SelectTest, ClosingWithUnreadInputStillDeliversEverythingSent) {
    int p;
    SOCKET s = connectPeer(p);
    ASSERT_NE(s, INVALID_SOCKET);
    ASSERT_TRUE(peer::sendAll(p, pattern(3000)));
    ASSERT_TRUE(waitFor(s, FD_READ, 1));
    std::string sent;
    for (int i = 0; i < 200; i++) {
        std::string line = "250 reply number " + std::to_string(i) + "\r\n";
        ASSERT_EQ(send(s, line.data(), static_cast<int>(line.size()), 0),
                  static_cast<int>(line.size()));
        sent += line;
    }
    (void)closesocket(s);
    EXPECT_TRUE(peer::receiveSome(p, sent.size() + 1, 2000) == sent);
    EXPECT_TRUE(peer::sawEnd(p, 1000));
}

TEST_F(SelectTest, ResetGivesCloseWithTheError) {
    int p;
    SOCKET s = connectPeer(p);
    ASSERT_NE(s, INVALID_SOCKET);
    peer::resetAndClose(p);
    std::erase(peers, p);
    ASSERT_TRUE(waitFor(s, FD_CLOSE, 1));
    settle();
    EXPECT_EQ(count(s, FD_CLOSE), 1);
    EXPECT_EQ(notesFor(s).back().error, WSAECONNRESET);
}

// A peer that resets while its data waits unread and our sends wait for room: FD_CLOSE waits
// for the data, but the FD_WRITE that is owed comes at once, and its send tells of the reset.
TEST_F(SelectTest, ResetWhileReadsAreHeldStillGivesTheOwedWrite) {
    int p;
    SOCKET s = connectPeer(p);
    ASSERT_NE(s, INVALID_SOCKET);
    ASSERT_TRUE(waitFor(s, FD_WRITE, 1));
    ASSERT_TRUE(peer::sendAll(p, "NOOP\r\n"));
    ASSERT_TRUE(waitFor(s, FD_READ, 1)); // and no recv: reads stay held

    const std::string chunk = pattern(65536);
    int result = 0;
    for (int i = 0; i < 10000 && result != SOCKET_ERROR; ++i)
        result = send(s, chunk.data(), static_cast<int>(chunk.size()), 0);
    ASSERT_EQ(result, SOCKET_ERROR) << "the peer never stopped taking data";
    ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    peer::resetAndClose(p);
    std::erase(peers, p);
    ASSERT_TRUE(waitFor(s, FD_WRITE, 2)) << "a reset peer left the write owed for good";
    EXPECT_EQ(send(s, chunk.data(), 1, 0), SOCKET_ERROR);
    EXPECT_NE(WSAGetLastError(), WSAEWOULDBLOCK);
    settle();
    EXPECT_EQ(count(s, FD_WRITE), 2) << "FD_WRITE again for a connection that is gone";
    EXPECT_EQ(count(s, FD_CLOSE), 0) << "FD_CLOSE before the held data was read";
    (void)closesocket(s);
}

// The notifications of a closed socket are never delivered, not even to a new socket that
// has been given the same handle.
TEST_F(SelectTest, NothingStaleAfterCloseEvenWhenTheHandleComesBack) {
    int pa, pb;
    SOCKET a = connectPeer(pa);
    SOCKET b = connectPeer(pb);
    ASSERT_NE(a, INVALID_SOCKET);
    ASSERT_NE(b, INVALID_SOCKET);
    ASSERT_TRUE(peer::sendAll(pa, "for a"));
    ASSERT_TRUE(peer::sendAll(pb, "for b"));
    // Let the reactor queue both FD_READs while only timer messages are taken.
    MSG m;
    for (int i = 0; i < 20; ++i)
        if (GetMessage(&m, 0, WM_TIMER, WM_TIMER)) DispatchMessage(&m);
    std::size_t mark = notes.size();
    ASSERT_EQ(closesocket(a), 0);

    SOCKET again = INVALID_SOCKET;
    for (int i = 0; i < 70000 && again != a; ++i) {
        SOCKET t = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_NE(t, INVALID_SOCKET);
        if (t == a)
            again = t;
        else
            (void)closesocket(t);
    }
    ASSERT_EQ(again, a) << "the handle never came back";
    settle();
    for (std::size_t i = mark; i < notes.size(); ++i)
        EXPECT_NE(notes[i].wParam, a) << "event " << notes[i].low << " of the closed socket";
    EXPECT_EQ(count(b, FD_READ), 1) << "the other socket's queued FD_READ was lost";
    EXPECT_EQ(closesocket(a), 0);
    EXPECT_EQ(closesocket(a), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

struct HoldCase {
    const char* label;
    const char* data; // sent while the events are held back
    bool closeToo;
    WORD expect; // the first read-side event after registering again
};

// lEvent 0 holds a connection's events back (the front end does so while the peer's name is
// looked up); registering again reports what happened meanwhile.
TEST_F(SelectTest, RegisteringAgainReportsWhatWaits) {
    const HoldCase cases[] = {
        {"data wait", "EHLO x\r\n", false, FD_READ},
        {"the peer closed meanwhile", "", true, FD_CLOSE},
    };
    for (const HoldCase& c : cases) {
        SCOPED_TRACE(c.label);
        int p;
        SOCKET s = connectPeer(p);
        ASSERT_NE(s, INVALID_SOCKET);
        ASSERT_EQ(WSAAsyncSelect(s, hwnd, kSocketMsg, 0), 0);
        std::size_t mark = notes.size();
        ASSERT_TRUE(peer::sendAll(p, c.data));
        if (c.closeToo) {
            peer::closeFd(p);
            std::erase(peers, p);
        }
        settle();
        for (std::size_t i = mark; i < notes.size(); ++i)
            EXPECT_NE(notes[i].wParam, s) << "event " << notes[i].low << " while held back";

        ASSERT_EQ(WSAAsyncSelect(s, hwnd, kSocketMsg, kAllEvents), 0);
        EXPECT_TRUE(waitFor(s, c.expect, 1));
        if (!c.closeToo) {
            EXPECT_TRUE(waitFor(s, FD_WRITE, 1));
        }
        (void)closesocket(s);
    }
}

// A send that found the socket full owes an FD_WRITE; the room that comes while the events are
// held back (before or after that send) must bring it once they are registered again.
TEST_F(SelectTest, RoomThatCameWhileHeldBackBringsTheOwedWrite) {
    for (bool bHoldFirst : {false, true}) {
        SCOPED_TRACE(bHoldFirst ? "held, then filled" : "filled, then held");
        int p;
        SOCKET s = connectPeer(p);
        ASSERT_NE(s, INVALID_SOCKET);
        ASSERT_TRUE(waitFor(s, FD_WRITE, 1));
        if (bHoldFirst) {
            ASSERT_EQ(WSAAsyncSelect(s, hwnd, kSocketMsg, 0), 0);
        }
        const std::string chunk = pattern(65536);
        std::size_t sent = 0;
        int result = 0;
        for (int i = 0; i < 10000 && result != SOCKET_ERROR; ++i) {
            result = send(s, chunk.data(), static_cast<int>(chunk.size()), 0);
            if (result > 0) sent += static_cast<std::size_t>(result);
        }
        ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
        if (!bHoldFirst) {
            ASSERT_EQ(WSAAsyncSelect(s, hwnd, kSocketMsg, 0), 0);
        }
        settle();
        EXPECT_EQ(peer::receiveSome(p, sent, 300).size(), sent);
        settle();
        EXPECT_EQ(count(s, FD_WRITE), 1) << "FD_WRITE while held back";
        ASSERT_EQ(WSAAsyncSelect(s, hwnd, kSocketMsg, kAllEvents), 0);
        EXPECT_TRUE(waitFor(s, FD_WRITE, 2)) << "the room that came went unreported";
        (void)closesocket(s);
    }
}

} // namespace
