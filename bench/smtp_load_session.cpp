// smtp_load_session.cpp - one load generator connection: its non-blocking connect, the reply
// parser and the conversation's steps, in the clear or through GnuTLS records once STARTTLS is
// done. smtp_load.cpp's threads create them and hand them their sockets' events.
#include "bench/smtp_load_session.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace load {

namespace {

constexpr std::size_t kMaxReplyBytes = 64 * 1024; // a server that says more has gone wrong

const char* phaseCommand(int phase) {
    static const char* const names[] = {"connect", "greeting", "EHLO", "STARTTLS", "handshake",
                                        "MAIL",    "RCPT",     "DATA", "message",  "QUIT"};
    return phase >= 0 && phase < 10 ? names[phase] : "?";
}

} // namespace

Session::Session(const Conversation& t, int ep, int messages)
    : talk(t), epollFd(ep), left(messages) {}

Session::~Session() {
    if (tls) gnutls_deinit(tls);
    if (fd >= 0) close(fd); // leaves the epoll set with it
}

bool Session::start(std::uint64_t where) {
    slot = where;
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return failed("socket");
    int r = connect(fd, reinterpret_cast<const sockaddr*>(&talk.server), sizeof talk.server);
    if (r < 0 && errno != EINPROGRESS) return failed("connect");
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT;
    ev.data.u64 = slot;
    if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) < 0) return failed("epoll_ctl");
    return true;
}

void Session::onEvent(std::uint32_t events) {
    if (phase == Phase::Connecting) return connected();
    if (phase == Phase::Handshake) return stepHandshake();
    if (events & EPOLLOUT) flush();
    if (!finished() && (events & (EPOLLIN | EPOLLHUP | EPOLLERR))) readable();
}

void Session::connected() {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
    if (err) return fail(std::string("connect: ") + std::strerror(err));
    phase = Phase::Greeting;
    watch(false);
}

long Session::readSome(char* buf, std::size_t len) {
    if (!tlsUp) {
        long n = recv(fd, buf, len, 0);
        if (n >= 0) return n;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : -2;
    }
    ssize_t n = gnutls_record_recv(tls, buf, len);
    if (n >= 0) return n;
    if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) return -1;
    if (n == GNUTLS_E_PREMATURE_TERMINATION) return 0;
    return -2;
}

// Everything the socket (and the TLS session's buffer) holds, then the replies in it; level-
// triggered epoll says nothing of bytes GnuTLS has already taken from the kernel.
void Session::readable() {
    char buf[16384];
    for (;;) {
        long n = readSome(buf, sizeof buf);
        if (n == -1) break;
        if (n == -2) return fail(std::string("read failed in ") + phaseCommand(int(phase)));
        if (n == 0) {
            if (phase == Phase::Quit)
                phase = Phase::Done;
            else
                fail(std::string("connection closed in ") + phaseCommand(int(phase)));
            return;
        }
        in.append(buf, static_cast<std::size_t>(n));
        if (in.size() > kMaxReplyBytes) return fail("reply too long");
        // A short read took all the kernel held (epoll tells of more), unless TLS keeps some.
        if (static_cast<std::size_t>(n) < sizeof buf &&
            !(tlsUp && gnutls_record_check_pending(tls)))
            break;
    }
    replies();
}

// Complete replies, each handed on at its last line ("250 ..." after any "250-...").
void Session::replies() {
    std::size_t begin = 0;
    while (!finished()) {
        std::size_t eol = in.find("\r\n", begin);
        if (eol == std::string::npos) break;
        std::string line = in.substr(begin, eol - begin);
        begin = eol + 2;
        if (line.size() >= 4 && line[3] == '-') continue;
        in.erase(0, begin);
        begin = 0;
        onReply(line.size() >= 3 ? std::atoi(line.substr(0, 3).c_str()) : 0, line);
    }
}

void Session::onReply(int code, const std::string& line) {
    static const int expected[] = {0, 220, 250, 220, 0, 250, 250, 354, 250, 221};
    if (code != expected[int(phase)])
        return fail(std::string("reply to ") + phaseCommand(int(phase)) + ": " + line);
    switch (phase) {
    case Phase::Greeting: phase = Phase::Ehlo; return say(talk.ehlo);
    case Phase::Ehlo:
        if (talk.starttls && !tlsUp) return phase = Phase::StartTls, say("STARTTLS\r\n");
        [[fallthrough]];
    case Phase::Body:
        if (phase == Phase::Body) ++stored, --left;
        if (left > 0) return phase = Phase::Mail, say(talk.mail);
        return phase = Phase::Quit, say("QUIT\r\n");
    case Phase::StartTls: return startTls();
    case Phase::Mail: phase = Phase::Rcpt; return say(talk.rcpt);
    case Phase::Rcpt: phase = Phase::Data; return say("DATA\r\n");
    case Phase::Data: phase = Phase::Body; return say(talk.message);
    case Phase::Quit: phase = Phase::Done; return;
    default: return fail("reply out of turn: " + line);
    }
}

void Session::startTls() {
    if (!in.empty()) return fail("bytes after the STARTTLS reply");
    // One key share, for the first group, as OpenSSL's clients send (GnuTLS's own send two).
    int r = gnutls_init(&tls, GNUTLS_CLIENT | GNUTLS_NONBLOCK | GNUTLS_KEY_SHARE_TOP);
    if (r >= 0)
        r = talk.priority ? gnutls_priority_set(tls, talk.priority)
                          : gnutls_set_default_priority(tls);
    if (r >= 0) r = gnutls_credentials_set(tls, GNUTLS_CRD_CERTIFICATE, talk.credentials);
    if (r < 0) return fail(std::string("TLS set-up: ") + gnutls_strerror(r));
    gnutls_transport_set_int(tls, fd);
    gnutls_handshake_set_timeout(tls, 0);
    phase = Phase::Handshake;
    stepHandshake();
}

void Session::stepHandshake() {
    int r;
    do {
        r = gnutls_handshake(tls);
    } while (r < 0 && r != GNUTLS_E_AGAIN && !gnutls_error_is_fatal(r));
    if (r == GNUTLS_E_AGAIN) return watch(gnutls_record_get_direction(tls) == 1);
    if (r < 0) return fail(std::string("handshake: ") + gnutls_strerror(r));
    tlsUp = true;
    resumed = gnutls_session_is_resumed(tls) != 0;
    char* desc = gnutls_session_get_desc(tls);
    tlsDesc = desc ? desc : "?";
    gnutls_free(desc);
    phase = Phase::Ehlo;
    say(talk.ehlo);
}

void Session::say(const std::string& bytes) {
    out.assign(bytes);
    outDone = 0;
    flush();
}

// Writes what waits; once it is all taken, only replies are waited for. A TLS write that would
// block is retried with the same bytes, as GnuTLS asks.
void Session::flush() {
    while (outDone < out.size()) {
        const char* p = out.data() + outDone;
        std::size_t len = out.size() - outDone;
        long n;
        if (tlsUp) {
            ssize_t r = gnutls_record_send(tls, p, len);
            if (r == GNUTLS_E_AGAIN || r == GNUTLS_E_INTERRUPTED) return watch(true);
            if (r < 0) return fail(std::string("TLS write: ") + gnutls_strerror(int(r)));
            n = r;
        } else {
            n = send(fd, p, len, MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return watch(true);
            if (n < 0) return (void)failed("send");
        }
        outDone += static_cast<std::size_t>(n);
    }
    watch(false);
}

void Session::watch(bool writes) {
    if (writes == watchingWrites) return;
    epoll_event ev{};
    ev.events = EPOLLIN | (writes ? EPOLLOUT : 0u);
    ev.data.u64 = slot; // MOD replaces the whole event
    watchingWrites = writes;
    if (epoll_ctl(epollFd, EPOLL_CTL_MOD, fd, &ev) < 0) (void)failed("epoll_ctl");
}

void Session::fail(std::string why) {
    if (error.empty()) error = why.empty() ? "failed" : std::move(why);
}

bool Session::failed(const char* call) {
    fail(std::string(call) + ": " + std::strerror(errno));
    return false;
}

} // namespace load
