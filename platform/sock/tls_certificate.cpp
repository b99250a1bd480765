// tls_certificate.cpp - the server's TLS credentials: loading a certificate and key, making a
// self-signed pair on first use, and the certificate's fingerprint. The program calls these at
// start-up; WSAStartTls reads the loaded credentials.
#include "platform/host/root.h"
#include "platform/sock/tls.h"
#include "platform/sock/table.h"
#include "platform/sock/tls_credentials.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <gnutls/crypto.h>
#include <gnutls/x509.h>
#include <string>
#include <unistd.h>

namespace platform::sock {

namespace {

// Ten years: a pinned certificate that does not lapse under its users.
constexpr std::time_t kValidSeconds = 10L * 365 * 24 * 3600;

// The process has one such record. The cred handle is owned here and freed at exit or when a later
// load replaces it. The error text is written only on failure and is not cleared by a later
// success.
struct Credentials {
    gnutls_certificate_credentials_t cred = nullptr;
    std::string fingerprint;
    std::string error;
    ~Credentials() {
        if (cred) gnutls_certificate_free_credentials(cred);
    }
};

Credentials& credentials() {
    static Credentials c;
    return c;
}

// Keeps the text for WSATlsErrorText, then reports WSAEINVAL; the text is what tells these
// failures apart.
int failWith(const std::string& why) {
    credentials().error = why;
    return fail(WSAEINVAL);
}

int failTls(const char* what, int r) {
    return failWith(std::string(what) + ": " + gnutls_strerror(r));
}

// The fingerprint of the first certificate of a PEM file, in upper-case hex.
std::string fingerprintOf(const gnutls_datum_t& pem) {
    gnutls_x509_crt_t crt;
    if (gnutls_x509_crt_init(&crt) < 0) return {};
    std::string text;
    unsigned char digest[32];
    std::size_t size = sizeof digest;
    if (gnutls_x509_crt_import(crt, &pem, GNUTLS_X509_FMT_PEM) >= 0 &&
        gnutls_x509_crt_get_fingerprint(crt, GNUTLS_DIG_SHA256, digest, &size) >= 0) {
        // Every byte gives two digits with a leading zero, so 0x0A becomes "0A" and the 32 bytes
        // give 64 characters. If the import or the digest failed, the text stays empty, which
        // WSATlsFingerprint treats as no fingerprint.
        for (std::size_t i = 0; i < size; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X", digest[i]);
            text += hex;
        }
    }
    gnutls_x509_crt_deinit(crt);
    return text;
}

// Writes a new file with the given mode; it must not exist. false with errno set.
bool writeNew(const std::string& path, const gnutls_datum_t& data, mode_t mode) {
    // O_EXCL makes an existing file an error instead of overwriting it. The mode applies from
    // creation, so the key is not readable by others even for a moment, as it would be with a
    // later chmod.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return false;
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop carries on from what is done; a call
    // interrupted by a signal is repeated.
    while (done < data.size) {
        ssize_t n = ::write(fd, data.data + done, data.size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // close and unlink may change errno, and the caller builds its message from it, so the
            // value of the failed write is put back.
            int e = errno;
            ::close(fd);
            ::unlink(path.c_str());
            errno = e;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0;
}

// A key (ECDSA on P-256: quick to make and to use) and the certificate it signs for host.
int makePair(gnutls_x509_privkey_t key, gnutls_x509_crt_t crt, const char* host) {
    int r = gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA,
                                         GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
    if (r < 0) return r;
    unsigned char serial[16];
    if ((r = gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial)) < 0) return r;
    // DER integers are signed, with the sign in the top bit of the first byte: 0x9C would read as
    // negative and becomes 0x1C.
    serial[0] &= 0x7F; // a positive number
    std::time_t now = std::time(nullptr);
    std::size_t hostLen = std::strlen(host);
    // The chain stops at the first call that fails, with its code in r. Validity starts a day
    // back, so a client whose clock is some hours slow still accepts the certificate. The host
    // goes in both as common name and as DNS alternative name, since current clients check the
    // latter. Basic constraints 0 and -1 mean not a CA, with no path length.
    if ((r = gnutls_x509_crt_set_version(crt, 3)) < 0 ||
        (r = gnutls_x509_crt_set_serial(crt, serial, sizeof serial)) < 0 ||
        (r = gnutls_x509_crt_set_activation_time(crt, now - 24 * 3600)) < 0 ||
        (r = gnutls_x509_crt_set_expiration_time(crt, now + kValidSeconds)) < 0 ||
        (r = gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, host,
                                           static_cast<unsigned>(hostLen))) < 0 ||
        (r = gnutls_x509_crt_set_subject_alt_name(
             crt, GNUTLS_SAN_DNSNAME, host, static_cast<unsigned>(hostLen), GNUTLS_FSAN_SET)) < 0 ||
        (r = gnutls_x509_crt_set_key(crt, key)) < 0 ||
        (r = gnutls_x509_crt_set_basic_constraints(crt, 0, -1)) < 0 ||
        (r = gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_DIGITAL_SIGNATURE)) < 0 ||
        (r = gnutls_x509_crt_set_key_purpose_oid(crt, GNUTLS_KP_TLS_WWW_SERVER, 0)) < 0)
        return r;
    // The certificate is its own issuer. Signing comes last because the signature covers all the
    // fields set above.
    return gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0);
}

// The two files, key first (owner only), so that a certificate never stands without its key.
int writePair(gnutls_x509_privkey_t key, gnutls_x509_crt_t crt, const std::string& certPath,
              const std::string& keyPath) {
    // Both start out null, so the frees at the end are harmless when the certificate export fails
    // and leaves nothing to release.
    gnutls_datum_t keyPem{}, certPem{};
    int r = gnutls_x509_privkey_export2(key, GNUTLS_X509_FMT_PEM, &keyPem);
    if (r < 0) return failTls("the new key", r);
    r = gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &certPem);
    int result = 0;
    if (r < 0) {
        result = failTls("the new certificate", r);
    } else if (!writeNew(keyPath, keyPem, 0600)) {
        // A key file that already exists ends up here untouched, because writeNew removes only a
        // file it has created itself.
        result = failWith(keyPath + ": " + std::strerror(errno));
    } else if (!writeNew(certPath, certPem, 0644)) {
        // The key just written is removed too; left behind, it would make the next attempt fail on
        // an existing file.
        result = failWith(certPath + ": " + std::strerror(errno));
        ::unlink(keyPath.c_str());
    }
    gnutls_free(keyPem.data);
    gnutls_free(certPem.data);
    return result;
}

} // namespace

// The handle is lent, not given: the record keeps ownership, and the next successful WSATlsLoad
// frees it.
gnutls_certificate_credentials_t tlsCredentials() {
    return credentials().cred;
}

} // namespace platform::sock

using namespace platform::sock;

// The new credentials are built in a local handle and replace the old ones only after the files
// have loaded, so a failed load leaves the previous certificate and fingerprint in use.
int WSATlsLoad(LPCSTR lpszCertFile, LPCSTR lpszKeyFile) {
    if (!lpszCertFile || !lpszKeyFile) return fail(WSAEFAULT);
    std::string certPath = platform::host::mapPath(lpszCertFile);
    std::string keyPath = platform::host::mapPath(lpszKeyFile);
    gnutls_certificate_credentials_t cred;
    int r = gnutls_certificate_allocate_credentials(&cred);
    if (r < 0) return failTls("credentials", r);
    r = gnutls_certificate_set_x509_key_file(cred, certPath.c_str(), keyPath.c_str(),
                                             GNUTLS_X509_FMT_PEM);
    if (r < 0) {
        gnutls_certificate_free_credentials(cred);
        return failTls((certPath + " and " + keyPath).c_str(), r);
    }
    gnutls_datum_t pem{};
    std::string fingerprint;
    // The file is read again just for the fingerprint. If that fails, the load still succeeds, but
    // with an empty fingerprint.
    if (gnutls_load_file(certPath.c_str(), &pem) >= 0) {
        fingerprint = fingerprintOf(pem);
        gnutls_free(pem.data);
    }
    Credentials& c = credentials();
    if (c.cred) gnutls_certificate_free_credentials(c.cred);
    c.cred = cred;
    c.fingerprint = fingerprint;
    return 0;
}

// Only writes the files; WSATlsLoad must follow before connections can use the pair.
int WSATlsMakeCertificate(LPCSTR lpszCertFile, LPCSTR lpszKeyFile, LPCSTR lpszHost) {
    if (!lpszCertFile || !lpszKeyFile || !lpszHost || !*lpszHost) return fail(WSAEFAULT);
    gnutls_x509_privkey_t key;
    gnutls_x509_crt_t crt;
    if (gnutls_x509_privkey_init(&key) < 0) return failWith("no memory for a key");
    if (gnutls_x509_crt_init(&crt) < 0) {
        gnutls_x509_privkey_deinit(key);
        return failWith("no memory for a certificate");
    }
    int r = makePair(key, crt, lpszHost);
    int result = r < 0 ? failTls("a new certificate", r)
                       : writePair(key, crt, platform::host::mapPath(lpszCertFile),
                                   platform::host::mapPath(lpszKeyFile));
    gnutls_x509_crt_deinit(crt);
    gnutls_x509_privkey_deinit(key);
    return result;
}

int WSATlsFingerprint(LPSTR lpszBuffer, int cbBuffer) {
    const std::string& f = credentials().fingerprint;
    // The terminating null needs room as well: for 64 digits a buffer of 64 gives 0, while one of
    // 65 is filled and gives 64.
    if (!lpszBuffer || f.empty() || cbBuffer <= static_cast<int>(f.size())) return 0;
    std::memcpy(lpszBuffer, f.c_str(), f.size() + 1);
    return static_cast<int>(f.size());
}

// The pointer leads into the stored string, so it holds only until the next failure replaces the
// text. Before any failure it is an empty string.
LPCSTR WSATlsErrorText() {
    return credentials().error.c_str();
}
