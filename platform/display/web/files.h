// files.h - what the web server sends besides the model: the page's own files built into the
// binary, and the program's icons as .ico files.
#pragma once

#include <string>
#include <string_view>

namespace platform::display::web {

struct PageFile {
    const char* name; // "index.html", "page.css", "page.js"
    const char* type; // its Content-Type
    std::string_view data;
};

// The page file of that name, null if none (generated from page/ at build time).
const PageFile* pageFile(std::string_view name);

// Icon resource id as an .ico file; empty when the program has no such icon.
std::string iconFile(unsigned id);

} // namespace platform::display::web
