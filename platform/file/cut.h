// cut.h - taking pieces out of a file in place, from any thread, under the locks OpenFile's
// exclusive share mode takes (an open-file-description write lock and flock), so that the
// program's own opens and other programs' are refused meanwhile. What is kept past the first
// piece is copied to a file beside it first: a write into the file that fails half-way is done
// again from the copy, and when that fails too the copy stays, named, and nothing of it is lost.
// The mailbox view's deletes call it on the view's thread.
#pragma once

#include "platform/file/reader.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform::file {

struct Piece {
    std::uint64_t offset = 0, length = 0;
};

enum class Cut {
    Done,
    Busy,    // someone else holds the file
    Missing, // no such file
    Refused, // the check said no: nothing was written
    Failed,  // a read or write failed; copy names what was kept when the file is not whole
};

struct CutResult {
    Cut outcome = Cut::Failed;
    std::uint64_t size = 0; // the file's size afterwards
    std::string copy;       // the copy left beside the file (a failure half-way)
};

// Reads up to len bytes at offset of the locked file: the count, 0 at its end, SIZE_MAX on
// failure.
using ReadAt = std::function<std::size_t(std::uint64_t offset, void* buffer, std::size_t len)>;
// Called with the file open and locked, before anything is written: whether to go on.
using CutCheck = std::function<bool(const Identity& now, const ReadAt& read)>;

// path: DOS or POSIX, as OpenFile takes it. pieces: in order, apart, within the file.
CutResult cutPieces(const std::string& path, const std::vector<Piece>& pieces,
                    const CutCheck& check);

// For tests: the writes after the first so many fail as on a failing disk; -1 (the default) is
// off.
void setCutWriteFailure(int writesBefore);

} // namespace platform::file
