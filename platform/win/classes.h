// classes.h - the window class table inside the layer: the program's classes and the layer's
// own (dialog, edit, static, button, listbox, message box). CreateWindow and SetClassWord use it.
#pragma once

#include "platform/win/model.h"

#include <string>
#include <string_view>
#include <vector>

namespace platform::win {

struct WindowClass {
    std::string name;
    WNDPROC proc = nullptr;
    HINSTANCE instance = 0;
    HICON icon = 0;
    Kind kind = Kind::Window;
    bool builtIn = false;
};

// Sent to a button by a display's click: the button does what a mouse click would.
constexpr UINT kButtonClick = 0x00F5;

WindowClass* findClass(std::string_view name);
// The layer's own classes, registered on the first look-up (controls.cpp, dialog.cpp ...).
void registerControlClasses();
LRESULT dialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT boxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
constexpr const char* kDialogClass = "#dialog";
constexpr const char* kBoxClass = "#box";
constexpr const char* kChooserClass = "#chooser";

// Radio buttons of the group a control belongs to: from the WS_GROUP control at or before it
// up to the next WS_GROUP control.
std::vector<HWND> groupOf(HWND control);
// Checks one auto-radio button and unchecks the others of its group.
void checkInGroup(HWND button);
// Registers one of the layer's own classes; the control procedures call it at start.
void registerBuiltIn(std::string_view name, Kind kind, WNDPROC proc);

// Creates a window of a class by name; the shared path of CreateWindow and CreateDialog.
HWND createWindow(std::string_view className, const char* text, DWORD style, int x, int y, int cx,
                  int cy, HWND parent, int id, HINSTANCE instance, LPVOID param);

} // namespace platform::win
