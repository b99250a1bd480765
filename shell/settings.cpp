// settings.cpp - the profile's keys, read once at start-up by smtpInit: the log threshold, the
// mailbox path and form, and the time-outs. A value that cannot be used is told in a box (a log
// line when minimised) and the key's default is used instead.
#include "shell/shell.h"

namespace {

constexpr char SECTION[] = "Pellandrix";
constexpr char DEFAULT_MAIL[] = "c:\\mail.txt";
// Five minutes, the least a server should wait for a command (RFC 5321, 4.5.3.2.7).
constexpr WORD DEFAULT_TIMEOUT = 300;
constexpr char DEFAULT_TIMEOUT_TEXT[] = "300";

constexpr short IDS_BAD_FORMAT = 605;    // "Unknown mailbox format %s: ..."
constexpr short IDS_BAD_TIMEOUT = 606;   // "%s in tarnwick.ini is not a whole number of ..."
constexpr short IDS_MAIL_TOO_LONG = 615; // "The Mail path in tarnwick.ini is longer than ..."
constexpr short IDS_BAD_MAIL = 616;      // "The Mail path in tarnwick.ini is empty or ..."

// The text of a key, whole: false when it is longer than the buffer holds, so that the copy is
// cut. *lpbZero tells whether it holds a zero byte, which would end it early as a string.
bool settingsText(LPCSTR pFilename, LPCSTR lpKey, LPCSTR lpDefault, LPSTR lpBuffer, int nSize,
                  bool* lpbZero) {
    int n = GetPrivateProfileString(SECTION, lpKey, lpDefault, lpBuffer, nSize, pFilename);
    *lpbZero = n != lstrlen(lpBuffer);
    return n < nSize - 1;
}

// "mbox" (in any case) asks for the LF form; any other value is told and the CR LF form kept.
void settingsFormat(LPCSTR pFilename) {
    char szFormat[16];
    GetPrivateProfileString(SECTION, "Format", "", szFormat, sizeof(szFormat), pFilename);
    iMailFormat = MAIL_FORMAT_CRLF;
    if (lstrcmpi(szFormat, "mbox") == 0)
        iMailFormat = MAIL_FORMAT_LF;
    else if (szFormat[0] != 0)
        smtpError(IDS_BAD_FORMAT, szFormat);
}

// The whole value is the path: one that does not fit is refused, never cut, since a cut path
// names some other file.
void settingsMail(LPCSTR pFilename) {
    char szMail[sizeof(szLocalMailPath) + 1]; // one more, to see a path that does not fit
    bool bZero = false;
    lstrcpy(szLocalMailPath, DEFAULT_MAIL);
    if (!settingsText(pFilename, "Mail", DEFAULT_MAIL, szMail, sizeof(szMail), &bZero)) {
        smtpError(IDS_MAIL_TOO_LONG, DEFAULT_MAIL);
        return;
    }
    if (bZero || szMail[0] == 0) {
        smtpError(IDS_BAD_MAIL, DEFAULT_MAIL);
        return;
    }
    lstrcpy(szLocalMailPath, szMail);
}

// Decimal digits and nothing else, at most 65535; false for anything else.
bool settingsSeconds(LPCSTR lpText, WORD* lpwSeconds) {
    DWORD dwValue = 0;
    for (LPCSTR p = lpText; *p != 0; ++p) {
        if (*p < '0' || *p > '9') return false;
        dwValue = dwValue * 10 + static_cast<DWORD>(*p - '0');
        if (dwValue > 0xFFFF) return false;
    }
    *lpwSeconds = static_cast<WORD>(dwValue);
    return lpText[0] != 0;
}

// A time-out in whole seconds, 0 for none. No key (or an empty value) gives the default
// silently; a value that is not such a number is told and gives the default too.
WORD settingsTimeout(LPCSTR pFilename, LPCSTR lpKey) {
    char szValue[24]; // "65535" with room for leading zeros
    bool bZero = false;
    bool bWhole = settingsText(pFilename, lpKey, "", szValue, sizeof(szValue), &bZero);
    if (bWhole && !bZero && szValue[0] == 0) return DEFAULT_TIMEOUT;
    WORD wSeconds = 0;
    if (bWhole && !bZero && settingsSeconds(szValue, &wSeconds)) return wSeconds;
    smtpError(IDS_BAD_TIMEOUT, lpKey, DEFAULT_TIMEOUT_TEXT);
    return DEFAULT_TIMEOUT;
}

} // namespace

void smtpReadSettings(LPCSTR pFilename) {
    iLogLevel = static_cast<short>(GetPrivateProfileInt(SECTION, "Debug", 2, pFilename));
    settingsMail(pFilename);
    settingsFormat(pFilename);
    wCommandTimeout = settingsTimeout(pFilename, "CommandTimeout");
    wDataTimeout = settingsTimeout(pFilename, "DataTimeout");
}
