// reply.cpp - the reply composer: loads a reply text, fills it in and sends it as one or more
// SMTP reply lines; the only way any part of the program answers a peer.
#include "platform/win16.h"
#include "session/session.h"
#include "shell/shell.h"
#include "shell/trace.h"

namespace {

// The longest line an empty output ring takes with its CR LF.
constexpr int REPLY_LINE_MAX = OUTPUT_RING_SIZE - 3;

} // namespace

void smtpSendMessage(LPSMTPCLIENT lpClient, short SMTPCode, short ResourceID, LPCSTR lpArg1,
                     LPCSTR lpArg2, LPCSTR lpArg3) {
    DEBUGIT("smtpSendMessage() Begin");
    if (lpClient == nullptr) return;
    char szLine[LINE_BUFFER_SIZE];
    char szString[LINE_BUFFER_SIZE];
    if (LoadString(hInst, static_cast<UINT>(ResourceID), szLine, LINE_BUFFER_SIZE) == 0) return;
    wsprintf(szString, LINE_BUFFER_SIZE, szLine, lpArg1, lpArg2, lpArg3);

    // Every line but the last is "code-text"; a text ending in a line feed has no last line.
    LPSTR pStart = szString;
    LPSTR pStop = szString;
    for (;;) {
        while (*pStop != 0 && *pStop != '\n')
            ++pStop;
        if (*pStop == '\n') {
            *pStop++ = 0;
            wsprintf(szLine, LINE_BUFFER_SIZE, "%d-%s", SMTPCode, pStart);
            pStart = pStop;
        } else {
            wsprintf(szLine, LINE_BUFFER_SIZE, "%d %s", SMTPCode, pStart);
        }
        // An echoed argument can make a line longer than the ring takes: cut it, so that the
        // peer still gets its answer.
        szLine[REPLY_LINE_MAX] = 0;
        (void)clientSendLine(lpClient, szLine, static_cast<short>(lstrlen(szLine)));
        DEBUGIT(szLine);
        smtpLog(2, 612, szLine);
        if (*pStop == 0) break;
    }
    DEBUGIT("smtpSendMessage() End");
}
