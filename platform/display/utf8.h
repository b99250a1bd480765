// utf8.h - reading UTF-8 exactly as the standard defines it well formed; the escaping for
// displays and the web display's JSON writer call it.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::display {

// The length of the well-formed UTF-8 sequence at s[i], 0 if none begins there: overlong forms,
// surrogates (U+D800..U+DFFF), code points past U+10FFFF and cut sequences are not well formed.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i);

// The code point of the well-formed sequence of n bytes at s[i].
char32_t utf8Decode(std::string_view s, std::size_t i, std::size_t n);

} // namespace platform::display
