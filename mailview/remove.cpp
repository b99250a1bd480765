// remove.cpp - the mailbox without the deleted messages: the file is checked to be the one the
// index knows, each deleted message still where it was, and the layer cuts their spans out. The
// API calls it on the view's thread.
#include "mailview/remove.h"

#include "platform/file/cut.h"

#include <algorithm>

namespace mailview {

namespace {

using platform::file::Cut;
using platform::file::Identity;
using platform::file::ReadAt;

// Whether a message still begins at the offset, in the index's form.
bool beginsMessage(const ReadAt& read, std::uint64_t at, Form form) {
    char head[7];
    std::size_t n = read(at, head, sizeof head);
    return n != SIZE_MAX && formOf(std::string_view(head, n)) == form;
}

// Grown is fine (mail delivered since); the same size rewritten, or shrunk, is not.
bool asKnown(const Known& known, const Identity& now) {
    return now.sameFile(known.identity) && now.size >= known.identity.size &&
           (now.size > known.identity.size || now.modifiedNs == known.identity.modifiedNs);
}

} // namespace

Removal removeSpans(const Known& known, std::vector<Span> spans, std::string& copy) {
    if (spans.empty()) return Removal::Done;
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.offset < b.offset; });
    // A message named twice is taken out once.
    spans.erase(std::unique(spans.begin(), spans.end(),
                            [](const Span& a, const Span& b) { return a.offset == b.offset; }),
                spans.end());
    std::vector<platform::file::Piece> pieces;
    for (const Span& s : spans)
        pieces.push_back({s.offset, s.extent});
    auto check = [&](const Identity& now, const ReadAt& read) {
        if (!asKnown(known, now)) return false;
        for (const Span& s : spans)
            if (!beginsMessage(read, s.offset, known.form)) return false;
        return true;
    };
    platform::file::CutResult r = platform::file::cutPieces(known.path, pieces, check);
    copy = r.copy;
    switch (r.outcome) {
    case Cut::Done: return Removal::Done;
    case Cut::Busy: return Removal::Locked;
    case Cut::Missing:
    case Cut::Refused: return Removal::Changed;
    case Cut::Failed: return Removal::Failed;
    }
    return Removal::Failed;
}

} // namespace mailview
