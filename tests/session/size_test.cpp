// size_test.cpp - the message size limit over loopback: the SIZE line of the EHLO reply, MAIL's
// SIZE= parameter, and bodies that grow past the limit in line mode and in 8BITMIME blocks.
#include "tests/session/session_fixture.h"

#include "platform/host/root.h"

#include <filesystem>
#include <string>
#include <vector>

namespace sessiontest {
namespace {

const std::vector<std::string> EHLO_LIST = {"250-HELP", "250-VERB", "250-ONEX", "250-MULT",
                                            "250-EXPN", "250-TICK", "250-XWIN3"};

// The EHLO reply; a SIZE line comes after 8BITMIME.
std::vector<std::string> ehlo(const std::string& first, const std::string& size = "") {
    std::vector<std::string> v{first};
    v.insert(v.end(), EHLO_LIST.begin(), EHLO_LIST.end());
    // In a multi-line reply a hyphen after the code means that more lines follow and a space marks
    // the last one, so a SIZE line turns 8BITMIME into a continuation line.
    v.push_back(size.empty() ? "250 8BITMIME" : "250-8BITMIME");
    if (!size.empty()) v.push_back(size);
    return v;
}

// Takes its left side by value, so adding replies to EHLO_100 leaves the constant as it was.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The text names the limit, so it matches only while dwMaxMessageSize is 100.
const std::string TOO_BIG = "552 Message too big: this server takes at most 100 bytes";
const std::string BAD_SIZE = "501 Syntax Error in SIZE=: a whole number of bytes is needed";
// Has to stay below EHLO_LIST: globals of one file are initialised in the order of their
// definitions, and ehlo() reads that list.
const std::vector<std::string> EHLO_100 =
    ehlo("250-mailhost Hello pc7, I do ESMTP", "250 SIZE 100");

class SizeTest : public SessionTest {
  protected:
    void TearDown() override {
        // The limit is a global that outlives the fixture. Back at 0, meaning no limit, it cannot
        // reach into the next test of the same process.
        dwMaxMessageSize = 0;
        SessionTest::TearDown();
    }
    bool tempEmpty() const { return std::filesystem::is_empty(platform::host::tempDir()); }
};

TEST_F(SizeTest, EhloAndSenderParameters) {
    struct Case {
        const char* label;
        DWORD dwLimit;
        std::string input;
        std::vector<std::string> replies;
    };
    // Each input is a whole conversation with its full list of replies. With a limit of 100,
    // SIZE=99 and size=0100 pass, so the keyword's case and leading zeros do not matter, and 101
    // is refused. The twenty-digit value is far beyond 32 bits and must count as too big, not wrap
    // round to a small number.
    const Case cases[] = {
        {"no limit, no size line and the parameter dropped", 0,
         "EHLO pc7\r\nMAIL FROM:<anna> SIZE=101\r\n",
         ehlo("250-mailhost Hello pc7, I do ESMTP") +
             std::vector<std::string>{"250 <anna> Sender Ok"}},
        {"ehlo names the peer", 100, "EHLO pc7\r\n", EHLO_100},
        {"ehlo other name", 100, "EHLO pc1\r\n",
         ehlo("250-mailhost Hello pc7, why do you call yourself pc1? Extended:", "250 SIZE 100")},
        {"ehlo without name", 100, "EHLO\r\n",
         ehlo("250-mailhost Hello pc7, why do you wish to remain anonymous? Extended:",
              "250 SIZE 100")},
        {"helo has no list", 100, "HELO pc7\r\n", {"250 mailhost Hello pc7, pleased to meet you"}},
        {"under the limit", 100, "EHLO pc7\r\nMAIL FROM:<anna> SIZE=99\r\n",
         EHLO_100 + std::vector<std::string>{"250 <anna> Sender Ok"}},
        {"at the limit", 100, "EHLO pc7\r\nMAIL FROM:<anna> size=0100\r\n",
         EHLO_100 + std::vector<std::string>{"250 <anna> Sender Ok"}},
        {"over the limit", 100,
         "EHLO pc7\r\nMAIL FROM:<anna> SIZE=101\r\nMAIL FROM:<anna> SIZE=99999999999999999999\r\n",
         EHLO_100 + std::vector<std::string>{TOO_BIG, TOO_BIG}},
        {"malformed values", 100,
         "EHLO pc7\r\nMAIL FROM:<anna> SIZE=\r\nMAIL FROM:<anna> SIZE=1x\r\n"
         "MAIL FROM:<anna> SIZE\r\nMAIL FROM:<anna> SIZE=-1\r\n",
         EHLO_100 + std::vector<std::string>{BAD_SIZE, BAD_SIZE, BAD_SIZE, BAD_SIZE}},
        {"every parameter is read", 100, "EHLO pc7\r\nMAIL FROM:<anna> SIZE=10 BODY=8BITMIME\r\n",
         EHLO_100 + std::vector<std::string>{"250 <anna> Sender and 8BITMIME Ok."}},
        {"refused sender leaves no transaction", 100,
         "EHLO pc7\r\nMAIL FROM:<anna>\r\nDATA\r\nhi\r\n.\r\nMAIL FROM:<otto> SIZE=500\r\n"
         "DATA\r\n",
         EHLO_100 + std::vector<std::string>{"250 <anna> Sender Ok",
                                             "354 Enter mail, terminate with '.' alone on a line",
                                             "250 Ok", TOO_BIG, "503 Need a valid MAIL command"}},
        {"after helo the parameter is sender text",
         100,
         "HELO pc7\r\nMAIL FROM:<anna> SIZE=500\r\n",
         {"250 mailhost Hello pc7, pleased to meet you", "250 <anna> size=500 Sender Ok"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        dwMaxMessageSize = c.dwLimit;
        int p = connectPeer();
        // The closing NOOP marks the end of the replies. A surplus reply would stand where "200
        // Ok" is expected, and one too few would run into the timeout. It also shows that the
        // session still takes commands.
        feed(p, c.input + "NOOP\r\n");
        std::vector<std::string> want = c.replies;
        want.push_back("200 Ok");
        EXPECT_EQ(waitLines(p, want.size()), want);
        hangUp(p);
    }
}

// The limit counts the body's bytes after un-stuffing; a message past it is answered 552 at its
// end, leaves no spool file and puts nothing in the mailbox, and the next message is taken.
TEST_F(SizeTest, BodiesPastTheLimit) {
    struct Case {
        const char* label;
        const char* mail;              // the MAIL line's parameters
        std::vector<std::string> body; // each sent in a read of its own after DATA
        bool bTaken;
    };
    const std::string big(3000, 'x');
    // The line end counts: 98 letters and CR LF make exactly 100 bytes, 99 make 101. The stuffed
    // line is 101 bytes on the wire, two periods, 97 letters and CR LF, but 100 once a period is
    // removed. The 3000-byte parts are longer than the line buffer, and the last case splits the
    // end mark itself between two reads.
    const Case cases[] = {
        {"line mode at the limit", "", {std::string(98, 'a') + "\r\n", ".\r\n"}, true},
        {"line mode stuffed periods count once",
         "",
         {".." + std::string(97, 'a') + "\r\n.\r\n"},
         true},
        {"line mode one past", "", {std::string(99, 'a') + "\r\n.\r\n"}, false},
        {"line mode long lines over reads", "", {big, big + "\r\n", "more\r\n", ".\r\n"}, false},
        {"8bitmime at the limit", " BODY=8BITMIME", {std::string(98, 'b') + "\r\n.\r\n"}, true},
        {"8bitmime one past", " BODY=8BITMIME", {std::string(99, 'b') + "\r\n", ".\r\n"}, false},
        {"8bitmime over reads", " BODY=8BITMIME", {big, big, "\r\n.", "\r\n"}, false},
    };
    dwMaxMessageSize = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts without a mailbox, so the checks below see only its own messages. A
        // file that does not exist is no error here.
        std::filesystem::remove(hostPath("mail.txt"));
        int p = connectPeer();
        feed(p, std::string("EHLO pc7\r\nMAIL FROM:<anna>") + c.mail +
                    "\r\nRCPT TO:<otto>\r\n"
                    "DATA\r\n");
        // Ten lines of EHLO reply, then one each for MAIL, RCPT and DATA. The 354 must be in
        // before the body goes out in reads of its own.
        ASSERT_EQ(waitLines(p, 13).size(), 13u);
        for (const std::string& part : c.body)
            feed(p, part);
        EXPECT_EQ(waitLines(p, 14).back(), c.bTaken ? "250 Ok" : TOO_BIG);
        EXPECT_TRUE(tempEmpty());
        EXPECT_EQ(mailbox().empty(), !c.bTaken) << mailbox();
        // The next message on the connection stands alone.
        feed(p, "MAIL FROM:<eva>\r\nDATA\r\nsmall\r\n.\r\n");
        // Three more replies, to MAIL, DATA and the final period. "250 Ok" shows that the count of
        // the refused message was not carried over.
        EXPECT_EQ(waitLines(p, 17).back(), "250 Ok");
        std::string box = mailbox();
        EXPECT_NE(box.find("small\r\n"), std::string::npos) << box;
        // Only refused bodies hold a run of x, so none may turn up in any case. Runs of a or b
        // occur in taken and refused bodies alike, hence the comparison with bTaken.
        EXPECT_EQ(box.find("xxxx"), std::string::npos);
        EXPECT_EQ(box.find("aaaa") != std::string::npos || box.find("bbbb") != std::string::npos,
                  c.bTaken);
        hangUp(p);
    }
}

// A peer that leaves inside a message already past the limit leaves nothing behind.
TEST_F(SizeTest, PeerGoneInAMessagePastTheLimit) {
    dwMaxMessageSize = 100;
    for (const char* mail : {"", " BODY=8BITMIME"}) {
        SCOPED_TRACE(mail);
        int p = connectPeer();
        feed(p, std::string("EHLO pc7\r\nMAIL FROM:<anna>") + mail + "\r\nDATA\r\n");
        // Ten lines of EHLO reply, then MAIL and DATA; this conversation has no RCPT.
        ASSERT_EQ(waitLines(p, 12).size(), 12u);
        // The first line alone is 202 bytes, so the limit is passed before the connection drops,
        // and no final period follows.
        feed(p, std::string(200, 'x') + "\r\nno end");
        // Returns once the record is gone, so the checks below look at what is left after the
        // engine's clean-up.
        hangUp(p);
        EXPECT_EQ(mailbox(), "");
        EXPECT_TRUE(tempEmpty());
    }
}

} // namespace
} // namespace sessiontest
