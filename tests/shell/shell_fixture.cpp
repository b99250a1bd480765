// shell_fixture.cpp - the status-window fixture: temporary root, free port, the dialog from the
// program's template, and the stand-in user.
#include "shell_fixture.h"
#include "loopback.h"
#include "net/net.h"
#include "shell/host.h"
#include "shell/shell.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace shelltest {

void UserStandIn::boxOpened(const platform::win::Window& box) {
    boxes.push_back(box.message());
    captions.push_back(box.text);
    platform::win::dismissBox(box.handle);
}

void UserStandIn::chooserOpened(const platform::win::Window& chooser) {
    ++chooserCount;
    if (choose)
        platform::win::choosePath(chooser.handle, chosen);
    else
        platform::win::cancelChooser(chooser.handle);
}

namespace {

constexpr UINT kMarker = WM_USER + 0x3E7;
bool bMarkerSeen = false;

// The marker goes to a window of its own, so that it is noticed even when a nested loop (a
// box opened by a handler) is the one that takes it.
LRESULT markerProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != kMarker) return DefWindowProc(hWnd, msg, wParam, lParam);
    bMarkerSeen = true;
    return 0;
}

HWND markerWindow() {
    static bool bRegistered = false;
    if (!bRegistered) {
        WNDCLASS wc{};
        wc.lpfnWndProc = markerProc;
        wc.lpszClassName = "DrainMarker";
        bRegistered = RegisterClass(&wc) != 0;
    }
    return CreateWindow("DrainMarker", "", WS_POPUP, 0, 0, 0, 0, 0, 0, 0, nullptr);
}

} // namespace

bool drainQueue() {
    bool bQuit = false;
    HWND hMarker = markerWindow();
    bMarkerSeen = false;
    PostMessage(hMarker, kMarker, 0, 0);
    MSG msg;
    for (int i = 0; i < 10000 && !bMarkerSeen; ++i) {
        if (!GetMessage(&msg, 0, 0, 0)) {
            bQuit = true;
            continue;
        }
        DispatchMessage(&msg);
    }
    DestroyWindow(hMarker);
    return bQuit;
}

HWND ShellTest::hWndDlg() {
    return ::hWndDlg;
}

void ShellTest::SetUp() {
    char tmpl[] = "/tmp/tarnwick-shell-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    port = freePort();
    ASSERT_TRUE(platform::host::configure({root, port, false}));
    smtpSetUpHost({root, port, false}); // the "smtp" service is on this port
    WSADATA wsaData{};
    ASSERT_EQ(WSAStartup(0x0101, &wsaData), 0);

    lstrcpy(szAppName, "TARNWICK");
    iLogLevel = 0;
    szLocalMailPath[0] = 0;
    szLocalHostName[0] = 0;
    platform::win::subscribe(&user);
    ::hWndDlg = CreateDialog(hInst, "DLGTARNWICK", GetDesktopWindow(), DlgProc);
    ASSERT_NE(::hWndDlg, 0);
}

void ShellTest::TearDown() {
    if (::hWndDlg != 0 && IsWindow(::hWndDlg)) SendMessage(::hWndDlg, WM_CLOSE, 0, 0);
    netClose(); // a second time ends nothing more
    drainQueue();
    platform::win::unsubscribe(&user);
    ::hWndDlg = 0;
    std::filesystem::remove_all(root);
}

void ShellTest::writeProfile(const std::string& text) {
    std::filesystem::create_directories(platform::host::windowsDir());
    std::ofstream(platform::host::windowsDir() + "/tarnwick.ini") << text;
}

std::string ShellTest::controlText(int id) {
    char szText[512];
    GetDlgItemText(::hWndDlg, id, szText, sizeof(szText));
    return szText;
}

} // namespace shelltest
