// tempdir.cpp - the temporary directory of the spool files: its name, and new temporary files
// that make it again when something removed it while the daemon runs (a temp cleaner). DATA,
// delivery's keeping of partial messages and start-up's removal of old spool files call in.
#include "platform/win16.h"

#include "mailstore/mailstore.h"
#include "shell/shell.h"

#include <cstring>

namespace {

constexpr short IDS_TEMP_MADE = 642; // "Made the temporary directory %s again"

} // namespace

bool smtpTempDir(LPSTR lpDir) {
    // The temporary-file service names the file of a given number without making it: the
    // directory is that name's.
    if (GetTempFileName(0, "TRUMB", 1, lpDir) == 0) return false;
    char* lpName = std::strrchr(lpDir, '\\');
    if (lpName == nullptr) return false;
    *lpName = '\0';
    return true;
}

UINT smtpTempFileName(LPCSTR lpPrefix, LPSTR lpTempFileName, BYTE cDrive) {
    UINT uUnique = GetTempFileName(cDrive, lpPrefix, 0, lpTempFileName);
    if (uUnique != 0) return uUnique;
    // Only a directory that is gone is made; one that is there has failed for another reason
    // (full, read-only), which trying again would not mend.
    char szDir[144];
    if (!smtpTempDir(szDir) || _mkdir(szDir) != 0) return 0;
    smtpLog(LOG_TIMESTAMP | 2, IDS_TEMP_MADE, szDir);
    return GetTempFileName(cDrive, lpPrefix, 0, lpTempFileName);
}
