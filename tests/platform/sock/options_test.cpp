// options_test.cpp - socket options as the program passes them (Win16 numbers, 2-byte values),
// the reported receive-buffer size, and binding: a restart over TIME_WAIT, a port in use, the
// address set for a bind to every address.
#include "peer.h"
#include "sock_fixture.h"

#include "platform/sock/config.h"

#include <cstring>
#include <string>

namespace {

using OptionsTest = socktest::SockTest;

sockaddr_in loopback(WORD port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = inet_addr("127.0.0.1");
    return sa;
}

int bindTo(SOCKET s, WORD port) {
    sockaddr_in sa = loopback(port);
    return bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

// A set figure is reported in both widths; unset, the kernel's, cut to what 2 bytes hold.
TEST_F(OptionsTest, ReceiveBufferReportsTheSetFigureElseTheKernels) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(s, INVALID_SOCKET);
    platform::sock::setReportedReceiveBuffer(8192);
    std::int16_t small = 0;
    int len = 2;
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&small), &len), 0);
    EXPECT_EQ(small, 8192);
    EXPECT_EQ(len, 2);
    std::int32_t wide = 0;
    len = 4;
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&wide), &len), 0);
    EXPECT_EQ(wide, 8192);

    platform::sock::setReportedReceiveBuffer(0);
    // A fresh socket of the system's own has the same default buffer.
    int kernel = peer::defaultReceiveBuffer();
    ASSERT_GT(kernel, 0);
    len = 4;
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&wide), &len), 0);
    EXPECT_EQ(wide, kernel);
    len = 2;
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&small), &len), 0);
    EXPECT_EQ(small, kernel > 32767 ? 32767 : kernel);
    (void)closesocket(s);
}

struct BadOption {
    const char* label;
    int level;
    int name;
    int len;
    int error;
};

TEST_F(OptionsTest, OptionsTakeTwoByteValuesAndRefuseTheRest) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(s, INVALID_SOCKET);
    std::int16_t on = 1;
    ASSERT_EQ(setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&on), 2), 0);
    std::int16_t got = 0;
    int len = 2;
    ASSERT_EQ(getsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&got), &len), 0);
    EXPECT_NE(got, 0);
    // SO_DEBUG needs privileges here; the program ignores the result, so only no harm matters.
    (void)setsockopt(s, SOL_SOCKET, SO_DEBUG, reinterpret_cast<char*>(&on), 2);

    const BadOption cases[] = {
        {"unknown option", SOL_SOCKET, 0x0080, 2, WSAENOPROTOOPT},
        {"unknown level", 0x1234, SO_RCVBUF, 2, WSAENOPROTOOPT},
        {"one-byte value", IPPROTO_TCP, TCP_NODELAY, 1, WSAEFAULT},
    };
    for (const BadOption& c : cases) {
        SCOPED_TRACE(c.label);
        char value[4] = {1, 0, 0, 0};
        EXPECT_EQ(setsockopt(s, c.level, c.name, value, c.len), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), c.error);
        int l = c.len;
        EXPECT_EQ(getsockopt(s, c.level, c.name, value, &l), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), c.error);
    }
    (void)closesocket(s);
}

TEST_F(OptionsTest, PortThatAnotherSocketListensOnIsInUse) {
    int other = peer::listenOn(0);
    ASSERT_GE(other, 0);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(s, INVALID_SOCKET);
    EXPECT_EQ(bindTo(s, peer::portOf(other)), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
    (void)closesocket(s);
    peer::closeFd(other);
}

// Closing our end first leaves the connection in TIME_WAIT on our port; a restart binds anyway.
TEST_F(OptionsTest, RestartIsNotRefusedOverTimeWait) {
    // A port below the ephemeral range: once the listener is closed, no client connection of a
    // test running beside this one can be given it as its source port and hold it.
    const WORD port = peer::freePort();
    ASSERT_NE(port, 0);
    SOCKET l = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(l, INVALID_SOCKET);
    ASSERT_EQ(bindTo(l, port), 0) << "error " << WSAGetLastError();
    ASSERT_EQ(listen(l, 10), 0);
    ASSERT_EQ(WSAAsyncSelect(l, hwnd, socktest::kSocketMsg, socktest::kAllEvents), 0);
    const int p = peer::connectTo(port);
    ASSERT_GE(p, 0);
    SOCKET s = acceptNext(l);
    ASSERT_NE(s, INVALID_SOCKET);
    (void)closesocket(s);
    EXPECT_TRUE(peer::sawEnd(p, 2000));
    peer::closeFd(p);
    (void)closesocket(l);

    SOCKET again = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(again, INVALID_SOCKET);
    EXPECT_EQ(bindTo(again, port), 0) << "error " << WSAGetLastError();
    EXPECT_EQ(listen(again, 10), 0);
    (void)closesocket(again);
}

// The set address stands in only for a bind to every address; a named one is bound as it is.
TEST_F(OptionsTest, BindToEveryAddressTakesTheSetAddress) {
    struct Case {
        const char* label;
        const char* listen; // the address set, null when none
        const char* asked;  // the address the caller binds
        const char* bound;  // the address the socket then has
    } cases[] = {
        {"no listen address", nullptr, "0.0.0.0", "0.0.0.0"},
        {"listen address for every address", "127.0.0.1", "0.0.0.0", "127.0.0.1"},
        {"another loopback address", "127.0.0.5", "0.0.0.0", "127.0.0.5"},
        {"named address kept", "127.0.0.1", "127.0.0.3", "127.0.0.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        platform::sock::setAnyAddress(c.listen != nullptr ? inet_addr(c.listen) : 0);
        SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_NE(s, INVALID_SOCKET);
        sockaddr_in sa = loopback(0);
        sa.sin_addr.s_addr = inet_addr(c.asked);
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        sockaddr_in got{};
        int len = sizeof got;
        EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&got), &len), 0);
        EXPECT_STREQ(inet_ntoa(got.sin_addr), c.bound);
        (void)closesocket(s);
    }
    platform::sock::setAnyAddress(0);
}

} // namespace
