// routes.cpp - what each address of the web server does once the access checks have passed: the
// page's files and icons, folder listings and viewer texts for the page's script, and the user's
// input, each turned into a posted message through the window model's input calls.
#include "platform/display/web/api.h"
#include "platform/display/web/chooser.h"
#include "platform/display/web/files.h"
#include "platform/display/web/json.h"
#include "platform/display/web/server.h"

#include "platform/win/user.h"

#include <charconv>

namespace platform::display::web {

namespace {

using platform::win::Kind;
using platform::win::Window;

Reply done() {
    return jsonReply("{}");
}

// The whole text must be a decimal number that fits an int: "12" gives 12, while "", "12a", "+12"
// and an overflow give -1. "-5" still gives -5, so callers test for the range they need, not just
// for -1.
int number(const std::string& text) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() ? value : -1;
}

// The window the request names, when it is of that kind and still there to be used.
const Window* named(const Request& r, Kind kind) {
    int h = number(r.arg("handle"));
    // The range is checked before the cast, so that a large number cannot be cut down to another
    // window's handle: 65537 kept in 16 bits would be 1.
    if (h <= 0 || h > 0xFFFF) return nullptr;
    const Window* w = platform::win::find(static_cast<HWND>(h));
    return w && w->kind() == kind && w->usable() ? w : nullptr;
}

// Stricter than named(): the control and the dialog that holds it must both be visible, so a click
// sent from an outdated page does not reach a hidden button.
const Window* namedControl(const Request& r, Kind kind) {
    const Window* c = named(r, kind);
    const Window* dialog = c ? platform::win::find(c->parent) : nullptr;
    return dialog && dialog->kind() == Kind::Dialog && dialog->visible && c->visible ? c : nullptr;
}

// The names are the browser's own for these keys and match exactly, so "enter" finds nothing. 0
// means no such key, as none of the codes listed is 0.
WPARAM keyCode(const std::string& name) {
    static const std::pair<const char*, WPARAM> keys[] = {
        {"Tab", VK_TAB},        {"Enter", VK_RETURN}, {"Escape", VK_ESCAPE},
        {"ArrowLeft", VK_LEFT}, {"ArrowUp", VK_UP},   {"ArrowRight", VK_RIGHT},
        {"ArrowDown", VK_DOWN},
    };
    for (const auto& [n, vk] : keys)
        if (name == n) return vk;
    return 0;
}

// The number must equal a command exactly, with no low bits masked off: SC_CLOSE is 61536, and
// 61537 is refused. The -1 of an unreadable number becomes 4294967295 in the comparison and
// matches none.
bool isSystemCommand(int command) {
    for (UINT c : {SC_RESTORE, SC_MOVE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, SC_CLOSE})
        if (command == c) return true;
    return false;
}

const Reply kNoSuch = errorReply(404, "No such window.");

Reply page(const std::string& name, const std::string& token) {
    const PageFile* f = pageFile(name);
    if (!f) return errorReply(404, "Not found.");
    Reply r;
    r.type = f->type;
    // A copy, so filling in the marks below leaves the stored file as it was for the next request.
    r.body = std::string(f->data);
    if (name == "index.html") { // the page's script sends the token back as a header
        // Both marks are seven characters long, the count replaced. Only the first of each is
        // filled in, so index.html can use each mark once.
        auto at = r.body.find("@TOKEN@");
        if (at != std::string::npos) r.body.replace(at, 7, token);
        at = r.body.find("@PAGES@"); // the program's own pages, linked
        if (at != std::string::npos) r.body.replace(at, 7, pageLinks());
    }
    return r;
}

Reply icon(const std::string& path) {
    // "/icon/105.ico"
    std::string name = path.substr(6);
    // At least one character must stand before the four of ".ico"; the length test comes first
    // because substr() would throw on a shorter name.
    if (name.size() < 5 || name.substr(name.size() - 4) != ".ico")
        return errorReply(404, "Not found.");
    // "105.ico" gives 105. A name that is no number gives -1 and ends, like 0, as an icon that
    // does not exist.
    int id = number(name.substr(0, name.size() - 4));
    std::string data = id > 0 ? iconFile(static_cast<unsigned>(id)) : std::string();
    if (data.empty()) return errorReply(404, "No such icon.");
    Reply r;
    r.type = "image/x-icon";
    r.body = std::move(data);
    return r;
}

// Only the page's own script, and only while a chooser is open, may list a folder.
Reply folder(const Request& r) {
    if (!r.fromPage) return errorReply(403, "Folders are listed only for the page's chooser.");
    if (!named(r, Kind::FileChooser)) return errorReply(409, "No chooser is open.");
    DosPath path;
    if (!parseDosPath(r.arg("path"), path)) return errorReply(400, "Not a path on a drive.");
    std::string listing = listFolder(path);
    // An empty text from listFolder() is taken as a failure, not as a folder with nothing in it.
    return listing.empty() ? errorReply(404, "This folder cannot be read.") : jsonReply(listing);
}

// The snapshot on the live stream carries only a viewer's id and title; the page fetches the text
// itself here.
Reply viewerText(const Request& r) {
    if (!r.fromPage) return errorReply(403, "Viewer texts go only to the page.");
    const Viewer* v = findViewer(number(r.arg("id")));
    if (!v) return errorReply(404, "No such viewer.");
    Reply out;
    out.type = "text/plain; charset=utf-8";
    out.body = v->text;
    return out;
}

Reply choose(const Request& r) {
    const Window* c = named(r, Kind::FileChooser);
    if (!c) return kNoSuch;
    DosPath path;
    // A path that cannot be parsed is not checked further: it becomes Choice::Bad and is answered
    // like the other refusals, with status 200 and a text for the page to show.
    Choice choice = parseDosPath(r.arg("path"), path)
                        ? checkChoice(*c->chooser(), path, r.arg("confirmed") == "1")
                        : Choice::Bad;
    if (choice != Choice::Ok) { // a question for the page to ask, not a failed request
        Json j;
        j.open()
            .key("refused")
            .str(choiceText(choice, path))
            .key("confirm")
            .boolean(choice == Choice::Confirm)
            .close();
        return jsonReply(j.take());
    }
    // The program gets the parsed path written out again, not the text of the request.
    platform::win::choosePath(c->handle, path.text());
    return done();
}

// Each branch looks its window up afresh, since it may have closed after the page drew it, and
// hands on the handle of the window found. Branches that get to the end answer with an empty
// object; what changed reaches the page through the stream.
Reply post(const Request& r) {
    const std::string& p = r.url;
    if (p == "/api/click") {
        const Window* b = namedControl(r, Kind::Button);
        if (!b) return kNoSuch;
        platform::win::clickButton(b->handle);
    } else if (p == "/api/key") {
        const Window* d = named(r, Kind::Dialog);
        WPARAM vk = keyCode(r.arg("key"));
        // named() does not ask for visibility, so it is tested here. A missing dialog is reported
        // before a bad key.
        if (!d || !d->visible) return kNoSuch;
        if (!vk) return errorReply(400, "Not a dialog key.");
        platform::win::pressKey(d->handle, vk);
    } else if (p == "/api/sysmenu") {
        const Window* d = named(r, Kind::Dialog);
        if (!d) return kNoSuch;
        platform::win::openSystemMenu(d->handle);
    } else if (p == "/api/syscommand") {
        const Window* d = named(r, Kind::Dialog);
        int command = number(r.arg("command"));
        if (!d) return kNoSuch;
        if (!isSystemCommand(command)) return errorReply(400, "Not a system command.");
        platform::win::chooseSystemCommand(d->handle, static_cast<UINT>(command));
    } else if (p == "/api/dismiss") {
        const Window* b = named(r, Kind::MessageBox);
        if (!b) return kNoSuch;
        platform::win::dismissBox(b->handle);
    } else if (p == "/api/choose") {
        return choose(r);
    } else if (p == "/api/cancel") {
        const Window* c = named(r, Kind::FileChooser);
        if (!c) return kNoSuch;
        platform::win::cancelChooser(c->handle);
    } else if (p == "/api/closeviewer") {
        if (!closeViewer(number(r.arg("id")))) return errorReply(404, "No such viewer.");
        // A viewer is not a window of the model, so its closing has to be told to the tracker for
        // a new snapshot to go out.
        tracker().viewersChanged();
    } else {
        return errorReply(404, "Not found.");
    }
    return done();
}

} // namespace

Reply route(const Request& r, const std::string& token) {
    if (r.method == "POST") return post(r);
    const std::string& p = r.url;
    if (p == "/") return page("index.html", token);
    // Only these two names pass, without their slash, so no other text from the address is looked
    // up as a page file.
    if (p == "/page.css" || p == "/page.js") return page(p.substr(1), token);
    // Searching back from position 0 can match only at the start, which makes this a prefix test;
    // icon() relies on it when it cuts off six characters.
    if (p.rfind("/icon/", 0) == 0) return icon(p);
    if (p == "/api/folder") return folder(r);
    if (p == "/api/viewer") return viewerText(r);
    return errorReply(404, "Not found.");
}

} // namespace platform::display::web
