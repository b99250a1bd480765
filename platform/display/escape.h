// escape.h - text from peers made safe and visible for a display: the console writes it
// through escapeText, the web page's snapshot and log lines too.
#pragma once

#include <string>
#include <string_view>

namespace platform::display {

// The text as it may safely reach a terminal or a page, each byte below shown as \xNN: C0
// bytes, DEL, C1 bytes, UTF-8-encoded C1 code points, invalid UTF-8, and the UTF-8 of format
// characters (bidi controls, zero-width characters, the soft hyphen, the byte order mark, tag
// characters: general category Cf) and of the line and paragraph separators. Printable ASCII
// and other valid UTF-8 stay. Only a well-formed sequence (shortest form, no surrogate, at
// most U+10FFFF) is taken as a character; any other byte from 0x80 up is shown as itself.
std::string escapeText(std::string_view text);
void appendEscaped(std::string& out, std::string_view text);

} // namespace platform::display
