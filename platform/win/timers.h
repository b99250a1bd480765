// timers.h - the layer's one timer service, kept by the reactor: the queue's window timers
// (SetTimer), which GetMessage takes as WM_TIMER, and one-shot callbacks for the layer's own
// parts (the web display's engine, streams and connections), which the reactor runs as it waits.
#pragma once

#include "platform/win/clock.h"
#include "platform/win/user.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace platform::win {

// Which window timers a GetMessage takes: those of one window (0: any).
using TimerFilter = bool (*)(const void* filter, HWND hwnd);

class Timers {
  public:
    // ---- window timers, due on the layer's clock (a test may drive it) ----
    // Sets or resets the timer of hwnd and id; the first due is a period from now.
    void setWindowTimer(HWND hwnd, UINT id, Millis period, TIMERPROC proc);
    bool killWindowTimer(HWND hwnd, UINT id);
    void forgetWindow(HWND hwnd);
    // The window timer due first that accepts yields its one message now and is rescheduled a
    // full period from now, so a late loop sees one message per timer, not a burst of catch-up
    // ticks.
    bool takeWindowTimer(MSG* out, const std::function<bool(HWND)>& accepts);
    // How long GetMessage may wait for the window timers: -1 none, or on a driven clock none
    // due; 0 one is due.
    int msUntilWindowTimer() const;

    // ---- callbacks, due on real time ----
    using Id = std::uint64_t; // never reused; 0 names none
    // fire belongs to the caller and must outlive the timer (cancel it first).
    Id start(Millis ms, const std::function<void()>* fire);
    void cancel(Id id);
    bool pending(Id id) const;

    // ---- the reactor ----
    // Caps a wait of timeoutMs (-1: no limit) at the next callback due.
    int capWait(int timeoutMs) const;
    // Runs the callbacks that came due, each once; returns how many ran.
    int runDue();

  private:
    struct WindowTimer {
        HWND hwnd;
        UINT id;
        Millis period;
        Millis due; // on the layer's clock
        TIMERPROC proc;
    };
    struct Callback {
        Id id;
        Millis due; // on real time
        const std::function<void()>* fire;
    };
    // Few timers live at once (the program's mail check, the web display's handful), so vectors
    // scanned per message cost less than keeping heaps in order.
    std::vector<WindowTimer> windowTimers_;
    std::vector<Callback> callbacks_;
    Id nextId_ = 1;
};

// A one-shot timer of the service that owns its callback; arming again moves it.
class Timer {
  public:
    explicit Timer(std::function<void()> fire) : fire_(std::move(fire)) {}
    ~Timer() { disarm(); }
    void arm(std::uint64_t ms); // 0: as soon as the loop waits again
    void disarm();
    bool armed() const;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

  private:
    std::function<void()> fire_;
    Timers::Id id_ = 0;
};

} // namespace platform::win
