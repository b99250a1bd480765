// auth.cpp - AUTH PLAIN and LOGIN: the command, the base64 lines that answer its challenges,
// the check of a user name and password (any, or the users file, hashed on the layer's password
// thread while the reply waits), and the slowing of repeated failures from one address, whose
// refusal is held back while the loop goes on. Called by the command handlers, the session
// driver, the line reader (what the log may show), the network front end (a check's answer) and
// the network window's tick.
#include "platform/win16.h"
#include "net/net.h"
#include "session/session.h"
#include "shell/shell.h"

#include <cstring>
#include <vector>

namespace {

constexpr short IDS_LOGGED_IN = 623;    // "%s logged in as %s"
constexpr short IDS_LOGIN_FAILED = 624; // "%s failed to log in as %s"
constexpr short IDS_CHALLENGE = 337;    // "%s": a challenge, or nothing

// Failures from one address are slowed once more than FAILURES_FREE come within FAILURE_MEMORY:
// the refusal waits a second, then twice as long for each further one, up to DELAY_MOST.
constexpr int FAILURE_ADDRESSES = 64;
constexpr WORD FAILURES_FREE = 3;
constexpr DWORD FAILURE_MEMORY = 15 * 60 * 1000;
constexpr DWORD DELAY_FIRST = 1000;
constexpr DWORD DELAY_MOST = 16000;

struct AUTHFAILURES {
    DWORD dwAddress; // network order; 0 in an empty slot
    WORD wCount;
    DWORD dwLast; // tick of the last failure
};
AUTHFAILURES authFailures[FAILURE_ADDRESSES];

// An unknown user's password is checked against this hash of a password nobody kept, so that
// the answer takes as long as a known user's; it is refused whatever the check says.
constexpr char DECOY_HASH[] =
    "$y$j9T$F5Jx5fExrKuPp53xLKQ..1$zMj4xtdX3vLjUeL/lGmguAOaeLKX70GJamrfDH5fMh3";

// A password check whose answer has not come back yet.
struct AUTHCHECK {
    WORD wTicket;
    SOCKET sSocket; // the record it answers, unless a newer connection took the handle over
    bool bKnown;    // the user is in the file
};
std::vector<AUTHCHECK> authChecks; // loop thread only
WORD wLastAuthTicket;

// A ticket no waiting check holds; 0 is none.
WORD authNewTicket() {
    for (;;) {
        if (++wLastAuthTicket == 0) continue;
        bool bTaken = false;
        for (const AUTHCHECK& c : authChecks)
            bTaken = bTaken || c.wTicket == wLastAuthTicket;
        if (!bTaken) return wLastAuthTicket;
    }
}

AUTHFAILURES* authFailuresOf(DWORD dwAddress, bool bTake) {
    AUTHFAILURES* lpOldest = &authFailures[0];
    for (AUTHFAILURES& f : authFailures) {
        if (f.wCount != 0 && f.dwAddress == dwAddress) return &f;
        if (f.wCount == 0 || (lpOldest->wCount != 0 && f.dwLast - lpOldest->dwLast > 0x80000000u))
            lpOldest = &f;
    }
    if (!bTake) return nullptr;
    *lpOldest = AUTHFAILURES{dwAddress, 0, 0};
    return lpOldest;
}

// Counts a failure; how long its refusal waits, 0 for not at all.
DWORD authFailureDelay(DWORD dwAddress, DWORD dwNow) {
    AUTHFAILURES* f = authFailuresOf(dwAddress, true);
    if (f->wCount != 0 && dwNow - f->dwLast > FAILURE_MEMORY) f->wCount = 0;
    if (f->wCount < 0xFFFF) ++f->wCount;
    f->dwLast = dwNow;
    if (f->wCount <= FAILURES_FREE) return 0;
    int iShift = f->wCount - FAILURES_FREE - 1;
    return iShift >= 4 ? DELAY_MOST : DELAY_FIRST << iShift;
}

int authValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Base64 with its padding; "=" alone is the empty response. The length decoded, or -1.
int authDecode(LPCSTR lpText, char* lpOut, int cbOut) {
    if (lstrcmp(lpText, "=") == 0) return 0;
    int iLength = lstrlen(lpText);
    if (iLength == 0 || iLength % 4 != 0 || iLength / 4 * 3 >= cbOut) return -1;
    int iOut = 0;
    for (int i = 0; i < iLength; i += 4) {
        int v[4];
        for (int k = 0; k < 4; ++k) {
            v[k] = lpText[i + k] == '=' ? -2 : authValue(lpText[i + k]);
            if (v[k] == -1 || (v[k] == -2 && (i + 4 < iLength || k < 2))) return -1;
        }
        if (v[2] == -2 && v[3] != -2) return -1;
        lpOut[iOut++] = static_cast<char>((v[0] << 2) | (v[1] >> 4));
        if (v[2] >= 0) lpOut[iOut++] = static_cast<char>(((v[1] & 15) << 4) | (v[2] >> 2));
        if (v[3] >= 0) lpOut[iOut++] = static_cast<char>(((v[2] & 3) << 6) | v[3]);
    }
    lpOut[iOut] = 0;
    return iOut;
}

// Secrets leave the buffers they passed through.
void authWipe(char* lpBuffer, std::size_t cb) {
    volatile char* p = lpBuffer;
    for (std::size_t i = 0; i < cb; ++i)
        p[i] = 0;
}

// The login's reply: 235, or 535 at once or held back when failures from the address repeat.
void authSettle(LPSMTPCLIENT lpClient, LPCSTR lpUser, bool bGood) {
    DWORD dwAddress = lpClient->saPeer.sin_addr.s_addr;
    if (bGood) {
        lpClient->bAuthenticated = 1;
        if (AUTHFAILURES* f = authFailuresOf(dwAddress, false)) f->wCount = 0;
        smtpLog(LOG_TIMESTAMP | 2, IDS_LOGGED_IN, lpClient->szPeer, lpUser);
        smtpSendMessage(lpClient, 235, 344);
        return;
    }
    smtpLog(LOG_TIMESTAMP | 2, IDS_LOGIN_FAILED, lpClient->szPeer, lpUser);
    DWORD dwNow = GetTickCount();
    DWORD dwDelay = authFailureDelay(dwAddress, dwNow);
    if (dwDelay == 0) {
        smtpSendMessage(lpClient, 535, 343);
        return;
    }
    // Nothing more of this peer is read until the refusal goes out.
    lpClient->dwAuthHoldUntil = (dwNow + dwDelay) | 1;
    smtpPhase(lpClient, PHASE_HOLD);
}

// Any login is taken at once; a user of the file waits for the check of the password, and
// nothing more of the peer is read meanwhile.
void authVerdict(LPSMTPCLIENT lpClient, LPCSTR lpUser, LPCSTR lpPassword) {
    lpClient->iAuthStep = AUTH_STEP_NONE;
    if (iAuthMode == AUTH_ANY) return authSettle(lpClient, lpUser, true);
    if (lpUser != lpClient->szAuthUser)
        lstrcpyn(lpClient->szAuthUser, lpUser, sizeof lpClient->szAuthUser);
    char szHash[256];
    AUTHCHECK check{authNewTicket(), lpClient->sSocket,
                    smtpUserHash(lpUser, szHash, sizeof szHash) != FALSE};
    LPCSTR lpHash = check.bKnown ? szHash : DECOY_HASH;
    if (!PasswordCheckAsync(lpPassword, lpHash, hWndMain, NET_AUTH_MESSAGE, check.wTicket))
        return authSettle(lpClient, lpUser, PasswordCheck(lpPassword, lpHash) && check.bKnown);
    authChecks.push_back(check);
    lpClient->wAuthTicket = check.wTicket;
    smtpPhase(lpClient, PHASE_HOLD);
}

// "authorization-id NUL user NUL password"; the authorization identity is not looked at.
void authPlain(LPSMTPCLIENT lpClient, LPCSTR lpResponse) {
    char szDecoded[LINE_BUFFER_SIZE];
    int n = authDecode(lpResponse, szDecoded, sizeof szDecoded);
    const char* lpUser = n > 0 ? static_cast<const char*>(std::memchr(szDecoded, 0, n)) : nullptr;
    const char* lpPassword =
        lpUser ? static_cast<const char*>(std::memchr(lpUser + 1, 0, szDecoded + n - lpUser - 1))
               : nullptr;
    if (lpPassword == nullptr) {
        lpClient->iAuthStep = AUTH_STEP_NONE;
        smtpSendMessage(lpClient, 501, 347);
    } else {
        authVerdict(lpClient, lpUser + 1, lpPassword + 1);
    }
    authWipe(szDecoded, sizeof szDecoded);
}

void authUser(LPSMTPCLIENT lpClient, LPCSTR lpResponse) {
    char szDecoded[LINE_BUFFER_SIZE];
    if (authDecode(lpResponse, szDecoded, sizeof szDecoded) < 0) {
        lpClient->iAuthStep = AUTH_STEP_NONE;
        smtpSendMessage(lpClient, 501, 347);
        return;
    }
    lstrcpyn(lpClient->szAuthUser, szDecoded, sizeof lpClient->szAuthUser);
    lpClient->iAuthStep = AUTH_STEP_PASSWORD;
    smtpSendMessage(lpClient, 334, IDS_CHALLENGE, "UGFzc3dvcmQ6"); // "Password:"
}

void authPassword(LPSMTPCLIENT lpClient, LPCSTR lpResponse) {
    char szDecoded[LINE_BUFFER_SIZE];
    if (authDecode(lpResponse, szDecoded, sizeof szDecoded) < 0) {
        lpClient->iAuthStep = AUTH_STEP_NONE;
        smtpSendMessage(lpClient, 501, 347);
    } else {
        authVerdict(lpClient, lpClient->szAuthUser, szDecoded);
    }
    authWipe(szDecoded, sizeof szDecoded);
}

bool authCommandLine(LPCSTR p) {
    return (p[0] | 0x20) == 'a' && (p[1] | 0x20) == 'u' && (p[2] | 0x20) == 't' &&
           (p[3] | 0x20) == 'h' && p[4] == ' ';
}

} // namespace

void smtpAuthCommand(LPSMTPCLIENT lpClient, LPSTR lpArgs) {
    if (!(lpClient->iExtendedFlags & ESMTP_EHLO)) return smtpSendMessage(lpClient, 503, 353);
    if (!smtpAuthOffered(lpClient)) return smtpSendMessage(lpClient, 538, 349);
    if (lpClient->bAuthenticated) return smtpSendMessage(lpClient, 503, 348);
    if (lpClient->bHaveFrom && !lpClient->bMessageDone) return smtpSendMessage(lpClient, 503, 354);
    while (*lpArgs == ' ')
        ++lpArgs;
    LPSTR lpInitial = lpArgs;
    while (*lpInitial != 0 && *lpInitial != ' ')
        ++lpInitial;
    if (*lpInitial == ' ') *lpInitial++ = 0;
    while (*lpInitial == ' ')
        ++lpInitial;
    if (lstrcmpi(lpArgs, "plain") == 0) {
        lpClient->iAuthStep = AUTH_STEP_PLAIN;
        if (*lpInitial != 0) return smtpAuthLine(lpClient, lpInitial);
        smtpSendMessage(lpClient, 334, IDS_CHALLENGE, "");
    } else if (lstrcmpi(lpArgs, "login") == 0) {
        lpClient->iAuthStep = AUTH_STEP_USER;
        if (*lpInitial != 0) return smtpAuthLine(lpClient, lpInitial);
        smtpSendMessage(lpClient, 334, IDS_CHALLENGE, "VXNlcm5hbWU6"); // "Username:"
    } else {
        smtpSendMessage(lpClient, 504, 345);
    }
}

void smtpAuthLine(LPSMTPCLIENT lpClient, LPSTR lpLine) {
    if (lpLine == nullptr) { // longer than any response we take
        lpClient->iAuthStep = AUTH_STEP_NONE;
        smtpSendMessage(lpClient, 500, 320);
        return;
    }
    if (lstrcmp(lpLine, "*") == 0) {
        lpClient->iAuthStep = AUTH_STEP_NONE;
        smtpSendMessage(lpClient, 501, 346);
        return;
    }
    switch (lpClient->iAuthStep) {
    case AUTH_STEP_PLAIN: authPlain(lpClient, lpLine); break;
    case AUTH_STEP_USER: authUser(lpClient, lpLine); break;
    default: authPassword(lpClient, lpLine); break;
    }
}

LPSMTPCLIENT smtpAuthChecked(WPARAM wTicket, LPARAM lMatch) {
    auto it = authChecks.begin();
    while (it != authChecks.end() && it->wTicket != wTicket)
        ++it;
    if (it == authChecks.end()) return nullptr;
    AUTHCHECK check = *it;
    authChecks.erase(it);
    LPSMTPCLIENT lpClient = smtpSocketToClient(check.sSocket);
    if (lpClient == nullptr || lpClient->wAuthTicket != check.wTicket) return nullptr;
    lpClient->wAuthTicket = 0;
    lpClient->dwLastActive = GetTickCount();
    authSettle(lpClient, lpClient->szAuthUser, lMatch != FALSE && check.bKnown);
    return lpClient;
}

BOOL smtpAuthRelease(LPSMTPCLIENT lpClient, DWORD dwNow) {
    if (lpClient->dwAuthHoldUntil == 0 || static_cast<LONG>(dwNow - lpClient->dwAuthHoldUntil) < 0)
        return FALSE;
    lpClient->dwAuthHoldUntil = 0;
    lpClient->dwLastActive = dwNow;
    smtpPhase(lpClient, PHASE_RESUME);
    smtpSendMessage(lpClient, 535, 343);
    (void)smtpServer(lpClient); // what came meanwhile and already waits in the ring
    if (bConnectionQuit || phaseHoldsInput(lpClient->iPhase)) return FALSE;
    if (!phasePeerEnded(lpClient->iPhase)) return TRUE;
    smtpPeerEnded(lpClient); // nothing more will come
    return FALSE;
}

LPCSTR smtpAuthShown(const SMTPCLIENT* lpClient, LPCSTR lpLine, LPSTR lpBuffer, int cbBuffer) {
    if (iAuthMode == AUTH_OFF) return lpLine;
    if (lpClient->iAuthStep != AUTH_STEP_NONE) return "***";
    // "AUTH mechanism response": the command word and its mechanism may show.
    LPCSTR p = lpLine;
    if (!authCommandLine(p)) return lpLine;
    p += 5;
    while (*p == ' ')
        ++p;
    while (*p != 0 && *p != ' ')
        ++p;
    LPCSTR lpMechanismEnd = p;
    while (*p == ' ')
        ++p;
    if (*p == 0) return lpLine;
    int iShown = static_cast<int>(lpMechanismEnd - lpLine);
    if (iShown > cbBuffer - 5) iShown = cbBuffer - 5;
    std::memcpy(lpBuffer, lpLine, static_cast<std::size_t>(iShown));
    lstrcpy(lpBuffer + iShown, " ***");
    return lpBuffer;
}
