// resources.h - the shapes of the program's resources: string tables, dialog templates and
// icons. The program hands its tables over at start-up; LoadString, CreateDialog and LoadIcon
// read from them.
#pragma once

#include "platform/types.h"

#include <cstddef>

namespace platform {

struct StringResource {
    UINT id;
    const char* text;
};

struct DialogItemTemplate {
    const char* className; // "edit", "static", "button", "listbox"
    int id;
    const char* text; // for an SS_ICON static: the icon's number as decimal text
    int x, y, cx, cy;
    DWORD style;
};

struct DialogTemplate {
    const char* name;
    DWORD style;
    int x, y, cx, cy;
    const char* caption;
    int pointSize;
    const char* faceName;
    const DialogItemTemplate* items;
    std::size_t itemCount;
};

// 32x32 pixels, 16 colours: one hexadecimal digit (an index into the standard 16-colour
// palette) per pixel, 32 rows of 32 digits.
struct IconResource {
    UINT id;
    const char* const* rows;
};

struct ModuleResources {
    const StringResource* strings;
    std::size_t stringCount;
    const DialogTemplate* dialogs;
    std::size_t dialogCount;
    const IconResource* icons;
    std::size_t iconCount;
};

// The tables stay the caller's and must outlive every use; until then there are none.
void setModuleResources(const ModuleResources& resources);
const ModuleResources& moduleResources();

} // namespace platform
