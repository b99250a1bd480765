// input.cpp - what a display's user does, turned into posted messages as a real window system
// would send them. Displays call in; the loop delivers.
#include "platform/win/classes.h"
#include "platform/win/model.h"
#include "platform/win/user.h"

namespace platform::win {

void clickButton(HWND button) {
    Window* w = find(button);
    if (w && w->kind() == Kind::Button) PostMessage(button, kButtonClick, 0, 0);
}

void pressKey(HWND window, WPARAM virtualKey) {
    Window* w = find(window);
    if (!w) return;
    HWND target = w->focus() ? w->focus() : window;
    PostMessage(target, WM_KEYDOWN, virtualKey, 1);
}

void openSystemMenu(HWND window) {
    HMENU menu = GetSystemMenu(window, FALSE);
    if (menu) PostMessage(window, WM_INITMENUPOPUP, menu, MAKELONG(0, 1));
}

void chooseSystemCommand(HWND window, UINT command) {
    Window* w = find(window);
    if (!w) return;
    for (const MenuItem& item : w->systemMenu)
        if (item.command == command && item.grayed) return;
    PostMessage(window, WM_SYSCOMMAND, command, 0);
}

} // namespace platform::win
