// netinit.cpp - the listener's start-up and shutdown: host name, the hidden network window, the
// listening socket and its client record. netInit is called by smtpInit, netClose by the status
// window's close handling, netDropListener also by the network window's WM_CLOSE.
#include "net/net.h"
#include "net/netlookup.h"
#include "net/netroom.h"
#include "session/session.h"
#include "shell/host.h"
#include "shell/shell.h"

char szLocalHostName[128];
char szNetworkClass[40];
HWND hWndMain;
SOCKET sSocketMain;
SOCKET sSocketTls = INVALID_SOCKET;

static void netFindLocalHostName() {
    if (gethostname(szLocalHostName, sizeof(szLocalHostName)) == SOCKET_ERROR) {
        lstrcpy(szLocalHostName, "Unknown System");
        return;
    }
    struct hostent* lpheHostEnt = gethostbyname(szLocalHostName);
    if (lpheHostEnt != nullptr && lpheHostEnt->h_name != nullptr)
        lstrcpyn(szLocalHostName, lpheHostEnt->h_name, sizeof(szLocalHostName));
}

static BOOL netRegisterClass() {
    WNDCLASS wndclass{};
    lstrcpy(szNetworkClass, "SMTPClass");
    wndclass.style = 0;
    wndclass.lpfnWndProc = NetProc;
    wndclass.hInstance = hInst;
    wndclass.lpszClassName = szNetworkClass;
    return RegisterClass(&wndclass) != 0;
}

// Binds to the port on every local address, listens and hands the socket's events to the
// network window. 0, or SOCKET_ERROR with the failing call's error still the last one.
static int netListenOn(SOCKET sSocket, WORD wPort) {
    sockaddr_in saMain{};
    saMain.sin_family = AF_INET;
    saMain.sin_port = wPort;
    saMain.sin_addr.s_addr = INADDR_ANY;
    if (bind(sSocket, reinterpret_cast<const sockaddr*>(&saMain), sizeof(saMain)) == SOCKET_ERROR)
        return SOCKET_ERROR;
    if (listen(sSocket, 10) == SOCKET_ERROR) return SOCKET_ERROR;
    return WSAAsyncSelect(sSocket, hWndMain, NET_SOCKET_MESSAGE, NET_EVENTS);
}

// The "smtp" service's port.
static int netListen() {
    WORD wPort = htons(25);
    struct servent* lpseServEnt = getservbyname("smtp", nullptr);
    if (lpseServEnt != nullptr) wPort = static_cast<WORD>(lpseServEnt->s_port);
    return netListenOn(sSocketMain, wPort);
}

BOOL netTlsListenerWanted() {
    return wTlsPort != 0;
}

short netListenTls() {
    sSocketTls = socket(AF_INET, SOCK_STREAM, 0);
    if (sSocketTls == INVALID_SOCKET) {
        netError();
        return 1;
    }
    if (netListenOn(sSocketTls, htons(wTlsPort)) == SOCKET_ERROR) {
        short iResult = WSAGetLastError() == WSAEADDRINUSE ? NET_PORT_IN_USE : 1;
        netError();
        (void)closesocket(sSocketTls); // nothing to do if the close fails
        sSocketTls = INVALID_SOCKET;
        return iResult;
    }
    return 0;
}

static void netUndo(BOOL bCloseSocket) {
    DestroyWindow(hWndMain);
    if (bCloseSocket) (void)closesocket(sSocketMain); // nothing to do if the close fails
    UnregisterClass(szNetworkClass, hInst);
}

short netInit() {
    netFindLocalHostName();
    if (!netRegisterClass()) return 1;

    hWndMain = CreateWindow(szNetworkClass, "", WS_CHILD, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, hWndDlg, 0, hInst, nullptr);
    if (hWndMain == 0) {
        UnregisterClass(szNetworkClass, hInst);
        return 1;
    }

    sSocketMain = socket(AF_INET, SOCK_STREAM, 0);
    if (sSocketMain == INVALID_SOCKET) {
        netError();
        netUndo(FALSE);
        return 1;
    }
    if (netListen() == SOCKET_ERROR) {
        short iResult = WSAGetLastError() == WSAEADDRINUSE ? NET_PORT_IN_USE : 1;
        netError();
        netUndo(TRUE);
        return iResult;
    }

    short bDebug = 1;
    (void)setsockopt(sSocketMain, SOL_SOCKET, SO_DEBUG, reinterpret_cast<const char*>(&bDebug), 2);
    (void)setsockopt(sSocketMain, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&bDebug),
                     2);

    // Without its own record every accept notification would find none and be dropped, so the
    // daemon would listen but never answer: a start-up that cannot make it fails.
    if (smtpAddClient(sSocketMain) == nullptr) {
        netUndo(TRUE);
        return 1;
    }
    SetTimer(hWndMain, NET_IDLE_TIMER, NET_IDLE_PERIOD, nullptr);
    netTakeSpare(); // none yet only delays turning a peer away until a descriptor frees
    return 0;
}

void netDropListener() {
    KillTimer(hWndMain, NET_IDLE_TIMER);
    netCancelLookups();
    netDropSpare();
    if (sSocketTls != INVALID_SOCKET) {
        (void)closesocket(sSocketTls); // the process ends: nothing to do if the close fails
        sSocketTls = INVALID_SOCKET;
    }
    {
        ENGINECALL engineCall;
        smtpDestroyClient(smtpClientsHead);
    }
    smtpClientsHead = nullptr;
}

void netClose() {
    if (hWndMain != 0) {
        netDropListener();
        DestroyWindow(hWndMain);
        UnregisterClass(szNetworkClass, hInst);
        hWndMain = 0;
    }
    WSACleanup();
}
