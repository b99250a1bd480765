// window.cpp - window classes, creation and destruction, the default procedure and the plain
// window state (text, show state, class icon, properties); the program and the dialog code call in.
#include "platform/win/classes.h"
#include "platform/win/model.h"
#include "platform/win/queue.h"
#include "platform/win/user.h"

#include <algorithm>
#include <map>
#include <memory>

namespace platform::win {

namespace {

// Keeps the table of window classes and takes windows from creation to destruction. Creation finds
// the class, copies its procedure into a new record, links the record to its parent, tells the
// observers and then sends WM_CREATE, which can still refuse the window. Destruction goes through
// the tree twice: first WM_DESTROY from the top down while the records exist, then the freeing
// from the leaves up. Window procedures run in between and may destroy windows themselves, so a
// handle is looked up again after such a call. Changes of text, show state and properties go into
// the record first and to the observers next.
std::map<std::string, std::unique_ptr<WindowClass>, NoCaseLess>& classes() {
    static std::map<std::string, std::unique_ptr<WindowClass>, NoCaseLess> c;
    return c;
}

// Turns an integer name into text, as such a pointer must not be read as a string: number 5
// becomes "#5" and so names the same property as the string "#5". Null would count as an integer
// too, so the callers reject it first.
std::string propName(LPCSTR name) {
    if (IS_INTRESOURCE(name)) return "#" + std::to_string(reinterpret_cast<std::uintptr_t>(name));
    return name;
}

// Takes the handle out of the parent's child list; a parent whose record is gone is skipped.
void unlinkFromParent(const Window& w) {
    if (Window* p = find(w.parent)) std::erase(p->children, w.handle);
}

// WM_DESTROY goes to the window first, then to each child, as the children still exist.
void sendDestroy(HWND h) {
    Window* w = find(h);
    if (!w) return;
    // Set before the procedure runs: a DestroyWindow on the same handle from inside WM_DESTROY
    // then returns FALSE instead of starting a second round.
    w->destroying = true;
    WNDPROC proc = w->proc;
    if (proc) proc(h, WM_DESTROY, 0, 0);
    // The handler may have destroyed the parent, whose freeTree frees this record as well, so the
    // old pointer can't be used any more.
    w = find(h);
    if (!w) return;
    // A copy, because handlers may create or destroy children and so change the list during the
    // loop.
    std::vector<HWND> kids = w->children;
    for (HWND c : kids) {
        Window* child = find(c);
        // A child already marked is being destroyed by a call further up the stack and has its
        // WM_DESTROY.
        if (child && !child->destroying) sendDestroy(c);
    }
}

// Frees the children before their parent: with A holding B and B holding C, the records go in the
// order C, B, A. No window message is sent here; sendDestroy has done that.
void freeTree(HWND h) {
    Window* w = find(h);
    if (!w) return;
    // Copied because each child takes itself out of this list through unlinkFromParent.
    std::vector<HWND> kids = w->children;
    for (HWND c : kids)
        freeTree(c);
    w = find(h);
    if (!w) return;
    forgetWindow(h);
    detail::notify([&](Observer& o) { o.windowDestroyed(*w); });
    unlinkFromParent(*w);
    // Last, since it ends the record that the observers and unlinkFromParent still read through w.
    detail::eraseRecord(h);
}

} // namespace

// Returns the class of that name or null. The first lookup registers the control classes, and
// RegisterClass looks names up here too, so the program can't take the name of a built-in one. The
// pointer is good until the class is unregistered.
WindowClass* findClass(std::string_view name) {
    static const bool builtIns = (registerControlClasses(), true);
    (void)builtIns;
    auto& c = classes();
    auto it = c.find(name);
    return it == c.end() ? nullptr : it->second.get();
}

void registerBuiltIn(std::string_view name, Kind kind, WNDPROC proc) {
    // The first registration of a name stays. The table is asked directly: findClass would enter
    // the initialisation of its own static again when the call comes from registerControlClasses.
    if (classes().count(name)) return;
    auto wc = std::make_unique<WindowClass>();
    wc->name = std::string(name);
    wc->proc = proc;
    wc->kind = kind;
    wc->builtIn = true;
    // The key is copied from wc->name while the pointer moves into the table. The WindowClass
    // stays at its address on the heap, so the reference to its name holds meanwhile.
    classes().emplace(wc->name, std::move(wc));
}

// Returns 0 for an unknown class, a class without a procedure, a parent that doesn't exist, or a
// window that did not survive WM_CREATE. These first checks come before the record is made, so a
// refusal there leaves nothing to undo.
HWND createWindow(std::string_view className, const char* text, DWORD style, int x, int y, int cx,
                  int cy, HWND parent, int id, HINSTANCE instance, LPVOID param) {
    WindowClass* wc = findClass(className);
    if (!wc || !wc->proc) return 0;
    if (parent != 0 && !find(parent)) return 0;
    Window& w = detail::createRecord();
    w.className = wc->name;
    w.part = partOf(wc->kind);
    w.proc = wc->proc;
    w.text = text ? text : "";
    w.style = style;
    w.x = x, w.y = y, w.cx = cx, w.cy = cy;
    w.visible = (style & WS_VISIBLE) != 0;
    w.iconic = (style & WS_MINIMIZE) != 0;
    w.parent = parent;
    // Only a child has an id. For other windows the same argument is a menu handle, which must not
    // be found as a control id.
    w.id = (style & WS_CHILD) ? id : 0;
    // From here on the handle is used instead of w, as the record may be gone once WM_CREATE has
    // been sent.
    HWND h = w.handle;
    // Linked before the observers hear of the window, so they find it among its parent's children.
    if (Window* p = find(parent)) p->children.push_back(h);
    detail::notify([&](Observer& o) { o.windowCreated(*find(h)); });

    CREATESTRUCT cs{param, instance, static_cast<HMENU>(id), parent, cy, cx, y, x,
                    style, text,     wc->name.c_str()};
    // The refused window goes the normal way, so its procedure gets WM_DESTROY too. If the handler
    // has already destroyed it, DestroyWindow finds no record and returns FALSE.
    if (SendMessage(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(h);
        return 0;
    }
    // A handler may destroy its window and still not return -1; the lookup keeps a dead handle
    // from being returned.
    return find(h) ? h : 0;
}

} // namespace platform::win

using namespace platform::win;

// Returns 0 if the name or procedure is missing, or if the name is taken, by a control class for
// instance. An existing class is never replaced.
ATOM RegisterClass(const WNDCLASS* lpWndClass) {
    if (!lpWndClass || !lpWndClass->lpszClassName || !lpWndClass->lpfnWndProc) return 0;
    if (findClass(lpWndClass->lpszClassName)) return 0;
    auto wc = std::make_unique<WindowClass>();
    wc->name = lpWndClass->lpszClassName;
    wc->proc = lpWndClass->lpfnWndProc;
    wc->instance = lpWndClass->hInstance;
    wc->icon = lpWndClass->hIcon;
    classes().emplace(wc->name, std::move(wc));
    // The atom only has to be non-zero and distinct while the class lives.
    static ATOM nextAtom = 0xC000;
    return nextAtom == 0xFFFF ? nextAtom : nextAtom++;
}

// FALSE for null, an integer name, an unknown class or a built-in one, which the controls of
// dialogs need.
BOOL UnregisterClass(LPCSTR lpClassName, HINSTANCE) {
    if (!lpClassName || IS_INTRESOURCE(lpClassName)) return FALSE;
    WindowClass* wc = findClass(lpClassName);
    if (!wc || wc->builtIn) return FALSE;
    // Windows of the class keep working: each record holds its own procedure.
    classes().erase(wc->name);
    return TRUE;
}

// hMenu goes on as the id: for a WS_CHILD window it is the control's number, and WM_CREATE sees it
// as hMenu in either case.
HWND CreateWindow(LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int x, int y, int nWidth,
                  int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) {
    if (!lpClassName || IS_INTRESOURCE(lpClassName)) return 0;
    return createWindow(lpClassName, lpWindowName, dwStyle, x, y, nWidth, nHeight, hWndParent,
                        hMenu, hInstance, lpParam);
}

// FALSE for an unknown handle, for one already being destroyed and for the desktop. Sending and
// freeing are separate passes, so a WM_DESTROY handler can still read its children, their texts
// for example.
BOOL DestroyWindow(HWND hWnd) {
    Window* w = find(hWnd);
    if (!w || w->destroying || hWnd == GetDesktopWindow()) return FALSE;
    sendDestroy(hWnd);
    freeTree(hWnd);
    return TRUE;
}

BOOL IsWindow(HWND hWnd) {
    return find(hWnd) ? TRUE : FALSE;
}

// Hands the procedure back unchanged: it can be called directly, whatever the instance.
FARPROC MakeProcInstance(FARPROC lpProc, HINSTANCE) {
    return lpProc;
}

// The record is made on the first call and its handle stays the same from then on. It is made
// without createWindow, so observers get no windowCreated and no WM_CREATE is sent.
HWND GetDesktopWindow() {
    static HWND desktop = [] {
        Window& w = detail::createRecord();
        w.className = "#desktop";
        w.proc = DefWindowProc;
        w.visible = true;
        return w.handle;
    }();
    return desktop;
}

// Handles what a window procedure passes on. An unknown handle or message gives 0.
LRESULT DefWindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Window* w = find(hWnd);
    if (!w) return 0;
    switch (msg) {
    case WM_SETTEXT:
        w->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
        detail::notify([&](Observer& o) { o.textChanged(*w); });
        return TRUE;
    // The record is freed after this, so w must not be touched between here and the return.
    case WM_CLOSE: DestroyWindow(hWnd); return 0;
    case WM_SYSCOMMAND:
        // The low four bits don't belong to the command: 0xF063 & 0xFFF0 gives 0xF060, SC_CLOSE.
        switch (wParam & 0xFFF0) {
        // Sent as WM_CLOSE instead of destroying at once, so the window's own procedure can ask or
        // refuse.
        case SC_CLOSE: return SendMessage(hWnd, WM_CLOSE, 0, 0);
        case SC_MINIMIZE: ShowWindow(hWnd, SW_MINIMIZE); return 0;
        case SC_RESTORE: ShowWindow(hWnd, SW_RESTORE); return 0;
        default: return 0;
        }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(hWnd, &ps);
        EndPaint(hWnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
    case WM_ICONERASEBKGND:
        w->surface.clear();
        detail::notify([&](Observer& o) { o.surfaceChanged(*w); });
        // Non-zero tells the sender that the background has been erased.
        return 1;
    case WM_QUERYDRAGICON: {
        // Looked up by name each time, so an icon set by SetClassWord shows at once; if the class
        // has been unregistered the answer is 0.
        WindowClass* wc = findClass(w->className);
        return wc ? wc->icon : 0;
    }
    default: return 0;
    }
}

// Goes through the window procedure, so a control can act on its new text; the record changes when
// the message reaches DefWindowProc.
void SetWindowText(HWND hWnd, LPCSTR lpString) {
    SendMessage(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString ? lpString : ""));
}

// Reads the record directly, without a message. The result is cut to fit and always ends in a zero
// byte: "Hello" with nMaxCount 4 gives "Hel" and returns 3. With no room at all the buffer is left
// alone.
int GetWindowText(HWND hWnd, LPSTR lpString, int nMaxCount) {
    if (!lpString || nMaxCount <= 0) return 0;
    Window* w = find(hWnd);
    if (!w) {
        lpString[0] = '\0';
        return 0;
    }
    std::size_t n = std::min(w->text.size(), static_cast<std::size_t>(nMaxCount - 1));
    w->text.copy(lpString, n);
    // std::string::copy writes no terminator. n is at most nMaxCount - 1, so this byte is still
    // inside the buffer.
    lpString[n] = '\0';
    return static_cast<int>(n);
}

// Returns whether the window was visible before, not whether the call worked: FALSE may mean it
// was hidden or that the handle is unknown.
BOOL ShowWindow(HWND hWnd, int nCmdShow) {
    Window* w = find(hWnd);
    if (!w) return FALSE;
    BOOL wasVisible = w->visible ? TRUE : FALSE;
    bool wasIconic = w->iconic;
    switch (nCmdShow) {
    // The iconic flag stays, so a minimized window that is hidden is still iconic.
    case SW_HIDE: w->visible = false; break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    // An iconic window counts as visible; the two flags are independent.
    case SW_SHOWMINNOACTIVE: w->visible = true, w->iconic = true; break;
    case SW_SHOWNORMAL:
    case SW_SHOW:
    case SW_RESTORE: w->visible = true, w->iconic = false; break;
    default: w->visible = true; break;
    }
    // Only a change between icon and full window needs new drawing. SW_MINIMIZE on a window
    // already iconic keeps its surface.
    if (w->iconic != wasIconic) {
        // A new look: what was drawn for the old one is gone, and the window paints afresh.
        w->surface.clear();
        requestPaint(hWnd);
    }
    detail::notify([&](Observer& o) { o.stateChanged(*w); });
    return wasVisible;
}

BOOL IsIconic(HWND hWnd) {
    Window* w = find(hWnd);
    return w && w->iconic ? TRUE : FALSE;
}

// Sets the icon of the class, so it changes for all its windows. Returns the earlier icon; 0 may
// also mean an unknown window, index or class.
WORD SetClassWord(HWND hWnd, int nIndex, WORD wNewWord) {
    Window* w = find(hWnd);
    if (!w || nIndex != GCW_HICON) return 0;
    WindowClass* wc = findClass(w->className);
    if (!wc) return 0;
    WORD old = wc->icon;
    wc->icon = wNewWord;
    return old;
}

BOOL SetProp(HWND hWnd, LPCSTR lpString, HANDLE hData) {
    Window* w = find(hWnd);
    if (!w || !lpString) return FALSE;
    // An existing property of that name is overwritten, and its earlier handle is not returned:
    // fetch it first if it has to be released.
    w->props[propName(lpString)] = hData;
    detail::notify([&](Observer& o) { o.propChanged(*w); });
    return TRUE;
}

// 0 means no such window or property, but also a property stored as 0.
HANDLE GetProp(HWND hWnd, LPCSTR lpString) {
    Window* w = find(hWnd);
    if (!w || !lpString) return 0;
    auto it = w->props.find(propName(lpString));
    return it == w->props.end() ? 0 : it->second;
}

// Returns the handle taken out, which the record then no longer holds. Observers hear of it only
// if there was something to remove.
HANDLE RemoveProp(HWND hWnd, LPCSTR lpString) {
    Window* w = find(hWnd);
    if (!w || !lpString) return 0;
    auto it = w->props.find(propName(lpString));
    if (it == w->props.end()) return 0;
    // Read before the erase, which makes the iterator invalid.
    HANDLE h = it->second;
    w->props.erase(it);
    detail::notify([&](Observer& o) { o.propChanged(*w); });
    return h;
}
