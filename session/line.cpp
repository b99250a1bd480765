// line.cpp - the reply line writer and the line reader over a client's rings; called by the
// reply composer and the session driver.
#include "platform/win16.h"
#include "session/session.h"
#include "session/ring.h"
#include "shell/shell.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr BYTE CR = 13;
constexpr BYTE LF = 10;
constexpr BYTE BS = 8;
constexpr BYTE DEL = 127;

// Offset of the first CR, LF, BS or DEL in the iCount bytes at lpSpan, or iCount if none.
// Only the bytes before the line end are searched for the editing keys.
int spanFirstSpecial(const BYTE* lpSpan, int iCount) {
    auto n = static_cast<std::size_t>(iCount);
    for (BYTE b : {LF, CR, BS, DEL})
        if (const void* hit = std::memchr(lpSpan, b, n))
            n = static_cast<std::size_t>(static_cast<const BYTE*>(hit) - lpSpan);
    return static_cast<int>(n);
}

// The same over the first iCount queued bytes, in the ring's one or two spans.
int ringFirstSpecial(const SMTPCLIENT* lpClient, int iCount) {
    int iStart = lpClient->fifoInputStart;
    int iFirst = std::min(iCount, lpClient->iInputSize - iStart);
    int iAt = spanFirstSpecial(lpClient->lpInputBuffer + iStart, iFirst);
    if (iAt < iFirst || iFirst == iCount) return iAt;
    return iFirst + spanFirstSpecial(lpClient->lpInputBuffer, iCount - iFirst);
}

// lineScan for a line with BS or DEL in it, one byte at a time: each takes back a byte.
int lineScanEdited(const SMTPCLIENT* lpClient, int iLine, short* lpCut) {
    const BYTE* lpRing = lpClient->lpInputBuffer;
    int iSize = lpClient->iInputSize;
    int iCount = 0;
    for (int p = lpClient->fifoInputStart; p != lpClient->fifoInputStop; p = ringNext(p, iSize)) {
        BYTE b = lpRing[p];
        if (b == CR || b == LF) return p;
        if (b == BS || b == DEL) {
            if (iCount > 0) --iCount;
        } else if (iCount == iLine - 1) {
            *lpCut = 1; // an over-long line: hand over what fits, the rest follows
            return p;
        } else {
            ++iCount;
        }
    }
    return -1;
}

// Where the next line of the input ring ends. Returns the position of its line end, of the
// first byte after a cut, or -1 when no line can be taken yet; *lpCut tells a cut line, and
// *lpEdited one with BS or DEL in it. Without editing keys the line is at most its first
// iLine bytes, searched in spans.
int lineScan(const SMTPCLIENT* lpClient, int iLine, short* lpCut, bool* lpEdited) {
    int iSize = lpClient->iInputSize;
    int iQueued = inputQueued(lpClient);
    int iLimit = std::min(iQueued, iLine);
    int iAt = ringFirstSpecial(lpClient, iLimit);
    *lpCut = 0;
    *lpEdited = false;
    if (iAt < iLimit) {
        int p = ringAdvance(lpClient->fifoInputStart, iAt, iSize);
        if (lpClient->lpInputBuffer[p] == CR || lpClient->lpInputBuffer[p] == LF) return p;
        *lpEdited = true;
        int iEnd = lineScanEdited(lpClient, iLine, lpCut);
        if (iEnd >= 0) return iEnd;
    } else if (iQueued >= iLine) {
        *lpCut = 1; // an over-long line: hand over what fits, the rest follows
        return ringAdvance(lpClient->fifoInputStart, iLine - 1, iSize);
    }
    // A full ring without a line end would never make room for one.
    if (ringFree(lpClient->fifoInputStart, lpClient->fifoInputStop, iSize) > 0) return -1;
    *lpCut = 1;
    return lpClient->fifoInputStop;
}

// Copies the line's bytes up to iEnd into lpLine, applying BS and DEL; returns its length. A
// line without them is copied in spans.
short lineBuild(const SMTPCLIENT* lpClient, int iEnd, bool bEdited, LPSTR lpLine) {
    int iSize = lpClient->iInputSize;
    if (!bEdited) {
        int iBytes = ringQueued(lpClient->fifoInputStart, iEnd, iSize);
        ringCopyOut(lpLine, lpClient->lpInputBuffer, iSize, lpClient->fifoInputStart, iBytes);
        lpLine[iBytes] = 0;
        return static_cast<short>(iBytes);
    }
    short iCount = 0;
    for (int p = lpClient->fifoInputStart; p != iEnd; p = ringNext(p, iSize)) {
        BYTE b = lpClient->lpInputBuffer[p];
        if (b == BS || b == DEL) {
            if (iCount > 0) --iCount;
        } else {
            lpLine[iCount++] = static_cast<char>(b);
        }
    }
    lpLine[iCount] = 0;
    return iCount;
}

} // namespace

void inputConsume(LPSMTPCLIENT lpClient, int iCount) {
    if (iCount <= 0) return;
    int iSize = lpClient->iInputSize;
    int iStop = ringAdvance(lpClient->fifoInputStart, iCount, iSize);
    if (iCount >= 2)
        lpClient->bLastTaken[0] = lpClient->lpInputBuffer[ringBefore(iStop, 2, iSize)];
    else
        lpClient->bLastTaken[0] = lpClient->bLastTaken[1];
    lpClient->bLastTaken[1] = lpClient->lpInputBuffer[ringBefore(iStop, 1, iSize)];
    lpClient->fifoInputStart = static_cast<short>(iStop);
}

void inputSkipPendingLF(LPSMTPCLIENT lpClient) {
    if (!lpClient->bSkipLF || inputQueued(lpClient) == 0) return;
    lpClient->bSkipLF = 0;
    if (lpClient->lpInputBuffer[lpClient->fifoInputStart] == LF) inputConsume(lpClient, 1);
}

short clientQueueLine(LPSMTPCLIENT lpClient, LPCSTR lpLine, short iLine) {
    if (lpClient == nullptr || lpLine == nullptr || iLine <= 0) return 0;
    // Queued lines not yet pushed may be what fills the ring: push them before giving up.
    if (iLine + 2 > ringFree(lpClient->fifoOutputStart, lpClient->fifoOutputStop, OUTPUT_RING_SIZE))
        (void)netSendData(lpClient);
    int iStop = lpClient->fifoOutputStop;
    if (iLine + 2 > ringFree(lpClient->fifoOutputStart, iStop, OUTPUT_RING_SIZE)) return 0;
    ringCopyIn(lpClient->lpOutputBuffer, OUTPUT_RING_SIZE, iStop, lpLine, iLine);
    iStop = ringAdvance(iStop, iLine, OUTPUT_RING_SIZE);
    ringCopyIn(lpClient->lpOutputBuffer, OUTPUT_RING_SIZE, iStop, "\r\n", 2);
    lpClient->fifoOutputStop = static_cast<short>(ringAdvance(iStop, 2, OUTPUT_RING_SIZE));
    return iLine;
}

short clientSendLine(LPSMTPCLIENT lpClient, LPCSTR lpLine, short iLine) {
    short iQueued = clientQueueLine(lpClient, lpLine, iLine);
    if (iQueued > 0)
        (void)netSendData(lpClient); // what the socket does not take goes on the next push
    return iQueued;
}

short clientReceiveLine(LPSMTPCLIENT lpClient, LPSTR lpLine, short iLine) {
    if (lpClient == nullptr || lpLine == nullptr || iLine < 2) return -1;
    inputSkipPendingLF(lpClient);
    if (inputQueued(lpClient) == 0) return -1;

    short bCut;
    bool bEdited;
    int iEnd = lineScan(lpClient, iLine, &bCut, &bEdited);
    if (iEnd < 0) return -1;
    short iCount = lineBuild(lpClient, iEnd, bEdited, lpLine);

    int iSize = lpClient->iInputSize;
    int iTaken = ringQueued(lpClient->fifoInputStart, iEnd, iSize);
    if (!bCut) {
        // CR, LF or CR LF ends the line.
        int p = iEnd;
        bool bCR = lpClient->lpInputBuffer[p] == CR;
        p = ringNext(p, iSize);
        ++iTaken;
        if (bCR && p == lpClient->fifoInputStop) {
            lpClient->bSkipLF = 1; // its LF may still be on the way: answer now, skip it then
        } else if (bCR && lpClient->lpInputBuffer[p] == LF) {
            ++iTaken;
        }
    }
    inputConsume(lpClient, iTaken);
    lpClient->bLongLine = bCut;
    char szShown[64];
    smtpLog(2, 611, smtpAuthShown(lpClient, lpLine, szShown, sizeof szShown));
    return iCount;
}
