// tls.h - TLS under the WinSock calls: the server's certificate and key, and the start of TLS on
// a connection, after which recv and send carry plain bytes through it. Called by the program's
// network front end and its command handlers.
#pragma once

#include "platform/sock/winsock.h"

// Loads the certificate (chain) and its key, PEM files, for every connection that starts TLS.
// Paths are mapped as OpenFile maps them. 0, or SOCKET_ERROR with the reason in WSATlsErrorText.
[[nodiscard]] int WSATlsLoad(LPCSTR lpszCertFile, LPCSTR lpszKeyFile);
// Makes a new key and a self-signed certificate naming lpszHost and writes them as PEM files;
// the key file is readable by its owner only. Neither file may exist yet.
[[nodiscard]] int WSATlsMakeCertificate(LPCSTR lpszCertFile, LPCSTR lpszKeyFile, LPCSTR lpszHost);
// The SHA-256 fingerprint of the loaded certificate in upper-case hex (64 characters); the
// length written, 0 when none is loaded or the buffer is too small.
int WSATlsFingerprint(LPSTR lpszBuffer, int cbBuffer);
// Why the last WSATlsLoad or WSATlsMakeCertificate failed.
LPCSTR WSATlsErrorText();

// The server side of TLS starts on the connection at once: its handshake runs on the loop with
// no notification to the program (recv and send would block meanwhile). Once it is done,
// FD_READ and FD_WRITE come as before, for the plain bytes; a failed handshake ends in FD_CLOSE
// with an error, and recv and send then fail with WSAENOTCONN. Input the socket held before the
// call belongs to the handshake. Needs loaded credentials.
[[nodiscard]] int WSAStartTls(SOCKET s);

namespace platform::sock {

// Test seam of the session fuzzer. While on, a connection that starts TLS gets the stand-in of
// tls_fake.h in place of GnuTLS, whose handshake a test peer can drive to any step and whose
// records are the plain bytes; no credentials are needed. Connections started before keep their
// engine.
void fakeTls(bool bOn);

} // namespace platform::sock
