// dialog.cpp - dialogs from the program's templates, the dialog manager's default handling and
// keyboard interface, and the dialog item calls. The status window's start-up and loop call in.
#include "platform/resources.h"
#include "platform/win/classes.h"
#include "platform/win/model.h"
#include "platform/win/user.h"

#include <algorithm>
#include <string_view>

namespace platform::win {

namespace {

constexpr DWORD kTypeMask = 0x000F;

// Finds templates by string name only; a null or numeric name matches nothing. Two names are equal
// without regard to case when neither sorts before the other, as with "Main" and "MAIN".
const DialogTemplate* findTemplate(LPCSTR name) {
    if (!name || IS_INTRESOURCE(name)) return nullptr;
    const ModuleResources& res = platform::moduleResources();
    for (std::size_t i = 0; i < res.dialogCount; ++i)
        if (!NoCaseLess{}(name, res.dialogs[i].name) && !NoCaseLess{}(res.dialogs[i].name, name))
            return &res.dialogs[i];
    return nullptr;
}

bool isTabStop(HWND h) {
    Window* w = find(h);
    return w && (w->style & WS_TABSTOP) && w->visible;
}

// The focus is recorded in the dialog's part, not in the control. Setting the same control again
// tells observers nothing.
void setFocus(HWND dialog, HWND control) {
    Window* d = find(dialog);
    DialogPart* part = d ? d->as<DialogPart>() : nullptr;
    if (!part || part->focus == control) return;
    part->focus = control;
    detail::notify([&](Observer& o) { o.focusChanged(*d); });
}

// Takes the first visible tab stop in child order; when there is none, the focus stays as it was.
void focusFirstTabStop(HWND dialog) {
    Window* d = find(dialog);
    if (!d) return;
    for (HWND c : d->children)
        if (isTabStop(c)) return setFocus(dialog, c);
}

void focusNextTabStop(HWND dialog) {
    Window* d = find(dialog);
    if (!d || d->children.empty()) return;
    const auto& kids = d->children;
    auto at = std::find(kids.begin(), kids.end(), d->focus());
    // With four children and the focus at index 2, the loop tries 3, 0, 1 and then 2 itself. When
    // the focus is on no direct child, starting from the last index makes child 0 the first one
    // tried.
    std::size_t start = at == kids.end() ? kids.size() - 1 : at - kids.begin();
    for (std::size_t step = 1; step <= kids.size(); ++step) {
        HWND c = kids[(start + step) % kids.size()];
        if (isTabStop(c)) return setFocus(dialog, c);
    }
}

// An arrow key on a radio button moves the check, and the focus, within its group.
bool moveInGroup(HWND dialog, HWND focus, WPARAM key) {
    std::vector<HWND> group = groupOf(focus);
    auto at = std::find(group.begin(), group.end(), focus);
    // The focus is not on a radio button, so the key is left for the caller to dispatch.
    if (at == group.end()) return false;
    std::size_t i = at - group.begin(), n = group.size();
    bool back = key == VK_LEFT || key == VK_UP;
    // Adding n - 1 steps back without taking the unsigned index below zero: with n = 3 and i = 0
    // it gives 2, and a forward step from 2 gives 0.
    HWND next = group[(i + (back ? n - 1 : 1)) % n];
    setFocus(dialog, next);
    checkInGroup(next);
    if (Window* b = find(next))
        SendMessage(dialog, WM_COMMAND, static_cast<WPARAM>(b->id), MAKELONG(next, 0));
    return true;
}

// Falls back to IDOK even when the dialog has no such control; Return then sends the command with
// a zero control handle.
WORD defaultButtonId(HWND dialog) {
    Window* d = find(dialog);
    if (d)
        for (HWND c : d->children) {
            Window* w = find(c);
            if (w && w->kind() == Kind::Button && (w->style & kTypeMask) == BS_DEFPUSHBUTTON)
                return static_cast<WORD>(w->id);
        }
    return IDOK;
}

// Climbs the parent chain, so the dialog itself and controls nested at any depth count as
// belonging to it.
bool belongsTo(HWND h, HWND dialog) {
    for (Window* w = find(h); w; w = find(w->parent))
        if (w->handle == dialog) return true;
    return false;
}

// BeginPaint and EndPaint stay paired even when the window is not iconic and nothing is drawn. The
// icon comes from the dialog class, so all dialogs share it.
void paintIconic(HWND h) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    Window* w = find(h);
    if (w && w->iconic) {
        SendMessage(h, WM_ICONERASEBKGND, dc, 0);
        WindowClass* wc = findClass(kDialogClass);
        if (wc && wc->icon) DrawIcon(dc, 0, 0, wc->icon);
    }
    EndPaint(h, &ps);
}

// What the dialog manager does for a message the dialog procedure left alone.
LRESULT dialogDefault(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    // Closing becomes a Cancel command, which leaves it to the dialog procedure whether the window
    // goes away.
    case WM_CLOSE: return SendMessage(h, WM_COMMAND, IDCANCEL, 0);
    case WM_PAINT: paintIconic(h); return 0;
    default: return DefWindowProc(h, msg, wp, lp);
    }
}

} // namespace

// A non-zero return from the program's procedure ends the handling and becomes the message's
// result; zero passes the message on to dialogDefault. Until CreateDialog has stored a procedure,
// messages go straight to the default.
LRESULT dialogProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Window* w = find(h);
    const DialogPart* part = w ? w->as<DialogPart>() : nullptr;
    DLGPROC proc = part ? part->proc : nullptr;
    if (proc) {
        LRESULT r = proc(h, msg, wp, lp);
        if (r != 0) return r;
    }
    return dialogDefault(h, msg, wp, lp);
}

} // namespace platform::win

using namespace platform::win;

// Returns 0 when the template is unknown, when the dialog or one of its items cannot be created,
// or when the dialog is gone after WM_INITDIALOG.
HWND CreateDialog(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent,
                  DLGPROC lpDialogFunc) {
    const platform::DialogTemplate* t = findTemplate(lpTemplateName);
    if (!t) return 0;
    // Shown only once WM_INITDIALOG has set it up, as the dialog manager does.
    HWND dlg = createWindow(kDialogClass, t->caption, t->style & ~WS_VISIBLE, t->x, t->y, t->cx,
                            t->cy, hWndParent, 0, hInstance, nullptr);
    if (!dlg) return 0;
    // Set before the items are created, so the procedure can already receive what they send to
    // their parent; messages sent while the dialog window itself was being created do not reach
    // it.
    find(dlg)->as<DialogPart>()->proc = lpDialogFunc;
    for (std::size_t i = 0; i < t->itemCount; ++i) {
        const platform::DialogItemTemplate& it = t->items[i];
        if (!createWindow(it.className, it.text, it.style | WS_CHILD, it.x, it.y, it.cx, it.cy, dlg,
                          it.id, hInstance, nullptr)) {
            // A dialog is made whole or not at all: one failed item takes down the window and the
            // items made so far.
            DestroyWindow(dlg);
            return 0;
        }
    }
    HWND first = 0;
    for (HWND c : find(dlg)->children)
        if (!first && isTabStop(c)) first = c;
    // A non-zero answer asks for the focus on the first tab stop; zero keeps whatever focus the
    // procedure has set. The tab stop is searched for again, since the procedure may have hidden
    // or changed controls.
    if (SendMessage(dlg, WM_INITDIALOG, first, 0) != 0) focusFirstTabStop(dlg);
    // The procedure may have destroyed the dialog during WM_INITDIALOG, so the record must be
    // looked up again.
    Window* d = find(dlg);
    if (!d) return 0;
    if (t->style & WS_VISIBLE) {
        d->visible = true;
        d->style |= WS_VISIBLE;
        detail::notify([&](Observer& o) { o.stateChanged(*d); });
    }
    detail::notify([&](Observer& o) { o.dialogCreated(*d); });
    return dlg;
}

HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
    return childById(hDlg, nIDDlgItem);
}

// A missing control yields 0, which callers cannot tell from a control that answered 0.
LRESULT SendDlgItemMessage(HWND hDlg, int nIDDlgItem, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND c = GetDlgItem(hDlg, nIDDlgItem);
    return c ? SendMessage(c, msg, wParam, lParam) : 0;
}

void SetDlgItemText(HWND hDlg, int nIDDlgItem, LPCSTR lpString) {
    if (HWND c = GetDlgItem(hDlg, nIDDlgItem)) SetWindowText(c, lpString);
}

UINT GetDlgItemText(HWND hDlg, int nIDDlgItem, LPSTR lpString, int nMaxCount) {
    HWND c = GetDlgItem(hDlg, nIDDlgItem);
    // The buffer is emptied for a missing control too, so the caller does not read stale text.
    if (!c) {
        if (lpString && nMaxCount > 0) lpString[0] = '\0';
        return 0;
    }
    return static_cast<UINT>(GetWindowText(c, lpString, nMaxCount));
}

// Works by id range, both ends included, and not by WS_GROUP. For 101 to 103 with 102 chosen, the
// messages carry 0, 1, 0; a chosen id outside the range unchecks them all.
void CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton) {
    for (int id = nIDFirstButton; id <= nIDLastButton; ++id)
        SendDlgItemMessage(hDlg, id, BM_SETCHECK, id == nIDCheckButton ? 1 : 0, 0);
}

UINT IsDlgButtonChecked(HWND hDlg, int nIDButton) {
    return static_cast<UINT>(SendDlgItemMessage(hDlg, nIDButton, BM_GETCHECK, 0, 0));
}

// TRUE means the message has been consumed or dispatched here, so the caller's loop must not
// dispatch it again; FALSE leaves it untouched. Return, Escape and Tab act on the dialog and never
// reach the focused control.
BOOL IsDialogMessage(HWND hDlg, MSG* lpMsg) {
    if (!lpMsg || !find(hDlg) || !belongsTo(lpMsg->hwnd, hDlg)) return FALSE;
    if (lpMsg->message == WM_KEYDOWN) {
        Window* d = find(hDlg);
        HWND focus = d->focus();
        switch (lpMsg->wParam) {
        case VK_RETURN: {
            WORD id = defaultButtonId(hDlg);
            SendMessage(hDlg, WM_COMMAND, id, MAKELONG(GetDlgItem(hDlg, id), 0));
            return TRUE;
        }
        case VK_ESCAPE:
            SendMessage(hDlg, WM_COMMAND, IDCANCEL, MAKELONG(GetDlgItem(hDlg, IDCANCEL), 0));
            return TRUE;
        case VK_TAB: focusNextTabStop(hDlg); return TRUE;
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN:
            if (moveInGroup(hDlg, focus, lpMsg->wParam)) return TRUE;
            break;
        // Other keys are translated before dispatch, since an edit control takes its text from
        // WM_CHAR and not from WM_KEYDOWN.
        default: TranslateMessage(lpMsg); break;
        }
    }
    DispatchMessage(lpMsg);
    return TRUE;
}
