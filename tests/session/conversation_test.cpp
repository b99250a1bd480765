// conversation_test.cpp - whole SMTP conversations over loopback: every command's replies byte
// for byte, the command split, pipelining, QUIT, help and over-long command lines.
#include "tests/session/session_fixture.h"
#include "tests/session/posix_peer.h"

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

namespace sessiontest {
namespace {

struct Exchange {
    const char* label;
    std::string input;                // sent in one write, read by the daemon at once
    std::vector<std::string> replies; // every line the daemon must answer, in order
};

const std::string EHLO_TAIL[] = {"250-HELP", "250-VERB", "250-ONEX",  "250-MULT",
                                 "250-EXPN", "250-TICK", "250-XWIN3", "250 8BITMIME"};

std::vector<std::string> ehlo(const std::string& first) {
    std::vector<std::string> v{first};
    v.insert(v.end(), std::begin(EHLO_TAIL), std::end(EHLO_TAIL));
    return v;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<std::string> HELP_LIST = {
    "214-Commands:",
    "214-    HELO    EHLO    VERB    ONEX    MULT    MAIL",
    "214-    RCPT    DATA    RSET    VRFY    EXPN    XWIN3",
    "214-    SEND    SAML    SOML    TURN    NOOP    QUIT",
    "214-    TICK    SHOWQ   DEBUG",
    "214-For more info use 'HELP <topic>'.",
    "214 End of HELP info",
};

// The peer is "pc7", the local host "mailhost".
const Exchange COMMANDS[] = {
    {"helo names the peer", "HELO pc7\r\n", {"250 mailhost Hello pc7, pleased to meet you"}},
    {"helo peer in capitals", "HELO PC7\r\n", {"250 mailhost Hello pc7, pleased to meet you"}},
    {"helo without name",
     "HELO\r\n",
     {"250 mailhost Hello pc7, why do you wish to remain anonymous?"}},
    {"helo other name",
     "HELO pc1\r\n",
     {"250 mailhost Hello pc7, why do insist on calling yourself pc1?"}},
    {"helo two blanks keeps one",
     "HELO  pc1\r\n",
     {"250 mailhost Hello pc7, why do insist on calling yourself  pc1?"}},
    {"ehlo other name", "EHLO pc1\r\n",
     ehlo("250-mailhost Hello pc7, why do you call yourself pc1? Extended:")},
    {"ehlo without name", "EHLO\r\n",
     ehlo("250-mailhost Hello pc7, why do you wish to remain anonymous? Extended:")},
    {"ehlo names the peer", "EHLO pc7\r\n", ehlo("250-mailhost Hello pc7, I do ESMTP")},
    {"fixed answers",
     "VERB\r\nONEX\r\nMULT\r\nTICK\r\nNOOP\r\nSHOWQ\r\nDEBUG\r\nXWIN3\r\nVRFY anna\r\nEXPN\r\n",
     {"200 Verbose mode. I wish I knew what that meant.",
      "200 Only one transaction? I don't really care.", "250 Ok", "250 Ok", "200 Ok",
      "200 Huh? You think Im stupid or something?", "200 You expect to get away with such a prank?",
      "250 Another Vantle machine! Welcome!", "250 I don't do that yet. Sorry. :(",
      "250 I don't do that yet. Sorry. :("}},
    {"unrecognized words",
     "TURN\r\n\r\nfoo\r\nhel\r\nhelox\r\nNOOP\tnow\r\n",
     {"500 Command unrecognized.", "500 Command unrecognized.", "500 Command unrecognized.",
      "500 Command unrecognized.", "500 Command unrecognized.", "500 Command unrecognized."}},
    {"empty sender has two blanks", "MAIL FROM:\r\n", {"250  Sender Ok"}},
    {"sender lower-cased",
     "MAIL FROM:<Anna@Example.ORG>\r\n",
     {"250 <anna@example.org> Sender Ok"}},
    {"body parameter after helo is sender text",
     "HELO pc7\r\nMAIL FROM:<anna> BODY=8BITMIME\r\n",
     {"250 mailhost Hello pc7, pleased to meet you", "250 <anna> body=8bitmime Sender Ok"}},
    {"body parameter after ehlo", "EHLO pc7\r\nMAIL FROM:<anna> BODY=8BITMIME\r\n",
     ehlo("250-mailhost Hello pc7, I do ESMTP") +
         std::vector<std::string>{"250 <anna> Sender and 8BITMIME Ok."}},
    {"other parameter dropped", "EHLO pc7\r\nMAIL FROM:<anna> SIZE=100\r\n",
     ehlo("250-mailhost Hello pc7, I do ESMTP") + std::vector<std::string>{"250 <anna> Sender Ok"}},
    {"parameter without blank", "EHLO pc7\r\nMAIL FROM:<anna>BODY=8BITMIME\r\n",
     ehlo("250-mailhost Hello pc7, I do ESMTP") +
         std::vector<std::string>{"250 <anna>body=8bitmime Sender Ok"}},
    {"keyword forms",
     "MAIL <anna>\r\nMAIL from<anna>\r\nMAIL fromx:<anna>\r\nMAIL :<anna>\r\nMAIL\r\n"
     "MAIL from :<anna>\r\n",
     {"501 Syntax Error", "501 Syntax Error", "501 Syntax Error", "501 Syntax Error",
      "500 Command unrecognized.", "250 <anna> Sender Ok"}},
    {"one sender until reset",
     "MAIL From: <anna>\r\nSEND FROM:<otto>\r\nRSET\r\nSAML FROM:<otto>\r\n",
     {"250 <anna> Sender Ok", "503 Sender already specified", "250 Reset State",
      "250 <otto> Sender Ok"}},
    {"recipients",
     "RCPT TO:<otto>\r\nRCPT to: <eva>\r\nRCPT\r\nRCPT <eva>\r\n",
     {"250 <otto> Recipient Ok", "250 <eva> Recipient Ok", "500 Command unrecognized.",
      "501 Syntax Error"}},
    {"data needs a sender", "DATA\r\n", {"503 Need a valid MAIL command"}},
    {"reset forgets the body parameter",
     "EHLO pc7\r\nMAIL FROM:<anna> BODY=8BITMIME\r\nRSET\r\nMAIL FROM:<otto> BODY=8BITMIME\r\n",
     ehlo("250-mailhost Hello pc7, I do ESMTP") +
         std::vector<std::string>{"250 <anna> Sender and 8BITMIME Ok.", "250 Reset State",
                                  "250 <otto> body=8bitmime Sender Ok"}},
    {"help noop",
     "HELP noop\r\n",
     {"214-NOOP", "214-    I get to twiddle my thumbs!", "214 End of NOOP info"}},
    {"help alone", "HELP\r\n", HELP_LIST},
    {"help help", "HELP help\r\n", HELP_LIST},
    {"help unknown topic", "HELP foo\r\n", HELP_LIST},
    {"help two-word topic", "HELP mail from\r\n", HELP_LIST},
    {"help topic after two blanks", "HELP  mail\r\n", HELP_LIST},
    {"help in capitals",
     "HELP MAIL\r\n",
     {"214-MAIL FROM:<sender>", "214-    Specify sender. Only used once.",
      "214-    If you used EHLO, you can add a ' BODY=8BITMIME' to the end.", "214-    Example:",
      "214-        MAIL FROM: <postmaster@example.org> BODY=8BITMIME", "214 End of MAIL info"}},
    {"help names the word",
     "HELP expn\r\nHELP vrfy\r\n",
     {"214-VRFY/EXPN", "214-    I am supposed to tell you if addresses are valid for me.",
      "214-     But I lie in my current version, I like everyone.", "214 End of EXPN info",
      "214-VRFY/EXPN", "214-    I am supposed to tell you if addresses are valid for me.",
      "214-     But I lie in my current version, I like everyone.", "214 End of VRFY info"}},
    {"help debug",
     "HELP debug\r\n",
     {"214-DEBUG", "214-    I don't have any bugs. So there. ;P",
      "214-    If I did, you would have to contact the author.", "214-    <postmaster@example.org>",
      "214 End of DEBUG info"}},
    {"help turn",
     "HELP turn\r\n",
     {"214-TURN", "214-    I am supposed to switch to SMTP client mode.",
      "214-    But I don't in my current incantation.", "214 End of TURN info"}},
    {"help rcpt",
     "HELP rcpt\r\n",
     {"214-RCPT TO:<recipient>",
      "214-    Specify receiver. Can be used a number of times. Example:",
      "214-        RCPT TO:<postmaster@example.org>", "214 End of RCPT info"}},
    {"help data",
     "HELP data\r\n",
     {"214-DATA", "214-    Tells me that a mail message follows, terminated by a .{CR/LF}.",
      "214-     DATA{CR/LF}", "214-     Message{CR/LF}", "214-     .{CR/LF}",
      "214 End of DATA info"}},
};

class ConversationTest : public SessionTest {
  protected:
    // A peer whose replies the kernel buffers hardly hold: small buffers at both ends.
    int connectSmallPeer() {
        constexpr int SMALL_BUFFER = 4096;
        int p = connectPeer("pc7", SMALL_BUFFER);
        int iSmall = SMALL_BUFFER;
        EXPECT_EQ(setsockopt(peers[static_cast<std::size_t>(p)].sSocket, SOL_SOCKET, SO_SNDBUF,
                             reinterpret_cast<const char*>(&iSmall), sizeof iSmall),
                  0);
        return p;
    }
};

// Each exchange on a fresh connection; a NOOP after it proves nothing more was answered.
TEST_F(ConversationTest, EveryCommandIsAnsweredByteForByte) {
    for (const Exchange& x : COMMANDS) {
        SCOPED_TRACE(x.label);
        int p = connectPeer();
        feed(p, x.input + "NOOP\r\n");
        std::vector<std::string> want = x.replies;
        want.push_back("200 Ok");
        EXPECT_EQ(waitLines(p, want.size()), want);
    }
}

TEST_F(ConversationTest, QuitEndsTheConversationAndNothingAfterItIsHandled) {
    int p = connectPeer();
    feed(p, "NOOP\r\nQUIT\r\nNOOP\r\n");
    EXPECT_TRUE(pumpUntil([&] { return record(p) == nullptr; }));
    EXPECT_EQ(waitLines(p, 2),
              (std::vector<std::string>{"200 Ok", "221 mailhost closing connection. Goodbye!"}));
    EXPECT_EQ(peers[0].received, "200 Ok\r\n221 mailhost closing connection. Goodbye!\r\n");
    EXPECT_EQ(smtpClientsHead->lpNextClient, nullptr); // only the listener's record is left
}

// A peer that reads nothing: once replies wait in the ring, the daemon takes no more input, so
// the peer is held back by TCP and no reply is dropped. Once it reads, every reply arrives whole
// and in order, down to the goodbye of the QUIT that it sent long before.
TEST_F(ConversationTest, APeerThatDoesNotReadIsHeldBackAndLosesNoReply) {
    constexpr int COMMAND_COUNT = 3000;
    int p = connectSmallPeer();
    std::string input;
    for (int i = 0; i < COMMAND_COUNT; ++i) {
        std::string n = std::to_string(i);
        input += "RCPT TO:<" + std::string(5 - n.size(), '0') + n + std::string(120, 'p') + ">\r\n";
    }
    input += "QUIT\r\n";
    std::size_t iSent = 0;
    auto sendMore = [&] {
        if (peers[0].fd >= 0 && iSent < input.size())
            iSent += static_cast<std::size_t>(
                sessiontest::peerSend(peers[0].fd, input.data() + iSent, input.size() - iSent));
    };
    peers[0].bPaused = true;
    ASSERT_TRUE(pumpUntil([&] {
        sendMore();
        return record(p) != nullptr && phaseHoldsInput(record(p)->iPhase);
    })) << "replies never had to wait";
    pumpUntil( // and goes on not reading for a while
        [&] {
            sendMore();
            return false;
        },
        200);

    peers[0].bPaused = false;
    EXPECT_TRUE(pumpUntil(
        [&] {
            sendMore();
            return record(p) == nullptr;
        },
        30000));
    EXPECT_EQ(iSent, input.size());
    std::vector<std::string> got = waitLines(p, COMMAND_COUNT + 1);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(COMMAND_COUNT) + 1);
    const std::regex reply("250 <([0-9]{5})p{120}> Recipient Ok");
    for (int i = 0; i < COMMAND_COUNT; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(got[i], m, reply)) << "line " << i << ": " << got[i];
        ASSERT_EQ(std::stoi(m[1]), i) << "a reply was lost or came out of order";
    }
    EXPECT_EQ(got.back(), "221 mailhost closing connection. Goodbye!");
}

// A peer that writes its commands, ends its side and only then reads: the end is seen while
// replies wait and commands are held back, and still every reply arrives, down to the goodbye.
TEST_F(ConversationTest, APeerThatEndsItsSideBeforeReadingLosesNoReply) {
    constexpr int COMMAND_COUNT = 300; // in one read; their replies far more than the buffers take
    int p = connectSmallPeer();
    std::string input;
    for (int i = 0; i < COMMAND_COUNT; ++i)
        input += "HELP\r\n";
    input += "QUIT\r\n";
    peers[0].bPaused = true;
    ASSERT_EQ(sessiontest::peerSend(peers[0].fd, input.data(), input.size()),
              static_cast<long>(input.size()));
    sessiontest::peerHangUp(peers[0].fd, false);
    ASSERT_TRUE(pumpUntil([&] {
        return record(p) != nullptr && phasePeerEnded(record(p)->iPhase);
    })) << "the end never came while replies waited";
    pumpUntil([] { return false; }, 200); // and goes on not reading for a while

    peers[0].bPaused = false;
    EXPECT_TRUE(pumpUntil([&] { return record(p) == nullptr; }, 30000));
    std::vector<std::string> got = waitLines(p, 1);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "221 mailhost closing connection. Goodbye!");
    EXPECT_EQ(std::count(got.begin(), got.end(), std::string("214 End of HELP info")),
              COMMAND_COUNT);
}

// A reply's lines are queued, then pushed together. Lines queued before it and not pushed yet
// must not make its later lines fall out of a ring they fill: they are pushed first.
TEST_F(ConversationTest, AReplyBehindUnpushedLinesArrivesWhole) {
    constexpr int FILLER_LINES = 19; // 1 938 bytes: the reply's first lines fit, the rest do not
    int p = connectPeer();
    const std::string filler(100, 'f');
    for (int i = 0; i < FILLER_LINES; ++i)
        ASSERT_EQ(clientQueueLine(record(p), filler.c_str(), 100), 100);
    smtpSendMessage(record(p), 250, 328, "mailhost", "pc7"); // before any write notification
    std::vector<std::string> want(FILLER_LINES, filler);
    for (const std::string& line : ehlo("250-mailhost Hello pc7, I do ESMTP"))
        want.push_back(line);
    EXPECT_EQ(waitLines(p, want.size()), want);
}

TEST_F(ConversationTest, QuitInMixedCase) {
    int p = connectPeer();
    feed(p, "Quit\r\n");
    EXPECT_TRUE(pumpUntil([&] { return record(p) == nullptr; }));
    EXPECT_EQ(waitLines(p, 1),
              (std::vector<std::string>{"221 mailhost closing connection. Goodbye!"}));
}

// The line ends a peer may use, and a CR whose LF comes in the next read.
TEST_F(ConversationTest, LineEndsAndSplitCarriageReturn) {
    int p = connectPeer();
    feed(p, "NOOP\rNOOP\nNOOP\r\n");
    EXPECT_EQ(waitLines(p, 3), (std::vector<std::string>{"200 Ok", "200 Ok", "200 Ok"}));
    feed(p, "NOOP\r");
    EXPECT_EQ(waitLines(p, 4).back(), "200 Ok"); // answered before its LF arrives
    feed(p, "\nTICK\r\n");
    EXPECT_EQ(waitLines(p, 5).back(), "250 Ok"); // the late LF made no empty line
    EXPECT_EQ(lines(p).size(), 5u);
}

TEST_F(ConversationTest, EditingKeysApplyToCommands) {
    int p = connectPeer();
    feed(p, "NOPX\b\bOP\r\nX\x7f\x7fNOOP\r\n");
    EXPECT_EQ(waitLines(p, 2), (std::vector<std::string>{"200 Ok", "200 Ok"}));
}

// 2047 characters fit the line buffer; a longer command line is refused once, whatever its
// length, and the conversation goes on.
TEST_F(ConversationTest, OverLongCommandLines) {
    struct Case {
        const char* label;
        std::size_t iLength;
        const char* reply;
    };
    const Case cases[] = {
        {"exactly 2047", 2047, "250 <x"},
        {"2048", 2048, "500 Command unrecognized."},
        {"three buffers and more", 7000, "500 Command unrecognized."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int p = connectPeer();
        std::string line = "RCPT TO:<" + std::string(c.iLength - 9, 'x');
        feed(p, line + "\r\nNOOP\r\n");
        std::vector<std::string> got = waitLines(p, 2);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].substr(0, std::string(c.reply).size()), c.reply);
        EXPECT_LE(got[0].size(), 2045u);
        EXPECT_EQ(got[1], "200 Ok");
    }
}

} // namespace
} // namespace sessiontest
