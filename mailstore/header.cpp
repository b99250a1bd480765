// header.cpp - the separator line and trace headers at the head of a spool file, and the
// announcement of the message in the log list; called by DATA.
#include "platform/win16.h"

#include "mailstore/mailstore.h"
#include "net/net.h"
#include "resources/dialogs.h"
#include "shell/shell.h"
#include "shell/trace.h"

namespace {

// Large enough for every line whole: its parts are record fields of at most 127 characters.
constexpr int HEADER_LINE_SIZE = 1024;

// Header lines bypass the quoting: the separator line is the message's own boundary.
void headerWrite(LPSMTPCLIENT lpClient, short hfFile, LPCSTR lpLine, int iSize) {
    if (lpClient->bSpoolError) return;
    if (_lwrite(hfFile, lpLine, static_cast<UINT>(iSize)) != static_cast<UINT>(iSize))
        lpClient->bSpoolError = 1;
}

} // namespace

void smtpMakeHeader(LPSMTPCLIENT lpClient, short hfFile, LPCSTR lpPeer, LPCSTR lpFrom,
                    LPCSTR lpTo) {
    DEBUGIT("smtpMakeHeader() Begin");
    if (lpClient == nullptr || lpPeer == nullptr || lpFrom == nullptr || lpTo == nullptr) return;
    char szTime[30];
    char szBuffer[HEADER_LINE_SIZE];
    int iSize;

    // A fresh spool file: no failed write yet, and the body starts at the start of a line.
    lpClient->bSpoolError = 0;
    lpClient->iQuoteState = QUOTE_LINE_START;
    lpClient->iQuoteHeld = 0;
    lpClient->bSpoolLast = '\n';

    netGetTimeAndDate(szTime, sizeof szTime);
    iSize = wsprintf(szBuffer, sizeof szBuffer, "\r\nFrom %s %s\r\n", lpFrom, szTime);
    headerWrite(lpClient, hfFile, szBuffer, iSize);
    iSize = wsprintf(szBuffer, sizeof szBuffer, "X-Envelope-To: %s\r\n", lpTo);
    headerWrite(lpClient, hfFile, szBuffer, iSize);
    iSize = wsprintf(szBuffer, sizeof szBuffer, "Return-Path: %s\r\n", lpFrom);
    headerWrite(lpClient, hfFile, szBuffer, iSize);
    LPCSTR lpVersion =
        (lpClient->iExtendedFlags & ESMTP_8BITMIME) ? "1.0/PELLANDRIX/8BITMIME" : "1.61/PELLANDRIX";
    iSize = wsprintf(szBuffer, sizeof szBuffer, "Received: from %s [%s] by %s (%s)\r\n", lpPeer,
                     inet_ntoa(lpClient->saPeer.sin_addr), szLocalHostName, lpVersion);
    headerWrite(lpClient, hfFile, szBuffer, iSize);

    // Straight into the list: the announcement is neither filtered nor stamped.
    wsprintf(szBuffer, sizeof szBuffer, "Message from: %s  to: %s", lpFrom, lpTo);
    if (hWndDlg != 0)
        SendDlgItemMessage(hWndDlg, IDC_LOGLIST, LB_ADDSTRING, 0,
                           reinterpret_cast<LPARAM>(szBuffer));
    DEBUGIT("smtpMakeHeader() End");
}
