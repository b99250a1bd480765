// clock.h - the one clock of the layer: GetTickCount, the time stamp of every message and the
// timers read it. Real monotonic time unless a test drives it; the queue and the host's test
// control call in.
#pragma once

#include <cstdint>
#include <functional>

namespace platform::win {

// Milliseconds on a clock that never goes back (not wrapped: GetTickCount keeps the low 32 bits).
using Millis = std::int64_t;

Millis clockNow();

// Whether a test drives the clock: a wait then never ends for time alone.
bool clockDriven();

// Tests: from now on the clock stands at start and moves only when advanced. Timers set before
// keep their due times on the old clock, so a test drives the clock before it sets any.
void driveClock(Millis start);
// Moves a driven clock on by ms, on the loop's thread. The timers that became due come through
// GetMessage as ever.
void advanceClock(Millis ms);
// Back to real time.
void realClock();

// Tests: drives the clock for its lifetime.
class DrivenClock {
  public:
    explicit DrivenClock(Millis start) { driveClock(start); }
    ~DrivenClock() { realClock(); }
    void advance(Millis ms) { advanceClock(ms); }
    DrivenClock(const DrivenClock&) = delete;
    DrivenClock& operator=(const DrivenClock&) = delete;
};

// The whole-daemon tests' control: advances a driven clock by ms once the loop has nothing left
// to do and no descriptor is ready, so that what reached the process before is handled first;
// served runs on the loop's thread once the timers that came due have been dispatched too.
void advanceClockWhenIdle(Millis ms, std::function<void()> served);

// GetMessage calls this when it found nothing to take: true when it moved the clock, finished
// an advance or found a descriptor ready, so that the queue is looked at again before it waits.
bool serveIdleAdvance();

} // namespace platform::win
