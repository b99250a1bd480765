// extensions.cpp - the service extensions the profile turns on: their lines in the EHLO reply
// and the command words that exist only with them. Called by the greeting handler and the
// session driver.
#include "platform/win16.h"
#include "session/session.h"
#include "shell/shell.h"

namespace {

void extensionLine(LPSTR lpText, int cbText, LPCSTR lpLine) {
    int iLength = lstrlen(lpText);
    if (iLength + 1 + lstrlen(lpLine) >= cbText) return;
    lpText[iLength] = '\n';
    lstrcpy(lpText + iLength + 1, lpLine);
}

} // namespace

BOOL smtpAuthOffered(const SMTPCLIENT* lpClient) {
    return iAuthMode != AUTH_OFF && (lpClient->bTls || bAuthInsecure);
}

BOOL smtpHasExtensions(const SMTPCLIENT* lpClient) {
    return dwMaxMessageSize != 0 || (iTlsMode != TLS_OFF && !lpClient->bTls) ||
           smtpAuthOffered(lpClient) || bSmtpUtf8;
}

void smtpAddExtensions(const SMTPCLIENT* lpClient, LPSTR lpText, int cbText) {
    if (dwMaxMessageSize != 0) {
        char szSize[24];
        wsprintf(szSize, sizeof szSize, "SIZE %lu", static_cast<unsigned long>(dwMaxMessageSize));
        extensionLine(lpText, cbText, szSize);
    }
    if (iTlsMode != TLS_OFF && !lpClient->bTls) extensionLine(lpText, cbText, "STARTTLS");
    if (smtpAuthOffered(lpClient)) extensionLine(lpText, cbText, "AUTH PLAIN LOGIN");
    if (bSmtpUtf8) extensionLine(lpText, cbText, "SMTPUTF8");
}

WORD smtpFindExtension(LPCSTR lpWord) {
    if (iTlsMode != TLS_OFF && lstrcmp(lpWord, "starttls") == 0) return CMDSTARTTLS;
    if (iAuthMode != AUTH_OFF && lstrcmp(lpWord, "auth") == 0) return CMDAUTH;
    return 0;
}
