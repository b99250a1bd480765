// sockets.cpp - the WinSock socket calls: socket, bind, listen, accept, recv, send, closesocket
// and the options. Called by the program's network front end and its client records.
#include "platform/sock/table.h"

#include <cerrno>
#include <cstring>

namespace platform::sock {

namespace {

// Unread input dropped at a close; a peer that has sent more than this gets a reset.
constexpr std::size_t kCloseDiscardLimit = 256 * 1024;

bool winOption(int level, int name, sys::Option& out) {
    if (level == SOL_SOCKET) {
        switch (name) {
        case SO_DEBUG: out = sys::Option::Debug; return true;
        case SO_REUSEADDR: out = sys::Option::ReuseAddress; return true;
        case SO_KEEPALIVE: out = sys::Option::KeepAlive; return true;
        case SO_SNDBUF: out = sys::Option::SendBuffer; return true;
        case SO_RCVBUF: out = sys::Option::ReceiveBuffer; return true;
        default: return false;
        }
    }
    if (level == IPPROTO_TCP && name == TCP_NODELAY) {
        out = sys::Option::NoDelay;
        return true;
    }
    return false;
}

// Option values are 2 bytes (a Win16 int or BOOL) or 4 bytes wide.
bool readValue(const char* optval, int optlen, int& value) {
    if (!optval || (optlen != 2 && optlen != 4)) return false;
    if (optlen == 2) {
        std::int16_t v;
        std::memcpy(&v, optval, 2);
        value = v;
    } else {
        std::int32_t v;
        std::memcpy(&v, optval, 4);
        value = v;
    }
    return true;
}

bool writeValue(char* optval, int* optlen, int value) {
    if (!optval || !optlen || *optlen < 2) return false;
    if (*optlen < 4) {
        auto v = static_cast<std::int16_t>(value > 32767 ? 32767 : value);
        std::memcpy(optval, &v, 2);
        *optlen = 2;
    } else {
        auto v = static_cast<std::int32_t>(value);
        std::memcpy(optval, &v, 4);
        *optlen = 4;
    }
    return true;
}

SOCKET failSocket(int wsaError) {
    fail(wsaError);
    return INVALID_SOCKET;
}

bool isWouldBlock(int e) {
    return e == EAGAIN || e == EWOULDBLOCK;
}

bool outOfDescriptors(int e) {
    return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
}

void fillAddress(const sys::Inet& peer, struct sockaddr* addr, int* addrlen) {
    if (!addr || !addrlen) return;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = peer.port;
    sa.sin_addr.s_addr = peer.addr;
    std::memcpy(addr, &sa, sizeof sa);
    *addrlen = sizeof sa;
}

} // namespace

} // namespace platform::sock

using namespace platform::sock;

SOCKET socket(int af, int type, int protocol) {
    if (!started()) return failSocket(WSANOTINITIALISED);
    if (af != AF_INET) return failSocket(WSAEAFNOSUPPORT);
    if (type != SOCK_STREAM) return failSocket(WSAESOCKTNOSUPPORT);
    if (protocol != 0 && protocol != IPPROTO_TCP) return failSocket(WSAEPROTONOSUPPORT);
    auto sock = std::make_unique<Socket>();
    sock->fd = sys::UniqueFd(sys::openStream());
    if (!sock->fd) return failSocket(wsaFromErrno(errno));
    SOCKET h = adopt(std::move(sock));
    if (h == INVALID_SOCKET) return failSocket(WSAEMFILE);
    return h;
}

int bind(SOCKET s, const struct sockaddr* name, int namelen) {
    Socket* sock = lookup(s);
    if (!sock) return SOCKET_ERROR;
    if (!name || namelen < static_cast<int>(sizeof(sockaddr_in))) return fail(WSAEFAULT);
    sockaddr_in sa;
    std::memcpy(&sa, name, sizeof sa);
    if (sa.sin_family != AF_INET) return fail(WSAEAFNOSUPPORT);
    // The program may have narrowed "every address" down to one.
    DWORD addr = sa.sin_addr.s_addr;
    if (addr == INADDR_ANY) addr = anyAddress();
    // A restart must not be refused while old connections sit in TIME_WAIT; Linux still
    // refuses a port that another socket listens on.
    (void)sys::setOption(sock->fd.get(), sys::Option::ReuseAddress, 1);
    if (sys::bindInet(sock->fd.get(), sys::Inet{addr, sa.sin_port}) < 0) return failErrno();
    return 0;
}

int listen(SOCKET s, int backlog) {
    Socket* sock = lookup(s);
    if (!sock) return SOCKET_ERROR;
    if (sys::listenOn(sock->fd.get(), backlog < 1 ? 1 : backlog) < 0) return failErrno();
    sock->listening = true;
    rearm(*sock);
    return 0;
}

SOCKET accept(SOCKET s, struct sockaddr* addr, int* addrlen) {
    Socket* l = lookup(s);
    if (!l) return INVALID_SOCKET;
    if (!l->listening) return failSocket(WSAEINVAL);
    if (addr && (!addrlen || *addrlen < static_cast<int>(sizeof(sockaddr_in))))
        return failSocket(WSAEFAULT);
    sys::Inet peer;
    int fd = sys::acceptFrom(l->fd.get(), peer);
    if (fd < 0) {
        int e = errno;
        if (outOfDescriptors(e)) {
            holdAccepts(*l);
        } else {
            l->acceptEnabled = true;
            rearm(*l);
        }
        return failSocket(wsaFromErrno(e));
    }
    auto sock = std::make_unique<Socket>();
    sock->fd = sys::UniqueFd(fd);
    sock->connected = true;
    sock->writeReady = true; // nothing sent yet: there is room
    Socket* raw = sock.get();
    SOCKET h = adopt(std::move(sock));
    if (h == INVALID_SOCKET) { // the handle space is full: same as running out of descriptors
        holdAccepts(*l);
        return failSocket(WSAEMFILE);
    }
    l->acceptEnabled = true;
    l->acceptHeld = false;
    rearm(*l);
    if (l->hwnd != 0) registerFrom(*raw, *l);
    fillAddress(peer, addr, addrlen);
    return h;
}

int getsockname(SOCKET s, struct sockaddr* name, int* namelen) {
    Socket* sock = lookup(s);
    if (!sock) return SOCKET_ERROR;
    if (!name || !namelen || *namelen < static_cast<int>(sizeof(sockaddr_in)))
        return fail(WSAEFAULT);
    sys::Inet where;
    if (sys::localAddress(sock->fd.get(), where) < 0) return failErrno();
    fillAddress(where, name, namelen);
    return 0;
}

int recv(SOCKET s, char* buf, int len, int flags) {
    Socket* sock = lookup(s);
    if (!sock) return SOCKET_ERROR;
    if (len < 0 || (!buf && len > 0)) return fail(WSAEFAULT);
    if (sock->tls && (flags & 0x3) == 0) return tlsReceive(*sock, buf, len);
    long n = sys::receive(sock->fd.get(), buf, static_cast<std::size_t>(len), flags & 0x3);
    int e = errno;
    received(*sock, n, len, flags & 0x3, e); // another FD_READ follows if data remain
    if (n < 0) return fail(wsaFromErrno(e));
    return static_cast<int>(n);
}

int send(SOCKET s, const char* buf, int len, int flags) {
    Socket* sock = lookup(s);
    if (!sock) return SOCKET_ERROR;
    if (len < 0 || (!buf && len > 0)) return fail(WSAEFAULT);
    if (len == 0) return 0;
    if (sock->tls) return tlsSend(*sock, buf, len);
    long n = sys::transmit(sock->fd.get(), buf, static_cast<std::size_t>(len), flags & 0x1);
    int e = errno;
    // What was not taken goes on the FD_WRITE that follows once there is room.
    if (n < 0 ? isWouldBlock(e) : n < len) sendFilled(*sock);
    if (n < 0) return fail(wsaFromErrno(e));
    return static_cast<int>(n);
}

int closesocket(SOCKET s) {
    if (!lookup(s)) return SOCKET_ERROR;
    std::unique_ptr<Socket> sock = take(s);
    dropNotifications(*sock);
    if (sock->tls) tlsClose(*sock);
    // WinSock closes gracefully; Linux answers a close with unread input by a reset, which
    // throws away what was sent but is not on its way yet (the last replies to a peer that
    // wrote past its QUIT). Unread input goes first, so the close sends a FIN behind them.
    if (sock->connected) sys::discardInput(sock->fd.get(), kCloseDiscardLimit);
    sock.reset();
    // A descriptor is free again: accepts held back for want of one may go on.
    releaseAccepts();
    return 0;
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
    Socket* sock = lookup(s);
    if (!sock) return SOCKET_ERROR;
    sys::Option option;
    if (!winOption(level, optname, option)) return fail(WSAENOPROTOOPT);
    int value = 0;
    if (!readValue(optval, optlen, value)) return fail(WSAEFAULT);
    if (sys::setOption(sock->fd.get(), option, value) < 0) return failErrno();
    return 0;
}

int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
    Socket* sock = lookup(s);
    if (!sock) return SOCKET_ERROR;
    sys::Option option;
    if (!winOption(level, optname, option)) return fail(WSAENOPROTOOPT);
    int value = 0;
    if (option == sys::Option::ReceiveBuffer && reportedReceiveBuffer() > 0) {
        value = reportedReceiveBuffer();
    } else if (sys::getOption(sock->fd.get(), option, value) < 0) {
        return failErrno();
    }
    if (!writeValue(optval, optlen, value)) return fail(WSAEFAULT);
    return 0;
}
