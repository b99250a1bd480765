// recipients.cpp - the recipient list of a transaction, kept for the LF mailbox form's
// X-Envelope-To: with every recipient; called by the RCPT, sender and RSET handlers and the
// record's destruction.
#include "platform/win16.h"
#include "session/session.h"

namespace {

constexpr short RECIPIENTS_FIRST_SIZE = 512; // bytes of the first block; doubled as it fills

// Moves the list into a block of cbSize bytes; false, with the list as it was, when none can
// be had.
bool recipientsGrow(LPSMTPCLIENT lpClient, short cbSize) {
    HGLOBAL hNew = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<DWORD>(cbSize));
    if (hNew == 0) return false;
    LPSTR lpNew = static_cast<LPSTR>(GlobalLock(hNew));
    if (lpNew == nullptr) {
        (void)GlobalFree(hNew);
        return false;
    }
    for (short i = 0; i < lpClient->cbRecipients; i++)
        lpNew[i] = lpClient->lpRecipients[i];
    HGLOBAL hOld = lpClient->hRecipients;
    lpClient->hRecipients = hNew;
    lpClient->lpRecipients = lpNew;
    lpClient->cbRecipientsMax = cbSize;
    if (hOld != 0) {
        (void)GlobalUnlock(hOld);
        (void)GlobalFree(hOld);
    }
    return true;
}

} // namespace

short smtpAddRecipient(LPSMTPCLIENT lpClient, LPCSTR lpAddress) {
    if (lpClient == nullptr || lpAddress == nullptr) return 1;
    if (lpClient->iRecipients >= RECIPIENTS_MAX) return 1;
    short cbNeed = static_cast<short>(lpClient->cbRecipients + lstrlen(lpAddress) + 1);
    if (cbNeed > lpClient->cbRecipientsMax) {
        short cbSize =
            lpClient->cbRecipientsMax == 0 ? RECIPIENTS_FIRST_SIZE : lpClient->cbRecipientsMax;
        while (cbSize < cbNeed)
            cbSize = static_cast<short>(cbSize * 2);
        if (!recipientsGrow(lpClient, cbSize)) return 1;
    }
    lstrcpy(lpClient->lpRecipients + lpClient->cbRecipients, lpAddress);
    lpClient->cbRecipients = cbNeed;
    lpClient->iRecipients++;
    return 0;
}

void smtpClearRecipients(LPSMTPCLIENT lpClient) {
    if (lpClient == nullptr || lpClient->hRecipients == 0) return;
    (void)GlobalUnlock(lpClient->hRecipients);
    (void)GlobalFree(lpClient->hRecipients);
    lpClient->hRecipients = 0;
    lpClient->lpRecipients = nullptr;
    lpClient->iRecipients = 0;
    lpClient->cbRecipients = 0;
    lpClient->cbRecipientsMax = 0;
}
