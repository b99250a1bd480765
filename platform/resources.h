// resources.h - the shapes of the program's resources: string tables, dialog templates and
// icons. The program defines platformModuleResources(); LoadString, CreateDialog and LoadIcon
// read from it.
#pragma once

#include "platform/types.h"

#include <cstddef>

namespace platform {

struct StringResource {
    UINT id;
    const char* text;
};

struct DialogItemTemplate {
    const char* className;  // "edit", "static", "button", "listbox"
    int id;
    const char* text;       // for an SS_ICON static: the icon's number as decimal text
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

} // namespace platform

// Defined by the program (resources/); test programs of the layer define their own.
const platform::ModuleResources& platformModuleResources();
