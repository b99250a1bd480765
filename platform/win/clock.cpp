// clock.cpp - the layer's clock: steady time, or a test's clock that moves only when advanced,
// and the advances queued by the daemon's test control until the loop is idle.
#include "platform/win/clock.h"

#include "platform/loop_thread.h"
#include "platform/win/reactor.h"

#include <atomic>
#include <chrono>
#include <deque>

namespace platform::win {

namespace {

// Read from any thread: a message posted by a display thread carries a time stamp.
std::atomic<bool> driven{false};
std::atomic<Millis> drivenNow{0};

struct Advance {
    Millis ms;
    std::function<void()> served;
    bool applied = false; // the clock has moved; served waits for the timers it made due
};

std::deque<Advance>& advances() {
    static std::deque<Advance> queued;
    return queued;
}

} // namespace

Millis clockNow() {
    if (driven.load(std::memory_order_acquire)) return drivenNow.load(std::memory_order_acquire);
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

bool clockDriven() {
    return driven.load(std::memory_order_acquire);
}

void driveClock(Millis start) {
    drivenNow.store(start, std::memory_order_release);
    driven.store(true, std::memory_order_release);
}

void advanceClock(Millis ms) {
    requireLoopThread("the clock");
    drivenNow.fetch_add(ms, std::memory_order_acq_rel);
}

void realClock() {
    driven.store(false, std::memory_order_release);
}

void advanceClockWhenIdle(Millis ms, std::function<void()> served) {
    requireLoopThread("the clock");
    advances().push_back(Advance{ms, std::move(served)});
}

bool serveIdleAdvance() {
    auto& queued = advances();
    if (queued.empty()) return false;
    Advance& next = queued.front();
    if (next.applied) {
        auto served = std::move(next.served);
        queued.pop_front();
        if (served) served();
        return true;
    }
    // A descriptor that is ready may carry what a peer sent before the advance was asked for.
    if (Reactor::instance().wait(0) > 0) return true;
    advanceClock(next.ms);
    next.applied = true;
    return true;
}

} // namespace platform::win
