// starttls.cpp - the STARTTLS command and the start of TLS once its 220 has left the output
// ring, and the refusal of a sender before TLS or a login where the profile asks for them.
// Called by the command handlers and the session driver.
#include "platform/win16.h"
#include "session/session.h"
#include "session/ring.h"
#include "shell/shell.h"

namespace {

// What the peer said before TLS counts for nothing inside it.
void tlsForget(LPSMTPCLIENT lpClient) {
    smtpForgetState(lpClient);
    lpClient->bAuthenticated = 0;
    lpClient->iAuthStep = AUTH_STEP_NONE;
}

} // namespace

void smtpStartTlsCommand(LPSMTPCLIENT lpClient, LPCSTR lpArgs) {
    if (lpClient->bTls) {
        smtpSendMessage(lpClient, 503, 339);
        return;
    }
    if (*lpArgs != 0) {
        smtpSendMessage(lpClient, 501, 340);
        return;
    }
    smtpSendMessage(lpClient, 220, 338);
    // Bytes that came behind the command in the same read were sent in the clear: taking them
    // as commands inside TLS would let a man in the middle speak for the client.
    lpClient->fifoInputStart = lpClient->fifoInputStop;
    lpClient->bSkipLF = 0;
    lpClient->bLongLine = 0;
    tlsForget(lpClient);
    lpClient->bTls = 1;
    if (outputWaiting(lpClient)) {
        lpClient->bStartTls = 1; // smtpResume starts it once the 220 is out
        smtpPhase(lpClient, PHASE_HOLD);
        return;
    }
    if (!smtpBeginTls(lpClient)) bConnectionQuit = 1;
}

BOOL smtpBeginTls(LPSMTPCLIENT lpClient) {
    lpClient->bStartTls = 0;
    if (WSAStartTls(lpClient->sSocket) != SOCKET_ERROR) return TRUE;
    (void)smtpDestroyClient(lpClient); // the 220 has gone: nothing else can follow it
    return FALSE;
}

BOOL smtpSenderRefused(LPSMTPCLIENT lpClient) {
    if (iTlsMode == TLS_REQUIRED && !lpClient->bTls) {
        smtpSendMessage(lpClient, 530, 341);
        return TRUE;
    }
    if (bAuthRequired && iAuthMode != AUTH_OFF && !lpClient->bAuthenticated) {
        smtpSendMessage(lpClient, 530, 342);
        return TRUE;
    }
    return FALSE;
}
