// indicator_test.cpp - the mail-waiting indicator (icon property, caption, mailbox check) and
// the viewer's fallback to the mailbox when no editor starts.
#include "tests/mailstore/mailstore_fixture.h"

#include "resources/dialogs.h"
#include "shell/shell.h"

#include <cstdlib>

using namespace mailtest;

namespace {

// Calls delivery, the mailbox check and the timer handler directly, then reads the outcome from
// bMailArrived, the window's icon property and caption, and the files under the test's root.
// Delivery sets the flag and the icon, the next timer call brings the caption into line, and a
// timer call after the mailbox file is gone puts all three back. The viewer tests change PATH
// before calling smtpDisplayFile, which then has to finish without an editor.
class IndicatorTest : public MailstoreTest {};

HICON icon(WORD id) {
    return LoadIcon(hInst, MAKEINTRESOURCE(id));
}

} // namespace

TEST_F(IndicatorTest, DeliveryShowsMailUntilTheMailboxIsGone) {
    StatusWindow window;
    // Starts from the empty icon, so the mail icon checked below must have been set by the
    // delivery.
    SetProp(hWndDlg, "icon", icon(IDI_ICONEMPTY));
    std::string spool = makeSpool("\r\nFrom x\r\n");
    TestRecord rec;
    ASSERT_EQ(smtpAppendToFile(&rec.client, szLocalMailPath, spool.c_str()), 0);
    EXPECT_EQ(bMailArrived, 1);
    EXPECT_EQ(window.iconProp(), icon(IDI_ICONMAIL));
    EXPECT_EQ(window.caption(), "VOSKER v1.61"); // the caption waits for the first tick

    smtpMailTimer(hWndDlg, MAIL_CHECK_TIMER);
    EXPECT_EQ(window.caption(), "VOSKER v1.61 - Mail!");
    EXPECT_EQ(window.iconProp(), icon(IDI_ICONMAIL));

    writeFile(mailboxHost(), ""); // emptied but still there: mail is still taken to wait
    smtpMailTimer(hWndDlg, MAIL_CHECK_TIMER);
    EXPECT_EQ(bMailArrived, 1);

    // Existence decides, not size: the empty file above kept the flag at 1, and only removing it
    // lets the next tick clear it.
    std::filesystem::remove(mailboxHost());
    smtpMailTimer(hWndDlg, MAIL_CHECK_TIMER);
    EXPECT_EQ(bMailArrived, 0);
    EXPECT_EQ(window.caption(), "VOSKER v1.61");
    EXPECT_EQ(window.iconProp(), icon(IDI_ICONEMPTY));
}

TEST_F(IndicatorTest, MailboxCheckSeesMailThatArrivedOtherwise) {
    StatusWindow window;
    // Written straight to disk, with bMailArrived still 0 from SetUp and no icon property set, so
    // the icon can only come from the check.
    writeFile(mailboxHost(), "mail");
    EXPECT_EQ(smtpMailCheck(szLocalMailPath), 1);
    EXPECT_EQ(window.iconProp(), icon(IDI_ICONMAIL));
}

TEST_F(IndicatorTest, HarmlessWithoutStatusWindow) {
    ASSERT_EQ(hWndDlg, 0);
    std::string spool = makeSpool("\r\nFrom x\r\n");
    EXPECT_EQ(smtpAppendToFile(nullptr, szLocalMailPath, spool.c_str()), 0);
    EXPECT_EQ(smtpMailCheck(szLocalMailPath), 1);
    // The mailbox made by the delivery still exists, so this tick must leave the flag at 1 even
    // with no window to update.
    smtpMailTimer(0, MAIL_CHECK_TIMER);
    EXPECT_EQ(bMailArrived, 1);
}

namespace {

// Runs the viewer with a search path that holds no editor at all, so it never starts.
class ViewerTest : public MailstoreTest {
  protected:
    void SetUp() override {
        MailstoreTest::SetUp();
        const char* path = std::getenv("PATH");
        // Copied at once, because the setenv below may invalidate the pointer getenv returned. An
        // unset PATH is restored as an empty one.
        savedPath = path ? path : "";
        setenv("PATH", (root + "/nothing").c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", savedPath.c_str(), 1);
        MailstoreTest::TearDown();
    }
    std::string savedPath;
};

} // namespace

TEST_F(ViewerTest, WithoutEditorTheMessageIsDeliveredOnce) {
    struct Case {
        const char* label;
        short type;
        bool deliveredBefore; // the end-of-message steps deliver SAML before showing it
    } cases[] = {
        {"SEND goes to the mailbox instead", CMDSEND, false},
        {"SAML is not delivered a second time", CMDSAML, true},
    };
    const std::string msg = "\r\nFrom <anna> x\r\nSubject: screen\r\n\r\nhello\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Both cases share one root, so the mailbox of the case before must go or the exact
        // comparison below would see two messages.
        std::filesystem::remove(mailboxHost());
        std::string spool = makeSpool(msg);
        TestRecord rec;
        rec.client.iMessageType = c.type;
        if (c.deliveredBefore) {
            ASSERT_EQ(smtpAppendToFile(&rec.client, szLocalMailPath, spool.c_str()), 0);
        }
        EXPECT_EQ(smtpDisplayFile(&rec.client, spool.c_str()), 0);
        // One copy in either case: SEND gets it from the viewer's fallback, SAML from the delivery
        // above. A second delivery would make the file hold msg twice.
        EXPECT_EQ(readFile(mailboxHost()), msg);
        EXPECT_FALSE(fileExists(platform::host::mapPath(spool.c_str())));
        EXPECT_EQ(rec.replies(), "");
    }
}

TEST_F(ViewerTest, LostSpoolTextIsNeitherShownNorDelivered) {
    StatusWindow window;
    std::string spool = makeSpool("\r\nFrom <anna> x\r\npart");
    TestRecord rec;
    rec.client.iMessageType = CMDSEND;
    // Marks the spool as incomplete, which must turn the fallback delivery into a 451, with no
    // mailbox file created and the spool still removed.
    rec.client.bSpoolError = 1;
    EXPECT_EQ(smtpDisplayFile(&rec.client, spool.c_str()), 1);
    EXPECT_FALSE(fileExists(mailboxHost()));
    EXPECT_FALSE(fileExists(platform::host::mapPath(spool.c_str())));
    EXPECT_EQ(rec.replies(),
              "451 Error writing the mail I recorded from you. Try to re-send later.\r\n");
}
