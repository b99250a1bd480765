// client_test.cpp - the client list: creation order, lookup, destruction of any record, and
// release of everything obtained when an allocation fails; the recipient list of a record.
#include "platform/win16.h"

#include "session/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Sockets that do not exist: the receive-buffer query fails, closing them does nothing.
class ClientListTest : public ::testing::Test {
  protected:
    void TearDown() override {
        platform::mem::failAllocation(0);
        platform::mem::failLock(0);
        while (smtpClientsHead != nullptr)
            smtpDestroyClient(smtpClientsHead);
    }
    // The sockets in list order, checking the backward links on the way.
    static std::vector<SOCKET> listed() {
        std::vector<SOCKET> out;
        LPSMTPCLIENT lpPrev = nullptr;
        for (LPSMTPCLIENT c = smtpClientsHead; c != nullptr; lpPrev = c, c = c->lpNextClient) {
            EXPECT_EQ(c->lpPrevClient, lpPrev);
            out.push_back(c->sSocket);
        }
        return out;
    }
};

TEST_F(ClientListTest, NewRecordsAreAppendedAndFound) {
    EXPECT_EQ(smtpSocketToClient(11), nullptr);
    LPSMTPCLIENT a = smtpAddClient(11);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(smtpClientsHead, a);
    (void)smtpAddClient(12);
    (void)smtpAddClient(13);
    EXPECT_EQ(listed(), (std::vector<SOCKET>{11, 12, 13}));
    EXPECT_EQ(smtpSocketToClient(12)->sSocket, 12);
    EXPECT_EQ(smtpSocketToClient(INVALID_SOCKET), nullptr);
    EXPECT_EQ(a->hfFile, -1);
    EXPECT_EQ(a->iInputSize, 4096); // no receive-buffer size known: the smallest ring
    EXPECT_EQ(a->iState, STATE_WAIT_FOR_COMMAND);
}

TEST_F(ClientListTest, InvalidSocketIsNeverFound) {
    (void)smtpAddClient(INVALID_SOCKET);
    EXPECT_EQ(smtpSocketToClient(INVALID_SOCKET), nullptr);
}

TEST_F(ClientListTest, DestroyingAnyRecordKeepsTheListConsistent) {
    struct Case {
        const char* label;
        SOCKET sGone;
        std::vector<SOCKET> left;
    };
    const Case cases[] = {
        {"first", 21, {22, 23}},
        {"middle", 22, {21, 23}},
        {"last", 23, {21, 22}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int iBlocks = platform::mem::blocksInUse();
        for (SOCKET s : {SOCKET{21}, SOCKET{22}, SOCKET{23}})
            (void)smtpAddClient(s);
        EXPECT_EQ(smtpDestroyClient(smtpSocketToClient(c.sGone)), 0);
        EXPECT_EQ(listed(), c.left);
        while (smtpClientsHead != nullptr)
            smtpDestroyClient(smtpClientsHead);
        EXPECT_EQ(platform::mem::blocksInUse(), iBlocks);
    }
    (void)smtpAddClient(31);
    smtpDestroyClient(smtpClientsHead);
    EXPECT_EQ(smtpClientsHead, nullptr);
}

// The record a walk of the list finds first for a socket: what the look-up must always give.
LPSMTPCLIENT walkFor(SOCKET s) {
    for (LPSMTPCLIENT c = smtpClientsHead; c != nullptr; c = c->lpNextClient)
        if (c->sSocket == s) return c;
    return nullptr;
}

// The look-up is a table beside the list; through adds and destructions in any order, with two
// records on one socket, it must agree with a walk of the list for every socket.
TEST_F(ClientListTest, LookUpAgreesWithAWalkOfTheList) {
    struct Case {
        const char* label;
        std::vector<SOCKET> added;
        std::vector<int> destroyed; // positions in `added`, destroyed in this order
    };
    const Case cases[] = {
        {"none destroyed", {51, 52, 53}, {}},
        {"first and last", {51, 52, 53}, {0, 2}},
        {"the first of a shared socket", {51, 52, 51, 53}, {0}},
        {"the second of a shared socket", {51, 52, 51, 53}, {2}},
        {"both of a shared socket", {51, 51, 51}, {1, 0}},
        {"all, then one comes back", {54, 55}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<LPSMTPCLIENT> records;
        for (SOCKET s : c.added)
            records.push_back(smtpAddClient(s));
        for (int i : c.destroyed)
            smtpDestroyClient(records[static_cast<std::size_t>(i)]);
        if (smtpClientsHead == nullptr) (void)smtpAddClient(c.added.front());
        for (SOCKET s : {SOCKET{51}, SOCKET{52}, SOCKET{53}, SOCKET{54}, SOCKET{55}})
            EXPECT_EQ(smtpSocketToClient(s), walkFor(s)) << "socket " << s;
        while (smtpClientsHead != nullptr)
            smtpDestroyClient(smtpClientsHead);
    }
}

// The front end may drop the whole list at once by its head; records added after that are the
// only ones found, even on a socket handle an abandoned record still holds.
TEST_F(ClientListTest, ALostListIsForgottenByTheLookUp) {
    LPSMTPCLIENT lpOld = smtpAddClient(61);
    ASSERT_NE(lpOld, nullptr);
    LPSMTPCLIENT lpAbandoned = smtpAddClient(62);
    smtpClientsHead = nullptr; // as the listener's shutdown leaves it
    EXPECT_EQ(smtpSocketToClient(62), nullptr);
    LPSMTPCLIENT lpNew = smtpAddClient(62);
    ASSERT_NE(lpNew, nullptr);
    EXPECT_EQ(smtpSocketToClient(62), lpNew);
    EXPECT_EQ(smtpSocketToClient(61), nullptr);
    smtpDestroyClient(lpNew);
    // Put the abandoned records back so that the fixture can release them.
    smtpClientsHead = lpOld;
    lpOld->lpNextClient = lpAbandoned;
    lpAbandoned->lpPrevClient = lpOld;
    lpAbandoned->lpNextClient = nullptr;
}

// Input ring, output ring, record: a failure at any step leaves nothing allocated or listed.
TEST_F(ClientListTest, AllocationFailureReleasesWhatWasObtained) {
    (void)smtpAddClient(41);
    for (int iStep = 1; iStep <= 3; ++iStep) {
        for (bool bLock : {false, true}) {
            SCOPED_TRACE((bLock ? "lock " : "allocation ") + std::to_string(iStep));
            int iBlocks = platform::mem::blocksInUse();
            if (bLock)
                platform::mem::failLock(iStep);
            else
                platform::mem::failAllocation(iStep);
            EXPECT_EQ(smtpAddClient(42), nullptr);
            platform::mem::failAllocation(0);
            platform::mem::failLock(0);
            EXPECT_EQ(platform::mem::blocksInUse(), iBlocks);
            EXPECT_EQ(listed(), std::vector<SOCKET>{41});
        }
    }
}

// The recipients in order, however often the block grew; a full list or a failed growth
// refuses the one address and keeps the rest.
TEST_F(ClientListTest, RecipientListKeepsEveryAddressUpToItsBound) {
    int iBlocks = platform::mem::blocksInUse();
    LPSMTPCLIENT lpClient = smtpAddClient(51);
    ASSERT_NE(lpClient, nullptr);
    std::vector<std::string> added;
    for (int i = 0; i < RECIPIENTS_MAX; i++) {
        // Longest addresses, so the block grows to its largest.
        std::string address = "<" + std::to_string(i);
        address += std::string(126 - address.size(), 'r') + ">";
        ASSERT_EQ(smtpAddRecipient(lpClient, address.c_str()), 0) << i;
        added.push_back(address);
    }
    EXPECT_EQ(smtpAddRecipient(lpClient, "<one@too.many>"), 1);
    std::vector<std::string> kept;
    LPCSTR lpNext = lpClient->lpRecipients;
    for (short i = 0; i < lpClient->iRecipients; i++, lpNext += lstrlen(lpNext) + 1)
        kept.emplace_back(lpNext);
    EXPECT_EQ(kept, added);

    smtpClearRecipients(lpClient);
    EXPECT_EQ(lpClient->iRecipients, 0);
    ASSERT_EQ(smtpAddRecipient(lpClient, "<a>"), 0);
    // The first block holds a few hundred bytes; the growth past it finds no memory.
    std::string filler(126, 'f');
    int iAdded = 1;
    platform::mem::failAllocation(1);
    while (smtpAddRecipient(lpClient, filler.c_str()) == 0)
        iAdded++;
    platform::mem::failAllocation(0);
    EXPECT_EQ(lpClient->iRecipients, iAdded);
    EXPECT_STREQ(lpClient->lpRecipients, "<a>");
    EXPECT_EQ(smtpAddRecipient(lpClient, filler.c_str()), 0); // memory again: it grows
    // The record's destruction frees the list with the rest.
    smtpDestroyClient(lpClient);
    EXPECT_EQ(platform::mem::blocksInUse(), iBlocks);
}

// Each address's count follows its records; a list that starts afresh, its old records dropped
// with it, starts from none, and an old record destroyed later takes nothing off the new counts.
TEST_F(ClientListTest, PeerCountsFollowTheRecords) {
    constexpr DWORD A = 0x0100007F;
    constexpr DWORD B = 0x0200007F;
    auto peer = [](LPSMTPCLIENT lpClient, DWORD dwAddress) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = dwAddress;
        smtpSetPeer(lpClient, &sa);
    };
    (void)smtpAddClient(40); // the listener's, never counted
    LPSMTPCLIENT a1 = smtpAddClient(41);
    LPSMTPCLIENT a2 = smtpAddClient(42);
    LPSMTPCLIENT b1 = smtpAddClient(43);
    peer(a1, A);
    peer(a2, A);
    peer(b1, A);
    peer(b1, B); // counted once, under its last address
    EXPECT_EQ(smtpPeerConnections(A), 2);
    EXPECT_EQ(smtpPeerConnections(B), 1);
    smtpDestroyClient(a1);
    smtpDestroyClient(b1);
    EXPECT_EQ(smtpPeerConnections(A), 1);
    EXPECT_EQ(smtpPeerConnections(B), 0);

    LPSMTPCLIENT lpOldHead = smtpClientsHead;
    smtpClientsHead = nullptr; // dropped with its records, as at shutdown
    (void)smtpAddClient(50);
    EXPECT_EQ(smtpPeerConnections(A), 0);
    peer(smtpAddClient(51), A);
    smtpDestroyClient(a2);
    EXPECT_EQ(smtpPeerConnections(A), 1);
    LPSMTPCLIENT lpNewHead = smtpClientsHead; // the old list's last record goes as well
    smtpClientsHead = lpOldHead;
    smtpDestroyClient(lpOldHead);
    smtpClientsHead = lpNewHead;
}

} // namespace
