// json.h - a small JSON text writer for the web display's state and replies; every string is
// escaped, so text from peers reaches the page only as JSON string data.
#pragma once

#include <string>
#include <string_view>

namespace platform::display::web {

class Json {
  public:
    Json& open() { return sep().raw("{", true); }
    Json& close() { return raw("}", false); }
    Json& openArray() { return sep().raw("[", true); }
    Json& closeArray() { return raw("]", false); }
    // An object member's name; its value follows.
    Json& key(std::string_view name);
    Json& str(std::string_view text);
    // Text for people to read, escaped as the console shows it (escapeText), so that controls
    // and invisible characters are seen, not acted on.
    Json& shown(std::string_view text);
    // A value already written as JSON by another writer (one kept to be sent again).
    Json& encoded(std::string_view json);
    Json& num(long long value);
    Json& boolean(bool value) { return sep().raw(value ? "true" : "false", false); }
    Json& null() { return sep().raw("null", false); }

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

  private:
    Json& sep();
    Json& raw(std::string_view s, bool opens);
    std::string out_;
    bool first_ = true;     // nothing written yet in the current object or array
    bool afterKey_ = false; // a value follows a key: no comma
};

} // namespace platform::display::web
