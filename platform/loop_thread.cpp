// loop_thread.cpp - which thread is the loop's, and the check of the thread rules; called by the
// window model, the queue, the reactor and the socket and file tables.
#include "platform/loop_thread.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace platform {

namespace {
// Static initialisation runs on the process's first thread, before main() and any other thread.
const std::thread::id loopThread = std::this_thread::get_id();
} // namespace

bool onLoopThread() {
    return std::this_thread::get_id() == loopThread;
}

#if !defined(NDEBUG) || defined(TARNWICK_THREAD_CHECKS)
void requireLoopThread(const char* service) {
    if (onLoopThread()) return;
    std::fprintf(stderr, "tarnwick: %s used outside the loop's thread\n", service);
    std::abort();
}
#endif

} // namespace platform
