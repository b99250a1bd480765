// server.cpp - the session driver: turns what one read brought into commands, message lines
// and 8BITMIME blocks, and ends messages; called by the network front end after each read.
#include "platform/win16.h"
#include "session/session.h"
#include "session/ring.h"
#include "mailstore/mailstore.h"
#include "shell/shell.h"
#include "shell/trace.h"

#include <cstring>

char szLine[LINE_BUFFER_SIZE];
char szPaddedLine[LINE_BUFFER_SIZE];
short bConnectionQuit;

namespace {

// Input is taken only while a reply to it would fit, and after the answer to the message (or
// the login) before it; otherwise it waits until the ring drains, the sync or the password
// check has answered or the refusal has gone out.
bool serverMayTake(LPSMTPCLIENT lpClient) {
    if (!outputWaiting(lpClient) && lpClient->wSyncTicket == 0 && lpClient->dwAuthHoldUntil == 0 &&
        lpClient->wAuthTicket == 0)
        return true;
    smtpPhase(lpClient, PHASE_HOLD);
    return false;
}

// bContinued: the line carries on an over-long line already answered.
void serverCommandLine(LPSMTPCLIENT lpClient, short iCount, short bContinued) {
    if (bContinued) return;
    if (lpClient->bLongLine || iCount == 0) {
        smtpSendMessage(lpClient, 500, 320);
        return;
    }
    LPSTR lpEnd = szLine;
    while (*lpEnd != 0 && *lpEnd != ' ' && *lpEnd != '\n')
        ++lpEnd;
    // A login's base64 response is read as it came, where case counts.
    if (iAuthMode != AUTH_OFF)
        std::memcpy(szPaddedLine, szLine, static_cast<std::size_t>(iCount) + 1);
    AnsiLower(szLine);
    LPSTR lpArgs = lpEnd;
    if (*lpEnd != 0) {
        *lpEnd = 0;
        lpArgs = lpEnd + 1; // further blanks stay in front of the arguments
    }
    const SMTPCODES* lpCode = smtpFindCommand(szLine);
    WORD wCode = lpCode != nullptr ? lpCode->SMTPCode : smtpFindExtension(szLine);
    if (wCode == 0) {
        smtpSendMessage(lpClient, 500, 320);
        return;
    }
    if (wCode == CMDAUTH)
        smtpAuthCommand(lpClient, szPaddedLine + (lpArgs - szLine));
    else
        (void)smtpParser(lpClient, static_cast<short>(wCode), lpArgs);
}

// The period rules apply only at the start of a line, not to the rest of an over-long one.
void serverMessageLine(LPSMTPCLIENT lpClient, short iCount, short bContinued) {
    if (!bContinued && iCount == 1 && szLine[0] == '.') {
        smtpEndOfMessage(lpClient);
        return;
    }
    LPSTR lpText = szLine;
    if (!bContinued && iCount >= 2 && szLine[0] == '.' && szLine[1] == '.') {
        std::memcpy(szPaddedLine, szLine + 1, static_cast<std::size_t>(iCount)); // with its NUL
        lpText = szPaddedLine;
        --iCount;
    }
    if (lpClient->hfFile == -1) return;
    // Every byte of the line, NUL bytes included; its line end goes along in the same write
    // where the buffer has room for it in place of the NUL.
    UINT wBytes = static_cast<UINT>(iCount);
    bool bEndApart = !lpClient->bLongLine; // a line end still to be written after the text
    if (bEndApart && iCount + 2 <= LINE_BUFFER_SIZE) {
        std::memcpy(lpText + iCount, "\r\n", 2);
        wBytes += 2;
        bEndApart = false;
    }
    smtpWriteBody(lpClient, lpText, wBytes);
    if (bEndApart) smtpWriteBody(lpClient, "\r\n", 2);
}

// bDropped: the peer is gone, so no reply can hold the input back.
void serverBlockPhase(LPSMTPCLIENT lpClient, bool bDropped) {
    DEBUGIT("ESMTP_8BITMIME && STATE_WAIT_FOR_DOT");
    while (lpClient->iState == STATE_WAIT_FOR_DOT && (bDropped || serverMayTake(lpClient))) {
        short n = clientReceiveBlock(lpClient, szLine, LINE_BUFFER_SIZE);
        if (n == 0) break;
        // The block that held the end was written by the reader, which closed the spool.
        if (lpClient->hfFile != -1) smtpWriteBody(lpClient, szLine, static_cast<UINT>(n));
    }
}

// The last line, received without a line end, is given the end it never got, so it reaches the
// spool as a CR LF line.
void serverLineTail(LPSMTPCLIENT lpClient) {
    inputSkipPendingLF(lpClient);
    int iSize = lpClient->iInputSize;
    if (inputQueued(lpClient) == 0 ||
        ringFree(lpClient->fifoInputStart, lpClient->fifoInputStop, iSize) < 2)
        return;
    for (BYTE b : {BYTE('\r'), BYTE('\n')}) {
        lpClient->lpInputBuffer[lpClient->fifoInputStop] = b;
        lpClient->fifoInputStop =
            static_cast<short>(ringAdvance(lpClient->fifoInputStop, 1, iSize));
    }
    for (;;) {
        short bContinued = lpClient->bLongLine;
        short n = clientReceiveLine(lpClient, szLine, LINE_BUFFER_SIZE);
        if (n < 0) break;
        // A period without its line end ends nothing: the message stays a partial one.
        if (!bContinued && n == 1 && szLine[0] == '.') break;
        serverMessageLine(lpClient, n, bContinued);
    }
}

// An 8BITMIME body is read in blocks, wherever in a read its DATA command ended.
bool serverInBlocks(const SMTPCLIENT* lpClient) {
    return (lpClient->iExtendedFlags & ESMTP_8BITMIME) && lpClient->iState == STATE_WAIT_FOR_DOT;
}

} // namespace

short smtpServer(LPSMTPCLIENT lpClient) {
    if (lpClient == nullptr) return 1;
    DEBUGIT("smtpServer() Begin");
    // A message's clock runs from its last body data, a conversation's from its last command.
    if (lpClient->iState == STATE_WAIT_FOR_DOT) lpClient->dwLastActive = GetTickCount();
    bConnectionQuit = 0;
    while (!bConnectionQuit) {
        if (serverInBlocks(lpClient)) {
            serverBlockPhase(lpClient, false);
            // A body still open: what is left is a tail the block reader holds back until it
            // knows whether it ends the body (or input waiting for room for replies), and the
            // line reader must not take it.
            if (serverInBlocks(lpClient)) break;
            continue;
        }
        if (!serverMayTake(lpClient)) break;
        short bContinued = lpClient->bLongLine;
        short n = clientReceiveLine(lpClient, szLine, LINE_BUFFER_SIZE);
        if (n < 0) break;
        if (lpClient->iAuthStep != AUTH_STEP_NONE && !bContinued) {
            if (!lpClient->bLongLine) lpClient->dwLastActive = GetTickCount();
            smtpAuthLine(lpClient, lpClient->bLongLine ? nullptr : szLine);
        } else if (lpClient->iState == STATE_WAIT_FOR_COMMAND) {
            DEBUGIT("STATE_WAIT_FOR_COMMAND");
            if (!lpClient->bLongLine) lpClient->dwLastActive = GetTickCount(); // it ended
            serverCommandLine(lpClient, n, bContinued);
            if (bConnectionQuit) break; // the record is gone, or only waits for its goodbye
        } else {
            DEBUGIT("STATE_WAIT_FOR_DOT");
            serverMessageLine(lpClient, n, bContinued);
        }
    }
    DEBUGIT("smtpServer() End");
    return 0;
}

short smtpResume(LPSMTPCLIENT lpClient) {
    if (lpClient == nullptr || outputWaiting(lpClient) || lpClient->wSyncTicket != 0 ||
        lpClient->wAuthTicket != 0)
        return 0;
    if (phaseQuitting(lpClient->iPhase)) {
        (void)smtpDestroyClient(lpClient);
        return 0;
    }
    if (lpClient->dwAuthHoldUntil != 0) return 0; // the network window's tick releases it
    if (lpClient->bStartTls && !smtpBeginTls(lpClient)) return 0;
    // Only a phase whose input waits for the replies alone resumes here.
    if (phaseAfter(lpClient->iPhase, PHASE_RESUME) == PHASE_ILLEGAL) return 0;
    smtpPhase(lpClient, PHASE_RESUME);
    (void)smtpServer(lpClient);
    if (bConnectionQuit || phaseHoldsInput(lpClient->iPhase)) return 0;
    if (!phasePeerEnded(lpClient->iPhase)) return 1;
    smtpPeerEnded(lpClient); // nothing more will come
    return 0;
}

void smtpPeerEnded(LPSMTPCLIENT lpClient) {
    if (lpClient == nullptr) return;
    if (!phaseHoldsInput(lpClient->iPhase) && !outputWaiting(lpClient)) {
        (void)smtpDestroyClient(lpClient);
        return;
    }
    smtpPhase(lpClient, PHASE_PEER_END); // the next write notification resumes it
}

void smtpSpoolTail(LPSMTPCLIENT lpClient) {
    if (lpClient == nullptr || lpClient->hfFile == -1 || lpClient->iState != STATE_WAIT_FOR_DOT)
        return;
    // A body read in blocks takes what is left as a block; only a held-back period (and CR), an
    // end mark cut off, stays behind.
    if (lpClient->iExtendedFlags & ESMTP_8BITMIME)
        serverBlockPhase(lpClient, true);
    else
        serverLineTail(lpClient);
    if (lpClient->hfFile != -1) smtpEndSpoolLine(lpClient); // unless the end was among it
}

void smtpWriteBody(LPSMTPCLIENT lpClient, LPCSTR lpData, UINT wBytes) {
    if (dwMaxMessageSize != 0 && !lpClient->bTooBig) {
        if (wBytes > dwMaxMessageSize - lpClient->dwBodyBytes)
            lpClient->bTooBig = 1;
        else
            lpClient->dwBodyBytes += wBytes;
    }
    if (!lpClient->bTooBig) smtpWriteSpool(lpClient, lpData, wBytes);
}

void smtpEndOfMessage(LPSMTPCLIENT lpClient) {
    if (lpClient == nullptr) return;
    lpClient->iState = STATE_WAIT_FOR_COMMAND;
    lpClient->bMessageDone = 1;
    if (lpClient->hfFile != -1) {
        smtpFlushSpool(lpClient);
        // The handle may still hold the last lines: not getting them out is a failed write.
        if (_lclose(lpClient->hfFile) == HFILE_ERROR) lpClient->bSpoolError = 1;
        lpClient->hfFile = -1;
    }
    if (lpClient->bTooBig) { // a permanent refusal: nothing of it is kept
        smtpDeleteSpool(lpClient->szFile);
        smtpSendLimit(lpClient, 552, 335);
        return;
    }
    short iType = lpClient->iMessageType;
    short iFailed = 0;
    if (iType == CMDMAIL || iType == CMDSAML || iType == CMDSOML)
        iFailed |= smtpAppendToFile(lpClient, szLocalMailPath, lpClient->szFile);
    if (iType == CMDSAML || iType == CMDSEND)
        iFailed |= smtpDisplayFile(lpClient, lpClient->szFile);
    // A failed delivery has already given the peer its own answer; a durable one's comes when
    // its sync has returned.
    if (iFailed == 0 && lpClient->wSyncTicket == 0) smtpSendMessage(lpClient, 250, 314);
}
