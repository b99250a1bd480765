// worker.h - the view's own thread: jobs run there one at a time in the order given, and what
// each hands back runs on the loop's thread, posted through the message queue to the view's
// window. The index, the parser and the API give it their slow work.
#pragma once

#include "platform/win16.h"

#include <functional>

namespace mailview {

using LoopStep = std::function<void()>;
using Job = std::function<LoopStep()>;

// Loop thread: makes the thread and the window on the first call; false when either failed.
bool startWorker();
// Loop thread. The job's step, if it gives one, runs on the loop once the job is done.
void runOnWorker(Job job);
// The view's window, which also carries the view's timer.
HWND workerWindow();
// Set by the API: what the view's timer does on the loop.
void setTimerStep(LoopStep step);

} // namespace mailview
