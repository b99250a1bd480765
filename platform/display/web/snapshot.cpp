// snapshot.cpp - the web display's view of the model: change counting and the JSON snapshot of
// the shown windows, their controls, the open boxes, the chooser and the viewers. The stream
// sends it to each page that has not seen the latest version.
#include "platform/display/web/json.h"
#include "platform/display/web/view.h"

#include "platform/win/user.h"

#include <algorithm>

namespace platform::display::web {

namespace {

using platform::win::Kind;
using platform::win::Window;

constexpr DWORD kTypeMask = 0x000F;

// Boxes and choosers are drawn on their own, and the program's own windows (the hidden network
// window) not at all: owned by a dialog, they are not its controls.
bool isModal(const Window& w) {
    return w.kind() == Kind::MessageBox || w.kind() == Kind::FileChooser ||
           w.kind() == Kind::Window;
}

unsigned iconId(HICON icon) {
    const IconResource* r = platform::win::iconResource(icon);
    return r ? r->id : 0;
}

std::string& iconProperty() {
    static std::string name;
    return name;
}

// The icon a window stands for: the one in the property the program named.
unsigned windowIcon(const Window& w) {
    auto it = iconProperty().empty() ? w.props.end() : w.props.find(iconProperty());
    return it == w.props.end() ? 0 : iconId(it->second);
}

// What the page draws for a control, from its class and style.
const char* controlType(const Window& c) {
    DWORD type = c.style & kTypeMask;
    switch (c.kind()) {
    case Kind::Edit: return "edit";
    case Kind::ListBox: return "list";
    case Kind::Button:
        return type == BS_AUTORADIOBUTTON ? "radio" : type == BS_DEFPUSHBUTTON ? "defpush" : "push";
    case Kind::Static:
        switch (type) {
        case SS_ICON: return "icon";
        case SS_GRAYFRAME: return "grayframe";
        case SS_WHITEFRAME: return "whiteframe";
        case SS_CENTER: return "center";
        default: return "text";
        }
    default: return "other";
    }
}

void writeControl(Json& j, const Window& c) {
    j.open().key("handle").num(c.handle).key("id").num(c.id).key("type").str(controlType(c));
    j.key("text").shown(c.text).key("x").num(c.x).key("y").num(c.y).key("cx").num(c.cx);
    j.key("cy").num(c.cy).key("visible").boolean(c.visible).key("checked").boolean(c.checked());
    j.key("tabstop").boolean((c.style & WS_TABSTOP) != 0);
    if (c.kind() == Kind::Edit) j.key("upper").boolean((c.style & ES_UPPERCASE) != 0);
    if (c.kind() == Kind::ListBox)
        j.key("integral").boolean((c.style & LBS_NOINTEGRALHEIGHT) == 0);
    if (c.kind() == Kind::Static && (c.style & kTypeMask) == SS_ICON)
        j.key("icon").num(iconId(c.icon()));
    j.close();
}

void writeWindow(Json& j, const Window& w) {
    j.open().key("handle").num(w.handle).key("caption").shown(w.text);
    j.key("x").num(w.x).key("y").num(w.y).key("cx").num(w.cx).key("cy").num(w.cy);
    j.key("iconic").boolean(w.iconic).key("focus").num(w.focus());
    j.key("sysmenu").boolean((w.style & WS_SYSMENU) != 0);
    j.key("minbox").boolean((w.style & WS_MINIMIZEBOX) != 0);
    j.key("icon").num(windowIcon(w));
    j.key("surface").openArray();
    for (const platform::win::IconDraw& d : w.surface)
        j.open().key("x").num(d.x).key("y").num(d.y).key("icon").num(iconId(d.icon)).close();
    j.closeArray().key("menu").openArray();
    for (const platform::win::MenuItem& m : w.systemMenu)
        j.open().key("command").num(m.command).key("grayed").boolean(m.grayed).close();
    j.closeArray().key("controls").openArray();
    for (HWND h : w.children)
        if (const Window* c = platform::win::find(h); c && !isModal(*c)) writeControl(j, *c);
    j.closeArray().close();
}

void writeChooser(Json& j, const Window& c) {
    const platform::win::ChooserSetup& s = *c.chooser();
    j.open().key("handle").num(c.handle).key("title").str(c.text).key("file").str(c.chooserFile());
    j.key("filters").openArray();
    for (std::size_t i = 0; i + 1 < s.filters.size(); i += 2)
        j.openArray().str(s.filters[i]).str(s.filters[i + 1]).closeArray();
    j.closeArray().key("filterIndex").num(s.filterIndex);
    j.key("createPrompt").boolean((s.flags & OFN_CREATEPROMPT) != 0);
    j.key("noReadOnly").boolean((s.flags & OFN_NOREADONLYRETURN) != 0).close();
}

// Dialogs the program made, shown; boxes and choosers are drawn on their own.
bool isShownDialog(const Window& w) {
    return w.kind() == Kind::Dialog && w.visible && !w.destroying;
}

} // namespace

void setIconProperty(std::string name) {
    iconProperty() = std::move(name);
}

unsigned Tracker::listGeneration(HWND list) const {
    auto it = listGenerations_.find(list);
    return it == listGenerations_.end() ? 0 : it->second;
}

// A handle used again for another list carries on from the generation its last list ended at,
// so that nothing kept of that list's lines passes for the new one's.
void Tracker::windowDestroyed(const Window& w) {
    if (w.kind() == Kind::ListBox) ++listGenerations_[w.handle];
    bump();
}

void Tracker::listReset(const Window& w) {
    ++listGenerations_[w.handle];
    onChange_();
}

std::string snapshot() {
    Json j;
    j.open().key("windows").openArray();
    std::vector<const Window*> boxes, choosers;
    auto modal = [&](const Window& w) {
        if (w.openBox()) (w.kind() == Kind::MessageBox ? boxes : choosers).push_back(&w);
    };
    for (HWND h : platform::win::topLevelWindows()) {
        const Window* w = platform::win::find(h);
        if (!w) continue;
        modal(*w);
        if (!isShownDialog(*w)) continue;
        writeWindow(j, *w);
        for (HWND c : w->children)
            if (const Window* cw = platform::win::find(c)) modal(*cw);
    }
    std::sort(boxes.begin(), boxes.end(), [](auto a, auto b) { return a->handle < b->handle; });
    j.closeArray().key("boxes").openArray();
    for (const Window* b : boxes)
        j.open()
            .key("handle")
            .num(b->handle)
            .key("caption")
            .shown(b->text)
            .key("text")
            .shown(b->message())
            .close();
    j.closeArray().key("chooser");
    if (choosers.empty())
        j.null();
    else
        writeChooser(j, *choosers.back());
    j.key("viewers").openArray();
    for (const Viewer& v : viewers())
        j.open().key("id").num(v.id).key("title").str(v.title).close();
    j.closeArray().close();
    return j.take();
}

std::vector<HWND> listBoxes() {
    std::vector<HWND> out;
    for (HWND h : platform::win::topLevelWindows()) {
        const Window* w = platform::win::find(h);
        if (!w || !isShownDialog(*w)) continue;
        for (HWND c : w->children)
            if (const Window* cw = platform::win::find(c); cw && cw->kind() == Kind::ListBox)
                out.push_back(c);
    }
    return out;
}

} // namespace platform::display::web
