// loop_thread.h - the loop's thread: the one thread that may touch the window model, the timers
// and the socket and file tables. Those services check it; any thread may post (PostMessage,
// PostQuitMessage).
#pragma once

namespace platform {

// True on the thread that started the process, where the message loop runs.
bool onLoopThread();

// Stops the process, naming the service, when called on any other thread. Debug builds and the
// trace program's layer check; elsewhere the check costs nothing.
#if !defined(NDEBUG) || defined(TARNWICK_THREAD_CHECKS)
constexpr bool kThreadChecks = true;
void requireLoopThread(const char* service);
#else
constexpr bool kThreadChecks = false;
inline void requireLoopThread(const char*) {}
#endif

} // namespace platform
