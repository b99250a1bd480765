// console.cpp - the console display: an observer of the window model that prints list lines,
// dialog controls, captions and message boxes; when it answers (as the answerer, or as the
// fallback while no other display answers), it answers boxes and choosers at once.
#include "platform/display/console.h"

#include "platform/display/writer.h"
#include "platform/win/model.h"

#include <memory>
#include <mutex>
#include <set>
#include <unistd.h>

namespace platform::display {

namespace {

using platform::win::Kind;
using platform::win::Window;

std::string controlLine(const Window& c) {
    std::string line = "  [" + std::to_string(c.id) + "] ";
    if (c.kind() == Kind::Button && (c.style & 0xF) == BS_AUTORADIOBUTTON)
        line += c.checked() ? "(*) " : "( ) ";
    return line + escapeText(c.text) + "\n";
}

class Console : public platform::win::Observer {
  public:
    Console(const ConsoleOptions& o)
        : out_(o.outFd, o.maxQueuedLines, o.maxQueuedBytes),
          err_(o.errFd, o.maxQueuedLines, o.maxQueuedBytes), bell_(isatty(o.outFd) == 1),
          log_(o.log) {}

    ~Console() override {
        out_.beginStop();
        err_.beginStop();
    }

    Writer& err() { return err_; }

    void dialogCreated(const Window& d) override {
        dialogs_.insert(d.handle);
        out_.put("== " + escapeText(d.text) + " ==\n");
        for (HWND h : d.children)
            if (const Window* c = platform::win::find(h); c && shows(*c)) out_.put(controlLine(*c));
    }
    void windowDestroyed(const Window& w) override { dialogs_.erase(w.handle); }
    void textChanged(const Window& w) override {
        if (dialogs_.count(w.handle))
            out_.put("== " + escapeText(w.text) + " ==\n");
        else if (inDialog(w) && shows(w))
            out_.put(controlLine(w));
    }
    void checkChanged(const Window& w) override {
        if (inDialog(w) && w.checked()) out_.put(controlLine(w));
    }
    void lineAdded(const Window& list, std::size_t index) override {
        if (log_ == ConsoleLog::All && index < list.lines().size())
            out_.putLine(list.lines()[index]);
    }
    void lineDataChanged(const Window& list, std::size_t index) override {
        if (log_ == ConsoleLog::Events && index < list.lines().size() && list.lineData(index) != 0)
            out_.putLine(list.lines()[index]);
    }
    void boxOpened(const Window& box) override {
        err_.put(escapeText(box.text) + ": " + escapeText(box.message()) + "\n");
        if (answers()) answer(box);
    }
    void chooserOpened(const Window& chooser) override {
        if (answers()) answer(chooser);
    }
    void answerHandedOver(const Window& box) override { answer(box); }
    void beep(UINT) override {
        if (bell_) out_.put("\a");
    }

  private:
    bool answers() const { return platform::win::answerer() == this; }
    // Nobody is there to click: a box is dismissed, a chooser cancelled.
    static void answer(const Window& box) {
        if (box.kind() == Kind::FileChooser)
            platform::win::cancelChooser(box.handle);
        else
            platform::win::dismissBox(box.handle);
    }
    bool inDialog(const Window& w) const { return dialogs_.count(w.parent) != 0; }
    // An icon's text names its resource ("105"), nothing to read.
    static bool shows(const Window& c) {
        return c.kind() != Kind::ListBox && !c.text.empty() &&
               !(c.kind() == Kind::Static && (c.style & 0xF) == SS_ICON);
    }

    Writer out_;
    Writer err_;
    const bool bell_;
    const ConsoleLog log_;
    std::set<HWND> dialogs_; // dialogs whose controls are on the screen
};

struct State {
    std::mutex lock;
    std::unique_ptr<Console> console;
    std::unique_ptr<Writer> errOnly; // writeErr before or after the console runs
};

State& state() {
    static State s;
    return s;
}

} // namespace

void startConsole() {
    startConsole(ConsoleOptions{});
}

void startConsole(const ConsoleOptions& options) {
    State& s = state();
    std::unique_ptr<Writer> errGone; // flushed outside the lock
    std::lock_guard g(s.lock);
    if (s.console) return;
    errGone = std::move(s.errOnly);
    s.console = std::make_unique<Console>(options);
    platform::win::subscribe(s.console.get());
    if (options.answers)
        platform::win::setAnswerer(s.console.get());
    else
        platform::win::setFallbackAnswerer(s.console.get());
}

void stopConsole() {
    State& s = state();
    std::unique_ptr<Console> gone;
    std::unique_ptr<Writer> errGone;
    {
        std::lock_guard g(s.lock);
        if (s.console) platform::win::unsubscribe(s.console.get());
        gone = std::move(s.console);
        errGone = std::move(s.errOnly);
    }
    // The writers flush as they are destroyed, outside the lock.
}

void writeErr(std::string_view text) {
    // Debugger lines end in LF CR; the terminal gets one line end.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    State& s = state();
    std::lock_guard g(s.lock);
    if (s.console) return s.console->err().putLine(text);
    if (!s.errOnly) s.errOnly = std::make_unique<Writer>(2, 4096, 1 << 20);
    s.errOnly->putLine(text);
}

} // namespace platform::display
