// timers.cpp - the reactor's timer service: window timers taken by GetMessage, callbacks run by
// the reactor's wait; the queue, the reactor and the web display call in.
#include "platform/win/timers.h"

#include "platform/loop_thread.h"
#include "platform/win/reactor.h"

#include <algorithm>
#include <chrono>

namespace platform::win {

namespace {

// Callbacks serve descriptors and connections, whose time goes on while a test drives the clock.
Millis realNow() {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

MSG makeTimerMsg(HWND h, UINT id, TIMERPROC proc) {
    return MSG{h, WM_TIMER, id, reinterpret_cast<LPARAM>(proc), GetTickCount(), POINT{0, 0}};
}

} // namespace

void Timers::setWindowTimer(HWND hwnd, UINT id, Millis period, TIMERPROC proc) {
    Millis due = clockNow() + period;
    for (WindowTimer& t : windowTimers_) {
        if (t.hwnd == hwnd && t.id == id) {
            t.period = period;
            t.due = due;
            t.proc = proc;
            return;
        }
    }
    windowTimers_.push_back(WindowTimer{hwnd, id, period, due, proc});
}

bool Timers::killWindowTimer(HWND hwnd, UINT id) {
    return std::erase_if(windowTimers_,
                         [&](const WindowTimer& t) { return t.hwnd == hwnd && t.id == id; }) != 0;
}

void Timers::forgetWindow(HWND hwnd) {
    std::erase_if(windowTimers_, [&](const WindowTimer& t) { return t.hwnd == hwnd; });
}

bool Timers::takeWindowTimer(MSG* out, const std::function<bool(HWND)>& accepts) {
    Millis now = clockNow();
    WindowTimer* first = nullptr;
    for (WindowTimer& t : windowTimers_)
        if (t.due <= now && (!first || t.due < first->due) && accepts(t.hwnd)) first = &t;
    if (!first) return false;
    first->due = now + first->period;
    *out = makeTimerMsg(first->hwnd, first->id, first->proc);
    return true;
}

// A driven clock does not move while the loop sleeps: then only a descriptor ends the wait.
int Timers::msUntilWindowTimer() const {
    if (windowTimers_.empty()) return -1;
    Millis due = std::min_element(windowTimers_.begin(), windowTimers_.end(), [](auto& a, auto& b) {
                     return a.due < b.due;
                 })->due;
    Millis ms = due - clockNow();
    if (clockDriven()) return ms <= 0 ? 0 : -1;
    return static_cast<int>(std::clamp<Millis>(ms, 0, 60'000));
}

Timers::Id Timers::start(Millis ms, const std::function<void()>* fire) {
    requireLoopThread("the timers");
    Id id = nextId_++;
    callbacks_.push_back(Callback{id, realNow() + std::max<Millis>(ms, 0), fire});
    return id;
}

void Timers::cancel(Id id) {
    if (id == 0) return;
    std::erase_if(callbacks_, [&](const Callback& c) { return c.id == id; });
}

bool Timers::pending(Id id) const {
    return id != 0 && std::any_of(callbacks_.begin(), callbacks_.end(),
                                  [&](const Callback& c) { return c.id == id; });
}

int Timers::capWait(int timeoutMs) const {
    if (callbacks_.empty()) return timeoutMs;
    Millis due = std::min_element(callbacks_.begin(), callbacks_.end(), [](auto& a, auto& b) {
                     return a.due < b.due;
                 })->due;
    int ms = static_cast<int>(std::clamp<Millis>(due - realNow(), 0, 60'000));
    return timeoutMs < 0 || ms < timeoutMs ? ms : timeoutMs;
}

// A callback may start or cancel timers, its own among them: each turn takes the callback due
// first anew, and one started meanwhile waits for the next turn.
int Timers::runDue() {
    if (callbacks_.empty()) return 0;
    const Millis now = realNow();
    const Id limit = nextId_;
    int ran = 0;
    for (;;) {
        auto first = callbacks_.end();
        for (auto it = callbacks_.begin(); it != callbacks_.end(); ++it)
            if (it->due <= now && it->id < limit &&
                (first == callbacks_.end() || it->due < first->due))
                first = it;
        if (first == callbacks_.end()) return ran;
        const std::function<void()>* fire = first->fire;
        callbacks_.erase(first);
        (*fire)();
        ++ran;
    }
}

void Timer::arm(std::uint64_t ms) {
    Timers& timers = platform::Reactor::instance().timers();
    timers.cancel(id_);
    id_ = timers.start(static_cast<Millis>(ms), &fire_);
}

void Timer::disarm() {
    if (id_ == 0) return;
    platform::Reactor::instance().timers().cancel(id_);
    id_ = 0;
}

bool Timer::armed() const {
    return platform::Reactor::instance().timers().pending(id_);
}

} // namespace platform::win
