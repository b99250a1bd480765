// escape.cpp - making text from peers safe and visible for a display; the console display,
// its writer threads and the web page's snapshot and log lines call it.
#include "platform/display/escape.h"

#include "platform/display/utf8.h"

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

// General category Cf (Unicode 15), with U+2065 (unassigned, ignorable) inside its range, and
// the line and paragraph separators U+2028 and U+2029: characters that draw nothing, or that
// reorder or break the text around them, so a line could be made to read as another.
bool invisible(char32_t cp) {
    struct Range {
        char32_t first, last;
    };
    static constexpr Range kRanges[] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
        {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
        {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x206F},   {0xFEFF, 0xFEFF},
        {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
        {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    };
    for (const Range& r : kRanges) {
        if (cp < r.first) return false;
        if (cp <= r.last) return true;
    }
    return false;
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
        std::size_t n = c >= 0x80 ? utf8SequenceLength(text, i) : 0;
        // U+0080..U+009F are C1 controls however they are encoded; format characters are shown
        // as their bytes in the same way.
        char32_t cp = n > 0 ? utf8Decode(text, i, n) : 0;
        if (n == 0 || cp <= 0x9F || invisible(cp)) {
            std::size_t bytes = n == 0 ? 1 : n;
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
