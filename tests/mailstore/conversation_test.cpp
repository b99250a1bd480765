// conversation_test.cpp - whole conversations on a loopback socket through the session engine,
// ending in mailbox bytes compared exactly: delivery, quoting, and failures that leave the
// mailbox as it was and draw 451.
#include "tests/mailstore/mailstore_fixture.h"
#include "tests/session/session_fixture.h"

#include <filesystem>
#include <fstream>
#include <regex>

#include <sys/wait.h>

using sessiontest::joined;

namespace {

const char* const STAMP_FORM =
    "[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [^\r\n]*";

// The date stamps of separator lines, which tests cannot know, read as "<stamp>".
std::string unstamped(const std::string& mailbox) {
    return std::regex_replace(mailbox, std::regex(STAMP_FORM), "<stamp>");
}

std::string head(const std::string& from, const std::string& to, const char* received) {
    return "\r\nFrom " + from + " <stamp>\r\nX-Envelope-To: " + to + "\r\nReturn-Path: " + from +
           "\r\nReceived: from pc7 [127.0.0.1] by mailhost " + received + "\r\n";
}
const char* const PLAIN = "(1.61/PELLANDRIX)";
const char* const EIGHTBIT = "(1.0/PELLANDRIX/8BITMIME)";

const std::string OPENING = "HELO pc7\r\nMAIL FROM:<anna>\r\nRCPT TO:<otto>\r\nDATA\r\n";
const std::string BODY = "Subject: hi\r\n\r\nbody\r\n";

class ConversationTest : public sessiontest::SessionTest {
  protected:
    // Feeds bytes and pumps until a reply line starting with the prefix has arrived after
    // those already received; returns that line ("" when none came).
    std::string send(int iPeer, const std::string& bytes, const std::string& prefix) {
        std::size_t iBefore = lines(iPeer).size();
        feed(iPeer, bytes);
        std::string found;
        pumpUntil([&] {
            std::vector<std::string> all = lines(iPeer);
            for (std::size_t i = iBefore; i < all.size(); i++)
                if (all[i].rfind(prefix, 0) == 0) {
                    found = all[i];
                    return true;
                }
            return false;
        });
        EXPECT_FALSE(found.empty()) << "no reply " << prefix << " in:\n" << joined(lines(iPeer));
        return found;
    }
    std::string lastReply(int iPeer) {
        std::vector<std::string> all = lines(iPeer);
        return all.empty() ? "" : all.back();
    }
    std::vector<std::string> spoolFiles() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(platform::host::tempDir()))
            if (e.path().filename().string().rfind("TRUMB", 0) == 0)
                names.push_back(e.path().string());
        return names;
    }
};

} // namespace

TEST_F(ConversationTest, DeliversEachMessageBehindItsSeparatorAndHeaders) {
    struct Case {
        const char* label;
        std::string commands; // up to and with DATA
        std::string body;     // as sent, without the final period
        std::string expected; // what the mailbox then holds
    } cases[] = {
        {"plain message", OPENING, BODY, head("<anna>", "<otto>", PLAIN) + BODY},
        {"no recipient", "HELO pc7\r\nMAIL FROM:<anna>\r\nDATA\r\n", BODY,
         head("<anna>", "", PLAIN) + BODY},
        {"empty sender", "HELO pc7\r\nMAIL FROM:\r\nRCPT TO:<otto>\r\nDATA\r\n", BODY,
         head("", "<otto>", PLAIN) + BODY},
        {"dot-stuffed lines", OPENING, "..\r\n..x\r\n.y\r\n",
         head("<anna>", "<otto>", PLAIN) + ".\r\n.x\r\n.y\r\n"},
        {"forged boundary in line mode", OPENING,
         "Subject: a\r\n\r\nFrom x Sun, 05 Jan 97 14:03:09 PST\r\n>From y\r\n",
         head("<anna>", "<otto>", PLAIN) + "Subject: a\r\n\r\n>From x <stamp>\r\n>>From y\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(hostPath("mail.txt"));
        int p = connectPeer();
        send(p, c.commands, "354 ");
        EXPECT_EQ(send(p, c.body + ".\r\n", "250 "), "250 Ok");
        send(p, "QUIT\r\n", "221 ");
        EXPECT_EQ(unstamped(mailbox()), c.expected);
        EXPECT_TRUE(spoolFiles().empty());
    }
}

TEST_F(ConversationTest, FirstDeliveryCreatesTheMailboxAndLaterOnesAppend) {
    ASSERT_FALSE(std::filesystem::exists(hostPath("mail.txt")));
    int a = connectPeer();
    send(a, OPENING, "354 ");
    EXPECT_EQ(send(a, "first\r\n.\r\n", "250 "), "250 Ok");
    EXPECT_EQ(mailbox().rfind("\r\nFrom <anna> ", 0), 0u);
    // The same connection again after RSET, then another connection.
    send(a, "RSET\r\nMAIL FROM:<bert>\r\nDATA\r\n", "354 ");
    EXPECT_EQ(send(a, "second\r\n.\r\n", "250 "), "250 Ok");
    int b = connectPeer();
    send(b, OPENING, "354 ");
    EXPECT_EQ(send(b, "third\r\n.\r\n", "250 "), "250 Ok");
    EXPECT_EQ(unstamped(mailbox()), head("<anna>", "<otto>", PLAIN) + "first\r\n" +
                                        head("<bert>", "", PLAIN) + "second\r\n" +
                                        head("<anna>", "<otto>", PLAIN) + "third\r\n");
}

TEST_F(ConversationTest, EightBitBodyIsTakenAsReceivedAndQuoted) {
    int p = connectPeer();
    send(p, "EHLO pc7\r\n", "250 8BITMIME");
    send(p, "MAIL FROM:<anna> BODY=8BITMIME\r\nRCPT TO:<otto>\r\nDATA\r\n", "354 ");
    // Split so that "From " lines and the end straddle reads.
    const std::string body = "Subject: caf\xe9\r\n\r\nFro";
    feed(p, body);
    feed(p, "m x\r\n.one period\r\n\xff\xfe\r\n");
    EXPECT_EQ(send(p, ".\r\n", "250 "), "250 Ok");
    EXPECT_EQ(unstamped(mailbox()),
              head("<anna>", "<otto>", EIGHTBIT) +
                  "Subject: caf\xe9\r\n\r\n>From x\r\n.one period\r\n\xff\xfe\r\n");
}

TEST_F(ConversationTest, MessageLargerThanTheCopyBuffer) {
    std::string body;
    for (int i = 0; i < 400; i++)
        body += "line " + std::to_string(i) + std::string(60, 'x') + "\r\n";
    int p = connectPeer();
    send(p, OPENING, "354 ");
    EXPECT_EQ(send(p, body + ".\r\n", "250 "), "250 Ok");
    EXPECT_EQ(unstamped(mailbox()), head("<anna>", "<otto>", PLAIN) + body);
}

TEST_F(ConversationTest, DroppedConnectionDeliversWhatArrivedAndLeavesNoSpool) {
    int p = connectPeer();
    send(p, OPENING, "354 ");
    feed(p, "Subject: cut\r\n\r\nhalf a mes");
    hangUp(p);
    // Every whole line arrives. The unfinished last one is the session engine's to hand over;
    // if it does, it arrives as it was sent and ended, so the mailbox stays made of CR LF lines.
    const std::string whole = head("<anna>", "<otto>", PLAIN) + "Subject: cut\r\n\r\n";
    const std::string got = unstamped(mailbox());
    EXPECT_TRUE(got == whole || got == whole + "half a mes\r\n") << got;
    EXPECT_TRUE(std::filesystem::is_empty(platform::host::tempDir()));
}

// A peer that does not read is closed (a time-out, say) with a whole 8BITMIME body and its end
// still waiting in the input ring: the message is delivered once, as its end says, and the
// record's destruction has no partial message left to deliver or to report.
TEST_F(ConversationTest, HeldEightBitBodyWithItsEndIsDeliveredOnceWhenTheRecordGoes) {
    mailtest::StatusWindow window;
    int p = connectPeer();
    send(p, "EHLO pc7\r\nMAIL FROM:<anna> BODY=8BITMIME\r\nRCPT TO:<otto>\r\nDATA\r\n", "354 ");
    pumpUntil([] { return false; }, 100); // notifications still queued are handled first
    // A reply waits for a socket that is full, so the body stays in the ring.
    LPSMTPCLIENT lpClient = record(p);
    lpClient->lpOutputBuffer[lpClient->fifoOutputStop] = '\n';
    lpClient->fifoOutputStop = static_cast<short>(lpClient->fifoOutputStop + 1);
    smtpPhase(lpClient, PHASE_FILLED);
    feed(p, BODY + ".\r\n");
    ASSERT_TRUE(phaseHoldsInput(lpClient->iPhase));
    EXPECT_EQ(mailbox(), "");
    {
        ENGINECALL engineCall;
        (void)smtpDestroyClient(lpClient);
    }
    EXPECT_EQ(unstamped(mailbox()), head("<anna>", "<otto>", EIGHTBIT) + BODY);
    EXPECT_TRUE(std::filesystem::is_empty(platform::host::tempDir()));
    for (const std::string& line : window.lines())
        EXPECT_EQ(line.find("Couldn't open file"), std::string::npos) << line;
}

// A dropped peer's partial message that cannot get in has no other copy: it is kept, out of
// the spool files' way, and the log says where.
TEST_F(ConversationTest, DroppedConnectionThatCannotBeDeliveredKeepsItsOnlyCopy) {
    mailtest::StatusWindow window;
    int p = connectPeer();
    send(p, OPENING, "354 ");
    feed(p, "Subject: cut\r\n\r\nfirst line\r\n");
    {
        mailtest::ForeignLock lock(hostPath("mail.txt"), mailtest::ForeignLock::Fcntl);
        ASSERT_TRUE(lock.held());
        hangUp(p);
    }
    EXPECT_TRUE(spoolFiles().empty());
    std::vector<std::filesystem::path> kept;
    for (const auto& e : std::filesystem::directory_iterator(platform::host::tempDir()))
        kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    const std::string name = kept[0].filename().string();
    EXPECT_EQ(name.rfind("PART", 0), 0u) << name;
    EXPECT_EQ(unstamped(mailtest::readFile(kept[0].string())),
              head("<anna>", "<otto>", PLAIN) + "Subject: cut\r\n\r\nfirst line\r\n");
    EXPECT_TRUE(window.logged("Partial message kept in C:\\TEMP\\" + name))
        << joined(window.lines());
}

TEST_F(ConversationTest, MailboxReaderSeesOneMessagePerDelivery) {
    int p = connectPeer();
    send(p, OPENING, "354 ");
    const std::string forged =
        "Subject: real\r\n\r\nbefore\r\n\r\nFrom evil Sun, 05 Jan 97 14:03:09 "
        "PST\r\nX-Envelope-To: <victim>\r\nReturn-Path: <evil>\r\nSubject: "
        "fake\r\n\r\nforged body\r\n";
    EXPECT_EQ(send(p, forged + ".\r\n", "250 "), "250 Ok");
    send(p, "RSET\r\nMAIL FROM:<bert>\r\nDATA\r\n", "354 ");
    EXPECT_EQ(send(p, "Subject: second\r\n\r\nFrom here\r\n.\r\n", "250 "), "250 Ok");

    std::string script = "import mailbox, sys\n"
                         "box = mailbox.mbox(sys.argv[1], create=False)\n"
                         "print(len(box), ';'.join(str(m['Subject']) for m in box))\n";
    std::string cmd = "python3 -c \"" + std::regex_replace(script, std::regex("\""), "\\\"") +
                      "\" " + hostPath("mail.txt") + " 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char szOut[512] = "";
    std::string out;
    while (fgets(szOut, sizeof szOut, pipe) != nullptr)
        out += szOut;
    int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_EQ(out, "2 real;second\n");
}

TEST_F(ConversationTest, FailedDeliveryLeavesTheMailboxAndAnswers451) {
    enum Fault { Locked, DiskFullInCopy, DiskFullInSpool };
    struct Case {
        const char* label;
        Fault fault;
        std::string reply;
        std::string report;
    } cases[] = {
        {"mailbox locked by a reader", Locked, "451 Error opening Mail file. Try to re-send later.",
         "Couldn't open file c:\\mail.txt"},
        {"disk full during the copy", DiskFullInCopy,
         "451 Error writing to the Mail file. Try to re-send later.", "File error on c:\\mail.txt"},
        {"disk full during the message", DiskFullInSpool,
         "451 Error writing the mail I recorded from you. Try to re-send later.",
         "File error on C:\\TEMP\\TRUMB"},
    };
    // Both mailbox forms fail alike.
    for (short iForm : {MAIL_FORMAT_CRLF, MAIL_FORMAT_LF})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (iForm == MAIL_FORMAT_LF ? " (LF form)" : ""));
            iMailFormat = iForm;
            for (const std::string& f : spoolFiles())
                std::filesystem::remove(f);
            mailtest::StatusWindow window;
            int p = connectPeer();
            send(p, OPENING, "354 ");
            EXPECT_EQ(send(p, "earlier\r\n.\r\n", "250 "), "250 Ok");
            const std::string before = mailbox();

            std::string body;
            for (int i = 0; i < 100; i++)
                body += "text line " + std::to_string(i) + "\r\n";
            send(p, "RSET\r\nMAIL FROM:<anna>\r\nDATA\r\n", "354 ");
            std::unique_ptr<mailtest::ForeignLock> lock;
            if (c.fault == DiskFullInSpool) platform::file::failWriteAfter(3);
            feed(p, body);
            if (c.fault == Locked) {
                lock = std::make_unique<mailtest::ForeignLock>(hostPath("mail.txt"),
                                                               mailtest::ForeignLock::Fcntl);
                ASSERT_TRUE(lock->held());
            }
            // The LF form still ends the spool file with its empty line before the copy.
            if (c.fault == DiskFullInCopy) platform::file::failWriteAfter(iForm == MAIL_FORMAT_LF);
            EXPECT_EQ(send(p, ".\r\n", "451 "), c.reply);
            platform::file::failWriteAfter(-1);
            lock.reset();

            EXPECT_EQ(mailbox(), before);
            // The peer was told to send again: nobody needs the spool file any more.
            EXPECT_TRUE(std::filesystem::is_empty(platform::host::tempDir()));
            EXPECT_TRUE(window.logged(c.report)) << joined(window.lines());
            // Nothing but the one refusal: the connection goes on.
            EXPECT_EQ(lastReply(p), c.reply);
            send(p, "NOOP\r\n", "200 ");
            hangUp(p);
        }
}

TEST_F(ConversationTest, SpoolFileThatCannotBeMadeIsATemporaryRefusal) {
    // A file where the temporary directory should be: no spool file can be made.
    const std::string temp = platform::host::tempDir();
    std::filesystem::remove_all(temp);
    { std::ofstream(temp) << "not a directory"; }
    int p = connectPeer();
    EXPECT_EQ(send(p, OPENING, "451 "), "451 Can't open a temporary file for your message.");
    std::filesystem::remove(temp);
    std::filesystem::create_directory(temp);
    // The peer sends again on the same connection, and the message gets through.
    send(p, "DATA\r\n", "354 ");
    EXPECT_EQ(send(p, BODY + ".\r\n", "250 "), "250 Ok");
    EXPECT_EQ(unstamped(mailbox()), head("<anna>", "<otto>", PLAIN) + BODY);
}

TEST_F(ConversationTest, LfFormNamesEveryRecipientOfEachTransaction) {
    iMailFormat = MAIL_FORMAT_LF;
    int p = connectPeer();
    std::string commands = "HELO pc7\r\nMAIL FROM:<anna>\r\n";
    std::vector<std::string> named;
    for (int i = 0; i <= RECIPIENTS_MAX; i++) {
        commands += "RCPT TO:<r" + std::to_string(i) + "@example.org>\r\n";
        if (i < RECIPIENTS_MAX) named.push_back("<r" + std::to_string(i) + "@example.org>");
    }
    EXPECT_EQ(send(p, commands, "452 "),
              "452 Too many recipients for one message. Send to the others in another one.");
    send(p, "DATA\r\n", "354 ");
    EXPECT_EQ(send(p, "Subject: many\r\n\r\nFrom here\r\n.\r\n", "250 "), "250 Ok");
    // The next transaction, after a finished message or after RSET, names only its own.
    send(p, "MAIL FROM:<bert>\r\nRCPT TO:<otto>\r\nDATA\r\n", "354 ");
    EXPECT_EQ(send(p, "second\r\n.\r\n", "250 "), "250 Ok");
    send(p, "RSET\r\nMAIL FROM:<carl>\r\nRCPT TO:<gone>\r\nRSET\r\n", "250 Reset");
    send(p, "MAIL FROM:<carl>\r\nRCPT TO:<kept>\r\nDATA\r\n", "354 ");
    EXPECT_EQ(send(p, "third\r\n.\r\n", "250 "), "250 Ok");

    const std::regex separator("From (\\S+) [A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] "
                               "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n");
    std::string box =
        mailtest::undated(std::regex_replace(mailbox(), separator, "From $1 <ctime>\n"));
    const std::string received =
        "Received: from pc7 [127.0.0.1] by mailhost (1.61/PELLANDRIX); <date>\n";
    std::size_t end = box.find("\nReturn-Path: <anna>\n");
    ASSERT_NE(end, std::string::npos) << box;
    std::string folded = box.substr(0, end);
    // Every line within 78 columns; unfolded, the recipients as given.
    for (std::size_t at = 0, next; at < folded.size(); at = next + 1) {
        next = std::min(folded.find('\n', at), folded.size());
        EXPECT_LE(next - at, 78u) << folded.substr(at, next - at);
    }
    std::string all;
    for (const std::string& r : named)
        all += (all.empty() ? "" : ", ") + r;
    EXPECT_EQ(std::regex_replace(folded, std::regex("\n "), " "),
              "From <anna> <ctime>\nX-Envelope-To: " + all);
    EXPECT_EQ(box.substr(end + 1),
              "Return-Path: <anna>\n" + received + "Subject: many\n\n>From here\n\n" +
                  "From <bert> <ctime>\nX-Envelope-To: <otto>\nReturn-Path: <bert>\n" + received +
                  "second\n\n" +
                  "From <carl> <ctime>\nX-Envelope-To: <kept>\nReturn-Path: <carl>\n" + received +
                  "third\n\n");
}
