// net.h - the network front end: listener and socket event window, WinSock error reporting and
// the date stamp. Called by the shell at start-up and shutdown.
#pragma once

#include "platform/win16.h"

constexpr UINT NET_SOCKET_MESSAGE = 1;           // the same number as WM_CREATE
constexpr UINT NET_HOST_MESSAGE = WM_USER + 100; // a reverse look-up has ended
constexpr UINT NET_SYNC_MESSAGE = WM_USER + 101; // a sync of the mailbox has returned
constexpr UINT NET_AUTH_MESSAGE = WM_USER + 102; // a password check has returned
constexpr long NET_EVENTS = FD_READ | FD_WRITE | FD_ACCEPT | FD_CLOSE; // 0x2B
constexpr UINT NET_IDLE_TIMER = 1;     // the network window's one timer: the time-outs' tick
constexpr UINT NET_IDLE_PERIOD = 1000; // ms; a record is closed at most this late

extern char szLocalHostName[128];
extern char szNetworkClass[40];
extern HWND hWndMain;
extern SOCKET sSocketMain;
// The listener whose connections start in TLS (--smtps-port), INVALID_SOCKET while there is none.
// It has no client record: the network window knows its accepts by the socket.
extern SOCKET sSocketTls;

// 0 when listening; NET_PORT_IN_USE when something else holds the SMTP port; 1 for any
// other failure. Each failure has been reported where there is a text for it, and undone.
constexpr short NET_PORT_IN_USE = 2;
[[nodiscard]] short netInit();
BOOL netTlsListenerWanted();
// After the TLS credentials are loaded: the second listener. 0, or netInit's failure values.
[[nodiscard]] short netListenTls();
void netClose();
// Cancels the running look-ups and destroys the listener's record: the shutdown steps of
// netClose and of the network window's WM_CLOSE.
void netDropListener();
LRESULT NetProc(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

void netError();

short netGetTimeAndDate(LPSTR lpLine, short iLine);
// The same moment in the ctime form of mbox separator lines, "Fri Dec 18 17:55:38 2026".
short netGetMailboxDate(LPSTR lpLine, short iLine);
// The same moment as a header field's date-time (RFC 5322), "Fri, 18 Dec 2026 17:55:38 +0100".
short netGetHeaderDate(LPSTR lpLine, short iLine);
