// search.cpp - the body search over the stored bytes: a few threads take the candidates a batch
// at a time, lower each message's bytes and look for the text; a message is parsed only when
// those bytes cannot settle it, and the parse teaches whether its text is its bytes as they are
// (then later searches need no parse) or else leaves its decoded text in a cache. The API calls
// it on the view's thread; what it keeps is that thread's own.
#include "mailview/search.h"

#include "mailview/filter.h"
#include "mailview/mime.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace mailview {

namespace {

constexpr unsigned kMaxThreads = 8;
constexpr std::uint64_t kBytesPerThread = 8u << 20; // less work than this stays on one thread
constexpr std::size_t kBatch = 64;                  // candidates a thread takes at once
constexpr std::size_t kMaxLearned = 1u << 21;       // messages whose facts are kept

// What a look at one message taught, kept by its ID (which names its bytes).
struct Learned {
    signed char changes = -1; // 1: its bytes name a transfer encoding or a charset that may
                              // make its text other than them; -1: not known yet
    signed char plain = -1;   // 1: its text and HTML are its stored bytes from bodyAt on, as
                              // the message came, and a line end; -1: not known yet
    std::uint64_t bodyAt = 0;
};

// The view's thread's own; the search's threads only read it while they run.
struct Memory {
    std::unordered_map<std::uint64_t, Learned> learned;
    std::unordered_map<std::uint64_t, std::string> texts; // decoded, lower case, of non-plain ones
    std::size_t textBytes = 0;
};

Memory& memory() {
    static Memory m;
    return m;
}

struct Query {
    explicit Query(const std::string& text)
        : q(text), direct(q.find_first_of("\n>") == std::string::npos),
          ascii(std::all_of(q.begin(), q.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {}
    // In text already in lower case: memmem skips through it several times faster than the
    // standard searchers.
    bool in(std::string_view text) const {
        return memmem(text.data(), text.size(), q.data(), q.size()) != nullptr;
    }
    // In text as it is, regardless of ASCII case; spare: room to lower a part of it into.
    bool inFolded(std::string_view text, std::string& spare) const;
    const std::string q;
    // Without a line end or a ">", the text is in the stored bytes exactly where it is in the
    // message as it came, whose ">From" quoting is undone: a match cannot span a quote taken
    // off, which follows a line end, nor hold one.
    const bool direct;
    const bool ascii; // then no charset that keeps ASCII as it is can make it from other bytes
};

unsigned char lowered(char c) {
    auto u = static_cast<unsigned char>(c);
    return static_cast<unsigned char>(u + (static_cast<unsigned char>(u - 'A') < 26 ? 32 : 0));
}

// Each block of positions is first sifted for q's first and last bytes at once, which the
// compiler makes vector code of, without lowering the text anywhere; a text that matches those
// too often to check each place is lowered from there on and searched by memmem, so the work
// stays linear whatever the text.
bool Query::inFolded(std::string_view text, std::string& spare) const {
    std::size_t k = q.size() - 1;
    if (text.size() <= k) return false;
    const unsigned char first = static_cast<unsigned char>(q[0]);
    const unsigned char last = static_cast<unsigned char>(q[k]);
    const std::size_t end = text.size() - k; // where a match may begin
    std::size_t compared = 0, most = 4 * text.size() + 4096;
    auto at = [&](std::size_t i) {
        if (lowered(text[i]) != first || lowered(text[i + k]) != last) return false;
        compared += k;
        for (std::size_t j = 1; j < k; ++j)
            if (lowered(text[i + j]) != static_cast<unsigned char>(q[j])) return false;
        return true;
    };
    constexpr std::size_t kBlock = 64;
    std::size_t i = 0;
    for (; i + kBlock <= end; i += kBlock) {
        int any = 0;
        for (std::size_t j = 0; j < kBlock; ++j)
            any |= int(lowered(text[i + j]) == first) & int(lowered(text[i + j + k]) == last);
        if (!any) continue;
        for (std::size_t j = 0; j < kBlock; ++j)
            if (at(i + j)) return true;
        if (compared > most) {
            lowerInto(text.substr(i + kBlock), spare);
            return in(spare);
        }
    }
    for (; i < end; ++i)
        if (at(i)) return true;
    return false;
}

// What one thread found out for the memory, taken in once the threads are done.
struct Finds {
    std::vector<std::pair<std::uint64_t, Learned>> learned;
    std::vector<std::pair<std::uint64_t, std::string>> texts;
};

struct Run {
    const Query& query;
    const std::vector<Listed>& candidates;
    const platform::file::Reader& file;
    bool trusted; // the file is as the index saw it
    const Memory& memory;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> room; // bytes the text cache may still take
    std::vector<char> hit;         // by candidate; each written by the one thread that took it
};

// ASCII letters in lower case, in blocks of a fixed size that the compiler turns into vector
// code (the two buffers never overlap).
void lowerBytes(const char* __restrict in, char* __restrict out, std::size_t n) {
    auto lowerOne = [](char c) {
        return static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
    };
    constexpr std::size_t kBlock = 64;
    std::size_t i = 0;
    for (; i + kBlock <= n; i += kBlock)
        for (std::size_t j = 0; j < kBlock; ++j)
            out[i + j] = lowerOne(in[i + j]);
    for (; i < n; ++i)
        out[i] = lowerOne(in[i]);
}

// The number of an ID's 16 hex digits, a copy's suffix left out: what names its bytes.
std::uint64_t keyOf(const std::string& id) {
    std::uint64_t key = 0;
    (void)std::from_chars(id.data(), id.data() + std::min<std::size_t>(16, id.size()), key, 16);
    return key;
}

// Where the message as it came begins in its stored bytes: past the separator line (and the CR
// LF form's empty line before it), as messageOf takes them off.
std::size_t afterSeparator(std::string_view stored) {
    std::size_t from = stored.substr(0, 2) == "\r\n" ? 2 : 0;
    std::size_t nl = stored.find('\n', from);
    return nl == std::string_view::npos ? stored.size() : nl + 1;
}

// Where the body begins: past the first empty line at or after from, a line's beginning.
std::size_t bodyStart(std::string_view s, std::size_t from) {
    for (std::size_t at = from; at < s.size();) {
        if (s[at] == '\n') return at + 1;
        if (s.compare(at, 2, "\r\n") == 0) return at + 2;
        std::size_t nl = s.find('\n', at);
        if (nl == std::string_view::npos) break;
        at = nl + 1;
    }
    return std::string_view::npos;
}

// Whether text, the text and HTML of the message, is its body as it came and a line end. The
// header block ends on the same line of the stored bytes as of the message, whose quoting
// touches no empty line, so the body then begins at bodyAt of the stored bytes.
bool isPlain(const std::string& text, const std::string& message) {
    std::size_t body = bodyStart(message, 0);
    return body != std::string::npos && text.size() == message.size() - body + 1 &&
           text.back() == '\n' && text.compare(0, text.size() - 1, message, body) == 0;
}

bool take(std::atomic<std::size_t>& room, std::size_t bytes) {
    std::size_t left = room.load();
    while (left >= bytes)
        if (room.compare_exchange_weak(left, left - bytes)) return true;
    return false;
}

// The message parsed: whether its text holds q, and what the parse taught.
bool parsed(Run& run, std::uint64_t id, const std::string& stored, Learned known, Finds& out) {
    std::string message = messageOf(stored);
    std::string text = bodyText(message);
    if (known.plain < 0) {
        known.plain = isPlain(text, message) ? 1 : 0;
        known.bodyAt = bodyStart(stored, afterSeparator(stored));
        out.learned.emplace_back(id, known);
    }
    std::string lowered;
    lowerInto(text, lowered);
    bool hit = run.query.in(lowered);
    if (known.plain != 1 && take(run.room, lowered.size()))
        out.texts.emplace_back(id, std::move(lowered));
    return hit;
}

struct Buffers {
    std::string stored, lowered;
};

bool holds(Run& run, const Entry& e, Buffers& b, Finds& out) {
    if (inHead(run.query.q, e)) return true;
    std::uint64_t id = keyOf(e.id);
    const Memory& m = run.memory;
    if (auto t = m.texts.find(id); t != m.texts.end()) return run.query.in(t->second);
    if (!readSpan(run.file, e.span, b.stored)) return false;
    if (!run.trusted && keyOf(idOf(b.stored)) != id) return false; // changed: passed over
    auto l = m.learned.find(id);
    Learned known = l == m.learned.end() ? Learned{} : l->second;
    if (!run.query.direct) return parsed(run, id, b.stored, known, out);
    std::string_view stored(b.stored);
    if (known.plain == 1) return run.query.inFolded(stored.substr(known.bodyAt), b.lowered);
    std::string_view message = stored.substr(afterSeparator(stored));
    if (known.changes < 0) {
        lowerInto(message, b.lowered);
        known.changes = textMayDiffer(b.lowered) ? 1 : 0;
        out.learned.emplace_back(id, known);
    }
    if (run.query.ascii && known.changes == 0 && !run.query.inFolded(message, b.lowered))
        return false;
    return parsed(run, id, b.stored, known, out);
}

void searchPart(Run& run, Finds& out) {
    Buffers b;
    std::size_t n = run.candidates.size();
    for (;;) {
        std::size_t at = run.next.fetch_add(kBatch);
        if (at >= n) return;
        for (std::size_t i = at; i < std::min(n, at + kBatch); ++i)
            run.hit[i] = holds(run, *run.candidates[i], b, out);
    }
}

unsigned threadsFor(const std::vector<Listed>& candidates) {
    std::uint64_t bytes = 0;
    for (const Listed& e : candidates)
        bytes += e->span.length;
    unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(
        std::min<std::uint64_t>({kMaxThreads, cpus, 1 + bytes / kBytesPerThread}));
}

// Runs part on the given number of threads, this one among them; fewer when no more start.
void onThreads(unsigned count, const std::function<void(unsigned)>& part) {
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < count; ++i) {
        try {
            threads.emplace_back(part, i);
        } catch (const std::system_error&) {
            break;
        }
    }
    part(0);
    for (std::thread& t : threads)
        t.join();
}

// A full cache keeps only the texts of messages still searched.
void prune(Memory& m, const std::vector<Listed>& candidates) {
    if (m.textBytes < kBodyCacheBytes - kBodyCacheBytes / 16) return;
    std::unordered_set<std::uint64_t> wanted;
    for (const Listed& e : candidates)
        wanted.insert(keyOf(e->id));
    for (auto it = m.texts.begin(); it != m.texts.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        m.textBytes -= it->second.size();
        it = m.texts.erase(it);
    }
}

void remember(Memory& m, std::vector<Finds>& finds) {
    if (m.learned.size() > kMaxLearned) m.learned.clear();
    for (Finds& f : finds) {
        for (auto& [id, known] : f.learned)
            m.learned[id] = known;
        for (auto& [id, text] : f.texts) {
            std::size_t size = text.size();
            if (m.texts.emplace(id, std::move(text)).second) m.textBytes += size;
        }
    }
}

} // namespace

void lowerInto(std::string_view from, std::string& to) {
    to.resize(from.size());
    lowerBytes(from.data(), to.data(), from.size());
}

std::vector<std::size_t> findInBodies(const std::string& path,
                                      const platform::file::Identity& known,
                                      const std::vector<Listed>& candidates, const std::string& q) {
    Memory& m = memory();
    prune(m, candidates);
    platform::file::Reader file(path);
    platform::file::Identity now = file.identity();
    bool trusted = file.ok() && now.sameFile(known) && now.size == known.size &&
                   now.modifiedNs == known.modifiedNs;
    Query query(q);
    Run run{query, candidates, file, trusted, m, {}, {kBodyCacheBytes - m.textBytes}, {}};
    run.hit.assign(candidates.size(), 0);
    unsigned threads = threadsFor(candidates);
    std::vector<Finds> finds(threads);
    onThreads(threads, [&](unsigned i) { searchPart(run, finds[i]); });
    remember(m, finds);
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (run.hit[i]) found.push_back(i);
    return found;
}

} // namespace mailview
