// escape.cpp - making text from peers safe for a terminal; the console display and its writer
// threads call it.
#include "platform/display/console.h"

#include <cstdint>
#include <cstring>

namespace platform::display {

namespace {

void hex(std::string& out, unsigned char c) {
    static const char digits[] = "0123456789ABCDEF";
    out += "\\x";
    out += digits[c >> 4];
    out += digits[c & 0xF];
}

bool printable(unsigned char c) {
    return c >= 0x20 && c < 0x7F;
}

// Sixteen bytes compared at once (both compilers vectorise it): signed, the bytes from 0x80
// up are negative, so one test below 0x20 finds them along with the controls.
using Bytes16 = signed char __attribute__((vector_size(16)));

bool allPrintable16(const char* p) {
    Bytes16 v;
    std::memcpy(&v, p, sizeof v);
    Bytes16 bad = (v < 0x20) | (v == 0x7F);
    std::uint64_t halves[2];
    std::memcpy(halves, &bad, sizeof halves);
    return (halves[0] | halves[1]) == 0;
}

// How many bytes from i on are printable ASCII. Whole blocks are checked first: log lines
// are mostly nothing else.
std::size_t printableRun(std::string_view s, std::size_t i) {
    std::size_t start = i;
    constexpr std::size_t kBlock = sizeof(Bytes16);
    while (i + kBlock <= s.size() && allPrintable16(s.data() + i))
        i += kBlock;
    // The last block overlaps the bytes already seen to be printable.
    if (i + kBlock > s.size() && s.size() - start >= kBlock &&
        allPrintable16(s.data() + s.size() - kBlock))
        return s.size() - start;
    while (i < s.size() && printable(static_cast<unsigned char>(s[i])))
        ++i;
    return i - start;
}

bool continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Length of the valid UTF-8 sequence at s[i], 0 if it is not one. Overlong forms, surrogates
// and code points above U+10FFFF are not valid.
std::size_t sequenceLength(std::string_view s, std::size_t i) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = at(i);
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else
        return 0;
    if (i + n > s.size()) return 0;
    if (at(i + 1) < lo || at(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (!continuation(at(i + k))) return 0;
    return n;
}

} // namespace

std::string escapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text);
    return out;
}

void appendEscaped(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (printable(c)) { // a run of printable ASCII goes across in one piece
            std::size_t n = printableRun(text, i);
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        std::size_t n = c >= 0x80 ? sequenceLength(text, i) : 0;
        // U+0080..U+009F are C1 controls however they are encoded.
        bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (n == 0 || c1) {
            std::size_t bytes = c1 ? 2 : 1;
            for (std::size_t k = 0; k < bytes; ++k)
                hex(out, static_cast<unsigned char>(text[i + k]));
            i += bytes;
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
}

} // namespace platform::display
