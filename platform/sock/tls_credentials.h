// tls_credentials.h - the server certificate and key every TLS connection of the process shows;
// set by WSATlsLoad, read by WSAStartTls.
#pragma once

#include <gnutls/gnutls.h>

namespace platform::sock {

// Null until WSATlsLoad has succeeded.
gnutls_certificate_credentials_t tlsCredentials();

} // namespace platform::sock
