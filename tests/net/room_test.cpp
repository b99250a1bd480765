// room_test.cpp - which connection makes room for a new peer when descriptors run short, over
// client lists built by hand: state first, then each address's share, then idleness.
#include "platform/win16.h"

#include "net/netroom.h"
#include "session/session.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr DWORD A = 0x0100007F; // 127.0.0.1, the address that holds the most
constexpr DWORD B = 0x0200007F;
constexpr DWORD C = 0x0300007F;
constexpr int TURNED_AWAY = -1;

struct Connection {
    DWORD dwAddress;
    short iState;
    DWORD dwIdleMs;
};

constexpr short CMD = STATE_WAIT_FOR_COMMAND;
constexpr short TEXT = STATE_WAIT_FOR_DOT;

// Sockets that do not exist stand for the connections; the first record is the listener's.
class RoomTest : public ::testing::Test {
  protected:
    void TearDown() override {
        while (smtpClientsHead != nullptr)
            smtpDestroyClient(smtpClientsHead);
    }
    // The index of the connection chosen, or TURNED_AWAY.
    static int choose(const std::vector<Connection>& list, DWORD dwNewPeer, DWORD dwNow) {
        std::vector<LPSMTPCLIENT> records;
        (void)smtpAddClient(100);
        for (std::size_t i = 0; i < list.size(); ++i) {
            LPSMTPCLIENT lpClient = smtpAddClient(static_cast<SOCKET>(101 + i));
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = list[i].dwAddress;
            smtpSetPeer(lpClient, &sa);
            lpClient->iState = list[i].iState;
            lpClient->dwLastActive = dwNow - list[i].dwIdleMs;
            records.push_back(lpClient);
        }
        LPSMTPCLIENT lpChosen = netChooseToClose(dwNewPeer, dwNow);
        for (std::size_t i = 0; i < records.size(); ++i)
            if (records[i] == lpChosen) return static_cast<int>(i);
        EXPECT_EQ(lpChosen, nullptr);
        return TURNED_AWAY;
    }
};

TEST_F(RoomTest, ChoosesByStateThenShareThenIdleness) {
    struct Case {
        const char* label;
        std::vector<Connection> list;
        DWORD dwNewPeer; // 0: not known
        int iChosen;
    };
    const Case cases[] = {
        {"only the listener", {}, B, TURNED_AWAY},
        {"one address: the longest idle", {{A, CMD, 5}, {A, CMD, 9000}, {A, CMD, 1}}, A, 1},
        {"message text is never cut, however idle", {{B, TEXT, 99000}, {B, CMD, 1}}, C, 1},
        {"every connection in a message", {{A, TEXT, 9000}, {B, TEXT, 9000}}, C, TURNED_AWAY},
        {"the busy address with the most goes before an idle one",
         {{B, CMD, 60000}, {A, CMD, 0}, {A, CMD, 2}, {A, TEXT, 0}},
         C,
         2},
        {"messages count towards their address's share",
         {{B, TEXT, 0}, {B, TEXT, 0}, {B, CMD, 0}, {A, CMD, 9000}, {A, CMD, 9000}},
         C,
         2},
        {"a newcomer whose address holds more is turned away",
         {{A, TEXT, 0}, {A, TEXT, 0}, {B, CMD, 9000}},
         A,
         TURNED_AWAY},
        {"a newcomer from the address that loses a connection gets in",
         {{A, CMD, 3}, {A, CMD, 2}},
         A,
         0},
        {"a newcomer of unknown address", {{A, TEXT, 0}, {A, TEXT, 0}, {B, CMD, 0}}, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A clock that has wrapped since some of the connections were last active.
        EXPECT_EQ(choose(c.list, c.dwNewPeer, 500), c.iChosen);
        TearDown();
    }
}

} // namespace
