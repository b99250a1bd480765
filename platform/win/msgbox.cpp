// msgbox.cpp - modal message boxes, beeps and the file chooser. Error reports and the mailbox
// picker call in; a display answers through dismissBox, choosePath or cancelChooser.
#include "platform/win/classes.h"
#include "platform/win/model.h"
#include "platform/win/user.h"

#include <cstring>
#include <map>

namespace platform::win {

namespace {

DWORD lastChooserError = 0;
constexpr DWORD kBufferTooSmall = 0x3003;

// Posted by choosePath: the chooser takes its path from the slot when the loop delivers it.
constexpr UINT kChooserPath = WM_USER + 0x7E0;
std::map<HWND, std::string> pathsPosted;

// The filter list of an OPENFILENAME: pairs of texts ending with an empty text. A label that
// stands alone at the end takes the patterns in its parentheses.
std::vector<std::string> filterList(LPCSTR filter) {
    std::vector<std::string> out;
    for (LPCSTR p = filter; p && *p; p += std::strlen(p) + 1)
        out.emplace_back(p);
    if (out.size() % 2 == 1) {
        const std::string& label = out.back();
        auto open = label.find('('), close = label.rfind(')');
        bool inside = open != std::string::npos && close != std::string::npos && close > open;
        out.push_back(inside ? label.substr(open + 1, close - open - 1) : "*.*");
    }
    return out;
}

// The flag a box's or chooser's answer sets, null for any other window.
bool* doneFlag(Window& w) {
    if (MessageBoxPart* b = w.as<MessageBoxPart>()) return &b->done;
    if (ChooserPart* c = w.as<ChooserPart>()) return &c->done;
    return nullptr;
}

// Runs the loop until the box or chooser is answered, closed or destroyed. A WM_QUIT seen
// inside ends it and is posted again for the loop outside.
void runModal(HWND box) {
    MSG m;
    for (;;) {
        Window* w = find(box);
        bool* done = w ? doneFlag(*w) : nullptr;
        if (!done || *done) break;
        if (!GetMessage(&m, 0, 0, 0)) {
            PostQuitMessage(static_cast<int>(m.wParam));
            break;
        }
        if (IsDialogMessage(box, &m)) continue;
        TranslateMessage(&m);
        DispatchMessage(&m);
    }
}

HWND openModal(const char* className, HWND owner, const char* caption, const char* body) {
    HWND box = createWindow(className, caption, WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, 0, 0, 0,
                            owner, 0, 0, nullptr);
    if (!box) return 0;
    Window* w = find(box);
    if (MessageBoxPart* b = w->as<MessageBoxPart>()) b->message = body ? body : "";
    if (ChooserPart* c = w->as<ChooserPart>()) c->file = body ? body : "";
    return box;
}

} // namespace

LRESULT boxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Window* w = find(h);
    if (!w) return 0;
    if (msg == WM_CLOSE || (msg == WM_COMMAND && (wp == IDOK || wp == IDCANCEL))) {
        if (bool* done = doneFlag(*w)) *done = true;
        return 0;
    }
    if (msg == kChooserPath) {
        auto it = pathsPosted.find(h);
        ChooserPart* c = w->as<ChooserPart>();
        if (it == pathsPosted.end() || !c || c->done) return 0;
        c->answer = std::move(it->second);
        pathsPosted.erase(it);
        c->chosen = c->done = true;
        return 0;
    }
    return DefWindowProc(h, msg, wp, lp);
}

void dismissBox(HWND box) {
    PostMessage(box, WM_COMMAND, IDOK, 0);
}

void choosePath(HWND chooser, std::string_view path) {
    Window* w = find(chooser);
    if (!w || !w->as<ChooserPart>() || !w->usable()) return;
    pathsPosted[chooser] = std::string(path); // a later choice before delivery replaces it
    PostMessage(chooser, kChooserPath, 0, 0);
}

void cancelChooser(HWND chooser) {
    PostMessage(chooser, WM_COMMAND, IDCANCEL, 0);
}

} // namespace platform::win

using namespace platform::win;

int MessageBox(HWND hWndParent, LPCSTR lpText, LPCSTR lpCaption, UINT) {
    HWND box = openModal(kBoxClass, hWndParent, lpCaption ? lpCaption : "Error", lpText);
    if (!box) return IDOK;
    createWindow("button", "OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 0, 0,
                 box, IDOK, 0, nullptr);
    detail::notify([&](Observer& o) { o.boxOpened(*find(box)); });
    runModal(box);
    if (Window* w = find(box)) {
        detail::notify([&](Observer& o) { o.boxClosed(*w); });
        DestroyWindow(box);
    }
    return IDOK;
}

void MessageBeep(UINT uType) {
    detail::notify([&](Observer& o) { o.beep(uType); });
}

BOOL GetOpenFileName(OPENFILENAME* lpofn) {
    lastChooserError = 0;
    // With no display to ask, nobody could answer: cancel at once.
    if (!lpofn || (!answerer() && detail::observers().empty())) return FALSE;
    HWND box = openModal(kChooserClass, lpofn->hwndOwner, lpofn->lpstrTitle, lpofn->lpstrFile);
    if (!box) return FALSE;
    ChooserSetup& setup = find(box)->as<ChooserPart>()->setup;
    setup.filters = filterList(lpofn->lpstrFilter);
    setup.filterIndex = static_cast<int>(lpofn->nFilterIndex);
    setup.flags = lpofn->Flags;
    setup.maxPath = lpofn->nMaxFile;
    detail::notify([&](Observer& o) { o.chooserOpened(*find(box)); });
    runModal(box);
    Window* w = find(box);
    const ChooserPart* part = w ? w->as<ChooserPart>() : nullptr;
    std::string path = part && part->chosen ? part->answer : std::string();
    bool chosen = part && part->chosen;
    pathsPosted.erase(box);
    if (w) {
        detail::notify([&](Observer& o) { o.boxClosed(*w); });
        DestroyWindow(box);
    }
    if (!chosen) return FALSE;
    if (!lpofn->lpstrFile || path.size() >= lpofn->nMaxFile) {
        lastChooserError = kBufferTooSmall;
        return FALSE;
    }
    std::memcpy(lpofn->lpstrFile, path.c_str(), path.size() + 1);
    auto slash = path.find_last_of("\\/:");
    auto name = slash == std::string::npos ? 0 : slash + 1;
    auto dot = path.find('.', name);
    lpofn->nFileOffset = static_cast<UINT>(name);
    lpofn->nFileExtension = static_cast<UINT>(dot == std::string::npos ? path.size() : dot + 1);
    return TRUE;
}

DWORD CommDlgExtendedError() {
    return lastChooserError;
}
