// block.cpp - the block reader of 8BITMIME bodies: raw bytes up to the end-of-data sequence
// CR LF "." CR LF, with stuffed periods removed; called by the session driver's block phase.
#include "platform/win16.h"
#include "session/session.h"
#include "session/ring.h"
#include "mailstore/mailstore.h"
#include "shell/shell.h"

namespace {

constexpr BYTE CR = 13;
constexpr BYTE LF = 10;
constexpr BYTE DOT = '.';

// What a period at an unread position means.
enum DotKind { DOT_DATA, DOT_STUFFED, DOT_END, DOT_WAIT };

struct BLOCKWALK {
    const SMTPCLIENT* lpClient;
    int iPos;   // ring position being looked at
    int iAhead; // bytes of it walked past since fifoInputStart
};

BYTE blockAt(const BLOCKWALK& w, int iOffset) {
    return w.lpClient->lpInputBuffer[ringAdvance(w.iPos, iOffset, w.lpClient->iInputSize)];
}

// The byte iBack (1 or 2) before the position. Bytes already taken come from bLastTaken: their
// ring slots may hold newer data by now.
BYTE blockBefore(const BLOCKWALK& w, int iBack) {
    if (w.iAhead >= iBack) {
        int iSize = w.lpClient->iInputSize;
        return w.lpClient->lpInputBuffer[ringBefore(w.iPos, iBack, iSize)];
    }
    return w.lpClient->bLastTaken[2 - (iBack - w.iAhead)];
}

// A period at the start of a line may end the body, or be the first of a stuffed pair; until
// the bytes that decide it have arrived it is held back.
DotKind blockDot(const BLOCKWALK& w) {
    if (blockBefore(w, 1) != LF) return DOT_DATA;
    int iHave = ringQueued(w.iPos, w.lpClient->fifoInputStop, w.lpClient->iInputSize);
    if (iHave < 2) return DOT_WAIT;
    BYTE bNext = blockAt(w, 1);
    if (bNext == DOT) return DOT_STUFFED;
    if (bNext != CR || blockBefore(w, 2) != CR) return DOT_DATA;
    if (iHave < 3) return DOT_WAIT;
    return blockAt(w, 2) == LF ? DOT_END : DOT_DATA;
}

} // namespace

short clientReceiveBlock(LPSMTPCLIENT lpClient, LPSTR lpLine, short iLine) {
    if (lpClient == nullptr || lpLine == nullptr || iLine <= 0) return 0;
    if (inputQueued(lpClient) == 0) return 0;
    inputSkipPendingLF(lpClient); // the DATA line may have ended at a lone CR
    lpClient->bLongLine = 0;

    BLOCKWALK w{lpClient, lpClient->fifoInputStart, 0};
    short iCount = 0;
    bool bEnd = false;
    while (w.iPos != lpClient->fifoInputStop) {
        BYTE b = lpClient->lpInputBuffer[w.iPos];
        if (b == DOT) {
            DotKind k = blockDot(w);
            if (k == DOT_END) {
                bEnd = true;
                break;
            }
            if (k == DOT_WAIT) break;
            if (k == DOT_STUFFED) {
                // Taken but not kept; the second period is then mid-line, so it is data.
                w.iPos = ringNext(w.iPos, lpClient->iInputSize);
                ++w.iAhead;
                continue;
            }
        }
        if (iCount == iLine - 1) break;
        lpLine[iCount++] = static_cast<char>(b);
        w.iPos = ringNext(w.iPos, lpClient->iInputSize);
        ++w.iAhead;
    }
    lpLine[iCount] = 0;

    inputConsume(lpClient, bEnd ? w.iAhead + 3 : w.iAhead);
    if (bEnd) {
        // Every body byte before the period reaches the spool before it is closed.
        if (lpClient->hfFile != -1 && iCount > 0)
            smtpWriteBody(lpClient, lpLine, static_cast<UINT>(iCount));
        smtpEndOfMessage(lpClient);
    }
    if (iCount > 0 || bEnd) smtpLog(2, 611, lpLine);
    return iCount;
}
