// controls.cpp - the layer's control classes: edit, static, button and list box. Dialogs create
// them from templates; SendDlgItemMessage and the display's input reach them as messages.
#include "platform/win/classes.h"
#include "platform/win/model.h"
#include "platform/win/user.h"

#include <charconv>
#include <cstring>
#include <iterator>

namespace platform::win {

namespace {

// The low four bits of a style hold the control's type as one number, not as separate flags, so
// they are masked out and compared whole.
constexpr DWORD kTypeMask = 0x000F;
constexpr WPARAM kBackspace = 0x08;

template <class F>
void tell(Window& w, F&& f) {
    detail::notify([&](Observer& o) { f(o, w); });
}

// Handles only WM_CHAR on an edit that may be written to. Other messages, and characters for a
// read-only edit, take the default path.
LRESULT editProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Window* w = find(h);
    if (!w) return 0;
    if (msg != WM_CHAR || (w->style & ES_READONLY)) return DefWindowProc(h, msg, wp, lp);
    // Backspace on empty text fails this test, and 0x08 is below 0x20, so it ends in the plain
    // return and no observer hears of a change.
    if (wp == kBackspace && !w->text.empty())
        w->text.pop_back();
    else if (wp >= 0x20 && wp != 0x7F && wp <= 0xFF)
        w->text.push_back(static_cast<char>(wp));
    else
        return 0;
    tell(*w, [](Observer& o, Window& x) { o.textChanged(x); });
    return 0;
}

// The whole text must be a decimal number from 1 to 65535: "12" loads icon 12, while "", "12a" and
// "70000" all give 0, meaning no icon.
HICON iconFromText(const std::string& text) {
    unsigned id = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (ec != std::errc{} || end != text.data() + text.size() || id == 0 || id > 0xFFFF) return 0;
    return LoadIcon(0, MAKEINTRESOURCE(static_cast<WORD>(id)));
}

LRESULT staticProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Window* w = find(h);
    if (!w) return 0;
    if ((w->style & kTypeMask) == SS_ICON && (msg == WM_CREATE || msg == WM_SETTEXT)) {
        // The default handling of WM_SETTEXT has to run first, because the icon is worked out from
        // w->text afterwards. The record is looked up again after that call instead of trusting
        // the earlier pointer.
        LRESULT r = msg == WM_SETTEXT ? DefWindowProc(h, msg, wp, lp) : 0;
        if ((w = find(h)))
            if (StaticPart* s = w->as<StaticPart>()) s->icon = iconFromText(w->text);
        return r;
    }
    return DefWindowProc(h, msg, wp, lp);
}

bool isRadio(const Window& w) {
    return w.kind() == Kind::Button && (w.style & kTypeMask) == BS_AUTORADIOBUTTON;
}

// Returns early when the state is already right, so observers are told of real changes only; a
// window that is no button is ignored.
void setCheck(Window& w, bool on) {
    ButtonPart* b = w.as<ButtonPart>();
    if (!b || b->checked == on) return;
    b->checked = on;
    tell(w, [](Observer& o, Window& x) { o.checkChanged(x); });
}

// A click puts the keyboard focus on the button, as the mouse does in a dialog.
void takeFocus(HWND button) {
    Window* b = find(button);
    Window* d = b ? find(b->parent) : nullptr;
    DialogPart* dialog = d ? d->as<DialogPart>() : nullptr;
    if (!dialog || dialog->focus == button) return;
    dialog->focus = button;
    tell(*d, [](Observer& o, Window& x) { o.focusChanged(x); });
}

LRESULT buttonProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Window* w = find(h);
    if (!w) return 0;
    switch (msg) {
    case BM_GETCHECK: return w->checked() ? 1 : 0;
    case BM_SETCHECK: setCheck(*w, wp != 0); return 0;
    // Focus and check are settled before WM_COMMAND goes out, so the parent's handler already
    // reads the new state. The record is found again in between, since observers have run by then.
    case kButtonClick:
        takeFocus(h);
        if (isRadio(*w)) checkInGroup(h);
        if ((w = find(h)))
            SendMessage(w->parent, WM_COMMAND, static_cast<WPARAM>(w->id), MAKELONG(h, 0));
        return 0;
    default: return DefWindowProc(h, msg, wp, lp);
    }
}

// A log list is emptied and refilled without end: its lines reuse the storage of cleared ones.
void addLine(ListBoxPart& list, const char* line) {
    if (list.spare.empty()) {
        list.lines.emplace_back(line);
        return;
    }
    // The recycled string still holds its old text until assign overwrites it; assign needs no
    // allocation when the new line fits its capacity.
    list.lines.push_back(std::move(list.spare.back()));
    list.spare.pop_back();
    list.lines.back().assign(line);
}

// Displays hear of a line's item data only when it changes.
LRESULT setLineData(Window& w, ListBoxPart& list, WPARAM index, LPARAM data) {
    if (index >= list.lineData.size()) return LB_ERR;
    if (list.lineData[index] == data) return 0;
    list.lineData[index] = data;
    detail::notify([&](Observer& o) { o.lineDataChanged(w, index); });
    return 0;
}

LRESULT listBoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Window* w = find(h);
    ListBoxPart* list = w ? w->as<ListBoxPart>() : nullptr;
    if (!list) return 0;
    switch (msg) {
    case LB_ADDSTRING: {
        const char* line = lp ? reinterpret_cast<const char*>(lp) : "";
        addLine(*list, line);
        // lines and lineData grow and shrink together, so one index serves both. The entry is
        // added before observers are told, so that they can read the new line's data, which starts
        // at 0.
        list->lineData.push_back(0);
        std::size_t index = list->lines.size() - 1;
        detail::notify([&](Observer& o) { o.lineAdded(*w, index); });
        return static_cast<LRESULT>(index);
    }
    case LB_GETCOUNT: return static_cast<LRESULT>(list->lines.size());
    case LB_GETITEMDATA: return wp < list->lineData.size() ? list->lineData[wp] : LB_ERR;
    case LB_SETITEMDATA: return setLineData(*w, *list, wp, lp);
    case LB_RESETCONTENT:
        // The strings are moved to spare before the clear, which then destroys only moved-from
        // shells and leaves the storage for addLine to reuse.
        list->spare.insert(list->spare.end(), std::make_move_iterator(list->lines.begin()),
                           std::make_move_iterator(list->lines.end()));
        list->lines.clear();
        list->lineData.clear();
        tell(*w, [](Observer& o, Window& x) { o.listReset(x); });
        return 0;
    default: return DefWindowProc(h, msg, wp, lp);
    }
}

} // namespace

// Walks back to the start of the group, then forward to its end. With children 0 to 3 and WS_GROUP
// on 0 and 3, control 2 walks back to 0 and the forward loop stops at 3. Without any WS_GROUP
// before the control, the group starts at child 0. Only radio buttons are returned, so the result
// can lack the control itself.
std::vector<HWND> groupOf(HWND control) {
    Window* c = find(control);
    Window* parent = c ? find(c->parent) : nullptr;
    if (!parent) return {};
    const auto& kids = parent->children;
    std::size_t at = 0;
    while (at < kids.size() && kids[at] != control)
        ++at;
    if (at == kids.size()) return {};
    std::size_t first = at;
    while (first > 0 && !(find(kids[first])->style & WS_GROUP))
        --first;
    std::vector<HWND> group;
    for (std::size_t i = first; i < kids.size(); ++i) {
        Window* k = find(kids[i]);
        // The first child usually carries WS_GROUP itself, so only a later one ends the group.
        if (i > first && (k->style & WS_GROUP)) break;
        if (isRadio(*k)) group.push_back(kids[i]);
    }
    return group;
}

// The button must be a radio button itself: groupOf lists nothing else, so with another control no
// handle would match and the whole group would be unchecked.
void checkInGroup(HWND button) {
    for (HWND h : groupOf(button))
        if (Window* w = find(h)) setCheck(*w, h == button);
}

void registerControlClasses() {
    registerBuiltIn("edit", Kind::Edit, editProc);
    registerBuiltIn("static", Kind::Static, staticProc);
    registerBuiltIn("button", Kind::Button, buttonProc);
    registerBuiltIn("listbox", Kind::ListBox, listBoxProc);
    registerBuiltIn(kDialogClass, Kind::Dialog, dialogProc);
    // Message boxes and file choosers share boxProc; their class name and kind tell them apart.
    registerBuiltIn(kBoxClass, Kind::MessageBox, boxProc);
    registerBuiltIn(kChooserClass, Kind::FileChooser, boxProc);
    registerBuiltIn("#desktop", Kind::Window, DefWindowProc);
}

} // namespace platform::win
