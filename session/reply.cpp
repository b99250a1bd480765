// reply.cpp - the reply composer: loads a reply text, fills it in and sends it as one or more
// SMTP reply lines; the only way any part of the program answers a peer.
#include "platform/win16.h"
#include "session/session.h"
#include "shell/shell.h"
#include "shell/trace.h"

#include <cstring>

namespace {

// Besides its text, each reply line carries its code, a separator and CR LF.
constexpr int REPLY_LINE_EXTRA = 6;

// An echoed argument can make a reply longer than an empty output ring takes: its longest line
// is cut by the excess, so that every reply fits whole and input need only wait for an empty
// ring. A text ending in a line feed has no last line.
void replyFitRing(LPSTR lpText) {
    int iBytes = 0;
    int iLongest = 0;
    LPSTR lpLongest = lpText;
    for (LPSTR p = lpText;;) {
        LPSTR lpEnd = p;
        while (*lpEnd != 0 && *lpEnd != '\n')
            ++lpEnd;
        int iLength = static_cast<int>(lpEnd - p);
        iBytes += iLength + REPLY_LINE_EXTRA;
        if (iLength > iLongest) {
            iLongest = iLength;
            lpLongest = p;
        }
        if (*lpEnd == 0 || lpEnd[1] == 0) break;
        p = lpEnd + 1;
    }
    int iExcess = iBytes - (OUTPUT_RING_SIZE - 1);
    if (iExcess <= 0) return;
    if (iExcess > iLongest) iExcess = iLongest;
    LPSTR lpRest = lpLongest + iLongest;
    std::memmove(lpRest - iExcess, lpRest, std::strlen(lpRest) + 1);
}

} // namespace

void smtpSendMessage(LPSMTPCLIENT lpClient, short SMTPCode, short ResourceID, LPCSTR lpArg1,
                     LPCSTR lpArg2, LPCSTR lpArg3) {
    DEBUGIT("smtpSendMessage() Begin");
    if (lpClient == nullptr) return;
    char szReply[LINE_BUFFER_SIZE];
    char szString[LINE_BUFFER_SIZE];
    if (LoadString(hInst, static_cast<UINT>(ResourceID), szReply, LINE_BUFFER_SIZE) == 0) return;
    wsprintf(szString, LINE_BUFFER_SIZE, szReply, lpArg1, lpArg2, lpArg3);
    replyFitRing(szString);

    // Every line but the last is "code-text"; a text ending in a line feed has no last line.
    // The lines are queued, then pushed together: one send for the whole reply.
    LPSTR pStart = szString;
    LPSTR pStop = szString;
    for (;;) {
        while (*pStop != 0 && *pStop != '\n')
            ++pStop;
        if (*pStop == '\n') {
            *pStop++ = 0;
            wsprintf(szReply, LINE_BUFFER_SIZE, "%d-%s", SMTPCode, pStart);
            pStart = pStop;
        } else {
            wsprintf(szReply, LINE_BUFFER_SIZE, "%d %s", SMTPCode, pStart);
        }
        (void)clientQueueLine(lpClient, szReply, static_cast<short>(lstrlen(szReply)));
        DEBUGIT(szReply);
        smtpLog(2, 612, szReply);
        if (*pStop == 0) break;
    }
    (void)netSendData(lpClient); // what the socket does not take goes on the next push
    DEBUGIT("smtpSendMessage() End");
}

void smtpSendLimit(LPSMTPCLIENT lpClient, short SMTPCode, short ResourceID, LPCSTR lpText) {
    char szLimit[16];
    wsprintf(szLimit, sizeof szLimit, "%lu", static_cast<unsigned long>(dwMaxMessageSize));
    if (lpText == nullptr)
        smtpSendMessage(lpClient, SMTPCode, ResourceID, szLimit);
    else
        smtpSendMessage(lpClient, SMTPCode, ResourceID, lpText, szLimit);
}
