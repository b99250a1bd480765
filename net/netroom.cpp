// netroom.cpp - connections the daemon ends itself (time-outs, making room) and the choice of
// which goes when descriptors run short; called by the network window's accept work and its
// time-out tick.
#include "net/netroom.h"
#include "net/net.h"
#include "shell/shell.h"

namespace {

constexpr short IDS_ROOM_REPLY = 351;  // "%s Too many connections, closing this idle one."
constexpr short IDS_FULL_REPLY = 352;  // "%s Too many connections, try again later."
constexpr short IDS_ROOM_LOG = 631;    // "%s closed to make room for a new connection"
constexpr short IDS_TURNED_AWAY = 632; // "%s turned away: every connection is in use"

SOCKET sSocketSpare = INVALID_SOCKET;

SOCKET netAcceptFrom(SOCKET sListener, sockaddr_in* lpsaPeer) {
    int iAddrSize = sizeof(*lpsaPeer);
    return accept(sListener, reinterpret_cast<sockaddr*>(lpsaPeer), &iAddrSize);
}

// The new peer cannot stay: a record of its own says so through the one reply path, and its
// close logs the end of the connection as any other.
void netTurnAway(SOCKET sSocket, const sockaddr_in* lpsaPeer) {
    LPSMTPCLIENT lpClient = smtpAddClient(sSocket);
    if (lpClient == nullptr) {
        (void)closesocket(sSocket);
        return;
    }
    lpClient->saPeer = *lpsaPeer;
    lstrcpyn(lpClient->szPeer, inet_ntoa(lpClient->saPeer.sin_addr), sizeof(lpClient->szPeer));
    smtpSendMessage(lpClient, 421, IDS_FULL_REPLY, szLocalHostName);
    smtpLog(LOG_TIMESTAMP | 2, IDS_TURNED_AWAY, lpClient->szPeer);
    (void)smtpDestroyClient(lpClient);
}

// One walk of the list and a look-up per record: the choice costs O(connections).
bool netCloseBefore(const SMTPCLIENT* lpClient, LONG iShare, const SMTPCLIENT* lpBest,
                    LONG iBestShare, DWORD dwNow) {
    if (lpBest == nullptr || iShare != iBestShare) return lpBest == nullptr || iShare > iBestShare;
    return dwNow - lpClient->dwLastActive > dwNow - lpBest->dwLastActive;
}

} // namespace

void netCutOff(LPSMTPCLIENT lpClient, short iReply, short iLog) {
    lpClient->bCutOff = 1;
    smtpSendMessage(lpClient, 421, iReply, szLocalHostName);
    smtpLog(LOG_TIMESTAMP | 2, iLog, lpClient->szPeer);
    (void)smtpDestroyClient(lpClient);
}

LPSMTPCLIENT netChooseToClose(DWORD dwNewPeer, DWORD dwNow) {
    LPSMTPCLIENT lpBest = nullptr;
    LONG iBestShare = 0;
    for (LPSMTPCLIENT lpClient = smtpClientsHead ? smtpClientsHead->lpNextClient : nullptr;
         lpClient != nullptr; lpClient = lpClient->lpNextClient) {
        if (lpClient->iState == STATE_WAIT_FOR_DOT) continue; // never cut a message
        LONG iShare = smtpPeerConnections(lpClient->saPeer.sin_addr.s_addr);
        if (netCloseBefore(lpClient, iShare, lpBest, iBestShare, dwNow)) {
            lpBest = lpClient;
            iBestShare = iShare;
        }
    }
    if (lpBest != nullptr && dwNewPeer != 0 && smtpPeerConnections(dwNewPeer) > iBestShare)
        return nullptr; // the newcomer's address already holds more room than any other's
    return lpBest;
}

SOCKET netAcceptShort(SOCKET sListener, sockaddr_in* lpsaPeer) {
    int iError = WSAGetLastError();
    if (iError != WSAEMFILE && iError != WSAENOBUFS) return INVALID_SOCKET;
    // The spare's descriptor takes the peer in, and the one that makes room becomes the spare.
    if (sSocketSpare != INVALID_SOCKET) {
        netDropSpare();
        SOCKET sSocket = netAcceptFrom(sListener, lpsaPeer);
        if (sSocket != INVALID_SOCKET) {
            LPSMTPCLIENT lpClose = netChooseToClose(lpsaPeer->sin_addr.s_addr, GetTickCount());
            if (lpClose != nullptr) {
                netCutOff(lpClose, IDS_ROOM_REPLY, IDS_ROOM_LOG);
            } else {
                netTurnAway(sSocket, lpsaPeer);
                sSocket = INVALID_SOCKET;
            }
            netTakeSpare();
            return sSocket;
        }
    }
    // No spare (a file took its descriptor): a connection chosen without the peer's address
    // makes room, and the spare comes back before the peer is taken in, if there is room left.
    LPSMTPCLIENT lpClose = netChooseToClose(0, GetTickCount());
    if (lpClose != nullptr) netCutOff(lpClose, IDS_ROOM_REPLY, IDS_ROOM_LOG);
    netTakeSpare();
    return lpClose != nullptr ? netAcceptFrom(sListener, lpsaPeer) : INVALID_SOCKET;
}

void netTakeSpare() {
    if (sSocketSpare == INVALID_SOCKET) sSocketSpare = socket(AF_INET, SOCK_STREAM, 0);
}

void netDropSpare() {
    if (sSocketSpare == INVALID_SOCKET) return;
    (void)closesocket(sSocketSpare);
    sSocketSpare = INVALID_SOCKET;
}
