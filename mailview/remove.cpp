// remove.cpp - the rewrite of the mailbox without the deleted messages: the messages behind each
// gap move up, the file is cut at its new end, all under one exclusive open, as delivery holds
// it. The API calls it on the loop's thread.
#include "mailview/remove.h"

#include "platform/win16.h"

#include <algorithm>

namespace mailview {

namespace {

constexpr UINT DOS_FILE_NOT_FOUND = 2;
constexpr UINT COPY_BLOCK = 32 * 1024;

bool seekTo(HFILE h, std::uint64_t at) {
    auto pos = static_cast<LONGLONG>(at);
    return _llseeki64(h, pos, 0) == pos;
}

// Whether a message still begins at the offset, in the index's form.
bool beginsMessage(HFILE h, std::uint64_t at, Form form) {
    char head[7];
    if (!seekTo(h, at)) return false;
    UINT n = _lread(h, head, sizeof head);
    return n != HFILE_IO_ERROR && formOf(std::string_view(head, n)) == form;
}

// Moves [from, to) of the file down to dst (dst < from).
bool moveDown(HFILE h, std::uint64_t from, std::uint64_t to, std::uint64_t dst) {
    static char block[COPY_BLOCK]; // the loop's thread only
    while (from < to) {
        auto want = static_cast<UINT>(std::min<std::uint64_t>(sizeof block, to - from));
        if (!seekTo(h, from)) return false;
        UINT got = _lread(h, block, want);
        if (got == HFILE_IO_ERROR || got == 0) return false;
        if (!seekTo(h, dst) || _lwrite(h, block, got) != got) return false;
        from += got;
        dst += got;
    }
    return true;
}

bool compact(HFILE h, const std::vector<Span>& spans, std::uint64_t end) {
    std::uint64_t dst = spans.front().offset;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        std::uint64_t keepFrom = spans[i].offset + spans[i].extent;
        std::uint64_t keepTo = i + 1 < spans.size() ? spans[i + 1].offset : end;
        if (!moveDown(h, keepFrom, keepTo, dst)) return false;
        dst += keepTo - keepFrom;
    }
    // A write of no bytes cuts the file at the position.
    return seekTo(h, dst) && _lwrite(h, "", 0) == 0;
}

} // namespace

Removal removeSpans(const Index& index, std::vector<Span> spans) {
    if (spans.empty()) return Removal::Done;
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.offset < b.offset; });
    OFSTRUCT of;
    HFILE h = OpenFile(index.path().c_str(), &of, OF_READWRITE | OF_SHARE_EXCLUSIVE);
    if (h == HFILE_ERROR)
        return of.nErrCode == DOS_FILE_NOT_FOUND ? Removal::Changed : Removal::Locked;
    const platform::file::Identity& known = index.identity();
    platform::file::Identity now = platform::file::identityOf(index.path());
    LONGLONG end = _llseeki64(h, 0, 2);
    // Grown is fine (mail delivered since); the same size rewritten, or shrunk, is not.
    bool same = now.sameFile(known) && end >= 0 && static_cast<std::uint64_t>(end) >= known.size &&
                (now.size > known.size || now.modifiedNs == known.modifiedNs);
    for (std::size_t i = 0; same && i < spans.size(); ++i)
        same = beginsMessage(h, spans[i].offset, index.form());
    if (!same) {
        (void)_lclose(h); // nothing written
        return Removal::Changed;
    }
    bool ok = compact(h, spans, static_cast<std::uint64_t>(end));
    ok = _lclose(h) == 0 && ok;
    return ok ? Removal::Done : Removal::Failed;
}

} // namespace mailview
