// netproc.cpp - NetProc, the window procedure of the hidden network window: accepts and greets
// connections, feeds received bytes to the session driver, drains pending output, drops closed
// connections and, on its timer, closes those past their time-out. The platform dispatches
// WinSock notifications, timer ticks and look-up results here.
#include "net/net.h"
#include "net/netlookup.h"
#include "net/netroom.h"
#include "mailstore/mailstore.h"
#include "session/session.h"
#include "shell/shell.h"
#include "shell/trace.h"

#include <cstdlib>

// The engine shares its buffers between connections: every call into it from here must start
// from the message loop, never from inside another engine call.
static void netCheckEngineIdle() {
#ifdef TARNWICK_TRACE
    if (iEngineDepth != 0) {
        DEBUGIT("NetProc() entered the session engine while it was running");
        std::abort();
    }
#endif
}

// Names the peer, logs the connection, greets it and only then lets its notifications flow, so
// that nothing of this connection is handled before its greeting.
static void netGreet(LPSMTPCLIENT lpClient, const struct hostent* lpheHostEnt) {
    if (lpheHostEnt != nullptr && lpheHostEnt->h_name != nullptr && lpheHostEnt->h_name[0] != 0)
        lstrcpyn(lpClient->szPeer, lpheHostEnt->h_name, sizeof(lpClient->szPeer));
    else
        lstrcpyn(lpClient->szPeer, inet_ntoa(lpClient->saPeer.sin_addr), sizeof(lpClient->szPeer));
    smtpLog(LOG_TIMESTAMP + 2, 609, lpClient->szPeer);

    char szTime[40];
    netGetTimeAndDate(szTime, sizeof(szTime));
    {
        netCheckEngineIdle();
        ENGINECALL engineCall;
        smtpSendMessage(lpClient, 220, 321, szLocalHostName, szTime);
    }
    (void)WSAAsyncSelect(lpClient->sSocket, hWndMain, NET_SOCKET_MESSAGE, NET_EVENTS);
}

// The timer's tick: every record past its time-out is closed. The limit follows the state: a
// message in progress waits for body data, a conversation for its next command.
static void netCheckTimeouts() {
    netCheckEngineIdle();
    ENGINECALL engineCall;
    DWORD dwNow = GetTickCount();
    LPSMTPCLIENT lpNext;
    for (LPSMTPCLIENT lpClient = smtpClientsHead ? smtpClientsHead->lpNextClient : nullptr;
         lpClient != nullptr; lpClient = lpNext) {
        lpNext = lpClient->lpNextClient;
        DWORD dwLimit = lpClient->iState == STATE_WAIT_FOR_DOT ? wDataTimeout : wCommandTimeout;
        if (dwLimit != 0 && dwNow - lpClient->dwLastActive >= dwLimit * 1000)
            netCutOff(lpClient, 350, 630);
        else if (smtpAuthRelease(lpClient, dwNow)) // input may wait in the socket
            PostMessage(hWndMain, NET_SOCKET_MESSAGE, lpClient->sSocket, FD_READ);
    }
}

// A connection of the TLS listener starts TLS before its greeting, which waits for the
// handshake's end.
static void netAccept(SOCKET sListener) {
    sockaddr_in saPeer{};
    int iAddrSize = sizeof(saPeer);
    SOCKET sSocket = accept(sListener, reinterpret_cast<sockaddr*>(&saPeer), &iAddrSize);
    LPSMTPCLIENT lpClient;
    {
        netCheckEngineIdle();
        ENGINECALL engineCall;
        // Out of descriptors, another connection makes room or the new peer is turned away.
        // When nothing could be done, the platform holds the next FD_ACCEPT back for a moment
        // and the failed accept is simply left for it.
        if (sSocket == INVALID_SOCKET) sSocket = netAcceptShort(sListener, &saPeer);
        if (sSocket == INVALID_SOCKET) return;
        lpClient = smtpAddClient(sSocket);
    }
    if (lpClient == nullptr) {
        // Without a record nobody would ever answer the peer: let it go at once.
        (void)closesocket(sSocket);
        return;
    }
    smtpSetPeer(lpClient, &saPeer);

    // The accepted socket inherits the listener's events; hold them back while its name is
    // looked up, so that a slow resolver delays this peer only.
    (void)WSAAsyncSelect(sSocket, hWndMain, 0, 0);
    if (sListener == sSocketTls) {
        if (WSAStartTls(sSocket) == SOCKET_ERROR) {
            ENGINECALL engineCall;
            (void)smtpDestroyClient(lpClient);
            return;
        }
        lpClient->bTls = 1;
    }
    if (!netStartLookup(sSocket, &lpClient->saPeer.sin_addr)) netGreet(lpClient, nullptr);
}

static void netHostFound(HANDLE hTask, LPARAM lParam) {
    LPNETLOOKUP lpLookup = netTakeLookup(hTask);
    if (lpLookup == nullptr) return;
    int iError = WSAGETASYNCERROR(lParam);
    LPSMTPCLIENT lpClient = smtpSocketToClient(lpLookup->sSocket);
    if (lpClient != nullptr)
        netGreet(lpClient, iError == 0
                               ? reinterpret_cast<const struct hostent*>(lpLookup->bufHostEnt)
                               : nullptr);
    netFreeLookup(lpLookup);

    // Only this connection's own failed look-up is worth telling, never an older error.
    if (lpClient != nullptr && iError != 0) {
        WSASetLastError(iError);
        netError();
    }
}

static void netRead(LPSMTPCLIENT lpClient) {
    short iReceived;
    {
        netCheckEngineIdle();
        ENGINECALL engineCall;
        iReceived = netReceiveData(lpClient);
        if (iReceived == 0)
            smtpPeerEnded(lpClient);
        else if (iReceived > 0)
            smtpServer(lpClient);
    }
    if (iReceived < 0) netError(); // the record stays until its close notification
}

static void netWrite(LPSMTPCLIENT lpClient) {
    short iSent;
    short bResume = 0;
    {
        netCheckEngineIdle();
        ENGINECALL engineCall;
        // A send that failed for good leaves no reply waiting: a peer held back goes on, so
        // that what it sent is handled and its close is seen.
        iSent = netSendData(lpClient);
        bResume = smtpResume(lpClient);
    }
    if (iSent == -1) netError();
    if (bResume) netRead(lpClient); // what waited in the socket while the replies did
}

// A worker's answer has returned, a delivery's sync (smtpSyncDone) or a login's password check
// (smtpAuthChecked): its peer has its reply, and what it sent meanwhile is handled.
static void netAnswered(LPSMTPCLIENT (*settle)(WPARAM, LPARAM), WPARAM wTicket, LPARAM lResult) {
    LPSMTPCLIENT lpClient;
    short bResume;
    {
        netCheckEngineIdle();
        ENGINECALL engineCall;
        lpClient = settle(wTicket, lResult);
        bResume = smtpResume(lpClient);
    }
    if (bResume) netRead(lpClient); // what waited in the socket while the reply did
}

// A peer that ended its side may still read what is owed to it; a broken connection takes
// nothing more.
static void netDrop(LPSMTPCLIENT lpClient, int iError) {
    netCheckEngineIdle();
    ENGINECALL engineCall;
    if (iError == 0)
        smtpPeerEnded(lpClient);
    else
        (void)smtpDestroyClient(lpClient);
}

// WM_CLOSE: the listener's record goes and WinSock use ends; the window itself stays.
static void netShutDown() {
    netCheckEngineIdle();
    netDropListener();
    WSACleanup();
}

LRESULT NetProc(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (Msg == NET_HOST_MESSAGE) {
        netHostFound(wParam, lParam);
        return 0;
    }
    if (Msg == NET_SYNC_MESSAGE) {
        netAnswered(smtpSyncDone, wParam, lParam);
        return 0;
    }
    if (Msg == NET_AUTH_MESSAGE) {
        netAnswered(smtpAuthChecked, wParam, lParam);
        return 0;
    }

    if (Msg == NET_SOCKET_MESSAGE && wParam != 0 && wParam == sSocketTls) {
        if (WSAGETSELECTEVENT(lParam) == FD_ACCEPT) netAccept(sSocketTls);
        return 0;
    }
    // WM_CREATE shares the number of the socket notification but always carries 0.
    LPSMTPCLIENT lpClient = wParam != 0 ? smtpSocketToClient(wParam) : nullptr;
    if (lpClient != nullptr && Msg == NET_SOCKET_MESSAGE) {
        switch (WSAGETSELECTEVENT(lParam)) {
        case FD_READ: netRead(lpClient); return 0;
        case FD_WRITE: netWrite(lpClient); return 0;
        case FD_ACCEPT: netAccept(sSocketMain); return 0;
        case FD_CLOSE: netDrop(lpClient, WSAGETSELECTERROR(lParam)); return 0;
        default: netError(); return 0;
        }
    }
    if (Msg == WM_TIMER && wParam == NET_IDLE_TIMER) {
        netCheckTimeouts();
        return 0;
    }
    if (Msg == WM_CLOSE) {
        netShutDown();
        return 0;
    }
    return DefWindowProc(hWnd, Msg, wParam, lParam);
}
