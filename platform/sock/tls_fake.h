// tls_fake.h - the stand-in for GnuTLS under a connection while the fuzz seam is on: a
// handshake a test peer can follow byte by byte, fail at any step or leave half done, and
// records that are the plain bytes themselves. Called by tls.cpp only.
#pragma once

#include <cstddef>
#include <string>

namespace platform::sock {

// The handshake is two client flights, "\x16" "0" and "\x16" "1", each answered by a server
// flight, "\x16" "a" and "\x16" "b"; any other byte fails it, and so does the peer's end.
class FakeTls {
  public:
    static constexpr int FLIGHTS = 2;

    // Reads what the handshake needs from fd, one byte at a time so that nothing of the records
    // behind it is taken; the server's flights are appended to flights. GnuTLS's result codes:
    // GNUTLS_E_SUCCESS once done, GNUTLS_E_AGAIN for more input, else a fatal one.
    int handshake(int fd, std::string& flights);
    // As gnutls_record_recv: the bytes as they came, 0 at the end, or a GnuTLS error code.
    long receive(int fd, char* buf, std::size_t len);

  private:
    int step_ = 0; // the client flight now read
    int byte_ = 0; // of its two bytes
};

// Whether the seam is on (tls.h: platform::sock::fakeTls).
bool fakeTlsOn();

} // namespace platform::sock
