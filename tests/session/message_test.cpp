// message_test.cpp - messages over loopback from DATA to the mailbox: the period rules of line
// mode, 8BITMIME blocks however the reads fall, NUL bytes, long lines, and records that end
// mid-message, by the peer's doing or the daemon's.
#include "tests/session/session_fixture.h"

#include "platform/host/root.h"

#include <filesystem>
#include <string>
#include <vector>

namespace sessiontest {
namespace {

const std::string GO_AHEAD = "354 Enter mail, terminate with '.' alone on a line";
const std::string GO_AHEAD_8BIT = "354 Enter 8BITMIME message, terminate with '<LF>.<CR><LF>'.";
const std::string EHLO_8BIT = "EHLO pc7\r\nMAIL FROM:<anna> BODY=8BITMIME\r\nRCPT TO:<otto>\r\n";

class MessageTest : public SessionTest {
  protected:
    // The message texts in the mailbox, each without its separator and headers.
    std::vector<std::string> bodies() const {
        std::vector<std::string> out;
        std::string mb = mailbox();
        for (std::size_t at = mb.find("Received: "); at != std::string::npos;) {
            std::size_t start = mb.find("\r\n", at) + 2;
            std::size_t next = mb.find("\r\nFrom ", start);
            out.push_back(mb.substr(start, next == std::string::npos ? next : next - start));
            at = next == std::string::npos ? next : mb.find("Received: ", next);
        }
        return out;
    }
    std::string onlyBody() const {
        std::vector<std::string> b = bodies();
        EXPECT_EQ(b.size(), 1u);
        return b.empty() ? std::string() : b[0];
    }
    // Runs the 8BITMIME envelope and DATA; returns the peer.
    int startEightBit() {
        int p = connectPeer();
        feed(p, EHLO_8BIT + "DATA\r\n");
        EXPECT_EQ(waitLines(p, 12).back(), GO_AHEAD_8BIT);
        return p;
    }
};

TEST_F(MessageTest, PeriodRulesOfLineMode) {
    int p = connectPeer();
    feed(p, "MAIL FROM:<anna>\r\nRCPT TO:<otto>\r\nDATA\r\n"
            "Subject: t\r\n\r\n..\r\n..text\r\n.text\r\nQUIT\r\nRSET\r\n.\r\n"
            "NOOP\r\n");
    EXPECT_EQ(waitLines(p, 5),
              (std::vector<std::string>{"250 <anna> Sender Ok", "250 <otto> Recipient Ok", GO_AHEAD,
                                        "250 Ok", "200 Ok"}));
    EXPECT_EQ(onlyBody(), "Subject: t\r\n\r\n.\r\n.text\r\n.text\r\nQUIT\r\nRSET\r\n");
}

TEST_F(MessageTest, HeadersNameSenderRecipientAndPeer) {
    int p = connectPeer();
    feed(p, "MAIL FROM:<anna>\r\nRCPT TO:<otto>\r\nDATA\r\nhi\r\n.\r\n");
    waitLines(p, 4);
    std::string mb = mailbox();
    EXPECT_EQ(mb.substr(0, 13), "\r\nFrom <anna>");
    EXPECT_NE(mb.find("\r\nX-Envelope-To: <otto>\r\nReturn-Path: <anna>\r\n"
                      "Received: from pc7 [127.0.0.1] by mailhost (1.61/PELLANDRIX)\r\nhi\r\n"),
              std::string::npos);
}

// Nothing a peer sent is dropped: NUL bytes and lines longer than the buffer arrive whole.
TEST_F(MessageTest, LineModeKeepsEveryByte) {
    const std::string longLine = ".." + std::string(5000, 'l');
    int p = connectPeer();
    feed(p, "MAIL FROM:<anna>\r\nDATA\r\n");
    waitLines(p, 2);
    feed(p, std::string("a\0b\r\n", 5) + longLine + "\r\n.\r\n");
    EXPECT_EQ(waitLines(p, 3).back(), "250 Ok");
    EXPECT_EQ(onlyBody(), std::string("a\0b\r\n", 5) + longLine.substr(1) + "\r\n");
}

TEST_F(MessageTest, LateLineFeedMakesNoEmptyBodyLine) {
    int p = connectPeer();
    feed(p, "MAIL FROM:<anna>\r\nDATA\r\none\r");
    waitLines(p, 2);
    feed(p, "\ntwo\r\n.\r\n");
    EXPECT_EQ(waitLines(p, 3).back(), "250 Ok");
    EXPECT_EQ(onlyBody(), "one\r\ntwo\r\n");
}

TEST_F(MessageTest, EndOfDataSplitAtEachPosition) {
    const std::string body = "line one\r\nline two\r\n";
    const std::string tail = ".\r\n";
    // The split falls inside the body's last CR LF, between it and the period, and inside the
    // final CR LF.
    const std::string whole = body + tail;
    for (std::size_t cut = body.size() - 2; cut < whole.size(); ++cut) {
        SCOPED_TRACE("split after byte " + std::to_string(cut));
        int p = startEightBit();
        feed(p, whole.substr(0, cut));
        feed(p, whole.substr(cut) + "NOOP\r\n");
        std::vector<std::string> got = waitLines(p, 14);
        EXPECT_EQ(std::vector<std::string>(got.begin() + 12, got.end()),
                  (std::vector<std::string>{"250 Ok", "200 Ok"}));
        hangUp(p);
        std::vector<std::string> b = bodies();
        ASSERT_FALSE(b.empty());
        EXPECT_EQ(b.back(), body);
    }
}

TEST_F(MessageTest, EightBitBodies) {
    struct Case {
        const char* label;
        std::vector<std::string> reads; // after the DATA line, one read each
        std::string body;
    };
    const Case cases[] = {
        {"end in one read", {"a\r\nb\r\n.\r\nNOOP\r\n"}, "a\r\nb\r\n"},
        {"empty body", {".\r\nNOOP\r\n"}, ""},
        {"period alone after body", {"a\r\n", ".\r\nNOOP\r\n"}, "a\r\n"},
        {"stuffed line at block start", {"..one\r\n", "..\r\n.\r\nNOOP\r\n"}, ".one\r\n.\r\n"},
        {"stuffed line inside", {"x\r\n..y\r\n.z\r\n.\r\nNOOP\r\n"}, "x\r\n.y\r\n.z\r\n"},
        {"stuffed pair split", {"x\r\n.", ".y\r\n.\r\nNOOP\r\n"}, "x\r\n.y\r\n"},
        {"nul and 8-bit bytes",
         {std::string("\xe4\0\xff\r\n", 5), ".\r\nNOOP\r\n"},
         std::string("\xe4\0\xff\r\n", 5)},
        {"period not at line start", {"a.\r\nb\n.\r\n.\r\nNOOP\r\n"}, "a.\r\nb\n.\r\n"},
        {"held-back period and cr are body", {"a\r\n.\r", "x\r\n.\r\nNOOP\r\n"}, "a\r\n.\rx\r\n"},
        {"larger than a block",
         {std::string(5000, 'z') + "\r\n", ".\r\nNOOP\r\n"},
         std::string(5000, 'z') + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int p = startEightBit();
        for (const std::string& r : c.reads)
            feed(p, r);
        std::vector<std::string> got = waitLines(p, 14);
        EXPECT_EQ(std::vector<std::string>(got.begin() + 12, got.end()),
                  (std::vector<std::string>{"250 Ok", "200 Ok"}));
        hangUp(p);
        std::vector<std::string> b = bodies();
        ASSERT_FALSE(b.empty());
        EXPECT_EQ(b.back(), c.body);
    }
}

TEST_F(MessageTest, EightBitEndFollowedByQuitInOneRead) {
    int p = startEightBit();
    feed(p, "body\r\n.\r\nQUIT\r\n");
    EXPECT_TRUE(pumpUntil([&] { return record(p) == nullptr; }));
    std::vector<std::string> got = waitLines(p, 14);
    EXPECT_EQ(std::vector<std::string>(got.begin() + 12, got.end()),
              (std::vector<std::string>{"250 Ok", "221 mailhost closing connection. Goodbye!"}));
    EXPECT_EQ(onlyBody(), "body\r\n");
}

// The body parameter holds until RSET: the next message is read in blocks too.
TEST_F(MessageTest, SecondEightBitMessageWithoutReset) {
    int p = startEightBit();
    feed(p, "one\r\n.\r\n");
    waitLines(p, 13);
    feed(p, "DATA\r\n");
    EXPECT_EQ(waitLines(p, 14).back(), GO_AHEAD_8BIT);
    feed(p, "..two\r\n.\r\n");
    EXPECT_EQ(waitLines(p, 15).back(), "250 Ok");
    EXPECT_EQ(bodies(), (std::vector<std::string>{"one\r\n", ".two\r\n"}));
    EXPECT_NE(mailbox().find("(1.0/PELLANDRIX/8BITMIME)"), std::string::npos);
}

// The end of one body, the next DATA and the whole next body in one read: both are read in
// blocks, and nothing waits for another read.
TEST_F(MessageTest, SecondEightBitMessageInTheReadThatEndsTheFirst) {
    int p = startEightBit();
    feed(p, "one\r\n.\r\nDATA\r\n..two\r\n.\r\nNOOP\r\n");
    std::vector<std::string> got = waitLines(p, 16);
    EXPECT_EQ(std::vector<std::string>(got.begin() + 12, got.end()),
              (std::vector<std::string>{"250 Ok", GO_AHEAD_8BIT, "250 Ok", "200 Ok"}));
    EXPECT_EQ(bodies(), (std::vector<std::string>{"one\r\n", ".two\r\n"}));
}

// An 8BITMIME body is read in blocks wherever its DATA falls: read as lines, its bare line feeds
// would become CR LF, and a lone period ended by LF alone would end it and hand the rest of the
// body to the command loop.
TEST_F(MessageTest, EightBitBodyInTheReadOfItsDataIsReadInBlocks) {
    int p = connectPeer();
    feed(p, EHLO_8BIT + "DATA\r\n..a\r\nbare\nlf\n.\nRSET\r\n.\r\nDATA\r\ntwo\n.\r\n.\r\nNOOP\r\n");
    std::vector<std::string> got = waitLines(p, 16);
    EXPECT_EQ(
        std::vector<std::string>(got.begin() + 11, got.end()),
        (std::vector<std::string>{GO_AHEAD_8BIT, "250 Ok", GO_AHEAD_8BIT, "250 Ok", "200 Ok"}));
    EXPECT_EQ(bodies(), (std::vector<std::string>{".a\r\nbare\nlf\n.\nRSET\r\n", "two\n.\r\n"}));
}

// A peer that vanishes mid-message: what arrived goes to the mailbox, an unfinished last line
// included, as a CR LF line.
TEST_F(MessageTest, RecordDestroyedDuringData) {
    struct Case {
        const char* label;
        const char* sender;
        std::string body; // sent after the DATA line, then the peer hangs up
        std::string stored;
    };
    const Case cases[] = {
        {"unfinished last line", "MAIL", "partial\r\nno end", "partial\r\nno end\r\n"},
        {"screen message", "SEND", "partial\r\nno end", "partial\r\nno end\r\n"},
        {"only whole lines", "MAIL", "partial\r\n", "partial\r\n"},
        {"cr whose lf never came", "MAIL", "partial\r", "partial\r\n"},
        {"stuffed last line", "MAIL", "a\r\n..b", "a\r\n.b\r\n"},
        {"period without its line end", "MAIL", "a\r\n.", "a\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int p = connectPeer();
        feed(p, std::string(c.sender) + " FROM:<anna>\r\nDATA\r\n" + c.body);
        waitLines(p, 2);
        hangUp(p);
        std::vector<std::string> b = bodies();
        ASSERT_FALSE(b.empty());
        EXPECT_EQ(b.back(), c.stored);
        EXPECT_EQ(lines(p).size(), 2u); // no end of message was answered
    }
}

// A message the daemon cuts off itself (a time-out, say) is one its sender was told to send
// again: what arrived is set aside in TEMP, never appended where it would pass for the whole.
TEST_F(MessageTest, RecordCutOffDuringDataSetsTheMessageAside) {
    struct Case {
        const char* label;
        std::string opening; // up to and with the DATA line
        std::string body;
        std::string kept; // the text behind the headers in the file set aside
    };
    const Case cases[] = {
        {"line mode", "MAIL FROM:<anna>\r\nDATA\r\n", "Subject: cut\r\n\r\nno end",
         "Subject: cut\r\n\r\nno end\r\n"},
        {"screen message", "SEND FROM:<anna>\r\nDATA\r\n", "partial\r\n", "partial\r\n"},
        {"8BITMIME", EHLO_8BIT + "DATA\r\n", "caf\xe9\r\n.", "caf\xe9\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int p = connectPeer();
        feed(p, c.opening);
        ASSERT_TRUE(pumpUntil([&] { return record(p)->iState == STATE_WAIT_FOR_DOT; }));
        feed(p, c.body);
        LPSMTPCLIENT lpClient = record(p);
        lpClient->bCutOff = 1;
        {
            ENGINECALL engineCall;
            (void)smtpDestroyClient(lpClient);
        }
        EXPECT_EQ(mailbox(), "");
        std::vector<std::filesystem::path> kept;
        for (const auto& e : std::filesystem::directory_iterator(platform::host::tempDir()))
            kept.push_back(e.path());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].filename().string().rfind("PART", 0), 0u) << kept[0];
        std::string text = readFile(kept[0].string());
        std::size_t at = text.find("\r\n", text.find("Received: "));
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_EQ(text.substr(at + 2), c.kept);
        std::filesystem::remove(kept[0]);
    }
}

// A peer that vanishes in an 8BITMIME body: what arrived goes to the mailbox, a last line cut
// off is ended, and the next message still follows behind its own empty line and separator.
TEST_F(MessageTest, EightBitBodyCutOff) {
    struct Case {
        const char* label;
        bool bWithData;   // the body came in the read of the DATA line, so no block was read yet
        std::string body; // sent after the DATA line, then the peer hangs up
        std::string stored;
    };
    const Case cases[] = {
        {"unfinished last line", false, "partial\r\nno end", "partial\r\nno end\r\n"},
        {"8-bit bytes, no line end", false, "caf\xe9", "caf\xe9\r\n"},
        {"cr whose lf never came", false, "partial\r", "partial\r\n"},
        {"only whole lines", false, "partial\r\n", "partial\r\n"},
        {"stuffed last line", false, "a\r\n..b", "a\r\n.b\r\n"},
        {"end mark cut after its period", false, "a\r\n.", "a\r\n"},
        {"end mark cut after its cr", false, "a\r\n.\r", "a\r\n"},
        {"unfinished line in the read of DATA", true, "first\r\nno end", "first\r\nno end\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int p;
        if (c.bWithData) {
            p = connectPeer();
            feed(p, EHLO_8BIT + "DATA\r\n" + c.body);
            waitLines(p, 12);
        } else {
            p = startEightBit();
            feed(p, c.body);
        }
        hangUp(p);
        int q = connectPeer();
        feed(q, "MAIL FROM:<next>\r\nDATA\r\nnext\r\n.\r\n");
        EXPECT_EQ(waitLines(q, 3).back(), "250 Ok");
        std::vector<std::string> b = bodies();
        ASSERT_GE(b.size(), 2u);
        EXPECT_EQ(b[b.size() - 2], c.stored);
        EXPECT_EQ(b.back(), "next\r\n");
        hangUp(q);
    }
}

TEST_F(MessageTest, SenderRefusedStillSetsTheMessageType) {
    int p = connectPeer();
    feed(p, "MAIL FROM:<anna>\r\nSEND FROM:<otto>\r\nDATA\r\nscreen\r\n.\r\n");
    EXPECT_EQ(waitLines(p, 4),
              (std::vector<std::string>{"250 <anna> Sender Ok", "503 Sender already specified",
                                        GO_AHEAD, "250 Ok"}));
    EXPECT_EQ(record(p)->iMessageType, CMDSEND);
    EXPECT_NE(mailbox().find("From <anna>"), std::string::npos); // the first sender stays
}

TEST_F(MessageTest, ANewSenderAfterAFinishedMessageStartsTheNextTransaction) {
    int p = connectPeer();
    feed(p, "MAIL FROM:<anna>\r\nRCPT TO:<otto>\r\nDATA\r\none\r\n.\r\n"
            "MAIL FROM:<eva>\r\nDATA\r\ntwo\r\n.\r\nMAIL FROM:<max>\r\nDATA\r\nthree\r\n.\r\n");
    EXPECT_EQ(waitLines(p, 10),
              (std::vector<std::string>{"250 <anna> Sender Ok", "250 <otto> Recipient Ok", GO_AHEAD,
                                        "250 Ok", "250 <eva> Sender Ok", GO_AHEAD, "250 Ok",
                                        "250 <max> Sender Ok", GO_AHEAD, "250 Ok"}));
    std::string box = mailbox();
    EXPECT_NE(box.find("From <anna> "), std::string::npos);
    EXPECT_NE(box.find("X-Envelope-To: <otto>\r\nReturn-Path: <anna>"), std::string::npos);
    // The next transaction does not inherit the last one's recipient.
    EXPECT_NE(box.find("X-Envelope-To: \r\nReturn-Path: <eva>"), std::string::npos);
    EXPECT_NE(box.find("X-Envelope-To: \r\nReturn-Path: <max>"), std::string::npos);
    EXPECT_EQ(bodies().size(), 3u);
}

TEST_F(MessageTest, DataAfterAFinishedMessageKeepsTheSender) {
    int p = connectPeer();
    feed(p, "MAIL FROM:<anna>\r\nDATA\r\none\r\n.\r\nDATA\r\ntwo\r\n.\r\n"
            "RSET\r\nDATA\r\n");
    EXPECT_EQ(waitLines(p, 7), (std::vector<std::string>{"250 <anna> Sender Ok", GO_AHEAD, "250 Ok",
                                                         GO_AHEAD, "250 Ok", "250 Reset State",
                                                         "503 Need a valid MAIL command"}));
    EXPECT_EQ(bodies().size(), 2u);
}

} // namespace
} // namespace sessiontest
