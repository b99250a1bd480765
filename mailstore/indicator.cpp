// indicator.cpp - the mail-waiting indicator: set by each delivery, re-checked by the status
// window's mail-check timer until the mailbox file is gone, and cleared when the view deletes
// the last message.
#include "platform/win16.h"

#include "mailstore/mailstore.h"
#include "resources/dialogs.h"
#include "shell/shell.h"

short bMailArrived = 0;

namespace {

constexpr char CAPTION_NO_MAIL[] = "VOSKER v1.61";
constexpr char CAPTION_MAIL[] = "VOSKER v1.61 - Mail!";

// The minimised status window draws its "icon" property.
void showIcon(WORD wIcon) {
    if (hWndDlg == 0) return;
    SetProp(hWndDlg, ICON_PROP, LoadIcon(hInst, MAKEINTRESOURCE(wIcon)));
    RedrawWindow(hWndDlg, nullptr, 0, RDW_INTERNALPAINT);
}

} // namespace

void smtpMailDelivered() {
    bMailArrived = 1;
#ifndef TARNWICK_TRACE
    showIcon(IDI_ICONMAIL);
#else
    // The trace build leaves the icon to the next mailbox check.
    if (hWndDlg != 0) RedrawWindow(hWndDlg, nullptr, 0, RDW_INTERNALPAINT);
#endif
    MessageBeep(MB_ICONEXCLAMATION);
    // Setting the running timer again restarts its full period.
    if (hWndDlg != 0) SetTimer(hWndDlg, MAIL_CHECK_TIMER, MAIL_CHECK_PERIOD, nullptr);
}

void smtpMailCleared() {
    bMailArrived = 0;
    showIcon(IDI_ICONEMPTY);
    if (hWndDlg == 0) return;
    // What the timer does when it finds the mailbox gone: the file stays, empty.
    KillTimer(hWndDlg, MAIL_CHECK_TIMER);
    SetWindowText(hWndDlg, CAPTION_NO_MAIL);
}

short smtpMailCheck(LPCSTR lpFilename) {
    if (lpFilename == nullptr) return bMailArrived;
    OFSTRUCT ofFile;
    // A mailbox that exists but cannot be opened counts as absent.
    bool bExists = OpenFile(lpFilename, &ofFile, OF_EXIST) != HFILE_ERROR;
#ifdef TARNWICK_TRACE
    bool bChanged = true; // the trace build reloads the icon on every check
#else
    bool bChanged = bExists != (bMailArrived != 0);
#endif
    bMailArrived = bExists ? 1 : 0;
    if (bChanged) showIcon(bExists ? IDI_ICONMAIL : IDI_ICONEMPTY);
    return bMailArrived;
}

void smtpMailTimer(HWND hWnd, WPARAM wParam) {
    if (smtpMailCheck(szLocalMailPath)) {
        SetWindowText(hWnd, CAPTION_MAIL);
        return;
    }
    KillTimer(hWnd, wParam);
    SetWindowText(hWnd, CAPTION_NO_MAIL);
}
