// tls.cpp - the TLS connections: WSAStartTls, the non-blocking handshake driven by the socket's
// epoll events, and recv and send through the session's records. sockets.cpp and select.cpp
// call in for a socket that carries a session.
//
// The session writes through its own buffer: ciphertext the kernel does not take stays there,
// and send takes nothing more until it has gone, so GnuTLS never sees a write that would block
// and a record is never half-written by the program's retry. At most one record (or one
// handshake flight) waits per connection. A flight of several records goes out in one send.
//
// It reads ahead: GnuTLS asks for a record's header and then for its body, and one recv takes
// both, with the records behind them, kept in the session until asked for.
//
// Under the fuzz seam the stand-in of tls_fake.h takes GnuTLS's place, behind the same buffer.
#include "platform/sock/tls.h"
#include "platform/sock/table.h"
#include "platform/sock/tls_credentials.h"
#include "platform/sock/tls_fake.h"
#include "platform/sock/tls_session.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <gnutls/gnutls.h>
#include <memory>
#include <string>

namespace platform::sock {

class TlsSession {
  public:
    gnutls_session_t session = nullptr; // null under the fuzz seam
    std::unique_ptr<FakeTls> fake;      // set under the fuzz seam
    int fd = -1;
    std::string out; // ciphertext not yet taken by the kernel, oldest first
    std::string in;  // ciphertext read ahead, not yet asked for; from inAt on
    std::size_t inAt = 0;
    bool drained = false; // the last recv took all the kernel held
    bool handshaking = true;
    bool failed = false;

    ~TlsSession() {
        if (session) gnutls_deinit(session);
    }
};

void TlsSessionDeleter::operator()(TlsSession* session) const {
    delete session;
}

namespace {

// Writes what waits; true once nothing does. A broken connection drops it: the next read or
// write tells the program.
bool flushOut(TlsSession& t) {
    while (!t.out.empty()) {
        long n = sys::transmit(t.fd, t.out.data(), t.out.size(), 0);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
            t.out.clear();
            return true;
        }
        t.out.erase(0, static_cast<std::size_t>(n));
    }
    return true;
}

ssize_t pushTo(gnutls_transport_ptr_t ptr, const void* data, std::size_t len) {
    auto* t = static_cast<TlsSession*>(ptr);
    const char* bytes = static_cast<const char*>(data);
    std::size_t taken = 0;
    if (t->out.empty()) {
        long n = sys::transmit(t->fd, bytes, len, 0);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            if (t->session) gnutls_transport_set_errno(t->session, errno);
            return -1;
        }
        taken = n < 0 ? 0 : static_cast<std::size_t>(n);
    }
    t->out.append(bytes + taken, len - taken);
    return static_cast<ssize_t>(len);
}

// Records of several, a handshake flight, in one send.
ssize_t pushVector(gnutls_transport_ptr_t ptr, const giovec_t* iov, int count) {
    if (count == 1) return pushTo(ptr, iov[0].iov_base, iov[0].iov_len);
    thread_local std::string joined;
    joined.clear();
    for (int i = 0; i < count; ++i)
        joined.append(static_cast<const char*>(iov[i].iov_base), iov[i].iov_len);
    return pushTo(ptr, joined.data(), joined.size());
}

// Asks the kernel for what a few records of commands hold, whatever GnuTLS asks for; a larger
// ask (the body of a long record) is read straight into its buffer.
constexpr std::size_t kReadAhead = 4096;

ssize_t pullFrom(gnutls_transport_ptr_t ptr, void* data, std::size_t len) {
    auto* t = static_cast<TlsSession*>(ptr);
    char* to = static_cast<char*>(data);
    if (t->inAt < t->in.size()) {
        std::size_t n = std::min(len, t->in.size() - t->inAt);
        std::memcpy(to, t->in.data() + t->inAt, n);
        t->inAt += n;
        if (t->inAt == t->in.size()) t->in.clear(), t->inAt = 0;
        return static_cast<ssize_t>(n);
    }
    thread_local char ahead[kReadAhead];
    bool direct = len >= kReadAhead;
    std::size_t asked = direct ? len : kReadAhead;
    long n = sys::receive(t->fd, direct ? to : ahead, asked, 0);
    if (n < 0) {
        t->drained = errno == EAGAIN || errno == EWOULDBLOCK;
        gnutls_transport_set_errno(t->session, errno);
        return -1;
    }
    t->drained = static_cast<std::size_t>(n) < asked;
    if (direct || n == 0) return n;
    std::size_t given = std::min(len, static_cast<std::size_t>(n));
    std::memcpy(to, ahead, given);
    t->in.assign(ahead + given, static_cast<std::size_t>(n) - given);
    return static_cast<ssize_t>(given);
}

// Watches for room once ciphertext waits; the event that brings it writes it out.
void wantRoom(Socket& s) {
    if (s.tls->out.empty()) return;
    s.writeReady = false;
    s.watchWrites = true;
    rearm(s);
}

// The connection is over: the program sees the close, and reads and writes fail.
void failSession(Socket& s) {
    s.tls->failed = true;
    s.tls->handshaking = false;
    s.tls->out.clear();
    s.hungUp = true;
    s.readReady = true;
}

int handshakeOnce(TlsSession& t) {
    if (!t.fake) return gnutls_handshake(t.session);
    std::string flights;
    int r = t.fake->handshake(t.fd, flights);
    if (!flights.empty() && pushTo(&t, flights.data(), flights.size()) < 0)
        return GNUTLS_E_PUSH_ERROR;
    return r;
}

void stepHandshake(Socket& s) {
    TlsSession& t = *s.tls;
    int r;
    do {
        r = handshakeOnce(t);
    } while (r < 0 && r != GNUTLS_E_AGAIN && !gnutls_error_is_fatal(r));
    // A client's next bytes may wait in its Nagle for the acknowledgement of what it sent last,
    // which nothing of ours carries: a lone ChangeCipherSpec before its Finished, and under TLS
    // 1.3 the Finished before the EHLO that follows STARTTLS. Each step acknowledges at once, not
    // with the delayed-ACK timer 40 ms later.
    (void)sys::setOption(t.fd, sys::Option::QuickAck, 1);
    if (r == GNUTLS_E_SUCCESS) {
        t.handshaking = false;
        // Application data may have come with the last flight: the program reads to find out.
        s.readReady = true;
        s.writeReady = t.out.empty();
    } else if (r != GNUTLS_E_AGAIN) {
        failSession(s);
        return;
    }
    wantRoom(s);
}

// GnuTLS's default priorities, parsed once for every connection rather than at each start.
gnutls_priority_t defaultPriorities() {
    struct Parsed {
        gnutls_priority_t priorities = nullptr;
        Parsed() {
            if (gnutls_priority_init(&priorities, nullptr, nullptr) < 0) priorities = nullptr;
        }
        ~Parsed() {
            if (priorities) gnutls_priority_deinit(priorities);
        }
    };
    static const Parsed parsed;
    return parsed.priorities;
}

std::unique_ptr<TlsSession> newSession(int fd) {
    auto t = std::make_unique<TlsSession>();
    t->fd = fd;
    if (fakeTlsOn()) {
        t->fake = std::make_unique<FakeTls>();
        return t;
    }
    if (gnutls_init(&t->session, GNUTLS_SERVER | GNUTLS_NONBLOCK) < 0) return nullptr;
    gnutls_priority_t priorities = defaultPriorities();
    if (!priorities || gnutls_priority_set(t->session, priorities) < 0 ||
        gnutls_credentials_set(t->session, GNUTLS_CRD_CERTIFICATE, tlsCredentials()) < 0)
        return nullptr;
    gnutls_certificate_server_set_request(t->session, GNUTLS_CERT_IGNORE);
    // The program's command time-out bounds a handshake, as it bounds any silent peer.
    gnutls_handshake_set_timeout(t->session, 0);
    gnutls_transport_set_ptr(t->session, t.get());
    gnutls_transport_set_vec_push_function(t->session, pushVector);
    gnutls_transport_set_pull_function(t->session, pullFrom);
    return t;
}

} // namespace

bool tlsBusy(const Socket& s) {
    return s.tls && s.tls->handshaking;
}

bool tlsFailed(const Socket& s) {
    return s.tls && s.tls->failed;
}

bool tlsPending(const Socket& s) {
    return s.tls && !s.tls->handshaking && !s.tls->failed && !s.tls->fake &&
           (gnutls_record_check_pending(s.tls->session) > 0 || s.tls->inAt < s.tls->in.size());
}

void tlsOnEvent(Socket& s) {
    TlsSession& t = *s.tls;
    if (t.failed) return;
    if (s.readReady) t.drained = false; // bytes have come since the last recv
    if (!t.out.empty()) {
        if (!flushOut(t)) {
            s.writeReady = false; // the next event with room comes after this
        } else if (!t.handshaking) {
            s.writeReady = true;
        }
    }
    if (t.handshaking) stepHandshake(s);
}

int tlsReceive(Socket& s, char* buf, int len) {
    TlsSession& t = *s.tls;
    if (t.failed) {
        // A handshake that failed while reads were held back posted nothing: this read
        // enables the close notification that tells the program.
        received(s, -1, len, 0, ECONNABORTED);
        return fail(WSAENOTCONN);
    }
    if (t.handshaking) {
        s.readEnabled = true; // the end of the handshake posts the read
        return fail(WSAEWOULDBLOCK);
    }
    ssize_t n;
    do {
        n = t.fake ? t.fake->receive(t.fd, buf, static_cast<std::size_t>(len))
                   : gnutls_record_recv(t.session, buf, static_cast<std::size_t>(len));
    } while (n == GNUTLS_E_INTERRUPTED);
    if (n > 0) {
        // Told as a short read once the kernel, the read-ahead and the session are all empty,
        // so that no recv is spent finding it out; the next bytes bring their own event.
        bool empty = t.drained && !tlsPending(s);
        received(s, static_cast<long>(n), static_cast<int>(n) + (empty ? 1 : 0), 0, 0);
        return static_cast<int>(n);
    }
    // A peer that ends without the closing alert has still ended.
    if (n == 0 || n == GNUTLS_E_PREMATURE_TERMINATION) {
        received(s, 0, len, 0, 0);
        return 0;
    }
    if (n == GNUTLS_E_AGAIN) {
        received(s, -1, len, 0, EAGAIN);
        return fail(WSAEWOULDBLOCK);
    }
    failSession(s);
    received(s, -1, len, 0, ECONNABORTED);
    return fail(WSAENOTCONN);
}

int tlsSend(Socket& s, const char* buf, int len) {
    TlsSession& t = *s.tls;
    if (t.failed) return fail(WSAENOTCONN);
    if (t.handshaking || !flushOut(t)) {
        sendFilled(s);
        return fail(WSAEWOULDBLOCK);
    }
    ssize_t n = t.fake ? pushTo(&t, buf, static_cast<std::size_t>(len))
                       : gnutls_record_send(t.session, buf, static_cast<std::size_t>(len));
    if (n < 0) {
        failSession(s);
        renotify(s);
        return fail(WSAENOTCONN);
    }
    if (n < len || !t.out.empty()) sendFilled(s);
    return static_cast<int>(n);
}

void tlsClose(Socket& s) {
    TlsSession& t = *s.tls;
    if (t.failed || t.handshaking) return;
    if (!t.fake) (void)gnutls_bye(t.session, GNUTLS_SHUT_WR);
    (void)flushOut(t);
}

} // namespace platform::sock

using namespace platform::sock;

int WSAStartTls(SOCKET s) {
    Socket* sock = lookup(s);
    if (!sock) return SOCKET_ERROR;
    if (!sock->connected || sock->tls) return fail(WSAEINVAL);
    if (!tlsCredentials() && !fakeTlsOn()) return fail(WSAEOPNOTSUPP);
    std::unique_ptr<TlsSession> t = newSession(sock->fd.get());
    if (!t) return fail(WSAENOBUFS);
    sock->tls = TlsSessionPtr(t.release());
    sock->writeReady = false;
    rearm(*sock);
    // The client may have written its hello already; its event has been seen.
    stepHandshake(*sock);
    renotify(*sock);
    return 0;
}
