// startup_test.cpp - WSAStartup's version rule, the task's last error and WSACleanup closing
// whatever is still open.
#include "peer.h"
#include "sock_fixture.h"

namespace {

// Checks the start and end of the WinSock layer: which versions are granted, how long an error is
// remembered and what a clean-up leaves behind. The plain tests pair WSAStartup and WSACleanup
// themselves, while the fixture test starts with the layer up and must hand it back started.
struct VersionCase {
    const char* label;
    WORD requested;
    int result;
};

TEST(Startup, GrantsVersion11OrRefuses) {
    // The low byte is the major version and the high byte the minor, so 0x0001 asks for 1.0 and
    // 0x0900 for 0.9.
    const VersionCase cases[] = {
        {"1.1", 0x0101, 0},
        {"2.2 is granted 1.1", 0x0202, 0},
        {"1.0", 0x0001, WSAVERNOTSUPPORTED},
        {"0.9", 0x0900, WSAVERNOTSUPPORTED},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.label);
        WSADATA data{};
        EXPECT_EQ(WSAStartup(c.requested, &data), c.result);
        EXPECT_EQ(data.wVersion, 0x0101);
        if (c.result == 0) {
            EXPECT_EQ(WSACleanup(), 0);
        }
        // Holds on both paths: a granted start has just been cleaned up, and a refused one must
        // not have started anything.
        EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET) << "still started";
        EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    }
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
}

TEST(Startup, LastErrorIsKeptUntilAnotherCallFails) {
    WSADATA data;
    ASSERT_EQ(WSAStartup(0x0101, &data), 0);
    EXPECT_EQ(closesocket(4321), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(s, INVALID_SOCKET);
    EXPECT_NE(s, 0);
    EXPECT_EQ(closesocket(s), 0);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK) << "a call that succeeded cleared it";
    EXPECT_EQ(socket(7, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
    WSASetLastError(0);
    EXPECT_EQ(WSAGetLastError(), 0);
    EXPECT_EQ(WSACleanup(), 0);
}

using CleanupTest = socktest::SockTest;

TEST_F(CleanupTest, ClosesEverySocketAndDeliversNothingMore) {
    auto [port, l, p, s] = connectLoopback();
    ASSERT_NE(s, INVALID_SOCKET);
    ASSERT_TRUE(peer::sendAll(p, "pending"));

    ASSERT_EQ(WSACleanup(), 0);
    std::size_t mark = notes.size();
    EXPECT_TRUE(peer::sawEnd(p, 2000)) << "the connection stayed open";
    EXPECT_EQ(peer::connectTo(port), -1) << "the listener stayed open";
    settle();
    EXPECT_EQ(notes.size(), mark) << "a notification after the clean-up";
    EXPECT_EQ(recv(s, nullptr, 0, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    peer::closeFd(p);

    WSADATA data;
    ASSERT_EQ(WSAStartup(0x0101, &data), 0); // for the fixture's own clean-up
    // Checked only after the restart, because before it every call fails with WSANOTINITIALISED
    // and would say nothing about the handle itself.
    EXPECT_EQ(closesocket(s), SOCKET_ERROR) << "a handle survived the clean-up";
}

} // namespace
