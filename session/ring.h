// ring.h - the index rules of the client rings (queued, free, advance) and the consumption
// helpers of the input ring; used by the readers, the pumps and the session driver only.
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

inline int ringAdvance(int iIndex, int iBy, int iSize) {
    return (iIndex + iBy) % iSize;
}

inline int inputQueued(const SMTPCLIENT* lpClient) {
    return ringQueued(lpClient->fifoInputStart, lpClient->fifoInputStop, lpClient->iInputSize);
}

// Takes iCount bytes off the input ring and remembers the last two taken, which the block
// reader needs once their slots may have been reused.
void inputConsume(LPSMTPCLIENT lpClient, int iCount);

// A line that ended at a lone CR, the last byte received: an LF arriving next belongs to it.
void inputSkipPendingLF(LPSMTPCLIENT lpClient);
