// reactor.h - the one epoll set of the layer and its timers. Sockets, the signal descriptor and
// the name resolver register here; GetMessage waits here when the queue is empty. Callbacks only
// post messages or set flags: nothing calls the program from inside the reactor.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>

#include "platform/unique_fd.h"
#include "platform/win/timers.h"

namespace platform {

class Reactor {
  public:
    using Callback = std::function<void(std::uint32_t events)>;

    static Reactor& instance();

    // events are epoll bits (EPOLLIN, EPOLLOUT, EPOLLRDHUP, EPOLLONESHOT ...). 0 on success,
    // -1 with errno set on failure.
    int add(int fd, std::uint32_t events, Callback cb);
    int modify(int fd, std::uint32_t events);
    void remove(int fd);
    // remove for a descriptor about to be closed that nothing else shares (one made close-on-
    // exec): its close takes it out of the epoll set, so no call is made for that here. Events
    // the set may still hold for it find no entry, or one of a newer generation.
    void forget(int fd);
    bool watching(int fd) const { return entries_.count(fd) != 0; }

    // Waits up to timeoutMs (-1: no limit), or until the next timer callback is due, and runs
    // the callback of each ready descriptor, then those of the timers due. Returns the number of
    // callbacks run.
    int wait(int timeoutMs);

    // The one timer service: the queue's window timers and the layer's timer callbacks.
    win::Timers& timers() { return timers_; }

    // Safe from any thread: makes a running or the next wait() return at once.
    void wake();

    Reactor(const Reactor&) = delete;
    Reactor& operator=(const Reactor&) = delete;

  private:
    Reactor();
    ~Reactor() = default;

    struct Entry {
        Callback cb;
        std::uint32_t generation;
    };

    UniqueFd epfd_;
    UniqueFd wakefd_; // wake() writes here; its events carry generation 0
    std::uint32_t nextGeneration_ = 1;
    std::unordered_map<int, Entry> entries_;
    win::Timers timers_;
};

} // namespace platform
