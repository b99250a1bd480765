// form_test.cpp - the mixed-mailbox check: a mailbox holding messages of the form the profile
// does not write is told at start-up and on the first delivery, and mail still goes in.
#include "tests/mailstore/mailstore_fixture.h"

#include <optional>

using namespace mailtest;

namespace {

const std::string CRLF_MESSAGE = "\r\nFrom <anna> Sun, 05 Jan 97 14:03:09 PST\r\nX-Envelope-To: "
                                 "<otto>\r\nReturn-Path: <anna>\r\n\r\nbody\r\n";
const std::string LF_MESSAGE = "From <anna> Sun Jan  5 14:03:09 1997\nX-Envelope-To: <otto>\n"
                               "Return-Path: <anna>\n\nbody\n\n";

const char* const HOLDS_CRLF =
    "Mixed mailbox: new mail gets LF lines (Format=mbox), but CR LF messages are in c:\\mail.txt";
const char* const HOLDS_LF = "Mixed mailbox: new mail gets CR LF lines (no Format=mbox), but LF "
                             "messages are in c:\\mail.txt";

// Records every box and presses its OK at once.
struct BoxRecorder : platform::win::Observer {
    std::vector<std::string> texts;
    void boxOpened(const platform::win::Window& box) override {
        texts.push_back(box.message());
        platform::win::dismissBox(box.handle);
    }
};

class FormTest : public MailstoreTest {
  protected:
    // The mailbox as it is (nullopt: no file).
    void mailboxHolds(const std::optional<std::string>& bytes) {
        if (bytes)
            writeFile(mailboxHost(), *bytes);
        else
            std::filesystem::remove(mailboxHost());
    }
    // Delivers one message in the profile's form; true when it went in.
    bool deliver() {
        TestRecord rec;
        std::string spool = makeSpool(iMailFormat == MAIL_FORMAT_LF ? LF_MESSAGE : CRLF_MESSAGE);
        return smtpAppendToFile(&rec.client, szLocalMailPath, spool.c_str()) == 0;
    }
};

int count(const std::vector<std::string>& lines, const std::string& text) {
    int n = 0;
    for (const std::string& line : lines)
        n += line.find(text) != std::string::npos;
    return n;
}

} // namespace

TEST_F(FormTest, TellsAMixedMailboxAtStartUpAndOnTheFirstDelivery) {
    const std::optional<std::string> NONE;
    struct Case {
        const char* label;
        short form;                            // the profile's
        std::optional<std::string> atStart;    // the mailbox at start-up
        std::optional<std::string> atDelivery; // and when the first message comes
        const char* told;                      // the text, or nullptr for none
        int toldAtStart;
        int toldAtDelivery;
    } cases[] = {
        {"CR LF file, LF profile", MAIL_FORMAT_LF, CRLF_MESSAGE, CRLF_MESSAGE, HOLDS_CRLF, 1, 1},
        {"LF file, CR LF profile", MAIL_FORMAT_CRLF, LF_MESSAGE, LF_MESSAGE, HOLDS_LF, 1, 1},
        {"CR LF messages, then LF ones", MAIL_FORMAT_CRLF, CRLF_MESSAGE + LF_MESSAGE,
         CRLF_MESSAGE + LF_MESSAGE, HOLDS_LF, 1, 1},
        {"LF messages, then CR LF ones", MAIL_FORMAT_LF, LF_MESSAGE + CRLF_MESSAGE,
         LF_MESSAGE + CRLF_MESSAGE, HOLDS_CRLF, 1, 1},
        {"matching CR LF", MAIL_FORMAT_CRLF, CRLF_MESSAGE + CRLF_MESSAGE, CRLF_MESSAGE, nullptr, 0,
         0},
        {"matching LF", MAIL_FORMAT_LF, LF_MESSAGE + LF_MESSAGE, LF_MESSAGE, nullptr, 0, 0},
        {"empty file", MAIL_FORMAT_LF, "", "", nullptr, 0, 0},
        {"missing file", MAIL_FORMAT_LF, NONE, NONE, nullptr, 0, 0},
        {"not a mailbox", MAIL_FORMAT_LF, "notes\r\n", "notes\r\n", nullptr, 0, 0},
        // Missing at start-up, made by another program before the first message.
        {"CR LF file made after start-up", MAIL_FORMAT_LF, NONE, CRLF_MESSAGE, HOLDS_CRLF, 0, 1},
        {"mixed at start-up, emptied before delivery", MAIL_FORMAT_LF, CRLF_MESSAGE, "", HOLDS_CRLF,
         1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        StatusWindow window; // minimised: a line each time, no box
        iMailFormat = c.form;
        mailboxHolds(c.atStart);
        smtpCheckMailForm(szLocalMailPath);
        const std::string text = c.told ? c.told : "Mixed mailbox: ";
        EXPECT_EQ(count(window.lines(), text), c.toldAtStart);
        mailboxHolds(c.atDelivery);
        ASSERT_TRUE(deliver());
        EXPECT_EQ(count(window.lines(), text), c.toldAtStart + c.toldAtDelivery);
        ASSERT_TRUE(deliver()); // only the first delivery looks
        EXPECT_EQ(count(window.lines(), "Mixed mailbox: "), c.toldAtStart + c.toldAtDelivery);
        const std::string message = c.form == MAIL_FORMAT_LF ? LF_MESSAGE : CRLF_MESSAGE;
        EXPECT_EQ(readFile(mailboxHost()), c.atDelivery.value_or("") + message + message);
    }
}

TEST_F(FormTest, NotMinimisedABoxNamesTheFileBesideTheLogLine) {
    StatusWindow window;
    ShowWindow(hWndDlg, SW_SHOWNORMAL);
    BoxRecorder boxes;
    platform::win::subscribe(&boxes);
    iMailFormat = MAIL_FORMAT_CRLF;
    mailboxHolds(LF_MESSAGE);
    smtpCheckMailForm(szLocalMailPath);
    EXPECT_TRUE(deliver());
    platform::win::unsubscribe(&boxes);
    EXPECT_EQ(boxes.texts, std::vector<std::string>(2, HOLDS_LF));
    EXPECT_EQ(count(window.lines(), HOLDS_LF), 2);
}
