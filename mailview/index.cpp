// index.cpp - the mailbox's index: the scanner that finds the messages and reads their
// envelopes and summaries on the view's thread, and the loop's list that takes its updates.
#include "mailview/index.h"

#include <algorithm>

namespace mailview {

namespace {

constexpr std::size_t kSeparator = 7; // "\r\nFrom "
constexpr std::size_t kHead = 4096;   // the first bytes, which an append leaves as they are

Form formAt(const platform::file::Reader& file, std::uint64_t offset) {
    char head[kSeparator];
    std::size_t n = file.readAt(offset, head, sizeof head);
    return n == SIZE_MAX ? Form::Unknown : formOf(std::string_view(head, n));
}

} // namespace

Entry entryOf(const Span& span, std::string_view stored) {
    Entry e;
    e.span = span;
    e.id = idOf(stored);
    std::string message = messageOf(stored);
    e.envelope = envelopeOf(stored, message);
    e.summary = summarize(message);
    if (e.summary.date.empty()) dateFromSeparator(e.envelope.separator, e.summary);
    e.size = message.size();
    return e;
}

std::string headOf(const platform::file::Reader& file, std::size_t size) {
    std::string head(size, '\0');
    std::size_t n = file.readAt(0, head.data(), size);
    head.resize(n == SIZE_MAX ? 0 : n);
    return head;
}

bool Scanner::grownOnly(const platform::file::Reader& file,
                        const platform::file::Identity& now) const {
    return now.size > identity_.size && formAt(file, spans_.back().offset) == form_ &&
           headOf(file, head_.size()) == head_;
}

Update Scanner::refresh(const std::string& path, unsigned long rewrites) {
    platform::file::Reader file(path);
    platform::file::Identity now = file.identity();
    if (!file.ok() || now.size == 0) { // gone or empty: no messages
        bool had = !spans_.empty() || path != path_;
        path_ = path;
        identity_ = now;
        spans_.clear();
        Update u{path, now, Form::Unknown, 0, {}, false};
        if (!had) u.keep = SIZE_MAX; // nothing changed
        return u;
    }
    bool same =
        path == path_ && now.sameFile(identity_) && !spans_.empty() && rewrites == rewrites_;
    rewrites_ = rewrites;
    if (same && now.size == identity_.size && now.modifiedNs == identity_.modifiedNs)
        return Update{path, now, form_, SIZE_MAX, {}, false};
    if (same && grownOnly(file, now)) {
        std::string last = lastId_;
        Update u = rescan(path, file, now, spans_.size() - 1);
        // The last message read again is the one it was, or the file is read anew.
        if (!u.failed && !u.entries.empty() && u.entries.front().id == last) return u;
    }
    return rescan(path, file, now, 0);
}

Update Scanner::rescan(const std::string& path, const platform::file::Reader& file,
                       const platform::file::Identity& now, std::size_t keep) {
    if (keep == 0) form_ = formAt(file, 0);
    std::uint64_t from = keep == 0 ? 0 : spans_[keep].offset;
    std::vector<Span> found;
    Update u{path, now, form_, keep, {}, false};
    if (!splitMailbox(file, form_, from, now.size, found)) {
        u.failed = true;
        return u;
    }
    spans_.resize(keep);
    std::string stored;
    for (const Span& span : found) {
        if (!readSpan(file, span, stored)) {
            u.failed = true;
            break;
        }
        spans_.push_back(span);
        u.entries.push_back(entryOf(span, stored));
    }
    path_ = path;
    // A failed read leaves the look undone: the next one reads again from where this stopped.
    identity_ = now;
    if (u.failed) identity_.modifiedNs = -1;
    head_ = headOf(file, static_cast<std::size_t>(std::min<std::uint64_t>(kHead, now.size)));
    if (spans_.empty())
        lastId_.clear();
    else if (!u.entries.empty())
        lastId_ = u.entries.back().id;
    return u;
}

void Index::apply(Update u) {
    if (u.keep == SIZE_MAX) { // unchanged
        identity_ = u.identity;
        return;
    }
    path_ = u.path;
    identity_ = u.identity;
    form_ = u.form;
    ++generation_;
    // A message read again keeps its serial, so that it never passes for a new one.
    std::unordered_map<std::string, unsigned long> before;
    for (std::size_t i = u.keep; i < entries_.size(); ++i) {
        before[entries_[i].id] = entries_[i].serial;
        byId_.erase(entries_[i].id);
    }
    if (u.keep < entries_.size()) entries_.resize(u.keep);
    for (Entry& e : u.entries) {
        std::string id = e.id;
        for (int copy = 2; byId_.count(id); ++copy)
            id = e.id + "-" + std::to_string(copy);
        e.id = id;
        auto old = before.find(id);
        e.serial = old != before.end() ? old->second : ++lastSerial_;
        byId_[id] = entries_.size();
        entries_.push_back(std::move(e));
    }
}

const Entry* Index::find(const std::string& id) const {
    long at = position(id);
    return at < 0 ? nullptr : &entries_[static_cast<std::size_t>(at)];
}

long Index::position(const std::string& id) const {
    auto it = byId_.find(id);
    return it == byId_.end() ? -1 : static_cast<long>(it->second);
}

std::string baseId(const std::string& id) {
    return id.substr(0, id.find('-'));
}

} // namespace mailview
