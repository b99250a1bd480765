// pump.cpp - the two pumps between a client's rings and its socket, through the one staging
// buffer, and the span copies in and out of a ring; called by the network front end on read
// and write notifications, and after each queued reply line.
#include "platform/win16.h"
#include "session/session.h"
#include "session/ring.h"

#include <algorithm>
#include <cstring>

char szMainBuffer[MAIN_BUFFER_SIZE];

void ringCopyIn(BYTE* lpRing, int iSize, int iAt, const char* lpFrom, int iCount) {
    int iFirst = std::min(iCount, iSize - iAt);
    std::memcpy(lpRing + iAt, lpFrom, static_cast<std::size_t>(iFirst));
    std::memcpy(lpRing, lpFrom + iFirst, static_cast<std::size_t>(iCount - iFirst));
}

void ringCopyOut(char* lpTo, const BYTE* lpRing, int iSize, int iAt, int iCount) {
    int iFirst = std::min(iCount, iSize - iAt);
    std::memcpy(lpTo, lpRing + iAt, static_cast<std::size_t>(iFirst));
    std::memcpy(lpTo + iFirst, lpRing, static_cast<std::size_t>(iCount - iFirst));
}

short netSendData(LPSMTPCLIENT lpClient) {
    if (lpClient == nullptr) return -1;
    int iStart = lpClient->fifoOutputStart;
    int iQueued = ringQueued(iStart, lpClient->fifoOutputStop, OUTPUT_RING_SIZE);
    if (iQueued == 0) return 0;
    ringCopyOut(szMainBuffer, lpClient->lpOutputBuffer, OUTPUT_RING_SIZE, iStart, iQueued);
    int iSent = send(lpClient->sSocket, szMainBuffer, iQueued, 0);
    // Would block, or failed: everything stays queued. Only a full socket owes a write
    // notification, and so only then do the queued replies hold the peer's input back.
    bool bFilled = iSent < 0 ? WSAGetLastError() == WSAEWOULDBLOCK : iSent < iQueued;
    smtpPhase(lpClient, bFilled ? PHASE_FILLED : PHASE_DRAINED);
    if (iSent < 0) return -1;
    lpClient->fifoOutputStart = static_cast<short>(ringAdvance(iStart, iSent, OUTPUT_RING_SIZE));
    return static_cast<short>(iSent);
}

short netReceiveData(LPSMTPCLIENT lpClient) {
    if (lpClient == nullptr) return -1;
    int iSize = lpClient->iInputSize;
    int iFree = ringFree(lpClient->fifoInputStart, lpClient->fifoInputStop, iSize);
    // A recv for 0 bytes would read as a closed connection. The readers always make room, so a
    // full ring here means the driver has not run; report a quiet would-block. So too while
    // replies wait: the bytes stay in the socket, TCP holds the peer back, and no read
    // notification comes until the next recv.
    if (iFree == 0 || phaseHoldsInput(lpClient->iPhase)) {
        WSASetLastError(WSAEWOULDBLOCK);
        return -1;
    }
    int iReceived = recv(lpClient->sSocket, szMainBuffer, std::min(iFree, MAIN_BUFFER_SIZE), 0);
    if (iReceived < 0) return -1;
    if (iReceived == 0) return 0;
    int iStop = lpClient->fifoInputStop;
    ringCopyIn(lpClient->lpInputBuffer, iSize, iStop, szMainBuffer, iReceived);
    lpClient->fifoInputStop = static_cast<short>(ringAdvance(iStop, iReceived, iSize));
    return static_cast<short>(iReceived);
}
