// view.h - what the web display keeps of the window model between page updates: change counters,
// the open viewer windows, and the snapshot the page renders. The server and the stream use it.
#pragma once

#include "platform/win/model.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace platform::display::web {

// Counts changes so that each page can tell what it has not seen yet; calls onChange after each.
class Tracker : public platform::win::Observer {
  public:
    explicit Tracker(std::function<void()> onChange) : onChange_(std::move(onChange)) {}

    unsigned long version() const { return version_; } // anything but list lines
    unsigned long beeps() const { return beeps_; }
    unsigned listGeneration(HWND list) const; // grows at each reset of the list
    void viewersChanged() { bump(); }

    void windowCreated(const platform::win::Window&) override { bump(); }
    void windowDestroyed(const platform::win::Window& w) override;
    void dialogCreated(const platform::win::Window&) override { bump(); }
    void textChanged(const platform::win::Window&) override { bump(); }
    void stateChanged(const platform::win::Window&) override { bump(); }
    void lineAdded(const platform::win::Window&, std::size_t) override { onChange_(); }
    void listReset(const platform::win::Window& w) override;
    void checkChanged(const platform::win::Window&) override { bump(); }
    void focusChanged(const platform::win::Window&) override { bump(); }
    void surfaceChanged(const platform::win::Window&) override { bump(); }
    void menuChanged(const platform::win::Window&) override { bump(); }
    void propChanged(const platform::win::Window&) override { bump(); }
    void boxOpened(const platform::win::Window&) override { bump(); }
    void boxClosed(const platform::win::Window&) override { bump(); }
    void chooserOpened(const platform::win::Window&) override { bump(); }
    void beep(UINT) override {
        ++beeps_;
        onChange_();
    }

  private:
    void bump() {
        ++version_;
        onChange_();
    }
    std::function<void()> onChange_;
    unsigned long version_ = 1;
    unsigned long beeps_ = 0;
    std::map<HWND, unsigned> listGenerations_;
};

struct Viewer {
    int id;
    std::string title;
    std::string text;
};

// The open viewer windows, oldest first.
const std::vector<Viewer>& viewers();
// false when the file cannot be read whole within the size limit; with too many open, the
// oldest closes.
bool openViewer(const std::string& path, const std::string& title);
bool closeViewer(int id);
const Viewer* findViewer(int id);
void closeAllViewers();

// The whole state the page draws, list lines apart: windows, controls, boxes, chooser, viewers.
std::string snapshot();
// The list boxes of the shown windows, whose lines the stream sends.
std::vector<HWND> listBoxes();

} // namespace platform::display::web
