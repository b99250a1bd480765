// names_test.cpp - byte order and address texts, services from the database and as set by the
// program, gethostbyname and gethostbyaddr (through the resolver seam).
#include "sock_fixture.h"

#include "platform/sock/config.h"
#include "platform/sock/lookup.h"

#include <cstring>
#include <string>

namespace {

using NamesTest = socktest::SockTest;

// Network order puts the high byte first in memory whatever the host's own order, so the bytes are
// looked at one by one.
TEST(ByteOrder, NetworkOrderAndDottedText) {
    WORD port = htons(0x1234);
    const auto* b = reinterpret_cast<const unsigned char*>(&port);
    EXPECT_EQ(b[0], 0x12);
    EXPECT_EQ(b[1], 0x34);
    EXPECT_EQ(ntohs(port), 0x1234);
    EXPECT_EQ(ntohl(htonl(0x7F000001u)), 0x7F000001u);

    struct Case {
        const char* text;
        DWORD hostOrder;
        const char* back;
    } cases[] = {
        {"127.0.0.1", 0x7F000001u, "127.0.0.1"},
        {"10.1.2.3", 0x0A010203u, "10.1.2.3"},
        {"255.255.255.254", 0xFFFFFFFEu, "255.255.255.254"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        in_addr a{inet_addr(c.text)};
        EXPECT_EQ(ntohl(a.s_addr), c.hostOrder);
        EXPECT_STREQ(inet_ntoa(a), c.back);
    }
    EXPECT_EQ(inet_addr("no.such.address"), INADDR_NONE);
    EXPECT_EQ(inet_addr("1.2.3.4.5"), INADDR_NONE);
}

// A port set for a service comes before the database, whatever the name's case, until unset.
TEST_F(NamesTest, ASetServicePortComesBeforeTheDatabase) {
    servent* se = getservbyname("smtp", nullptr);
    // The rest compares with the database's port 25, so a system without the entry cannot run it.
    if (se == nullptr) GTEST_SKIP() << "no smtp in this system's services database";
    EXPECT_EQ(ntohs(static_cast<WORD>(se->s_port)), 25);

    platform::sock::setServicePort("smtp", 2525);
    // Set in lower case and asked for in upper case; no protocol is named, and the entry still
    // reports tcp.
    se = getservbyname("SMTP", nullptr);
    ASSERT_NE(se, nullptr);
    EXPECT_EQ(ntohs(static_cast<WORD>(se->s_port)), 2525);
    EXPECT_STREQ(se->s_proto, "tcp");
    platform::sock::setServicePort("no-such-service", 2526);
    se = getservbyname("no-such-service", "tcp");
    ASSERT_NE(se, nullptr);
    EXPECT_EQ(ntohs(static_cast<WORD>(se->s_port)), 2526);
    EXPECT_STREQ(se->s_name, "no-such-service");

    // Port 0 unsets a service: smtp falls back to 25, and the invented name is unknown again.
    platform::sock::setServicePort("smtp", 0);
    platform::sock::setServicePort("no-such-service", 0);
    se = getservbyname("smtp", nullptr);
    ASSERT_NE(se, nullptr);
    EXPECT_EQ(ntohs(static_cast<WORD>(se->s_port)), 25);

    EXPECT_EQ(getservbyname("no-such-service", "tcp"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSANO_DATA);
}

TEST_F(NamesTest, LocalNamesResolve) {
    // The sizes are ints, as the program passes them: a size_t would pick the C library's.
    char name[128];
    ASSERT_EQ(gethostname(name, 128), 0);
    EXPECT_GT(std::strlen(name), 0u);
    char tiny[1];
    // One byte holds only the terminator, so no host name fits.
    EXPECT_EQ(gethostname(tiny, 1), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);

    hostent* he = gethostbyname("localhost");
    ASSERT_NE(he, nullptr);
    ASSERT_NE(he->h_name, nullptr);
    EXPECT_EQ(he->h_length, 4);
    ASSERT_NE(he->h_addr_list[0], nullptr);
    DWORD a;
    std::memcpy(&a, he->h_addr_list[0], 4);
    EXPECT_EQ(ntohl(a) >> 24, 127u);
    // The .invalid domain is reserved and never resolves. The exact error depends on the system's
    // resolver, so any nonzero one will do.
    EXPECT_EQ(gethostbyname("no-such-host.invalid"), nullptr);
    EXPECT_NE(WSAGetLastError(), 0);
}

struct ReverseCase {
    const char* label;
    int error;
    const char* name;
};

TEST_F(NamesTest, ReverseLookupGivesTheNameOrTheWinSockError) {
    const ReverseCase cases[] = {
        {"found", 0, "mx.example.org"},
        {"no such name", WSAHOST_NOT_FOUND, nullptr},
        {"server busy", WSATRY_AGAIN, nullptr},
        {"server failed", WSANO_RECOVERY, nullptr},
    };
    DWORD addr = inet_addr("192.0.2.7");
    for (const ReverseCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Back to 0 for each case, so the check below proves that this case's resolver was asked,
        // with the address still in network order.
        DWORD asked = 0;
        // The lambda refers to locals of this turn of the loop, so it must not outlive it: the
        // next turn replaces it, and the reset after the loop removes the last one.
        platform::sock::setResolverForTests([&](std::uint32_t a, std::string& name) {
            asked = a;
            if (c.name) name = c.name;
            return c.error;
        });
        hostent* he = gethostbyaddr(reinterpret_cast<const char*>(&addr), 4, AF_INET);
        EXPECT_EQ(asked, addr);
        if (c.error == 0) {
            ASSERT_NE(he, nullptr);
            EXPECT_STREQ(he->h_name, c.name);
            DWORD back;
            std::memcpy(&back, he->h_addr_list[0], 4);
            EXPECT_EQ(back, addr);
        } else {
            EXPECT_EQ(he, nullptr);
            EXPECT_EQ(WSAGetLastError(), c.error);
        }
    }
    platform::sock::setResolverForTests(nullptr);
    // An IPv4 address is 4 bytes long, so a length of 3 is refused.
    EXPECT_EQ(gethostbyaddr(reinterpret_cast<const char*>(&addr), 3, AF_INET), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

} // namespace
