// viewer.cpp - shows a SEND or SAML message in the text editor, or delivers it to the mailbox
// when no editor starts; called by the end-of-message steps.
#include "platform/win16.h"

#include "mailstore/mailstore.h"
#include "shell/shell.h"
#include "shell/trace.h"

namespace {

constexpr UINT EXEC_STARTED = 32; // WinExec results below it mean nothing was started

} // namespace

short smtpDisplayFile(LPSMTPCLIENT lpClient, LPCSTR lpFilename) {
    DEBUGIT("smtpDisplayFile() Begin");
    if (lpClient == nullptr || lpFilename == nullptr) return 1;

    // Text of this message was lost on its way to the spool: show nothing that is not whole.
    // A SEND message's delivery refuses it and answers; a SAML message's already has.
    if (lpClient->bSpoolError) {
        if (lpClient->iMessageType == CMDSEND)
            return smtpAppendToFile(lpClient, szLocalMailPath, lpFilename);
        smtpDeleteSpool(lpFilename);
        return 1;
    }

    char szCommand[256];
    short iResult = 0;
    MessageBeep(MB_ICONEXCLAMATION);
    wsprintf(szCommand, sizeof szCommand, "notepad %s", lpFilename);
    if (WinExec(szCommand, SW_SHOW) < EXEC_STARTED) {
        // A SAML message is in the mailbox already, or its delivery has failed and been
        // answered: delivering it again would duplicate it or answer twice.
        if (lpClient->iMessageType != CMDSAML)
            iResult = smtpAppendToFile(lpClient, szLocalMailPath, lpFilename);
    }
    if (lpClient->iMessageType == CMDSAML || lpClient->iMessageType == CMDSEND)
        smtpDeleteSpool(lpFilename);
    DEBUGIT("smtpDisplayFile() End");
    return iResult;
}
