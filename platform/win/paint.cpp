// paint.cpp - internal paints and the paint surface: RedrawWindow, BeginPaint/EndPaint, DrawIcon
// and the program's icons. The status window's WM_PAINT and the mail indicator call in.
#include "platform/resources.h"
#include "platform/win/model.h"
#include "platform/win/queue.h"
#include "platform/win/user.h"

namespace platform::win {

namespace {
// Icon handles are the resource's index in its own small range: shared, never freed.
constexpr HICON kIconBase = 0x4000;
} // namespace

const IconResource* iconResource(HICON icon) {
    const ModuleResources& res = platform::moduleResources();
    if (icon <= kIconBase) return nullptr;
    std::size_t index = static_cast<std::size_t>(icon - kIconBase - 1);
    return index < res.iconCount ? &res.icons[index] : nullptr;
}

} // namespace platform::win

using namespace platform::win;

BOOL RedrawWindow(HWND hWnd, const RECT*, WORD, UINT flags) {
    if (!find(hWnd)) return FALSE;
    if (flags & RDW_INTERNALPAINT) requestPaint(hWnd);
    return TRUE;
}

// The paint context is the window's own handle: one window, one surface.
HDC BeginPaint(HWND hWnd, PAINTSTRUCT* lpPaint) {
    Window* w = find(hWnd);
    if (!w) return 0;
    w->paintPending = false;
    if (lpPaint) *lpPaint = PAINTSTRUCT{hWnd, FALSE, RECT{0, 0, w->cx, w->cy}};
    return hWnd;
}

void EndPaint(HWND, const PAINTSTRUCT*) {}

DWORD GetWindowOrg(HDC) {
    return 0;
}

BOOL DrawIcon(HDC hDC, int x, int y, HICON hIcon) {
    Window* w = find(hDC);
    if (!w || !iconResource(hIcon)) return FALSE;
    w->surface.push_back(IconDraw{x, y, hIcon});
    detail::notify([&](Observer& o) { o.surfaceChanged(*w); });
    return TRUE;
}

HICON LoadIcon(HINSTANCE, LPCSTR lpIconName) {
    if (!lpIconName || !IS_INTRESOURCE(lpIconName)) return 0;
    auto id = static_cast<UINT>(reinterpret_cast<std::uintptr_t>(lpIconName));
    const platform::ModuleResources& res = platform::moduleResources();
    for (std::size_t i = 0; i < res.iconCount; ++i)
        if (res.icons[i].id == id) return static_cast<HICON>(kIconBase + i + 1);
    return 0;
}
