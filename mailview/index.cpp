// index.cpp - the mailbox's index: the scanner that finds the messages and reads their
// envelopes and summaries on the view's thread, and the loop's list that takes its updates.
#include "mailview/index.h"

#include "mailview/filter.h"

#include <algorithm>
#include <chrono>

namespace mailview {

namespace {

constexpr std::size_t kSeparator = 7; // "\r\nFrom "
constexpr std::size_t kHead = 4096;   // the first bytes, which an append leaves as they are

constexpr std::size_t kPlainId = 16; // hex digits

// The number of an ID as a message's bytes give it (16 lower-case hex digits); false for any
// other text, the ID of a copy among them.
bool plainKey(const std::string& id, std::uint64_t& key) {
    if (id.size() != kPlainId) return false;
    key = 0;
    for (char c : id) {
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return false;
        key = key << 4 | static_cast<std::uint64_t>(digit);
    }
    return true;
}

Form formAt(const platform::file::Reader& file, std::uint64_t offset) {
    char head[kSeparator];
    std::size_t n = file.readAt(offset, head, sizeof head);
    return n == SIZE_MAX ? Form::Unknown : formOf(std::string_view(head, n));
}

bool sameSpan(const Span& a, const Span& b) {
    return a.offset == b.offset && a.length == b.length && a.extent == b.extent;
}

// Whether the bytes read as the last message (at had, with the ID last) are still there: a
// message caught while it was being appended (or the next one's first bytes after it) only
// grew since.
bool stillThere(const platform::file::Reader& file, const Span& had, const std::string& last) {
    std::string stored;
    return readSpan(file, had, stored) && idOf(stored) == last;
}

} // namespace

Entry entryOf(const Span& span, std::string_view stored) {
    Entry e;
    e.span = span;
    e.id = idOf(stored);
    plainKey(e.id, e.number);
    std::string message = messageOf(stored);
    e.envelope = envelopeOf(stored, message);
    e.summary = summarize(message);
    if (e.summary.date.empty()) dateFromSeparator(e.envelope.separator, e.summary);
    e.head = headText(e);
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
    Update u = look(path, rewrites);
    u.unindexed = low_;
    return u;
}

Update Scanner::look(const std::string& path, unsigned long rewrites) {
    platform::file::Reader file(path);
    platform::file::Identity now = file.identity();
    if (!file.ok() || now.size == 0) { // gone or empty: no messages
        bool had = !spans_.empty() || path != path_;
        path_ = path;
        identity_ = now;
        spans_.clear();
        made_.clear();
        low_ = 0;
        Update u{path, now, Form::Unknown, 0, {}, false, {}, 0};
        if (!had) u.keep = SIZE_MAX; // nothing changed
        return u;
    }
    bool same =
        path == path_ && now.sameFile(identity_) && !spans_.empty() && rewrites == rewrites_;
    rewrites_ = rewrites;
    if (same && now.size == identity_.size && now.modifiedNs == identity_.modifiedNs)
        return Update{path, now, form_, SIZE_MAX, {}, false, {}, 0};
    if (same && grownOnly(file, now)) {
        std::string last = lastId_;
        Span had = spans_.back();
        Update u = rescan(path, file, now, spans_.size() - 1);
        // The last message read again is the one it was, or its bytes then are still where
        // they were, now followed by more; else the file is read anew.
        if (u.failed || u.entries.empty()) return rescan(path, file, now, 0);
        const Entry& again = *u.entries.front();
        if (again.id == last && sameSpan(again.span, had)) {
            // Unchanged, it stays listed as it is: only what came after it is new.
            u.entries.erase(u.entries.begin());
            u.keep = u.entries.empty() ? SIZE_MAX : u.keep + 1;
            return u;
        }
        if (again.id == last || stillThere(file, had, last)) return u;
    }
    return rescan(path, file, now, 0);
}

Update Scanner::rescan(const std::string& path, const platform::file::Reader& file,
                       const platform::file::Identity& now, std::size_t keep) {
    Update u{path, now, form_, keep, {}, false, {}, 0};
    if (keep == 0) {
        u.form = form_ = formAt(file, 0);
        spans_.clear();
        made_.clear();
        low_ = form_ == Form::Unknown ? 0 : now.size;
        u.failed = !back(file, pace_.first, u.entries);
    } else {
        std::vector<Span> found;
        if (!splitMailbox(file, form_, spans_[keep].offset, now.size, found)) {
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
            u.entries.push_back(std::make_shared<Entry>(entryOf(span, stored)));
        }
        count(u.entries);
    }
    u.unindexed = low_;
    path_ = path;
    // A failed read leaves the look undone: the next one reads again from where this stopped.
    identity_ = now;
    if (u.failed) identity_.modifiedNs = -1;
    head_ = headOf(file, static_cast<std::size_t>(std::min<std::uint64_t>(kHead, now.size)));
    if (spans_.empty())
        lastId_.clear();
    else if (!u.entries.empty() && keep > 0)
        lastId_ = u.entries.back()->id;
    return u;
}

bool Scanner::back(const platform::file::Reader& file, std::size_t want, std::vector<Made>& out) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point start = Clock::now();
    auto spent = [&] {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        return ms.count() >= pace_.sliceMs;
    };
    std::uint64_t chunk = pace_.chunk;
    std::vector<Span> found; // oldest first
    std::string stored;
    bool ok = true;
    while (ok && low_ > 0 && (want ? found.size() < want : found.empty() || !spent())) {
        std::uint64_t from = low_ > chunk ? low_ - chunk : 0;
        std::vector<Span> part;
        if (!splitMailbox(file, form_, from, low_, part)) {
            ok = false;
            break;
        }
        if (part.empty()) { // a message longer than the chunk
            chunk *= 2;
            continue;
        }
        std::vector<Made> made;
        for (const Span& span : part) {
            if (!readSpan(file, span, stored)) break;
            made.push_back(std::make_shared<Entry>(entryOf(span, stored)));
        }
        count(made);
        if (made.size() < part.size()) {
            ok = false;
            break;
        }
        if (spans_.empty() && found.empty()) lastId_ = made.back()->id;
        found.insert(found.begin(), part.begin(), part.end());
        out.insert(out.begin(), std::make_move_iterator(made.begin()),
                   std::make_move_iterator(made.end()));
        low_ = part.front().offset;
        chunk = pace_.chunk;
    }
    // What was read before a failure stays: the next part starts where it ended.
    spans_.insert(spans_.begin(), found.begin(), found.end());
    return ok;
}

void Scanner::count(std::vector<Made>& made) {
    for (const Made& e : made)
        ++made_[e->number];
    // Flagged once all are counted: the list takes a part's entries newest first.
    for (Made& e : made)
        e->twin = made_[e->number] > 1;
}

Update Scanner::extend() {
    platform::file::Reader file(path_);
    platform::file::Identity now = file.identity();
    // The build goes on over a file that only grew since; what came at its end the next look
    // finds. Anything else has the file read anew.
    if (!file.ok() || !now.sameFile(identity_) || now.size < identity_.size ||
        headOf(file, head_.size()) != head_) {
        identity_ = {};
        return refresh(path_, rewrites_);
    }
    Update u{path_, identity_, form_, SIZE_MAX, {}, false, {}, 0};
    u.failed = !back(file, 0, u.older);
    // The build stops; the next look finds the file not as known and reads it anew.
    if (u.failed) identity_.modifiedNs = -1;
    u.identity = identity_;
    u.unindexed = low_;
    return u;
}

namespace {

std::string copyId(const std::string& id, int copy) {
    return id + "-" + std::to_string(copy);
}

} // namespace

const long* Index::placeOf(const std::string& id) const {
    std::uint64_t key = 0;
    if (plainKey(id, key)) {
        auto it = plain_.find(key);
        return it == plain_.end() ? nullptr : &it->second;
    }
    auto it = copies_.find(id);
    return it == copies_.end() ? nullptr : &it->second;
}

void Index::place(const std::string& id, long at) {
    std::uint64_t key = 0;
    if (plainKey(id, key))
        plain_[key] = at;
    else
        copies_[id] = at;
}

void Index::place(const Entry& e, long at) {
    if (e.id.size() == kPlainId)
        plain_[e.number] = at;
    else
        copies_[e.id] = at;
}

void Index::unplace(const std::string& id) {
    std::uint64_t key = 0;
    if (plainKey(id, key))
        plain_.erase(key);
    else
        copies_.erase(id);
}

void Index::apply(Update u) {
    if (u.keep == SIZE_MAX && u.older.empty()) { // unchanged
        identity_ = u.identity;
        unindexed_ = u.unindexed;
        return;
    }
    path_ = u.path;
    identity_ = u.identity;
    form_ = u.form;
    unindexed_ = u.unindexed;
    ++generation_;
    for (auto it = u.older.rbegin(); it != u.older.rend(); ++it)
        prepend(std::move(*it));
    if (u.keep == SIZE_MAX) return;
    // A message read again keeps its serial, so that it never passes for a new one.
    std::unordered_map<std::string, unsigned long> before;
    for (std::size_t i = u.keep; i < entries_.size(); ++i) {
        before[entries_[i]->id] = entries_[i]->serial;
        unplace(entries_[i]->id);
    }
    if (u.keep < entries_.size()) entries_.resize(u.keep);
    if (entries_.empty()) front_ = 0;
    for (Made& e : u.entries) {
        std::string id = e->id;
        for (int copy = 2; e->twin && placeOf(id); ++copy)
            id = copyId(e->id, copy);
        e->id = id;
        auto old = before.find(id);
        e->serial = old != before.end() ? old->second : ++lastSerial_;
        append(std::move(e));
    }
}

void Index::append(Made e) {
    place(*e, front_ + static_cast<long>(entries_.size()));
    entries_.push_back(std::move(e));
}

void Index::prepend(Made e) {
    // The copies already listed move up a suffix, the newest first, for this one is older.
    int copies = 0;
    if (e->twin && placeOf(e->id))
        for (copies = 1; placeOf(copyId(e->id, copies + 1));)
            ++copies;
    for (int n = copies; n >= 1; --n) {
        std::string from = n == 1 ? e->id : copyId(e->id, n);
        long at = *placeOf(from);
        unplace(from);
        place(copyId(e->id, n + 1), at);
        // A listed entry stays as it is (a search may hold it): the renamed copy is a new one.
        Listed& slot = entries_[static_cast<std::size_t>(at - front_)];
        auto renamed = std::make_shared<Entry>(*slot);
        renamed->id = copyId(e->id, n + 1);
        slot = std::move(renamed);
    }
    e->serial = --firstSerial_;
    place(*e, --front_);
    entries_.push_front(std::move(e));
}

const Entry* Index::find(const std::string& id) const {
    long at = position(id);
    return at < 0 ? nullptr : entries_[static_cast<std::size_t>(at)].get();
}

long Index::position(const std::string& id) const {
    const long* at = placeOf(id);
    return at ? *at - front_ : -1;
}

std::string baseId(const std::string& id) {
    return id.substr(0, id.find('-'));
}

} // namespace mailview
