// dlgproc.cpp - DlgProc, the status window's dialog procedure: logging choice, mailbox chooser,
// mail-check timer, the minimised icon, the system menu and closing. The dialog manager calls it;
// smtpInit shows the settings through it too.
#include "shell/shell.h"
#include "mailstore/mailstore.h"
#include "net/net.h"
#include "resources/dialogs.h"

void smtpShowSettings(HWND hWnd) {
    CheckRadioButton(hWnd, IDC_NORMALLOG, IDC_DEBUGLOG,
                     iLogLevel == 0 ? IDC_NORMALLOG : IDC_DEBUGLOG);
    SetDlgItemText(hWnd, IDC_MAILPATH, szLocalMailPath);
    SetDlgItemText(hWnd, IDC_HOSTNAME, szLocalHostName);
}

static void dlgChooseMailPath() {
    if (!GetOpenFileName(&ofnMailPath)) {
        (void)CommDlgExtendedError(); // a cancelled or failed pick changes nothing
        return;
    }
    (void)WritePrivateProfileString("Pellandrix", "Mail", szLocalMailPath, "tarnwick.ini");
    SetDlgItemText(hWndDlg, IDC_MAILPATH, szLocalMailPath);
    smtpCheckMailForm(szLocalMailPath);
}

static LRESULT dlgCommand(WPARAM wParam) {
    switch (wParam) {
    case IDC_MAILPATHBUTTON: dlgChooseMailPath(); return 1;
    case IDC_NORMALLOG: iLogLevel = 0; return 1;
    case IDC_DEBUGLOG: iLogLevel = 2; return 1;
    default: return 0;
    }
}

// Minimised, the window draws its "icon" property itself, 2 pixels in from its origin.
static LRESULT dlgPaintIcon() {
    HICON hIcon = GetProp(hWndDlg, ICON_PROP);
    if (!IsIconic(hWndDlg) || hIcon == 0) return 0;
    PAINTSTRUCT ps{};
    HDC hDC = BeginPaint(hWndDlg, &ps);
    DWORD dwOrigin = GetWindowOrg(hDC);
    SendMessage(hWndDlg, WM_ICONERASEBKGND, hDC, 0);
    DrawIcon(hDC, static_cast<short>(LOWORD(dwOrigin)) + 2,
             static_cast<short>(HIWORD(dwOrigin)) + 2, hIcon);
    EndPaint(hWndDlg, &ps);
    return 1;
}

// The window cannot be resized or maximised: grey both in its system menu each time it opens.
static void dlgGreySystemMenu(LPARAM lParam) {
    if (HIWORD(lParam) == 0) return;
    HMENU hMenu = GetSystemMenu(hWndDlg, FALSE);
    EnableMenuItem(hMenu, SC_SIZE, MF_GRAYED);
    EnableMenuItem(hMenu, SC_MAXIMIZE, MF_GRAYED);
}

static void dlgClose() {
    RemoveProp(hWndDlg, ICON_PROP);
    netClose();
    DestroyWindow(hWndDlg);
}

LRESULT DlgProc(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    switch (Msg) {
    case WM_INITDIALOG: smtpShowSettings(hWnd); return 1; // hWndDlg is not set yet
    case WM_COMMAND: return dlgCommand(wParam);
    case WM_TIMER: smtpMailTimer(hWnd, wParam); return 1;
    case WM_PAINT: return dlgPaintIcon();
    case WM_ERASEBKGND: return IsIconic(hWndDlg) ? 1 : 0;
    case WM_QUERYDRAGICON:
        return static_cast<LRESULT>(static_cast<WORD>(GetProp(hWndDlg, ICON_PROP)));
    case WM_INITMENUPOPUP: dlgGreySystemMenu(lParam); return 0;
    case WM_SHOWERRORS: smtpShowQueuedErrors(); return 1;
    case WM_CLOSE: dlgClose(); return 1;
    case WM_DESTROY: PostQuitMessage(0); return 1;
    default: return 0;
    }
}
