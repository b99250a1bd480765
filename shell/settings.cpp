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
constexpr short IDS_BAD_SIZE = 617;      // "%s in tarnwick.ini is not a whole number of bytes ..."
constexpr short IDS_BAD_SWITCH = 625;    // "%s in tarnwick.ini is neither 0 nor 1: %s is used"
constexpr short IDS_BAD_CHOICE = 618;    // "%s=%s in tarnwick.ini is not one of ..."
constexpr short IDS_BAD_TLS_PATH = 619;  // "The %s path in tarnwick.ini is too long ..."
// The largest message size limit: what every client's parser of the EHLO keyword reads.
constexpr DWORD MAX_MESSAGE_SIZE_LIMIT = 2147483647;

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

// Decimal digits and nothing else, at most dwMax; false for anything else.
bool settingsDigits(LPCSTR lpText, DWORD dwMax, DWORD* lpdwValue) {
    unsigned long long ullValue = 0;
    for (LPCSTR p = lpText; *p != 0; ++p) {
        if (*p < '0' || *p > '9') return false;
        ullValue = ullValue * 10 + static_cast<unsigned long long>(*p - '0');
        if (ullValue > dwMax) return false;
    }
    *lpdwValue = static_cast<DWORD>(ullValue);
    return lpText[0] != 0;
}

// A whole number from 0 to dwMax. No key (or an empty value) gives dwDefault silently; a value
// that is not such a number is told (IDS text naming the key and lpDefaultText) and gives the
// default too.
DWORD settingsWhole(LPCSTR pFilename, LPCSTR lpKey, DWORD dwMax, DWORD dwDefault, short iBadText,
                    LPCSTR lpDefaultText) {
    char szValue[24]; // the largest value with room for leading zeros
    bool bZero = false;
    bool bWhole = settingsText(pFilename, lpKey, "", szValue, sizeof(szValue), &bZero);
    if (bWhole && !bZero && szValue[0] == 0) return dwDefault;
    DWORD dwValue = 0;
    if (bWhole && !bZero && settingsDigits(szValue, dwMax, &dwValue)) return dwValue;
    smtpError(iBadText, lpKey, lpDefaultText);
    return dwDefault;
}

// A time-out in whole seconds, 0 for none.
WORD settingsTimeout(LPCSTR pFilename, LPCSTR lpKey) {
    return static_cast<WORD>(settingsWhole(pFilename, lpKey, 0xFFFF, DEFAULT_TIMEOUT,
                                           IDS_BAD_TIMEOUT, DEFAULT_TIMEOUT_TEXT));
}

// A key whose value is one word of a list (in any case): its index, or 0, the key off, when it
// is missing or empty. Any other value is told and gives 0 too.
short settingsChoice(LPCSTR pFilename, LPCSTR lpKey, const LPCSTR* lpWords, short iWords) {
    char szValue[16];
    bool bZero = false;
    bool bWhole = settingsText(pFilename, lpKey, "", szValue, sizeof(szValue), &bZero);
    if (bWhole && !bZero && szValue[0] == 0) return 0;
    for (short i = 0; bWhole && !bZero && i < iWords; ++i)
        if (lstrcmpi(szValue, lpWords[i]) == 0) return i;
    smtpError(IDS_BAD_CHOICE, lpKey, szValue);
    return 0;
}

// A certificate file of the profile, or empty for the self-signed one.
void settingsPath(LPCSTR pFilename, LPCSTR lpKey, LPSTR lpPath) {
    char szPath[145];
    bool bZero = false;
    if (!settingsText(pFilename, lpKey, "", szPath, sizeof(szPath), &bZero) || bZero) {
        smtpError(IDS_BAD_TLS_PATH, lpKey); // never cut: a cut path names another file
        szPath[0] = 0;
    }
    lstrcpy(lpPath, szPath);
}

void settingsTls(LPCSTR pFilename) {
    static const LPCSTR TLS_WORDS[] = {"0", "1", "required"};
    static const LPCSTR AUTH_WORDS[] = {"0", "any", "file"};
    iTlsMode = settingsChoice(pFilename, "TLS", TLS_WORDS, 3);
    settingsPath(pFilename, "TlsCert", szTlsCert);
    settingsPath(pFilename, "TlsKey", szTlsKey);
    iAuthMode = settingsChoice(pFilename, "Auth", AUTH_WORDS, 3);
    bAuthInsecure = GetPrivateProfileInt(SECTION, "AuthInsecure", 0, pFilename) != 0;
    bAuthRequired = GetPrivateProfileInt(SECTION, "AuthRequired", 0, pFilename) != 0;
    bSmtpUtf8 = GetPrivateProfileInt(SECTION, "SMTPUTF8", 0, pFilename) != 0;
}

} // namespace

void smtpReadSettings(LPCSTR pFilename) {
    iLogLevel = static_cast<short>(GetPrivateProfileInt(SECTION, "Debug", 2, pFilename));
    settingsMail(pFilename);
    settingsFormat(pFilename);
    wCommandTimeout = settingsTimeout(pFilename, "CommandTimeout");
    wDataTimeout = settingsTimeout(pFilename, "DataTimeout");
    dwMaxMessageSize = settingsWhole(pFilename, "MaxMessageSize", MAX_MESSAGE_SIZE_LIMIT, 0,
                                     IDS_BAD_SIZE, "no limit");
    bSyncMailbox = static_cast<short>(settingsWhole(pFilename, "Sync", 1, 0, IDS_BAD_SWITCH, "0"));
    settingsTls(pFilename);
}
