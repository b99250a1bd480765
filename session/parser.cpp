// parser.cpp - the command handlers: one SMTP command for one client, by its command code, and
// the "from:"/"to:" keyword parser; called by the session driver.
#include "platform/win16.h"
#include "session/session.h"
#include "session/ring.h"
#include "mailstore/mailstore.h"
#include "net/net.h"
#include "shell/shell.h"
#include "shell/trace.h"

namespace {

constexpr int ADDRESS_MAX = 127;

void parserUnrecognized(LPSMTPCLIENT lpClient) {
    smtpSendMessage(lpClient, 500, 320);
    DEBUGIT("smtpParser() End");
}

// HELO and EHLO differ only in their texts and the flag. The extensions the profile turns on
// (a message size limit, TLS, logins) end the EHLO reply, after the fixed list.
void parserGreeting(LPSMTPCLIENT lpClient, LPCSTR lpArgs, bool bExtended) {
    short iText = bExtended ? 302 : 300;
    LPCSTR lpArg2 = lpClient->szPeer;
    LPCSTR lpArg3 = lpArgs;
    if (lstrcmpi(lpArgs, lpClient->szPeer) == 0) {
        iText = bExtended ? 328 : 304;
        lpArg2 = lpArgs;
    } else if (*lpArgs == 0) {
        iText = bExtended ? 303 : 301;
    }
    if (bExtended) lpClient->iExtendedFlags |= ESMTP_EHLO;
    if (!bExtended || !smtpHasExtensions(lpClient)) {
        smtpSendMessage(lpClient, 250, iText, szLocalHostName, lpArg2, lpArg3);
        return;
    }
    char szFormat[LINE_BUFFER_SIZE];
    char szText[LINE_BUFFER_SIZE];
    (void)LoadString(hInst, static_cast<UINT>(iText), szFormat, LINE_BUFFER_SIZE);
    wsprintf(szText, LINE_BUFFER_SIZE, szFormat, szLocalHostName, lpArg2, lpArg3);
    smtpAddExtensions(lpClient, szText, LINE_BUFFER_SIZE);
    smtpSendMessage(lpClient, 250, 337, szText);
}

void parserCutAddress(LPSTR lpAddress) {
    if (lstrlen(lpAddress) > ADDRESS_MAX) lpAddress[ADDRESS_MAX] = 0;
}

// What the parameters after a sender ask for.
enum SizeVerdict { SIZE_OK, SIZE_BAD, SIZE_OVER };
struct SENDERPARAMS {
    bool b8BitMime = false;
    SizeVerdict iSize = SIZE_OK;
};

// A SIZE= value: decimal digits only; one past the limit (however many digits) is over it.
SizeVerdict parserSize(LPCSTR lpValue) {
    if (*lpValue == 0) return SIZE_BAD;
    unsigned long long ullSize = 0;
    bool bOver = false;
    for (LPCSTR p = lpValue; *p != 0; ++p) {
        if (*p < '0' || *p > '9') return SIZE_BAD;
        if (bOver) continue;
        ullSize = ullSize * 10 + static_cast<unsigned long long>(*p - '0');
        bOver = ullSize > dwMaxMessageSize;
    }
    return bOver ? SIZE_OVER : SIZE_OK;
}

void parserParameter(LPCSTR lpKey, LPCSTR lpValue, SENDERPARAMS* lpParams) {
    if (lstrcmpi(lpKey, "BODY") == 0 && lstrcmpi(lpValue, "8BITMIME") == 0)
        lpParams->b8BitMime = true;
    else if (dwMaxMessageSize != 0 && lstrcmpi(lpKey, "SIZE") == 0 && lpParams->iSize == SIZE_OK)
        lpParams->iSize = parserSize(lpValue);
}

// "<anna> BODY=8BITMIME SIZE=1000": ends the sender at its ">" and reads the parameters after
// it. Only blanks separate. Without a size limit or SMTPUTF8 only the first parameter is
// looked at.
void parserParameters(LPSTR lpPtr, SENDERPARAMS* lpParams) {
    LPSTR lpWalk = lpPtr;
    while (*lpWalk != 0 && *lpWalk != '>')
        ++lpWalk;
    if (*lpWalk == 0 || lpWalk[1] == 0) return;
    ++lpWalk;
    if (*lpWalk != ' ') return;
    while (*lpWalk != 0) {
        while (*lpWalk == ' ')
            *lpWalk++ = 0;
        LPSTR lpKey = lpWalk;
        while (*lpWalk != 0 && *lpWalk != '=' && *lpWalk != ' ')
            ++lpWalk;
        LPSTR lpValue = lpWalk; // empty without "="
        if (*lpWalk == '=') {
            *lpWalk++ = 0;
            lpValue = lpWalk;
            while (*lpWalk != 0 && *lpWalk != ' ')
                ++lpWalk;
        }
        LPSTR lpNext = lpWalk;
        if (*lpWalk == ' ') *lpNext++ = 0;
        if (*lpKey != 0) parserParameter(lpKey, lpValue, lpParams);
        if (dwMaxMessageSize == 0 && !bSmtpUtf8) return;
        lpWalk = lpNext;
    }
}

// MAIL, SEND, SAML and SOML.
void parserSender(LPSMTPCLIENT lpClient, short iToken, LPSTR lpArgs) {
    DEBUGIT("CMDMAIL Begin");
    lpClient->iMessageType = iToken; // even when refused below
    if (smtpSenderRefused(lpClient)) return;
    // After a finished message a sender command starts the next transaction, as SMTP
    // clients that send several messages on one connection expect.
    if (lpClient->bHaveFrom && !lpClient->bMessageDone) {
        smtpSendMessage(lpClient, 503, 306);
        return;
    }
    if (*lpArgs == 0) return parserUnrecognized(lpClient);
    LPSTR lpPtr = smtpSkipWord(lpClient, lpArgs, "from");
    if (lpPtr == nullptr) {
        DEBUGIT("CMDMAIL End (Already Sender)");
        return;
    }
    if (lpClient->bMessageDone) { // the last message's recipients
        lpClient->szTo[0] = 0;
        smtpClearRecipients(lpClient);
    }
    parserCutAddress(lpPtr);
    SENDERPARAMS params;
    if (lpClient->iExtendedFlags & ESMTP_EHLO) parserParameters(lpPtr, &params);
    if (params.iSize != SIZE_OK) { // no transaction: DATA needs another sender
        lpClient->bHaveFrom = 0;
        lpClient->bMessageDone = 0;
        if (params.iSize == SIZE_OVER)
            smtpSendLimit(lpClient, 552, 335);
        else
            smtpSendMessage(lpClient, 501, 336);
        DEBUGIT("CMDMAIL End (Size)");
        return;
    }
    lpClient->bHaveFrom = 1;
    lpClient->bMessageDone = 0;
    if (params.b8BitMime) lpClient->iExtendedFlags |= ESMTP_8BITMIME;
    lstrcpy(lpClient->szFrom, lpPtr);
    smtpSendMessage(lpClient, 250, params.b8BitMime ? 329 : 307, lpPtr);
    DEBUGIT("CMDMAIL End (Extended)");
}

void parserRecipient(LPSMTPCLIENT lpClient, LPSTR lpArgs) {
    DEBUGIT("CMDRCPT Begin");
    if (*lpArgs == 0) return parserUnrecognized(lpClient);
    LPSTR lpPtr = smtpSkipWord(lpClient, lpArgs, "to");
    if (lpPtr == nullptr) {
        DEBUGIT("CMDRCPT End (?]");
        return;
    }
    parserCutAddress(lpPtr);
    // The LF form names every recipient; the CR LF form only the last, so it needs no list.
    if (iMailFormat == MAIL_FORMAT_LF && smtpAddRecipient(lpClient, lpPtr) != 0) {
        smtpSendMessage(lpClient, 452, 333);
        DEBUGIT("CMDRCPT End (Too many recipients)");
        return;
    }
    lstrcpy(lpClient->szTo, lpPtr);
    smtpSendMessage(lpClient, 250, 308, lpPtr);
    DEBUGIT("CMDRCPT End (Recipient ok)");
}

void parserData(LPSMTPCLIENT lpClient) {
    DEBUGIT("CMDDATA Begin");
    if (!lpClient->bHaveFrom) {
        smtpSendMessage(lpClient, 503, 309);
        DEBUGIT("CMDDATA End (Need mail?)");
        return;
    }
    char szFile[144] = "";
    OFSTRUCT ofFile;
    (void)smtpTempFileName("TRUMB", szFile); // an empty name fails to open below
    HFILE hfFile = OpenFile(szFile, &ofFile, OF_CREATE | OF_SHARE_EXCLUSIVE | OF_WRITE);
    if (hfFile == HFILE_ERROR) {
        if (szFile[0] != '\0') smtpDeleteSpool(szFile); // the name reserved for it
        smtpSendMessage(lpClient, SMTP_LOCAL_FAILURE, 310);
        DEBUGIT("CMDDATA End (No temporary file)");
        return;
    }
    lpClient->iState = STATE_WAIT_FOR_DOT;
    lpClient->dwBodyBytes = 0;
    lpClient->bTooBig = 0;
    lpClient->hfFile = static_cast<short>(hfFile);
    lstrcpy(lpClient->szFile, szFile);
    // The header also starts the spool state afresh: its writes share the error flag.
    smtpMakeHeader(lpClient, lpClient->hfFile, lpClient->szPeer, lpClient->szFrom, lpClient->szTo);
    smtpSendMessage(lpClient, 354, (lpClient->iExtendedFlags & ESMTP_8BITMIME) ? 327 : 326);
    DEBUGIT("CMDDATA End");
}

void parserReset(LPSMTPCLIENT lpClient) {
    DEBUGIT("CMDRSET Begin");
    smtpForgetState(lpClient);
    smtpSendMessage(lpClient, 250, 311);
    DEBUGIT("CMDRSET End");
}

void parserQuit(LPSMTPCLIENT lpClient) {
    DEBUGIT("CMDQUIT Begin");
    smtpSendMessage(lpClient, 221, 315, szLocalHostName); // queued and pushed before the close
    if (!outputWaiting(lpClient)) {
        (void)smtpDestroyClient(lpClient);
    } else {
        // The socket is full: the rest goes on the next write notification, and the record
        // with it. Nothing more is read meanwhile.
        smtpPhase(lpClient, PHASE_QUIT);
    }
    bConnectionQuit = 1;
    DEBUGIT("CMDQUIT End");
}

// The commands that only give a fixed answer.
void parserFixed(LPSMTPCLIENT lpClient, [[maybe_unused]] LPCSTR lpBegin, short SMTPCode,
                 short ResourceID, [[maybe_unused]] LPCSTR lpEnd) {
    DEBUGIT(lpBegin);
    smtpSendMessage(lpClient, SMTPCode, ResourceID);
    if (lpEnd != nullptr) DEBUGIT(lpEnd);
}

} // namespace

short smtpParser(LPSMTPCLIENT lpClient, short iToken, LPSTR lpArgs) {
    DEBUGIT("smtpParser() Begin");
    if (lpClient == nullptr || lpArgs == nullptr) return 0;
    switch (iToken) {
    case CMDHELO:
        DEBUGIT("CMDHELO Begin");
        parserGreeting(lpClient, lpArgs, false);
        DEBUGIT("CMDHELO End");
        break;
    case CMDEHLO:
        DEBUGIT("CMDEHLO Begin");
        parserGreeting(lpClient, lpArgs, true);
        DEBUGIT("CMDEHLO End");
        break;
    case CMDVERB: parserFixed(lpClient, "CMDVERB Begin", 200, 316, "CMDVERB End"); break;
    case CMDONEX: parserFixed(lpClient, "CMDONEX Begin", 200, 317, "CMDONEX End"); break;
    case CMDMULT: parserFixed(lpClient, "CMDMULT Begin", 250, 314, "CMDMULT End"); break;
    case CMDMAIL:
    case CMDSEND:
    case CMDSAML:
    case CMDSOML: parserSender(lpClient, iToken, lpArgs); break;
    case CMDRCPT: parserRecipient(lpClient, lpArgs); break;
    case CMDDATA: parserData(lpClient); break;
    case CMDRSET: parserReset(lpClient); break;
    case CMDVRFY: parserFixed(lpClient, "CMDVRFY Begin", 250, 312, nullptr); break;
    case CMDNOOP: parserFixed(lpClient, "CMDNOOP Begin", 200, 314, nullptr); break;
    case CMDQUIT: parserQuit(lpClient); break;
    case CMDTICK: parserFixed(lpClient, "CMDTICK Begin", 250, 314, "CMDTICK End"); break;
    case CMDDBGQSHOW:
        parserFixed(lpClient, "CMDDBGQSHOW Begin", 200, 318, "CMDDBGQSHOW End");
        break;
    case CMDDBGDEBUG:
        parserFixed(lpClient, "CMDDBGDEBUG Begin", 200, 319, "CMDDBGDEBUG End");
        break;
    case CMDXWIN3: parserFixed(lpClient, "CMDXWIN3 Begin", 250, 330, "CMDXWIN3 End"); break;
    case CMDSTARTTLS: smtpStartTlsCommand(lpClient, lpArgs); break;
    case CMDHELP:
        DEBUGIT("CMDHELP Begin");
        smtpSendHelp(lpClient, *lpArgs != 0 ? lpArgs : nullptr);
        DEBUGIT("CMDHELP End");
        break;
    case CMDERROR:
        DEBUGIT("CMDERROR");
        parserUnrecognized(lpClient);
        break;
    default: parserUnrecognized(lpClient); break; // TURN and any code without a handler
    }
    return 0;
}

void smtpForgetState(LPSMTPCLIENT lpClient) {
    lpClient->iState = STATE_WAIT_FOR_COMMAND;
    lpClient->iExtendedFlags = 0;
    lpClient->bHaveFrom = 0;
    lpClient->bMessageDone = 0;
    lpClient->szFrom[0] = 0;
    lpClient->szTo[0] = 0;
    smtpClearRecipients(lpClient);
}

LPSTR smtpSkipWord(LPSMTPCLIENT lpClient, LPSTR lpString, LPCSTR lpWord) {
    DEBUGIT("smtpSkipWord() Begin");
    if (lpClient == nullptr || lpString == nullptr || lpWord == nullptr) return nullptr;
    LPSTR p = lpString;
    while (*p == ' ' || *p == '\t')
        ++p;
    LPSTR lpTemp = p;
    while (*p != 0 && *p != ':' && *p != ' ' && *p != '\t')
        ++p;
    while (*p == ' ' || *p == '\t')
        *p++ = 0;
    if (*p != ':') {
        smtpSendMessage(lpClient, 501, 313);
        return nullptr;
    }
    *p++ = 0;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (lstrcmpi(lpTemp, lpWord) != 0) {
        smtpSendMessage(lpClient, 501, 313);
        return nullptr;
    }
    DEBUGIT("smtpSkipWord() End");
    return p;
}
