// closer.cpp - the closing thread: the loop hands it descriptors under a lock, and it closes
// whatever has gathered, a few milliseconds after the first of them woke it, so that a busy loop
// wakes it seldom. Called by the file service's delete.
#include "platform/file/closer.h"
#include "platform/file/reserve.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::chrono::milliseconds kGather{5};
// At most this many wait to be closed; beyond it a descriptor is closed at once.
constexpr std::size_t kMaxQueued = 64;

// Descriptors are given lowest first, so one in the upper half of what the process may open
// tells that most are in use: it is closed at once, as it may be what the next connection or
// file needs.
bool crowded(int fd) {
    static const rlim_t limit = [] {
        rlimit r{};
        return getrlimit(RLIMIT_NOFILE, &r) == 0 ? r.rlim_cur : 0;
    }();
    return limit != RLIM_INFINITY && static_cast<rlim_t>(fd) >= limit / 2;
}

// Shared by the loop and the thread; everything under lock. Never destroyed: the thread ends
// with the process, which closes what is left.
struct Closer {
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable closed;
    std::vector<int> queued;
    bool started = false;
    bool alive = false;  // the thread has begun running
    bool failed = false; // the thread could not start: every close is done at once
    bool idle = false;
    bool closing = false; // a batch taken off the queue is being closed
};

Closer& closer() {
    static Closer* c = new Closer;
    return *c;
}

void run(Closer& c) {
    std::vector<int> taken;
    std::unique_lock g(c.lock);
    c.alive = true;
    c.closed.notify_all();
    for (;;) {
        if (c.queued.empty()) {
            c.idle = true;
            c.wake.wait(g, [&] { return !c.queued.empty(); });
            c.idle = false;
            c.wake.wait_for(g, kGather, [] { return false; });
        }
        taken.swap(c.queued);
        c.closing = true;
        g.unlock();
        for (int fd : taken)
            (void)::close(fd);
        taken.clear();
        g.lock();
        c.closing = false;
        c.closed.notify_all();
    }
}

// Starts the thread the first time, and returns once it runs: its start may want a descriptor
// (a sanitized build's run-time checks memory through a pipe), which must not come from a
// moment when every one is in use. False when it cannot run. Called with the lock held.
bool running(std::unique_lock<std::mutex>& g, Closer& c) {
    if (c.started || c.failed) return c.started;
    try {
        std::thread(run, std::ref(c)).detach();
        c.started = true;
    } catch (const std::system_error&) {
        c.failed = true;
        return false;
    }
    c.closed.wait(g, [&] { return c.alive; });
    return true;
}

} // namespace

namespace platform::file {

void closeLater(int fd) {
    if (fd < 0) return;
    if (!reserveFull() || crowded(fd)) {
        (void)::close(fd);
        refillReserve();
        return;
    }
    Closer& c = closer();
    bool wake;
    {
        std::unique_lock g(c.lock);
        if (c.queued.size() >= kMaxQueued || !running(g, c)) {
            (void)::close(fd);
            return;
        }
        c.queued.push_back(fd);
        wake = c.idle;
        c.idle = false;
    }
    if (wake) c.wake.notify_one();
}

void startClosing() {
    Closer& c = closer();
    std::unique_lock g(c.lock);
    (void)running(g, c);
}

void closedAll() {
    Closer& c = closer();
    std::unique_lock g(c.lock);
    if (!c.started) return;
    c.wake.notify_one();
    c.closed.wait(g, [&] { return c.queued.empty() && !c.closing; });
}

} // namespace platform::file
