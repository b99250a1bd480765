// model.cpp - the handle table of the window model and its observers; every window service
// reaches window records through find().
#include "platform/win/model.h"

#include "platform/loop_thread.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <unordered_map>

namespace platform::win {

namespace {

struct Table {
    std::unordered_map<HWND, std::unique_ptr<Window>> windows;
    HWND lastHandle = 0;
    std::vector<Observer*> observers; // null: unsubscribed during a notify
    bool emptied = false;             // some slot of observers is null
    int notifying = 0;
    Observer* answerer = nullptr;
    Observer* fallback = nullptr; // answers while answerer is null
    // The last control childById found: the event log asks for the same one line after line.
    struct {
        HWND parent = 0;
        int id = 0;
        HWND child = 0;
    } lastChild;
};

Table& table() {
    requireLoopThread("the window model");
    static Table t;
    return t;
}

// Records found lately, by the low bits of their handle: a few windows (the dialog, its log
// list) are looked up many times for each line logged. A record's slot is cleared as it goes.
// Constant-initialised beside the table, so that a hit costs no check of the table's start.
constexpr std::size_t kRecentSlots = 64;
constinit std::array<Window*, kRecentSlots> recent{};

} // namespace

Part partOf(Kind kind) {
    switch (kind) {
    case Kind::Window: return PlainPart{};
    case Kind::Dialog: return DialogPart{};
    case Kind::Edit: return EditPart{};
    case Kind::Static: return StaticPart{};
    case Kind::Button: return ButtonPart{};
    case Kind::ListBox: return ListBoxPart{};
    case Kind::MessageBox: return MessageBoxPart{};
    case Kind::FileChooser: return ChooserPart{};
    }
    return PlainPart{};
}

bool Window::checked() const {
    const ButtonPart* b = as<ButtonPart>();
    return b && b->checked;
}

HWND Window::focus() const {
    const DialogPart* d = as<DialogPart>();
    return d ? d->focus : 0;
}

HICON Window::icon() const {
    const StaticPart* s = as<StaticPart>();
    return s ? s->icon : 0;
}

const std::vector<std::string>& Window::lines() const {
    static const std::vector<std::string> none;
    const ListBoxPart* l = as<ListBoxPart>();
    return l ? l->lines : none;
}

LPARAM Window::lineData(std::size_t index) const {
    const ListBoxPart* l = as<ListBoxPart>();
    return l && index < l->lineData.size() ? l->lineData[index] : 0;
}

const std::string& Window::message() const {
    static const std::string none;
    const MessageBoxPart* b = as<MessageBoxPart>();
    return b ? b->message : none;
}

const ChooserSetup* Window::chooser() const {
    const ChooserPart* c = as<ChooserPart>();
    return c ? &c->setup : nullptr;
}

const std::string& Window::chooserFile() const {
    static const std::string none;
    const ChooserPart* c = as<ChooserPart>();
    return c ? c->file : none;
}

bool Window::usable() const {
    if (destroying) return false;
    if (const MessageBoxPart* b = as<MessageBoxPart>()) return !b->done;
    if (const ChooserPart* c = as<ChooserPart>()) return !c->done;
    return true;
}

bool NoCaseLess::operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) <
               std::tolower(static_cast<unsigned char>(y));
    });
}

void subscribe(Observer* observer) {
    auto& list = table().observers;
    if (observer && std::find(list.begin(), list.end(), observer) == list.end())
        list.push_back(observer);
}

// A new answerer is handed the boxes and choosers already open, so none waits for a display
// that has gone.
void handOver(Observer* before) {
    Observer* now = answerer();
    if (now == nullptr || now == before) return;
    std::vector<HWND> open;
    for (auto& [h, w] : table().windows)
        if (w->openBox()) open.push_back(h);
    std::sort(open.begin(), open.end());
    for (HWND h : open)
        if (Window* w = find(h)) now->answerHandedOver(*w);
}

void unsubscribe(Observer* observer) {
    auto& list = table().observers;
    Observer* before = answerer();
    if (table().answerer == observer) table().answerer = nullptr;
    if (table().fallback == observer) table().fallback = nullptr;
    handOver(before);
    if (table().notifying == 0) {
        std::erase(list, observer);
        return;
    }
    std::replace(list.begin(), list.end(), observer, static_cast<Observer*>(nullptr));
    table().emptied = true;
}

void setAnswerer(Observer* observer) {
    Observer* before = answerer();
    table().answerer = observer;
    handOver(before);
}

void setFallbackAnswerer(Observer* observer) {
    Observer* before = answerer();
    table().fallback = observer;
    handOver(before);
}

Observer* answerer() {
    return table().answerer ? table().answerer : table().fallback;
}

Window* find(HWND hwnd) {
    if (hwnd == 0) return nullptr;
    requireLoopThread("the window model");
    Window*& slot = recent[hwnd % kRecentSlots];
    if (slot != nullptr && slot->handle == hwnd) return slot;
    auto& w = table().windows;
    auto it = w.find(hwnd);
    if (it == w.end()) return nullptr;
    slot = it->second.get();
    return slot;
}

std::vector<HWND> topLevelWindows() {
    std::vector<HWND> out;
    HWND desktop = GetDesktopWindow();
    for (auto& [h, w] : table().windows)
        if (h != desktop && !w->destroying && (w->parent == 0 || w->parent == desktop))
            out.push_back(h);
    std::sort(out.begin(), out.end());
    return out;
}

// Children are only ever appended, so the first with the id stays the first for as long as it
// lives; its record's erasure forgets it.
HWND childById(HWND parent, int id) {
    auto& last = table().lastChild;
    if (last.parent == parent && last.id == id && last.child != 0) {
        Window* child = find(last.child);
        if (child && child->parent == parent && child->id == id) return last.child;
    }
    Window* w = find(parent);
    if (!w) return 0;
    for (HWND c : w->children) {
        Window* child = find(c);
        if (child && child->id == id) {
            last = {parent, id, c};
            return c;
        }
    }
    return 0;
}

namespace detail {

std::vector<Observer*>& observers() {
    return table().observers;
}

int& notifying() {
    return table().notifying;
}

void dropUnsubscribed() {
    Table& t = table();
    if (!t.emptied) return;
    std::erase(t.observers, nullptr);
    t.emptied = false;
}

// Handles count up through the 16-bit space and wrap, skipping live ones, so a handle is not
// reused until some 65 000 windows later.
Window& createRecord() {
    Table& t = table();
    HWND h = t.lastHandle;
    do {
        h = static_cast<HWND>(h + 1);
    } while (h == 0 || t.windows.count(h));
    t.lastHandle = h;
    auto rec = std::make_unique<Window>();
    rec->handle = h;
    Window& ref = *rec;
    t.windows.emplace(h, std::move(rec));
    return ref;
}

void eraseRecord(HWND hwnd) {
    Table& t = table();
    if (t.lastChild.child == hwnd) t.lastChild = {};
    Window*& slot = recent[hwnd % kRecentSlots];
    if (slot != nullptr && slot->handle == hwnd) slot = nullptr;
    t.windows.erase(hwnd);
}

} // namespace detail

} // namespace platform::win
