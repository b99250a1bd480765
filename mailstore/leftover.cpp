// leftover.cpp - spool files that outlive their connection: partial messages set aside under a
// name of their own (called by delivery and by the destruction of a record), and start-up's
// removal of the spool files an earlier run left behind (called by the configuration step).
#include "platform/win16.h"

#include "mailstore/mailstore.h"
#include "shell/shell.h"

namespace {

constexpr short IDS_PARTIAL_KEPT = 640;  // "Partial message kept in %s"
constexpr short IDS_SPOOL_REMOVED = 641; // "Removed %s, left by an earlier run"
constexpr char SPOOL_PATTERN[] = "TRUMB????.TMP";

} // namespace

// The name is out of the way of start-up's removal of spool files, and on the drive: it is to
// outlive the process, and the machine's restart.
void smtpKeepPartial(LPCSTR lpSpool) {
    char szKept[144];
    OFSTRUCT ofFile;
    if (smtpTempFileName("PART", szKept, TF_FORCEDRIVE | 'C') == 0 ||
        _lrename(lpSpool, szKept) != 0) {
        if (szKept[0] != '\0') smtpDeleteSpool(szKept);                  // the name reserved for it
        if (OpenFile(lpSpool, &ofFile, OF_EXIST) == HFILE_ERROR) return; // nothing to keep
        lstrcpy(szKept, lpSpool);
    }
    smtpLog(LOG_TIMESTAMP | 2, IDS_PARTIAL_KEPT, szKept);
}

void smtpRemoveOldSpools() {
    char szDir[144];
    if (!smtpTempDir(szDir)) return;

    char szPattern[144];
    char szFile[144];
    OFSTRUCT ofFile;
    find_t find;
    wsprintf(szPattern, sizeof szPattern, "%s\\%s", szDir, SPOOL_PATTERN);
    for (unsigned r = _dos_findfirst(szPattern, _A_NORMAL, &find); r == 0;
         r = _dos_findnext(&find)) {
        wsprintf(szFile, sizeof szFile, "%s\\%s", szDir, find.name);
        if (OpenFile(szFile, &ofFile, OF_DELETE) != HFILE_ERROR)
            smtpLog(LOG_TIMESTAMP | 2, IDS_SPOOL_REMOVED, szFile);
    }
}
