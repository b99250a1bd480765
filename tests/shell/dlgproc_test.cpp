// dlgproc_test.cpp - DlgProc on the window model: logging choice, the mailbox chooser and the
// profile, the minimised icon, the system menu, the mail-check timer and closing.
#include "shell_fixture.h"
#include "mailstore/mailstore.h"
#include "net/net.h"
#include "resources/dialogs.h"
#include "shell/shell.h"

#include <filesystem>
#include <fstream>

namespace shelltest {
namespace {

class DlgProcTest : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        // Needs the root, port and dialog that the base SetUp has just made.
        ASSERT_EQ(smtpInit("tarnwick.ini"), 0);
    }
    LRESULT send(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) {
        return DlgProc(hWndDlg(), msg, wParam, lParam);
    }
    std::string profileMail() {
        char szValue[200];
        // The default "(none)" tells a missing Mail key from one that was saved.
        GetPrivateProfileString("Pellandrix", "Mail", "(none)", szValue, sizeof(szValue),
                                "tarnwick.ini");
        return szValue;
    }
};

TEST_F(DlgProcTest, LoggingButtonsSetTheThreshold) {
    struct Case {
        const char* label;
        WPARAM wId;
        LRESULT lHandled;
        short iLevel;
    } cases[] = {
        {"Normal Logging", IDC_NORMALLOG, 1, 0},
        {"Debug Logging", IDC_DEBUGLOG, 1, 2},
        {"unknown command", 4711, 0, 7},
        {"cancel (Escape) does nothing", IDCANCEL, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Neither button sets 7, so a 7 afterwards proves that the command left the level alone.
        iLogLevel = 7;
        EXPECT_EQ(send(WM_COMMAND, c.wId), c.lHandled);
        EXPECT_EQ(iLogLevel, c.iLevel);
    }
}

TEST_F(DlgProcTest, PickedMailboxIsShownUsedAndSaved) {
    user.choose = true;
    user.chosen = root + "/picked.txt";
    EXPECT_EQ(send(WM_COMMAND, IDC_MAILPATHBUTTON), 1);
    EXPECT_EQ(user.chooserCount, 1);
    // The pick has to reach three places: the buffer in use, the control on the window and the
    // profile for the next start.
    EXPECT_EQ(std::string(szLocalMailPath), user.chosen);
    EXPECT_EQ(controlText(IDC_MAILPATH), user.chosen);
    EXPECT_EQ(profileMail(), user.chosen);
}

TEST_F(DlgProcTest, PickedMailboxOfTheOtherFormIsTold) {
    user.choose = true;
    user.chosen = root + "/picked.txt";
    // These lines end in LF alone, while a start without a Format key selects CR LF, so the two
    // forms clash.
    std::ofstream(user.chosen, std::ios::binary)
        << "From <anna> Sun Jan  5 14:03:09 1997\n\nhi\n\n";
    EXPECT_EQ(send(WM_COMMAND, IDC_MAILPATHBUTTON), 1);
    EXPECT_EQ(
        user.boxes,
        std::vector<std::string>{
            "Mixed mailbox: new mail gets CR LF lines (no Format=mbox), but LF messages are in " +
            user.chosen});
}

TEST_F(DlgProcTest, CancelledPickChangesNothing) {
    // Written after smtpInit has run, so Debug=2 is not applied here. It only provides a section
    // without a Mail key.
    writeProfile("; kept\n[Pellandrix]\nDebug=2\n");
    user.choose = false;
    EXPECT_EQ(send(WM_COMMAND, IDC_MAILPATHBUTTON), 1);
    EXPECT_EQ(user.chooserCount, 1);
    EXPECT_EQ(std::string(szLocalMailPath), "c:\\mail.txt");
    EXPECT_EQ(controlText(IDC_MAILPATH), "c:\\mail.txt");
    EXPECT_EQ(profileMail(), "(none)");
    EXPECT_TRUE(user.boxes.empty());
}

TEST_F(DlgProcTest, MinimisedWindowDrawsItsIconProperty) {
    HICON hMail = LoadIcon(hInst, MAKEINTRESOURCE(IDI_ICONMAIL));
    ASSERT_NE(hMail, 0);
    SetProp(hWndDlg(), "icon", hMail);

    // shown normally the dialog manager paints and erases
    EXPECT_EQ(send(WM_PAINT), 0);
    EXPECT_EQ(send(WM_ERASEBKGND), 0);

    // From here on the window stays minimised, also for the checks after RemoveProp, so there only
    // the missing property makes the difference.
    ShowWindow(hWndDlg(), SW_SHOWMINIMIZED);
    ASSERT_TRUE(IsIconic(hWndDlg()));
    EXPECT_EQ(send(WM_ERASEBKGND), 1);
    EXPECT_EQ(send(WM_PAINT), 1);
    const auto& surface = window().surface;
    ASSERT_FALSE(surface.empty());
    // The last entry of the surface is the most recent drawing.
    EXPECT_EQ(surface.back().icon, hMail);
    EXPECT_EQ(surface.back().x, 2);
    EXPECT_EQ(surface.back().y, 2);
    EXPECT_EQ(send(WM_QUERYDRAGICON), static_cast<LRESULT>(hMail));

    // without the property the dialog manager paints, and there is no drag icon
    RemoveProp(hWndDlg(), "icon");
    EXPECT_EQ(send(WM_PAINT), 0);
    EXPECT_EQ(send(WM_QUERYDRAGICON), 0);
}

TEST_F(DlgProcTest, SystemMenuGreysSizeAndMaximize) {
    // A missing item is reported as a failure, since the false returned for it would otherwise
    // satisfy EXPECT_FALSE.
    auto grayed = [&](UINT command) {
        for (const auto& item : window().systemMenu)
            if (item.command == command) return item.grayed;
        ADD_FAILURE() << "no menu item " << command;
        return false;
    };
    GetSystemMenu(hWndDlg(), FALSE);
    // The high word of lParam says whether the popup is the system menu. The result is 0 either
    // way, so only the items show the effect.
    EXPECT_EQ(send(WM_INITMENUPOPUP, 0, MAKELONG(0, 0)), 0); // not the system menu
    EXPECT_FALSE(grayed(SC_SIZE));
    EXPECT_EQ(send(WM_INITMENUPOPUP, 0, MAKELONG(0, 1)), 0);
    EXPECT_TRUE(grayed(SC_SIZE));
    EXPECT_TRUE(grayed(SC_MAXIMIZE));
    EXPECT_FALSE(grayed(SC_CLOSE));
}

TEST_F(DlgProcTest, TimerFollowsTheMailbox) {
    // The program holds a DOS path; the stream needs the host path behind it.
    const std::string mailbox = platform::host::mapPath(szLocalMailPath);
    std::ofstream(mailbox) << "\r\nFrom x\r\n";
    bMailArrived = 1;
    SetTimer(hWndDlg(), MAIL_CHECK_TIMER, MAIL_CHECK_PERIOD, nullptr);
    // The message is sent by hand, so the test does not wait for MAIL_CHECK_PERIOD.
    EXPECT_EQ(send(WM_TIMER, MAIL_CHECK_TIMER), 1);
    EXPECT_EQ(window().text, "VOSKER v1.61 - Mail!");

    // With the file gone, the next check must take back both the title and the flag.
    std::filesystem::remove(mailbox);
    EXPECT_EQ(send(WM_TIMER, MAIL_CHECK_TIMER), 1);
    EXPECT_EQ(window().text, "VOSKER v1.61");
    EXPECT_EQ(bMailArrived, 0);
}

TEST_F(DlgProcTest, CloseEndsNetworkWindowAndLoop) {
    // Kept in a local so that the check after closing does not depend on the global.
    HWND hWnd = hWndDlg();
    SetProp(hWnd, "icon", LoadIcon(hInst, MAKEINTRESOURCE(IDI_ICONEMPTY)));
    ASSERT_TRUE(IsWindow(hWndMain));
    EXPECT_EQ(send(WM_CLOSE), 1);
    // TearDown sees the same and does not send a second WM_CLOSE.
    EXPECT_FALSE(IsWindow(hWnd));
    EXPECT_EQ(hWndMain, 0);
    EXPECT_TRUE(drainQueue()); // the quit message ends the loop
}

TEST_F(DlgProcTest, UnhandledMessagesAreLeftToTheDialogManager) {
    EXPECT_EQ(send(WM_USER + 7), 0);
    // The dialog manager turns Escape into IDCANCEL, which the logging test shows is ignored too.
    EXPECT_EQ(send(WM_KEYDOWN, VK_ESCAPE), 0);
}

// Both icons are whole 32x32 pictures of palette digits, and they differ.
TEST(Icons, AreWholeAndDistinct) {
    // No fixture is needed, as the icons come from the program's resources and not from a window.
    const platform::IconResource* lpEmpty =
        platform::win::iconResource(LoadIcon(hInst, MAKEINTRESOURCE(IDI_ICONEMPTY)));
    const platform::IconResource* lpMail =
        platform::win::iconResource(LoadIcon(hInst, MAKEINTRESOURCE(IDI_ICONMAIL)));
    ASSERT_NE(lpEmpty, nullptr);
    ASSERT_NE(lpMail, nullptr);
    bool bDiffer = false;
    for (int y = 0; y < 32; y++) {
        SCOPED_TRACE(y);
        std::string e = lpEmpty->rows[y], m = lpMail->rows[y];
        EXPECT_EQ(e.size(), 32u);
        EXPECT_EQ(m.size(), 32u);
        // Upper case only: a row holding "a" fails.
        EXPECT_EQ(e.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        EXPECT_EQ(m.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        // One differing row is enough.
        bDiffer = bDiffer || e != m;
    }
    EXPECT_TRUE(bDiffer);
}

} // namespace
} // namespace shelltest
