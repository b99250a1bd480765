// client.cpp - the client list: creating, finding and destroying client records; called by the
// network front end and the QUIT handler.
#include "platform/win16.h"
#include "session/session.h"
#include "mailstore/mailstore.h"
#include "shell/shell.h"
#include "shell/trace.h"

LPSMTPCLIENT smtpClientsHead;

namespace {

// The socket-to-record look-up, kept in step with the list by smtpAddClient and
// smtpDestroyClient: for each socket handle the first record in the list that holds it, and how
// many do, so that the answer is always the one a walk of the list would give. A list that
// starts afresh (its head was dropped, records and all) starts a new generation; entries of
// older ones count as empty.
struct CLIENTINDEX {
    LPSMTPCLIENT lpFirst;
    short iRecords;
    DWORD dwGeneration;
};
CLIENTINDEX clientIndex[0x10000];
DWORD dwIndexGeneration;

CLIENTINDEX& clientIndexEntry(SOCKET sSocket) {
    CLIENTINDEX& e = clientIndex[sSocket];
    if (e.dwGeneration != dwIndexGeneration) e = CLIENTINDEX{nullptr, 0, dwIndexGeneration};
    return e;
}

void clientIndexAdd(LPSMTPCLIENT lpClient) {
    if (smtpClientsHead == lpClient) { // the first record of a new list
        ++dwIndexGeneration;
        smtpClearPeers();
    }
    CLIENTINDEX& e = clientIndexEntry(lpClient->sSocket);
    if (e.iRecords++ == 0) e.lpFirst = lpClient; // appended: behind any other with the socket
}

void clientIndexRemove(LPSMTPCLIENT lpClient) {
    CLIENTINDEX& e = clientIndexEntry(lpClient->sSocket);
    if (e.iRecords == 0) return; // a record of a list dropped before
    if (--e.iRecords == 0) {
        e.lpFirst = nullptr;
        return;
    }
    if (e.lpFirst != lpClient) return;
    LPSMTPCLIENT lpNext = lpClient->lpNextClient;
    while (lpNext != nullptr && lpNext->sSocket != lpClient->sSocket)
        lpNext = lpNext->lpNextClient;
    e.lpFirst = lpNext;
}

constexpr int MIN_RECEIVE_BUFFER = 2048;
constexpr int MAX_INPUT_RING = 32767;

struct GLOBALBLOCK {
    HGLOBAL hMem;
    LPVOID lpMem;
};

// Allocates and locks one zero-filled block; on failure nothing is left allocated.
bool clientAllocBlock(DWORD dwBytes, GLOBALBLOCK* lpBlock) {
    lpBlock->hMem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, dwBytes);
    if (lpBlock->hMem == 0) return false;
    lpBlock->lpMem = GlobalLock(lpBlock->hMem);
    if (lpBlock->lpMem != nullptr) return true;
    (void)GlobalFree(lpBlock->hMem);
    return false;
}

void clientFreeBlock(HGLOBAL hMem) {
    (void)GlobalUnlock(hMem);
    (void)GlobalFree(hMem);
}

// Twice the socket's receive-buffer size, at least 4096; 0 when that does not fit the ring's
// 16-bit size.
int clientInputSize(SOCKET sSocket) {
    short iReceive = 0;
    int iLength = sizeof iReceive;
    // An unanswered query leaves no number to size from: take the smallest ring.
    if (getsockopt(sSocket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&iReceive), &iLength) ==
        SOCKET_ERROR)
        iReceive = 0;
    int iSize = 2 * (iReceive < MIN_RECEIVE_BUFFER ? MIN_RECEIVE_BUFFER : iReceive);
    return iSize > MAX_INPUT_RING ? 0 : iSize;
}

void clientAppend(LPSMTPCLIENT lpClient) {
    if (smtpClientsHead == nullptr) {
        smtpClientsHead = lpClient;
        return;
    }
    LPSMTPCLIENT lpLast = smtpClientsHead;
    while (lpLast->lpNextClient != nullptr)
        lpLast = lpLast->lpNextClient;
    lpLast->lpNextClient = lpClient;
    lpClient->lpPrevClient = lpLast;
}

void clientUnlink(LPSMTPCLIENT lpClient) {
    if (lpClient->lpPrevClient != nullptr)
        lpClient->lpPrevClient->lpNextClient = lpClient->lpNextClient;
    else
        smtpClientsHead = lpClient->lpNextClient;
    if (lpClient->lpNextClient != nullptr)
        lpClient->lpNextClient->lpPrevClient = lpClient->lpPrevClient;
}

} // namespace

LPSMTPCLIENT smtpAddClient(SOCKET sSocket) {
    DEBUGIT("smtpAddClient() Begin");
    int iInputSize = clientInputSize(sSocket);
    if (iInputSize == 0) return nullptr;

    // Input ring, output ring, record; on failure release newest first.
    GLOBALBLOCK input, output, record;
    if (!clientAllocBlock(static_cast<DWORD>(iInputSize), &input)) return nullptr;
    if (!clientAllocBlock(OUTPUT_RING_SIZE, &output)) {
        clientFreeBlock(input.hMem);
        return nullptr;
    }
    if (!clientAllocBlock(sizeof(SMTPCLIENT), &record)) {
        clientFreeBlock(output.hMem);
        clientFreeBlock(input.hMem);
        return nullptr;
    }

    LPSMTPCLIENT lpClient = static_cast<LPSMTPCLIENT>(record.lpMem);
    lpClient->sSocket = sSocket;
    lpClient->hClient = record.hMem;
    lpClient->hfFile = -1;
    lpClient->hOutputBuffer = output.hMem;
    lpClient->lpOutputBuffer = static_cast<BYTE*>(output.lpMem);
    lpClient->iInputSize = static_cast<short>(iInputSize);
    lpClient->hInputBuffer = input.hMem;
    lpClient->lpInputBuffer = static_cast<BYTE*>(input.lpMem);
    lpClient->iState = STATE_WAIT_FOR_COMMAND;
    lpClient->dwLastActive = GetTickCount();
    clientAppend(lpClient);
    clientIndexAdd(lpClient);
    DEBUGIT("smtpAddClient() End");
    return lpClient;
}

LPSMTPCLIENT smtpSocketToClient(SOCKET sSocket) {
    if (sSocket == INVALID_SOCKET || smtpClientsHead == nullptr) return nullptr;
    return clientIndexEntry(sSocket).lpFirst;
}

short smtpDestroyClient(LPSMTPCLIENT lpClient) {
    DEBUGIT("smtpDestroyClient() Begin");
    if (lpClient == nullptr) return 1;
    (void)closesocket(lpClient->sSocket);
    smtpLog(LOG_TIMESTAMP | 2, 610, lpClient->szPeer);
    // The peer vanished mid-message: what arrived goes to the mailbox. The input ring may still
    // hold the message's end, which delivers it as a whole one. A message the daemon cut off
    // itself is one its sender was told to send again: it is set aside, never in the mailbox
    // where it would pass for the whole message.
    smtpSpoolTail(lpClient);
    if (lpClient->hfFile != -1) {
        smtpFlushSpool(lpClient);
        (void)_lclose(lpClient->hfFile);
        lpClient->hfFile = -1;
        if (lpClient->bTooBig) // refused whatever its end: nothing of it is kept
            smtpDeleteSpool(lpClient->szFile);
        else if (lpClient->bCutOff)
            smtpKeepPartial(lpClient->szFile);
        else
            (void)smtpAppendToFile(nullptr, szLocalMailPath, lpClient->szFile);
    }
    smtpForgetPeer(lpClient);
    clientIndexRemove(lpClient);
    clientUnlink(lpClient);
    smtpClearRecipients(lpClient);
    HGLOBAL hClient = lpClient->hClient;
    clientFreeBlock(lpClient->hInputBuffer);
    clientFreeBlock(lpClient->hOutputBuffer);
    clientFreeBlock(hClient);
    DEBUGIT("smtpDestroyClient() End");
    return 0;
}
