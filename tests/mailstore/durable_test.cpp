// durable_test.cpp - durable mode through the session engine on loopback peers: each 250 goes out
// only after the sync that covers its message, many messages share one sync, the connection's
// later input waits for the answer, and a failed sync draws 451 and leaves the mailbox as it was.
#include "tests/mailstore/mailstore_fixture.h"
#include "tests/session/posix_peer.h"
#include "tests/session/session_fixture.h"

#include <algorithm>
#include <filesystem>

using platform::file::syncJournal;
using sessiontest::joined;

namespace {

const std::string OPENING = "HELO pc7\r\nMAIL FROM:<anna>\r\nRCPT TO:<otto>\r\nDATA\r\n";
const char* const OK = "250 Ok";
const char* const REFUSED = "451 Error writing to the Mail file. Try to re-send later.";

class DurableTest : public sessiontest::SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        bSyncMailbox = 1;
        platform::file::recordSyncs(true);
    }
    void TearDown() override {
        platform::file::holdSyncs(false);
        platform::file::failSyncsAfter(-1);
        // Answers still on their way are taken while the records are there to take them.
        pumpUntil([] { return platform::file::syncsWaiting() == 0; });
        pumpUntil([] { return false; }, 50);
        platform::file::recordSyncs(false);
        bSyncMailbox = 0;
        SessionTest::TearDown();
    }

    // Pumps until the peer's last line starts with the prefix.
    bool waitLast(int iPeer, const std::string& prefix) {
        bool ok = pumpUntil([&] {
            std::vector<std::string> all = lines(iPeer);
            return !all.empty() && all.back().rfind(prefix, 0) == 0;
        });
        EXPECT_TRUE(ok) << "no " << prefix << " in:\n" << joined(lines(iPeer));
        return ok;
    }
    // A peer whose message has been appended and whose 250 waits for a sync; syncs are held.
    int peerWaiting(const std::string& body) {
        int p = connectPeer();
        feed(p, OPENING);
        waitLast(p, "354 ");
        int iWaiting = platform::file::syncsWaiting();
        feed(p, body + ".\r\n");
        EXPECT_TRUE(pumpUntil([&] { return platform::file::syncsWaiting() == iWaiting + 1; }));
        return p;
    }
    WPARAM ticket(int iPeer) const { return record(iPeer)->wSyncTicket; }
    // The position of the sync that served the ticket in the journal, -1 when none has.
    static int syncOf(WPARAM wTicket) {
        std::vector<std::vector<WPARAM>> journal = syncJournal();
        for (std::size_t i = 0; i < journal.size(); i++)
            if (std::count(journal[i].begin(), journal[i].end(), wTicket) != 0)
                return static_cast<int>(i);
        return -1;
    }
    // Every 250 that has reached a peer was sent after its sync had returned: the peer's
    // replies are checked each time the loop has handled a message.
    bool waitOks(const std::vector<std::pair<int, WPARAM>>& waiting) {
        bool bEarly = false;
        bool ok = pumpUntil([&] {
            bool bAll = true;
            for (auto [p, wTicket] : waiting) {
                bool bAnswered = lines(p).back() == OK;
                if (bAnswered && syncOf(wTicket) < 0) bEarly = true;
                bAll = bAll && bAnswered;
            }
            return bAll || bEarly;
        });
        EXPECT_FALSE(bEarly) << "a 250 went out before its sync";
        return ok && !bEarly;
    }
};

} // namespace

// The loop goes on with other peers while a sync is held; the waiting peer gets nothing more,
// neither its 250 nor the answers to what it sent after the message, until the sync returns,
// and then all of them in order.
TEST_F(DurableTest, The250AndLaterRepliesWaitForTheSync) {
    platform::file::holdSyncs(true);
    int a = connectPeer();
    feed(a, OPENING);
    waitLast(a, "354 ");
    feed(a, "Subject: one\r\n\r\nbody\r\n.\r\nNOOP\r\n"); // the NOOP comes in the same read
    ASSERT_TRUE(pumpUntil([] { return platform::file::syncsWaiting() == 1; }));
    WPARAM wTicket = ticket(a);
    EXPECT_NE(wTicket, 0);
    EXPECT_NE(mailbox().find("Subject: one\r\n\r\nbody\r\n"), std::string::npos);
    // A command that arrives while the 250 waits stays in the socket.
    ASSERT_EQ(sessiontest::peerSend(peers[static_cast<std::size_t>(a)].fd, "RSET\r\n", 6), 6);

    int b = connectPeer();
    feed(b, "HELO pc8\r\n");
    waitLast(b, "250 ");
    EXPECT_EQ(lines(a).back().rfind("354 ", 0), 0u) << joined(lines(a));

    platform::file::holdSyncs(false);
    ASSERT_TRUE(waitLast(a, "250 Reset State"));
    std::vector<std::string> all = lines(a);
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[all.size() - 3], OK);
    EXPECT_EQ(all[all.size() - 2].rfind("200 ", 0), 0u); // the NOOP's
    EXPECT_GE(syncOf(wTicket), 0);
}

// Messages appended while a sync is held are all covered by the next one: one sync, one 250
// each, every one after it.
TEST_F(DurableTest, ManyConnectionsShareOneSync) {
    constexpr int PEERS = 20;
    platform::file::holdSyncs(true);
    std::vector<std::pair<int, WPARAM>> waiting;
    for (int i = 0; i < PEERS; i++) {
        int p = peerWaiting("Subject: " + std::to_string(i) + "\r\n\r\nbody\r\n");
        waiting.emplace_back(p, ticket(p));
    }
    for (auto [p, wTicket] : waiting)
        EXPECT_EQ(lines(p).back().rfind("354 ", 0), 0u) << joined(lines(p));
    platform::file::holdSyncs(false);
    ASSERT_TRUE(waitOks(waiting));
    std::vector<std::vector<WPARAM>> journal = syncJournal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].size(), static_cast<std::size_t>(PEERS));
    std::string box = mailbox();
    for (int i = 0; i < PEERS; i++)
        EXPECT_NE(box.find("Subject: " + std::to_string(i) + "\r\n\r\nbody\r\n"),
                  std::string::npos);
}

// A failed sync takes back the messages it was to cover, and those appended after them: each
// is answered 451 and the mailbox holds what it held before. A peer that went away meanwhile
// hears nothing, and its message's spool file is kept aside as the only copy.
TEST_F(DurableTest, AFailedSyncIsAnswered451AndLeavesTheMailboxAsItWas) {
    struct Case {
        const char* label;
        int iPeers;
        bool bGoneFirst; // the first peer's record is destroyed while its 250 waits
    } cases[] = {
        {"one message", 1, false},
        {"messages sharing the sync", 3, false},
        {"a peer gone before the answer", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        mailtest::StatusWindow window; // reports become log lines
        platform::file::holdSyncs(true);
        int first = peerWaiting("Subject: kept\r\n\r\nbody\r\n");
        WPARAM wFirst = ticket(first);
        platform::file::holdSyncs(false);
        ASSERT_TRUE(waitOks({{first, wFirst}}));
        const std::string before = mailbox();

        platform::file::holdSyncs(true);
        platform::file::failSyncsAfter(0);
        std::vector<int> failing;
        for (int i = 0; i < c.iPeers; i++)
            failing.push_back(peerWaiting("Subject: lost\r\n\r\nbody\r\n"));
        if (c.bGoneFirst) {
            ENGINECALL engineCall;
            (void)smtpDestroyClient(record(failing[0]));
        }
        platform::file::holdSyncs(false);
        for (int i = c.bGoneFirst ? 1 : 0; i < c.iPeers; i++)
            EXPECT_TRUE(waitLast(failing[static_cast<std::size_t>(i)], REFUSED));
        EXPECT_EQ(mailbox(), before);
        EXPECT_TRUE(window.logged("File error on c:\\mail.txt")) << joined(window.lines());

        std::vector<std::string> kept;
        for (const auto& e : std::filesystem::directory_iterator(platform::host::tempDir())) {
            kept.push_back(e.path().filename().string());
            std::filesystem::remove(e.path());
        }
        EXPECT_EQ(kept.size(), c.bGoneFirst ? 1u : 0u) << joined(kept);
        if (c.bGoneFirst && kept.size() == 1) {
            EXPECT_EQ(kept[0].rfind("PART", 0), 0u);
        }

        // The connection goes on, and the next sync that works answers 250 again.
        platform::file::failSyncsAfter(-1);
        int again = failing.back();
        feed(again, "MAIL FROM:<anna>\r\nDATA\r\n");
        waitLast(again, "354 ");
        feed(again, "Subject: again\r\n\r\nbody\r\n.\r\n");
        EXPECT_TRUE(waitLast(again, OK));
        EXPECT_EQ(mailbox().rfind(before, 0), 0u);
        EXPECT_NE(mailbox().find("Subject: again"), std::string::npos);
        EXPECT_EQ(mailbox().find("Subject: lost"), std::string::npos);
    }
}
