// dialog_test.cpp - dialogs from a template, their controls, the keyboard interface, the
// system menu and the input a display posts.
#include "win_fixture.h"

#include <string>

using namespace wintest;
using platform::win::find;
using platform::win::Window;

namespace {

// Creates a dialog from a template and checks it both through the Win32 calls a program makes and
// through the window model a display reads. The dialog procedure logs each message it receives
// into a shared record, which commands() reduces to the WM_COMMAND ids. The display's input
// helpers go through the message queue, so a test has to pump with key(), GetMessage or drain()
// before it checks the outcome.
struct DlgLog {
    std::vector<Seen> msgs;
    int childrenAtInit = -1;
    LRESULT initResult = 1;
};
DlgLog dlgLog;

// Returning 0 leaves a message to the dialog's default handling, which is how a WM_CLOSE logged
// here still turns into an IDCANCEL command. The children are counted during WM_INITDIALOG itself,
// since a count taken after CreateDialog could not show which came first.
LRESULT testDlgProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    dlgLog.msgs.push_back(Seen{h, msg, wp, lp});
    if (msg == WM_INITDIALOG) {
        dlgLog.childrenAtInit = static_cast<int>(find(h)->children.size());
        SetDlgItemText(h, 10, "set at init");
        return dlgLog.initResult;
    }
    return 0;
}

// Keeps arrival order and repeats, so comparing with a one-element list also proves that no second
// command was sent.
std::vector<WPARAM> commands() {
    std::vector<WPARAM> ids;
    for (const Seen& s : dlgLog.msgs)
        if (s.msg == WM_COMMAND) ids.push_back(s.wParam);
    return ids;
}

class DialogTest : public WinTest {
  protected:
    HWND dlg = 0;
    void SetUp() override {
        WinTest::SetUp();
        // The reset must precede CreateDialog, because WM_INITDIALOG arrives inside that call.
        // Afterwards only the messages are cleared; childrenAtInit stays for the first test.
        dlgLog = DlgLog{};
        dlg = CreateDialog(1, "dlgtest", GetDesktopWindow(), testDlgProc);
        ASSERT_NE(dlg, 0);
        dlgLog.msgs.clear();
    }
    // Takes exactly one message after the key press, so the queue must be empty beforehand, and
    // requires the dialog to claim it.
    void key(WPARAM vk) {
        platform::win::pressKey(dlg, vk);
        MSG m;
        ASSERT_TRUE(GetMessage(&m, 0, 0, 0));
        ASSERT_TRUE(IsDialogMessage(dlg, &m));
    }
    std::string text(int id) {
        char buf[64];
        GetDlgItemText(dlg, id, buf, sizeof buf);
        return buf;
    }
};

TEST_F(DialogTest, ControlsComeFromTheTemplateBeforeInitDialog) {
    EXPECT_EQ(dlgLog.childrenAtInit, 7) << "WM_INITDIALOG after every control exists";
    const Window* d = find(dlg);
    EXPECT_EQ(d->text, "Test dialog");
    EXPECT_TRUE(d->visible);
    struct Row {
        int id;
        platform::win::Kind kind;
        const char* text;
    };
    // Rows follow the template's order, which the children must match. Control 10 shows the text
    // set during WM_INITDIALOG, and control 16 is an icon whose text is its resource number, 105.
    const Row rows[] = {{10, platform::win::Kind::Static, "set at init"},
                        {11, platform::win::Kind::Edit, "mail.txt"},
                        {12, platform::win::Kind::ListBox, ""},
                        {13, platform::win::Kind::Button, "&Normal"},
                        {14, platform::win::Kind::Button, "&Debug"},
                        {15, platform::win::Kind::Button, "&Browse"},
                        {16, platform::win::Kind::Static, "105"}};
    ASSERT_EQ(d->children.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].id);
        const Window* c = find(d->children[i]);
        EXPECT_EQ(c->id, rows[i].id);
        EXPECT_EQ(c->kind(), rows[i].kind);
        EXPECT_EQ(c->text, rows[i].text);
        EXPECT_EQ(GetDlgItem(dlg, rows[i].id), d->children[i]);
    }
    EXPECT_EQ(find(GetDlgItem(dlg, 16))->icon(), LoadIcon(1, MAKEINTRESOURCE(105)));
    EXPECT_EQ(d->focus(), GetDlgItem(dlg, 11)) << "init result 1 focuses the first tab stop";
    EXPECT_EQ(CreateDialog(1, "NOSUCH", 0, testDlgProc), 0);
    EXPECT_EQ(GetDlgItem(dlg, 99), 0);
}

TEST_F(DialogTest, ListLinesStayInOrderAndReset) {
    const char* lines[] = {"first", "second", "third"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(SendDlgItemMessage(dlg, 12, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(lines[i])),
                  i);
    EXPECT_EQ(SendDlgItemMessage(dlg, 12, LB_GETCOUNT, 0, 0), 3);
    EXPECT_EQ(find(GetDlgItem(dlg, 12))->lines(),
              (std::vector<std::string>{"first", "second", "third"}));
    // After a reset the indices must start from 0 again, and no text of the old lines may show
    // through the new ones.
    SendDlgItemMessage(dlg, 12, LB_RESETCONTENT, 0, 0);
    EXPECT_EQ(SendDlgItemMessage(dlg, 12, LB_GETCOUNT, 0, 0), 0);
    // Lines after a reset, shorter and longer than those before it.
    const char* again[] = {"a", "a line longer than any of the first three", "x"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(SendDlgItemMessage(dlg, 12, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(again[i])),
                  i);
    EXPECT_EQ(find(GetDlgItem(dlg, 12))->lines(),
              (std::vector<std::string>{"a", "a line longer than any of the first three", "x"}));
}

TEST_F(DialogTest, RadioButtonsCheckOneOfTheGroup) {
    CheckRadioButton(dlg, 13, 14, 14);
    EXPECT_EQ(IsDlgButtonChecked(dlg, 13), 0);
    EXPECT_EQ(IsDlgButtonChecked(dlg, 14), 1);
    platform::win::clickButton(GetDlgItem(dlg, 13));
    drain();
    EXPECT_EQ(IsDlgButtonChecked(dlg, 13), 1);
    EXPECT_EQ(IsDlgButtonChecked(dlg, 14), 0);
    // Only the click sends a command; the CheckRadioButton call above changed the checks without
    // one.
    EXPECT_EQ(commands(), std::vector<WPARAM>{13});
    platform::win::clickButton(GetDlgItem(dlg, 14));
    drain();
    EXPECT_EQ(find(dlg)->focus(), GetDlgItem(dlg, 14))
        << "a click takes the focus, tab stop or not";
}

TEST_F(DialogTest, KeyboardInterface) {
    struct Case {
        const char* label;
        WPARAM key;
        std::vector<WPARAM> commands;
    };
    // The cases share one dialog and run in order. Enter yields 15 although the focus is still on
    // the edit control 11, and Tab comes last because it moves that focus.
    const Case cases[] = {
        {"enter pushes the default button", VK_RETURN, {15}},
        {"escape cancels", VK_ESCAPE, {IDCANCEL}},
        {"tab only moves the focus", VK_TAB, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        dlgLog.msgs.clear();
        key(c.key);
        EXPECT_EQ(commands(), c.commands);
    }
}

TEST_F(DialogTest, TabCyclesTabStopsAndArrowsMoveTheRadioCheck) {
    // The focus starts on 11. The two statics and the second radio button, 14, are passed over,
    // and Tab wraps from 15 back to 11.
    const int order[] = {12, 13, 15, 11, 12};
    for (int id : order) {
        key(VK_TAB);
        EXPECT_EQ(find(dlg)->focus(), GetDlgItem(dlg, id)) << id;
    }
    key(VK_TAB); // on "Normal"
    CheckRadioButton(dlg, 13, 14, 13);
    // Drops what the tabs and the setup logged, so that the command checked below can only come
    // from the arrow key.
    dlgLog.msgs.clear();
    // Inside the radio group an arrow acts like a click: check and focus both move from 13 to 14,
    // and the dialog gets command 14.
    key(VK_RIGHT);
    EXPECT_EQ(IsDlgButtonChecked(dlg, 14), 1);
    EXPECT_EQ(IsDlgButtonChecked(dlg, 13), 0);
    EXPECT_EQ(find(dlg)->focus(), GetDlgItem(dlg, 14));
    EXPECT_EQ(commands(), std::vector<WPARAM>{14});
}

TEST_F(DialogTest, IsDialogMessageDeclinesOtherWindowsAndDispatchesItsOwn) {
    HWND other = makeWindow();
    MSG m{other, WM_USER, 0, 0, 0, {0, 0}};
    EXPECT_FALSE(IsDialogMessage(dlg, &m));
    // A control of the dialog counts as its own. The message is handed over directly, not queued,
    // so the one line in the list proves that IsDialogMessage dispatched it.
    m.hwnd = GetDlgItem(dlg, 12);
    m.message = LB_ADDSTRING;
    m.lParam = reinterpret_cast<LPARAM>("via dispatch");
    EXPECT_TRUE(IsDialogMessage(dlg, &m));
    EXPECT_EQ(SendDlgItemMessage(dlg, 12, LB_GETCOUNT, 0, 0), 1);
}

TEST_F(DialogTest, SystemMenuOpensGreysAndCloses) {
    platform::win::openSystemMenu(dlg);
    MSG m;
    ASSERT_TRUE(GetMessage(&m, 0, 0, 0));
    EXPECT_EQ(m.message, WM_INITMENUPOPUP);
    // A high word of 1 marks the popup as the system menu.
    EXPECT_EQ(HIWORD(m.lParam), 1);
    HMENU menu = GetSystemMenu(dlg, FALSE);
    // EnableMenuItem returns the state before the call: enabled the first time, grey the second,
    // and -1 for an item the menu lacks.
    EXPECT_EQ(EnableMenuItem(menu, SC_MAXIMIZE, MF_GRAYED), MF_ENABLED);
    EXPECT_EQ(EnableMenuItem(menu, SC_MAXIMIZE, MF_GRAYED), MF_GRAYED);
    EXPECT_EQ(EnableMenuItem(menu, 0x1234, MF_GRAYED), -1);

    platform::win::chooseSystemCommand(dlg, SC_MAXIMIZE); // grey: nothing happens
    platform::win::chooseSystemCommand(dlg, SC_CLOSE);
    drain();
    bool closed = false;
    for (const Seen& s : dlgLog.msgs) {
        // The grey item must not even produce a WM_SYSCOMMAND.
        EXPECT_FALSE(s.msg == WM_SYSCOMMAND && s.wParam == SC_MAXIMIZE);
        closed |= s.msg == WM_CLOSE;
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(commands(), std::vector<WPARAM>{IDCANCEL}) << "the default close of a dialog";
}

TEST_F(DialogTest, MinimisedPaintDrawsOnTheSurfaceAndEraseClearsIt) {
    ShowWindow(dlg, SW_SHOWMINIMIZED);
    HICON icon = LoadIcon(1, MAKEINTRESOURCE(106));
    ASSERT_NE(icon, 0);
    EXPECT_EQ(LoadIcon(1, MAKEINTRESOURCE(999)), 0);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(dlg, &ps);
    EXPECT_EQ(GetWindowOrg(dc), 0u);
    ASSERT_TRUE(DrawIcon(dc, 2, 2, icon));
    EndPaint(dlg, &ps);
    // The drawing stays in the model after EndPaint as one entry holding position and icon, until
    // the erase message empties the list.
    ASSERT_EQ(find(dlg)->surface.size(), 1u);
    EXPECT_EQ(find(dlg)->surface[0].x, 2);
    EXPECT_EQ(find(dlg)->surface[0].icon, icon);
    SendMessage(dlg, WM_ICONERASEBKGND, dc, 0);
    EXPECT_TRUE(find(dlg)->surface.empty());
}

} // namespace
