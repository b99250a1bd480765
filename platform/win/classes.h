// classes.h - the window class table inside the layer: the program's classes and the layer's
// own (dialog, edit, static, button, listbox, message box). CreateWindow and SetClassWord use it.
#pragma once

#include "platform/win/model.h"

#include <string>
#include <string_view>

namespace platform::win {

struct WindowClass {
    std::string name;
    WNDPROC proc = nullptr;
    HINSTANCE instance = 0;
    HICON icon = 0;
    Kind kind = Kind::Window;
    bool builtIn = false;
};

WindowClass* findClass(std::string_view name);
// Registers one of the layer's own classes; the control procedures call it at start.
void registerBuiltIn(std::string_view name, Kind kind, WNDPROC proc);

// Creates a window of a class by name; the shared path of CreateWindow and CreateDialog.
HWND createWindow(std::string_view className, const char* text, DWORD style, int x, int y, int cx,
                  int cy, HWND parent, int id, HINSTANCE instance, LPVOID param);

} // namespace platform::win
