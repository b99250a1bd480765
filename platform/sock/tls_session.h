// tls_session.h - one connection's TLS state, owned by its socket record: the handshake, the
// records sent and received, ciphertext the kernel has not taken yet. Called by the WinSock calls
// of sockets.cpp and the notifications of select.cpp only.
#pragma once

#include <cstdint>
#include <memory>

namespace platform::sock {

struct Socket;
class TlsSession;
struct TlsSessionDeleter {
    void operator()(TlsSession* session) const;
};
using TlsSessionPtr = std::unique_ptr<TlsSession, TlsSessionDeleter>;

bool tlsBusy(const Socket& s);    // the handshake runs: nothing is posted to the program
bool tlsFailed(const Socket& s);  // the handshake or a record failed: the connection is over
bool tlsPending(const Socket& s); // plain bytes wait inside the session, unread
// An epoll event of a TLS connection, before its notifications: writes out ciphertext that
// waits and moves the handshake on.
void tlsOnEvent(Socket& s);
// recv and send of a TLS connection, with the same results.
int tlsReceive(Socket& s, char* buf, int len);
int tlsSend(Socket& s, const char* buf, int len);
// Before the close: the closing alert, and what the kernel takes of the ciphertext left.
void tlsClose(Socket& s);

} // namespace platform::sock
