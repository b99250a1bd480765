// table.cpp - the handle table of open sockets, the task's last error and the mapping of Linux
// errors to WinSock numbers; used by every WinSock call of platform/sock.
#include "platform/sock/table.h"

#include "platform/loop_thread.h"
#include "platform/win/reactor.h"

#include <cerrno>
#include <vector>

namespace platform::sock {

namespace {

constexpr std::size_t kHandles = 0x10000;

struct Table {
    // Indexed by handle. Handles are given round-robin so that a closed one comes back as
    // late as possible; queued notifications of a closed socket are purged anyway.
    std::vector<std::unique_ptr<Socket>> byHandle = std::vector<std::unique_ptr<Socket>>(kHandles);
    SOCKET next = 1;
    std::size_t open = 0;
    std::uint32_t nextSerial = 1;
    bool started = false;
    int lastError = 0;
};

Table& table() {
    requireLoopThread("the socket table");
    static Table t;
    return t;
}

} // namespace

Socket::~Socket() {
    if (inReactor) Reactor::instance().forget(fd.get()); // sockets are made close-on-exec
}

bool started() {
    return table().started;
}
void setStarted(bool on) {
    table().started = on;
}

Socket* find(SOCKET s) {
    if (s == 0 || s == INVALID_SOCKET) return nullptr;
    return table().byHandle[s].get();
}

Socket* lookup(SOCKET s) {
    if (!started()) {
        fail(WSANOTINITIALISED);
        return nullptr;
    }
    Socket* sock = find(s);
    if (!sock) fail(WSAENOTSOCK);
    return sock;
}

SOCKET adopt(std::unique_ptr<Socket> sock) {
    Table& t = table();
    if (t.open >= kHandles - 2) return INVALID_SOCKET;
    while (t.next == 0 || t.next == INVALID_SOCKET || t.byHandle[t.next])
        ++t.next;
    SOCKET h = t.next++;
    sock->handle = h;
    sock->serial = t.nextSerial++;
    t.byHandle[h] = std::move(sock);
    ++t.open;
    return h;
}

std::unique_ptr<Socket> take(SOCKET s) {
    if (s == 0 || s == INVALID_SOCKET) return nullptr;
    Table& t = table();
    auto sock = std::move(t.byHandle[s]);
    if (sock) --t.open;
    return sock;
}

void forEachSocket(const std::function<void(Socket&)>& fn) {
    for (auto& sock : table().byHandle)
        if (sock) fn(*sock);
}

int fail(int wsaError) {
    table().lastError = wsaError;
    return SOCKET_ERROR;
}

int failErrno() {
    return fail(wsaFromErrno(errno));
}

int wsaFromErrno(int e) {
    switch (e) {
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    // A send on a connection that the peer has reset gives EPIPE after the first ECONNRESET.
    case EPIPE:
    case ECONNRESET: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETOOMANYREFS: return WSAETOOMANYREFS;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
    }
}

} // namespace platform::sock

using namespace platform::sock;

int WSAGetLastError() {
    return table().lastError;
}
void WSASetLastError(int iError) {
    table().lastError = iError;
}
