// mailbox.cpp - message boundaries, the message as it came, its envelope and its ID, from a
// mailbox file of either form; the index and the parser call in on the view's thread.
#include "mailview/mailbox.h"

#include "platform/file/reader.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace mailview {

namespace {

constexpr std::size_t kBlock = 1 << 20;
constexpr std::size_t kLookBehind = 3;        // "\n" "\r\n" before a CR LF form's "From "
constexpr std::size_t kMaxHeader = 64 * 1024; // a longer header is cut

// Whether "From " at q of text (whose first byte lies at file offset base) begins a message,
// and where that message's stored bytes begin.
bool boundaryAt(std::string_view text, std::size_t q, std::uint64_t base, Form form,
                std::uint64_t& start) {
    std::uint64_t at = base + q;
    if (form == Form::Lf) {
        bool ok = at == 0 || (q >= 2 && text[q - 1] == '\n' && text[q - 2] == '\n');
        start = at;
        return ok;
    }
    if (at < 2 || q < 2 || text[q - 1] != '\n' || text[q - 2] != '\r') return false;
    start = at - 2;
    return at == 2 || (q >= 3 && text[q - 3] == '\n');
}

std::string_view firstLine(std::string_view s) {
    auto nl = s.find('\n');
    std::string_view line = s.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Where the header block ends: the first empty line, or the end.
std::size_t headerEnd(std::string_view m) {
    if (m.substr(0, 1) == "\n" || m.substr(0, 2) == "\r\n") return 0;
    for (std::size_t i = m.find('\n'); i != std::string_view::npos; i = m.find('\n', i + 1)) {
        std::size_t next = i + 1;
        if (next < m.size() && (m[next] == '\n' || m.substr(next, 2) == "\r\n")) return next;
    }
    return m.size();
}

std::string trimmed(std::string_view s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}

// The unfolded value of each header of that name in the block.
std::vector<std::string> headerValues(std::string_view block, std::string_view name) {
    std::vector<std::string> out;
    bool ours = false; // the header that a folded line continues is one of these
    std::size_t pos = 0;
    while (pos < block.size()) {
        std::size_t nl = block.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? block.size() : nl;
        std::string_view line = block.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            if (ours && out.back().size() < kMaxHeader) out.back() += " " + trimmed(line);
            continue;
        }
        ours = line.size() > name.size() && line[name.size()] == ':' &&
               strncasecmp(line.data(), name.data(), name.size()) == 0;
        if (ours) out.push_back(trimmed(line.substr(name.size() + 1)));
    }
    return out;
}

// The address of "<anna@example.com> SIZE=123" or "anna@example.com": what is in the angle
// brackets, or the first word.
std::string bareAddress(std::string_view s) {
    std::string t = trimmed(s);
    auto open = t.find('<');
    auto close = open == std::string::npos ? std::string::npos : t.find('>', open);
    if (close != std::string::npos) return t.substr(open + 1, close - open - 1);
    return t.substr(0, t.find_first_of(" \t"));
}

} // namespace

Form formOf(std::string_view head) {
    if (head.substr(0, 7) == "\r\nFrom ") return Form::CrLf;
    if (head.substr(0, 5) == "From ") return Form::Lf;
    return Form::Unknown;
}

bool splitMailbox(const platform::file::Reader& file, Form form, std::uint64_t from,
                  std::uint64_t end, std::vector<Span>& spans) {
    if (form == Form::Unknown) return from >= end;
    std::vector<std::uint64_t> starts;
    std::string block;
    std::uint64_t handled = 0; // every "From " ending at or before this was looked at
    std::uint64_t base = from >= kLookBehind ? from - kLookBehind : 0;
    while (base < end) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, end - base));
        block.resize(want);
        std::size_t got = file.readAt(base, block.data(), want);
        if (got == SIZE_MAX || got == 0) return false;
        block.resize(got);
        std::string_view text(block);
        for (std::size_t q = text.find("From "); q != std::string_view::npos;
             q = text.find("From ", q + 1)) {
            std::uint64_t start = 0;
            if (base + q + 5 <= handled) continue; // seen in the last block
            if (boundaryAt(text, q, base, form, start) && start >= from &&
                (starts.empty() || start > starts.back()))
                starts.push_back(start);
        }
        handled = base + got;
        // The next block starts early enough to see a "From " cut at this one's end, with the
        // bytes before it.
        base = std::max(handled - kLookBehind - 5, base + 1);
        if (handled >= end) break;
    }
    // The LF form's message ends with an empty line, which is the mailbox's and not the
    // message's: before the next message, and at the end once the message is whole, so that a
    // message's bytes (and its ID) stay the same when another comes after it.
    char tail[2] = {};
    bool closed = form == Form::Lf && end >= 2 && file.readAt(end - 2, tail, 2) == 2 &&
                  tail[0] == '\n' && tail[1] == '\n';
    for (std::size_t i = 0; i < starts.size(); ++i) {
        bool last = i + 1 == starts.size();
        std::uint64_t extent = (last ? end : starts[i + 1]) - starts[i];
        std::uint64_t length = extent;
        if (form == Form::Lf && (!last || closed) && length > 0) --length;
        spans.push_back(Span{starts[i], length, extent});
    }
    return true;
}

bool readSpan(const platform::file::Reader& file, const Span& span, std::string& bytes) {
    bytes.resize(static_cast<std::size_t>(span.length));
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t n = file.readAt(span.offset + done, bytes.data() + done, bytes.size() - done);
        if (n == SIZE_MAX || n == 0) return false;
        done += n;
    }
    return true;
}

std::string messageOf(std::string_view stored) {
    if (stored.substr(0, 2) == "\r\n") stored.remove_prefix(2);
    auto nl = stored.find('\n');
    stored.remove_prefix(nl == std::string_view::npos ? stored.size() : nl + 1);
    std::string out;
    out.reserve(stored.size());
    std::size_t pos = 0;
    while (pos < stored.size()) {
        std::size_t q = pos;
        while (q < stored.size() && stored[q] == '>')
            ++q;
        bool quoted = q > pos && stored.substr(q, 5) == "From ";
        std::size_t eol = stored.find('\n', pos);
        std::size_t end = eol == std::string_view::npos ? stored.size() : eol + 1;
        out.append(stored.substr(pos + (quoted ? 1 : 0), end - pos - (quoted ? 1 : 0)));
        pos = end;
    }
    return out;
}

Envelope envelopeOf(std::string_view stored, std::string_view message) {
    Envelope e;
    if (stored.substr(0, 2) == "\r\n") stored.remove_prefix(2);
    e.separator = std::string(firstLine(stored));
    std::string_view block = message.substr(0, headerEnd(message));
    auto path = headerValues(block, "Return-Path");
    if (!path.empty()) e.sender = bareAddress(path.front());
    for (const std::string& line : headerValues(block, "X-Envelope-To")) {
        std::size_t pos = 0;
        while (pos <= line.size()) {
            std::size_t comma = line.find(',', pos);
            if (comma == std::string::npos) comma = line.size();
            std::string one = bareAddress(std::string_view(line).substr(pos, comma - pos));
            if (!one.empty()) e.to.push_back(std::move(one));
            pos = comma + 1;
        }
    }
    e.received = headerValues(block, "Received");
    return e;
}

std::string idOf(std::string_view stored) {
    std::uint64_t h = 14695981039346656037ULL; // FNV-1a
    for (unsigned char c : stored.substr(0, 2) == "\r\n" ? stored.substr(2) : stored) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    static const char hex[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, h >>= 4)
        out[static_cast<std::size_t>(i)] = hex[h & 15];
    return out;
}

} // namespace mailview
