// sync.h - data written to a file made durable off the loop's thread: one worker thread syncs
// files to the disk and posts a message when each sync has returned. Delivery calls it in
// durable mode.
#pragma once

#include "platform/types.h"

#include <vector>

// Writes out what the handle holds, then has the file's data synced to the disk (as
// fdatasync) on the sync thread; when that has returned, uMsg is posted to hWnd with wParam and
// an lParam of 0, or the DOS error code of a sync that failed. The caller may close the handle
// at once. A request waits for the next sync of its file to begin (one already running may have
// missed its bytes); that sync serves every request then waiting for the file, so many writers
// share one sync. FALSE, with nothing posted, when the held bytes could not be written or the
// request not be queued.
[[nodiscard]] BOOL SyncFileAsync(HFILE hFile, HWND hWnd, UINT uMsg, WPARAM wParam);

namespace platform::file {

// Test seams. While held, no sync begins: requests gather, to be served together once let go.
void holdSyncs(bool bHold);
// The next n syncs (counted from now) succeed; every sync after them fails as on a disk that
// lost the data (EIO), without syncing, until -1 turns the seam off.
void failSyncsAfter(int n);
// While recording (from a fresh start each time it is turned on), each sync that returns is
// noted in order with the wParams of the requests it served, before any of its messages is
// posted; syncJournal gives the notes so far.
void recordSyncs(bool bRecord);
std::vector<std::vector<WPARAM>> syncJournal();
// Requests queued and not yet taken by a sync.
int syncsWaiting();

} // namespace platform::file
