// tls.cpp - the TLS certificate at start-up: the profile's pair, or the self-signed one kept in
// the root and made on the first start that asks for TLS; its fingerprint goes to the log.
// Called by smtpInit after the settings are read.
#include "shell/shell.h"
#include "net/net.h"

namespace {

constexpr char ROOT_CERT[] = "c:\\tarnwick.crt";
constexpr char ROOT_KEY[] = "c:\\tarnwick.key";
constexpr short IDS_TLS_OFF = 620;         // "TLS is off: %s"
constexpr short IDS_TLS_MADE = 621;        // "Made a self-signed TLS certificate: %s"
constexpr short IDS_TLS_CERT = 622;        // "TLS certificate %s"
constexpr short IDS_TLS_FINGERPRINT = 626; // "SHA-256 fingerprint %s"

bool tlsExists(LPCSTR lpPath) {
    OFSTRUCT of;
    return OpenFile(lpPath, &of, OF_EXIST) != HFILE_ERROR;
}

// The root's own pair, made when neither file is there yet: one left alone is never replaced,
// since it may be the one a client has pinned.
bool tlsRootPair() {
    lstrcpy(szTlsCert, ROOT_CERT);
    lstrcpy(szTlsKey, ROOT_KEY);
    if (tlsExists(ROOT_CERT) || tlsExists(ROOT_KEY)) return true;
    if (WSATlsMakeCertificate(ROOT_CERT, ROOT_KEY, szLocalHostName) == SOCKET_ERROR) {
        smtpError(IDS_TLS_OFF, WSATlsErrorText());
        return false;
    }
    smtpLog(LOG_TIMESTAMP | 2, IDS_TLS_MADE, ROOT_CERT);
    return true;
}

} // namespace

void smtpKeepTlsFiles() {
    (void)KeepFile(ROOT_CERT, "its TLS certificate");
    (void)KeepFile(ROOT_KEY, "its TLS key");
    if (szTlsCert[0] != 0) (void)KeepFile(szTlsCert, "its TLS certificate");
    if (szTlsKey[0] != 0) (void)KeepFile(szTlsKey, "its TLS key");
}

BOOL smtpStartTls() {
    if (iTlsMode == TLS_OFF && !netTlsListenerWanted()) return FALSE;
    bool bOwn = szTlsCert[0] != 0 || szTlsKey[0] != 0;
    if (!bOwn && !tlsRootPair()) {
        iTlsMode = TLS_OFF;
        return FALSE;
    }
    if (WSATlsLoad(szTlsCert, szTlsKey) == SOCKET_ERROR) {
        smtpError(IDS_TLS_OFF, WSATlsErrorText());
        iTlsMode = TLS_OFF;
        return FALSE;
    }
    char szFingerprint[100] = "";
    (void)WSATlsFingerprint(szFingerprint, sizeof(szFingerprint));
    smtpLog(LOG_TIMESTAMP | 2, IDS_TLS_CERT, szTlsCert);
    smtpLog(LOG_TIMESTAMP | 2, IDS_TLS_FINGERPRINT, szFingerprint);
    return TRUE;
}
