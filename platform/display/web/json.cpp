// json.cpp - the JSON text writer of the web display's snapshot, events and replies.
#include "platform/display/web/json.h"

#include "platform/display/escape.h"
#include "platform/display/utf8.h"

#include <cstdio>

namespace platform::display::web {

namespace {

// How many characters from i on need no escape: printable ASCII but the quote, the backslash
// and the three that could close a script or a comment.
std::size_t plainRun(std::string_view text, std::size_t i) {
    std::size_t start = i;
    for (; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&')
            break;
    }
    return i - start;
}

} // namespace

Json& Json::sep() {
    if (!afterKey_ && !first_) out_ += ',';
    afterKey_ = false;
    first_ = false;
    return *this;
}

Json& Json::raw(std::string_view s, bool opens) {
    out_ += s;
    first_ = opens;
    return *this;
}

Json& Json::key(std::string_view name) {
    str(name);
    out_ += ':';
    afterKey_ = true;
    return *this;
}

// Control bytes, quotes, backslashes and the characters that could close a script or an HTML
// comment are escaped; each byte that begins no well-formed UTF-8 sequence becomes U+FFFD.
Json& Json::str(std::string_view text) {
    sep();
    out_ += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::size_t run = plainRun(text, i);
        if (run > 0) { // the common case goes across in one piece
            out_.append(text.substr(i, run));
            i += run - 1;
            continue;
        }
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out_ += '\\';
            out_ += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == '&') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out_ += buf;
        } else if (c < 0x80) {
            out_ += static_cast<char>(c);
        } else {
            std::size_t len = utf8SequenceLength(text, i);
            if (len > 0) {
                out_.append(text.substr(i, len));
                i += len - 1;
            } else {
                out_ += "\\ufffd";
            }
        }
    }
    out_ += '"';
    first_ = false;
    return *this;
}

Json& Json::shown(std::string_view text) {
    return str(escapeText(text));
}

Json& Json::encoded(std::string_view json) {
    sep();
    out_ += json;
    first_ = false;
    return *this;
}

Json& Json::num(long long value) {
    sep();
    out_ += std::to_string(value);
    first_ = false;
    return *this;
}

} // namespace platform::display::web
