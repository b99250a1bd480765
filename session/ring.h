// ring.h - the index rules of the client rings (queued, free, advance, before), the consumption
// helpers of the input ring and the output ring's flow-control test; used by the readers, the
// pumps, the session driver and the QUIT handler only.
#pragma once

#include "session/session.h"

// Bytes queued between a read index and a write index in a ring of iSize bytes.
inline int ringQueued(int iStart, int iStop, int iSize) {
    return iStop >= iStart ? iStop - iStart : iStop + iSize - iStart;
}

// One slot always stays empty, or a full ring would look empty.
inline int ringFree(int iStart, int iStop, int iSize) {
    return iSize - 1 - ringQueued(iStart, iStop, iSize);
}

// A division costs tens of cycles, and most advances do not wrap.
inline int ringAdvance(int iIndex, int iBy, int iSize) {
    int iTo = iIndex + iBy;
    return iTo < iSize ? iTo : iTo % iSize;
}

// The position iBack (at most iSize) before iIndex.
inline int ringBefore(int iIndex, int iBack, int iSize) {
    int iTo = iIndex - iBack;
    return iTo >= 0 ? iTo : iTo + iSize;
}

// The position after iIndex, for walks one byte at a time.
inline int ringNext(int iIndex, int iSize) {
    return iIndex + 1 == iSize ? 0 : iIndex + 1;
}

// Copies iCount bytes into a ring from position iAt on, and out of one, in at most two spans:
// the callers have checked that they fit or are queued.
void ringCopyIn(BYTE* lpRing, int iSize, int iAt, const char* lpFrom, int iCount);
void ringCopyOut(char* lpTo, const BYTE* lpRing, int iSize, int iAt, int iCount);

// Replies wait for a peer that does not read: its socket is full and they are still queued.
// Every reply fits an empty output ring whole (the composer sees to it), so input is taken only
// while this is false, and no reply is ever refused for want of room. Replies queued for a
// broken connection never go anywhere, so they hold nothing back.
inline bool outputWaiting(const SMTPCLIENT* lpClient) {
    return phaseFull(lpClient->iPhase) && lpClient->fifoOutputStart != lpClient->fifoOutputStop;
}

inline int inputQueued(const SMTPCLIENT* lpClient) {
    return ringQueued(lpClient->fifoInputStart, lpClient->fifoInputStop, lpClient->iInputSize);
}

// Takes iCount bytes off the input ring and remembers the last two taken, which the block
// reader needs once their slots may have been reused.
void inputConsume(LPSMTPCLIENT lpClient, int iCount);

// A line that ended at a lone CR, the last byte received: an LF arriving next belongs to it.
void inputSkipPendingLF(LPSMTPCLIENT lpClient);
