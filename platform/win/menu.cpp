// menu.cpp - the system menu of a window: its items and their greyed state. The status window
// greys Size and Maximize each time the menu opens.
#include "platform/win/model.h"
#include "platform/win/user.h"

using namespace platform::win;

namespace {

void fillDefault(Window& w) {
    w.systemMenu = {{SC_RESTORE, false},  {SC_MOVE, false},     {SC_SIZE, false},
                    {SC_MINIMIZE, false}, {SC_MAXIMIZE, false}, {SC_CLOSE, false}};
}

} // namespace

// A window's system menu is named by the window's own handle.
HMENU GetSystemMenu(HWND hWnd, BOOL bRevert) {
    Window* w = find(hWnd);
    if (!w) return 0;
    if (bRevert || w->systemMenu.empty()) {
        fillDefault(*w);
        detail::notify([&](platform::win::Observer& o) { o.menuChanged(*w); });
    }
    return bRevert ? 0 : hWnd;
}

BOOL EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable) {
    Window* w = find(hMenu);
    if (!w) return -1;
    for (MenuItem& item : w->systemMenu) {
        if (item.command != uIDEnableItem) continue;
        BOOL was = item.grayed ? MF_GRAYED : MF_ENABLED;
        item.grayed = (uEnable & MF_GRAYED) != 0;
        detail::notify([&](platform::win::Observer& o) { o.menuChanged(*w); });
        return was;
    }
    return -1;
}
