// leftover.cpp - start-up removal of the spool files an earlier run left behind; called by
// the configuration step.
#include "platform/win16.h"

#include "mailstore/mailstore.h"
#include "shell/shell.h"

namespace {

constexpr short IDS_SPOOL_REMOVED = 641;  // "Removed %s, left by an earlier run"
constexpr unsigned TEMP_NUMBERS = 0xFFFF; // temporary names have a 16-bit number, never 0

} // namespace

// Every name a spool file can have is tried: the temporary-file service names the file of
// each number, and only those that were there are deleted and logged.
void smtpRemoveOldSpools() {
    char szFile[144];
    OFSTRUCT ofFile;
    for (unsigned n = 1; n <= TEMP_NUMBERS; n++) {
        if (GetTempFileName(0, "TRUMB", static_cast<UINT>(n), szFile) == 0) return;
        if (OpenFile(szFile, &ofFile, OF_DELETE) != HFILE_ERROR)
            smtpLog(LOG_TIMESTAMP | 2, IDS_SPOOL_REMOVED, szFile);
    }
}
