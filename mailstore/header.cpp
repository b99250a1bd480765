// header.cpp - the separator line and trace headers at the head of a spool file, in the CR LF or
// the LF mailbox form, and the announcement of the message in the log list; called by DATA.
#include "platform/win16.h"

#include "mailstore/mailstore.h"
#include "net/net.h"
#include "shell/shell.h"
#include "shell/trace.h"

namespace {

// Large enough for every line whole: its parts are record fields of at most 127 characters.
constexpr int HEADER_LINE_SIZE = 1024;
// A folded X-Envelope-To: line holds recipients up to this many columns, unless one recipient
// alone is longer.
constexpr int HEADER_FOLD_COLUMNS = 78;

// Header lines bypass the quoting: the separator line is the message's own boundary.
void headerWrite(LPSMTPCLIENT lpClient, short hfFile, LPCSTR lpLine, int iSize) {
    if (lpClient->bSpoolError) return;
    if (_lwrite(hfFile, lpLine, static_cast<UINT>(iSize)) != static_cast<UINT>(iSize))
        lpClient->bSpoolError = 1;
}

void headerCrLf(LPSMTPCLIENT lpClient, short hfFile, LPCSTR lpFrom, LPCSTR lpTo) {
    char szTime[30];
    char szBuffer[HEADER_LINE_SIZE];
    netGetTimeAndDate(szTime, sizeof szTime);
    int iSize = wsprintf(szBuffer, sizeof szBuffer, "\r\nFrom %s %s\r\n", lpFrom, szTime);
    headerWrite(lpClient, hfFile, szBuffer, iSize);
    iSize = wsprintf(szBuffer, sizeof szBuffer, "X-Envelope-To: %s\r\n", lpTo);
    headerWrite(lpClient, hfFile, szBuffer, iSize);
}

// The sender as one word, as mbox readers split the separator line at blanks: what follows the
// address (parameters the client added) is left out, and no sender at all is the mailer's.
void headerSenderWord(LPCSTR lpFrom, LPSTR lpWord, int iWord) {
    int i = 0;
    while (lpFrom[i] != 0 && lpFrom[i] != ' ' && lpFrom[i] != '\t' && i < iWord - 1) {
        lpWord[i] = lpFrom[i];
        i++;
    }
    lpWord[i] = 0;
    if (i == 0) lstrcpy(lpWord, "MAILER-DAEMON");
}

// Every recipient of the transaction, in order, ", " between them; a recipient that would
// carry the line past the fold column starts a continuation line.
void headerRecipients(LPSMTPCLIENT lpClient, short hfFile) {
    char szLine[HEADER_LINE_SIZE];
    int iCol = wsprintf(szLine, sizeof szLine, "X-Envelope-To:");
    LPCSTR lpNext = lpClient->lpRecipients;
    for (short i = 0; i < lpClient->iRecipients; i++) {
        bool bLast = i + 1 == lpClient->iRecipients;
        int iWidth = 1 + lstrlen(lpNext) + (bLast ? 0 : 1); // blank, recipient, comma
        if (i > 0 && iCol + iWidth > HEADER_FOLD_COLUMNS) {
            szLine[iCol++] = '\n';
            headerWrite(lpClient, hfFile, szLine, iCol);
            iCol = 0;
        }
        iCol += wsprintf(szLine + iCol, HEADER_LINE_SIZE - iCol, " %s%s", lpNext, bLast ? "" : ",");
        lpNext += lstrlen(lpNext) + 1;
    }
    if (lpClient->iRecipients == 0) szLine[iCol++] = ' ';
    szLine[iCol++] = '\n';
    headerWrite(lpClient, hfFile, szLine, iCol);
}

void headerLf(LPSMTPCLIENT lpClient, short hfFile, LPCSTR lpFrom) {
    char szTime[30];
    char szSender[128];
    char szBuffer[HEADER_LINE_SIZE];
    netGetMailboxDate(szTime, sizeof szTime);
    headerSenderWord(lpFrom, szSender, sizeof szSender);
    int iSize = wsprintf(szBuffer, sizeof szBuffer, "From %s %s\n", szSender, szTime);
    headerWrite(lpClient, hfFile, szBuffer, iSize);
    headerRecipients(lpClient, hfFile);
}

} // namespace

void smtpMakeHeader(LPSMTPCLIENT lpClient, short hfFile, LPCSTR lpPeer, LPCSTR lpFrom,
                    LPCSTR lpTo) {
    DEBUGIT("smtpMakeHeader() Begin");
    if (lpClient == nullptr || lpPeer == nullptr || lpFrom == nullptr || lpTo == nullptr) return;
    char szBuffer[HEADER_LINE_SIZE];
    int iSize;

    // A fresh spool file: no failed write yet, and the body starts at the start of a line.
    lpClient->bSpoolError = 0;
    lpClient->iQuoteState = QUOTE_LINE_START;
    lpClient->iQuoteHeld = 0;
    lpClient->bSpoolLast = '\n';
    lpClient->bSpoolCR = 0;

    bool bLf = iMailFormat == MAIL_FORMAT_LF;
    LPCSTR lpEnd = bLf ? "\n" : "\r\n";
    if (bLf)
        headerLf(lpClient, hfFile, lpFrom);
    else
        headerCrLf(lpClient, hfFile, lpFrom, lpTo);
    iSize = wsprintf(szBuffer, sizeof szBuffer, "Return-Path: %s%s", lpFrom, lpEnd);
    headerWrite(lpClient, hfFile, szBuffer, iSize);
    LPCSTR lpVersion =
        (lpClient->iExtendedFlags & ESMTP_8BITMIME) ? "1.0/PELLANDRIX/8BITMIME" : "1.61/PELLANDRIX";
    // In the LF form the trace header ends with its date, as RFC 5322 has it; the CR LF form
    // keeps the line it always had.
    char szDate[48] = "";
    if (bLf) {
        lstrcpy(szDate, "; ");
        netGetHeaderDate(szDate + 2, sizeof szDate - 2);
    }
    iSize =
        wsprintf(szBuffer, sizeof szBuffer, "Received: from %s [%s] by %s (%s)%s%s", lpPeer,
                 inet_ntoa(lpClient->saPeer.sin_addr), szLocalHostName, lpVersion, szDate, lpEnd);
    headerWrite(lpClient, hfFile, szBuffer, iSize);

    wsprintf(szBuffer, sizeof szBuffer, "Message from: %s  to: %s", lpFrom, lpTo);
    smtpLogAnnounce(szBuffer);
    DEBUGIT("smtpMakeHeader() End");
}
