// tls_fake.cpp - the fuzz seam's stand-in for GnuTLS: its switch, its byte-wise handshake and
// its records of plain bytes. tls.cpp calls in for a connection started while the seam is on.
#include "platform/sock/tls_fake.h"
#include "platform/sock/sys.h"
#include "platform/sock/tls.h"

#include <cerrno>
#include <gnutls/gnutls.h>

namespace platform::sock {

namespace {

bool seamOn = false; // loop thread only, like every TLS connection

} // namespace

void fakeTls(bool bOn) {
    seamOn = bOn;
}

bool fakeTlsOn() {
    return seamOn;
}

int FakeTls::handshake(int fd, std::string& flights) {
    while (step_ < FLIGHTS) {
        char c;
        long n = sys::receive(fd, &c, 1, 0);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? GNUTLS_E_AGAIN : GNUTLS_E_PULL_ERROR;
        if (n == 0) return GNUTLS_E_PREMATURE_TERMINATION;
        if (c != (byte_ == 0 ? '\x16' : static_cast<char>('0' + step_)))
            return GNUTLS_E_UNEXPECTED_PACKET;
        if (++byte_ < 2) continue;
        byte_ = 0;
        flights += '\x16';
        flights += static_cast<char>('a' + step_);
        ++step_;
    }
    return GNUTLS_E_SUCCESS;
}

long FakeTls::receive(int fd, char* buf, std::size_t len) {
    long n = sys::receive(fd, buf, len, 0);
    if (n >= 0) return n;
    return errno == EAGAIN || errno == EWOULDBLOCK ? GNUTLS_E_AGAIN : GNUTLS_E_PULL_ERROR;
}

} // namespace platform::sock
