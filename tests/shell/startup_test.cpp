// startup_test.cpp - smtpInit on the status window: the profile's keys, what the window shows
// before and after, the chooser record, and a start-up whose port is taken.
#include "shell_fixture.h"
#include "loopback.h"
#include "net/net.h"
#include "session/session.h"
#include "resources/dialogs.h"
#include "shell/shell.h"

#include <cstring>

namespace shelltest {
namespace {

class StartupTest : public ShellTest {};

TEST_F(StartupTest, BeforeConfigurationWindowShowsNormalLoggingAndEmptyTexts) {
    EXPECT_EQ(window().text, "VOSKER v1.61");
    EXPECT_EQ(IsDlgButtonChecked(hWndDlg(), IDC_NORMALLOG), 1u);
    EXPECT_EQ(IsDlgButtonChecked(hWndDlg(), IDC_DEBUGLOG), 0u);
    EXPECT_EQ(controlText(IDC_MAILPATH), "");
    EXPECT_EQ(controlText(IDC_HOSTNAME), "");
}

TEST_F(StartupTest, ProfileKeysSetLevelButtonsAndMailbox) {
    const std::string longPath = "c:\\" + std::string(200, 'm');
    struct Case {
        const char* label;
        std::string profile; // empty: no profile file
        short iLevel;
        int iChecked;
        std::string mail;
    } cases[] = {
        {"no profile", "", 2, IDC_DEBUGLOG, "c:\\mail.txt"},
        {"Debug 0", "[Pellandrix]\nDebug=0\n", 0, IDC_NORMALLOG, "c:\\mail.txt"},
        {"Debug 5", "[Pellandrix]\nDebug=5\n", 5, IDC_DEBUGLOG, "c:\\mail.txt"},
        {"keys in any case", "[PELLANDRIX]\ndebug=0\nMAIL=/var/mail/me\n", 0, IDC_NORMALLOG,
         "/var/mail/me"},
        {"other section only", "[Other]\nDebug=0\n", 2, IDC_DEBUGLOG, "c:\\mail.txt"},
        {"long Mail cut to 143", "[Pellandrix]\nMail=" + longPath + "\n", 2, IDC_DEBUGLOG,
         longPath.substr(0, 143)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (!c.profile.empty())
            writeProfile(c.profile);
        else
            std::remove((platform::host::windowsDir() + "/tarnwick.ini").c_str());

        ASSERT_EQ(smtpInit("tarnwick.ini"), 0);
        EXPECT_EQ(iLogLevel, c.iLevel);
        EXPECT_EQ(IsDlgButtonChecked(hWndDlg(), c.iChecked), 1u);
        EXPECT_EQ(IsDlgButtonChecked(hWndDlg(), IDC_NORMALLOG + IDC_DEBUGLOG - c.iChecked), 0u);
        EXPECT_EQ(std::string(szLocalMailPath), c.mail);
        EXPECT_EQ(controlText(IDC_MAILPATH), c.mail);
        EXPECT_NE(std::string(szLocalHostName), "");
        EXPECT_EQ(controlText(IDC_HOSTNAME), szLocalHostName);
        netClose();
        WSADATA wsaData{};
        ASSERT_EQ(WSAStartup(0x0101, &wsaData), 0);
    }
}

// An unknown form is told in a box, and the mailbox keeps the form it has without the key.
TEST_F(StartupTest, FormatKeyChoosesTheMailboxForm) {
    struct Case {
        const char* label;
        std::string profile;
        short iFormat;
        const char* box; // null: none
    } cases[] = {
        {"no key", "[Pellandrix]\nDebug=2\n", MAIL_FORMAT_CRLF, nullptr},
        {"mbox", "[Pellandrix]\nFormat=mbox\n", MAIL_FORMAT_LF, nullptr},
        {"any case", "[pellandrix]\nFORMAT=MBox\n", MAIL_FORMAT_LF, nullptr},
        {"empty value", "[Pellandrix]\nFormat=\n", MAIL_FORMAT_CRLF, nullptr},
        {"unknown value", "[Pellandrix]\nFormat=maildir\n", MAIL_FORMAT_CRLF,
         "Unknown mailbox format maildir: the mailbox keeps CR LF lines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        writeProfile(c.profile);
        user.boxes.clear();
        iMailFormat = MAIL_FORMAT_LF - c.iFormat; // whatever the last start left
        ASSERT_EQ(smtpInit("tarnwick.ini"), 0);
        EXPECT_EQ(iMailFormat, c.iFormat);
        EXPECT_EQ(user.boxes,
                  c.box != nullptr ? std::vector<std::string>{c.box} : std::vector<std::string>{});
        netClose();
        WSADATA wsaData{};
        ASSERT_EQ(WSAStartup(0x0101, &wsaData), 0);
    }
    iMailFormat = MAIL_FORMAT_CRLF;
}

TEST_F(StartupTest, ChooserRecordStartsFromTheMailbox) {
    ASSERT_EQ(smtpInit("tarnwick.ini"), 0);
    EXPECT_EQ(ofnMailPath.lpstrFile, szLocalMailPath);
    EXPECT_EQ(ofnMailPath.nMaxFile, 144u);
    EXPECT_EQ(ofnMailPath.nFilterIndex, 2u);
    EXPECT_EQ(ofnMailPath.lpstrTitle, szAppName);
    EXPECT_EQ(ofnMailPath.Flags, OFN_CREATEPROMPT | OFN_NOREADONLYRETURN);
    // one entry, its label text 600, its pattern empty: the list ends in two zero bytes
    const char* lpFilter = ofnMailPath.lpstrFilter;
    ASSERT_NE(lpFilter, nullptr);
    EXPECT_STREQ(lpFilter, "SMTP Mail files(*.DAT;*.SMT)");
    EXPECT_EQ(lpFilter[std::strlen(lpFilter) + 1], 0);
}

TEST_F(StartupTest, TakenPortFailsWithText408AndLeavesNothing) {
    int fd = holdPort(port);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(smtpInit("tarnwick.ini"), NET_PORT_IN_USE);
    releasePort(fd);
    EXPECT_EQ(user.boxes, std::vector<std::string>{
                              "WSAEADDRINUSE: Something else is already using the SMTP port!"});
    EXPECT_EQ(user.captions, std::vector<std::string>{"TARNWICK"});
    EXPECT_FALSE(IsWindow(hWndMain));
    EXPECT_EQ(smtpClientsHead, nullptr);
    // the profile is not read on this path
    EXPECT_EQ(iLogLevel, 0);
}

TEST_F(StartupTest, SecondCopyIsRefusedWithText601) {
    HWND hRunning = hWndDlg();
    EXPECT_EQ(WinMain(hInst, static_cast<HINSTANCE>(1), const_cast<LPSTR>(""), SW_SHOW),
              EXIT_PREVIOUS_INSTANCE);
    EXPECT_EQ(user.boxes, std::vector<std::string>{
                              "There is a previous instance of TARNWICK already running!"});
    EXPECT_EQ(user.captions, std::vector<std::string>{"TARNWICK"});
    // Nothing of the running copy is touched: its window stays, no listener was made.
    EXPECT_EQ(hWndDlg(), hRunning);
    EXPECT_TRUE(IsWindow(hRunning));
    EXPECT_EQ(smtpClientsHead, nullptr);
}

} // namespace
} // namespace shelltest
