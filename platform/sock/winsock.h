// winsock.h - WinSock 1.1 sockets on epoll, called by the program's network front end and client
// records. Socket events arrive as window messages posted by the reactor inside GetMessage,
// with WinSock's re-enabling rules.
#pragma once

#include "platform/types.h"

using SOCKET = WORD; // fits in 16 bits and is never 0
constexpr SOCKET INVALID_SOCKET = 0xFFFF;
constexpr int SOCKET_ERROR = -1;

constexpr int AF_INET = 2;
constexpr int SOCK_STREAM = 1;
constexpr int IPPROTO_TCP = 6;
constexpr DWORD INADDR_ANY = 0;
constexpr DWORD INADDR_NONE = 0xFFFFFFFF;
constexpr int SOL_SOCKET = 0xFFFF;
constexpr int SO_DEBUG = 0x0001;
constexpr int SO_REUSEADDR = 0x0004;
constexpr int SO_KEEPALIVE = 0x0008;
constexpr int SO_SNDBUF = 0x1001;
constexpr int SO_RCVBUF = 0x1002;
constexpr int TCP_NODELAY = 0x0001;

constexpr long FD_READ = 0x01;
constexpr long FD_WRITE = 0x02;
constexpr long FD_OOB = 0x04;
constexpr long FD_ACCEPT = 0x08;
constexpr long FD_CONNECT = 0x10;
constexpr long FD_CLOSE = 0x20;

constexpr WORD WSAGETSELECTEVENT(LPARAM l) {
    return LOWORD(l);
}
constexpr WORD WSAGETSELECTERROR(LPARAM l) {
    return HIWORD(l);
}
constexpr WORD WSAGETASYNCERROR(LPARAM l) {
    return HIWORD(l);
}
constexpr WORD WSAGETASYNCBUFLEN(LPARAM l) {
    return LOWORD(l);
}

// Error numbers
constexpr int WSABASEERR = 10000;
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETOOMANYREFS = 10059;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAELOOP = 10062;
constexpr int WSAENAMETOOLONG = 10063;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

constexpr int WSADESCRIPTION_LEN = 256;
constexpr int WSASYS_STATUS_LEN = 128;
constexpr int MAXGETHOSTSTRUCT = 1024;

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};

struct in_addr {
    DWORD s_addr; // network byte order
};

// 16 bytes, as WinSock's: family, port in network order, address, 8 zero bytes.
struct sockaddr_in {
    std::int16_t sin_family;
    WORD sin_port;
    struct in_addr sin_addr;
    char sin_zero[8];
};

struct sockaddr {
    std::uint16_t sa_family;
    char sa_data[14];
};

struct hostent {
    char* h_name;
    char** h_aliases;
    std::int16_t h_addrtype;
    std::int16_t h_length;
    char** h_addr_list;
};

struct servent {
    char* s_name;
    char** s_aliases;
    std::int16_t s_port; // network byte order
    char* s_proto;
};

[[nodiscard]] int WSAStartup(WORD wVersionRequested, WSADATA* lpWSAData);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int iError);

[[nodiscard]] SOCKET socket(int af, int type, int protocol);
[[nodiscard]] int bind(SOCKET s, const struct sockaddr* name, int namelen);
[[nodiscard]] int listen(SOCKET s, int backlog);
[[nodiscard]] SOCKET accept(SOCKET s, struct sockaddr* addr, int* addrlen);
[[nodiscard]] int recv(SOCKET s, char* buf, int len, int flags);
[[nodiscard]] int send(SOCKET s, const char* buf, int len, int flags);
[[nodiscard]] int closesocket(SOCKET s);
[[nodiscard]] int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
[[nodiscard]] int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen);
[[nodiscard]] int getsockname(SOCKET s, struct sockaddr* name, int* namelen);

// Events of lEvent are posted to hWnd as wMsg (socket in wParam, event in the low word of
// lParam, error in the high word). lEvent 0 stops them and drops those still queued.
[[nodiscard]] int WSAAsyncSelect(SOCKET s, HWND hWnd, UINT wMsg, long lEvent);

[[nodiscard]] int gethostname(char* name, int namelen);
struct hostent* gethostbyname(const char* name);
struct hostent* gethostbyaddr(const char* addr, int len, int type);
struct servent* getservbyname(const char* name, const char* proto);

// Asynchronous reverse look-up: returns a task handle (never 0) at once, or 0 on failure. When
// the look-up ends, wMsg is posted to hWnd with the handle in wParam and, in lParam, the error
// (high word, 0 on success) and the size of the host entry stored in buf (low word).
[[nodiscard]] HANDLE WSAAsyncGetHostByAddr(HWND hWnd, UINT wMsg, const char* addr, int len,
                                           int type, char* buf, int buflen);
// Stops a look-up that has not ended: its message is never posted and buf is not written.
int WSACancelAsyncRequest(HANDLE hAsyncTaskHandle);

WORD htons(WORD hostshort);
WORD ntohs(WORD netshort);
DWORD htonl(DWORD hostlong);
DWORD ntohl(DWORD netlong);
char* inet_ntoa(struct in_addr in);
DWORD inet_addr(const char* cp);
