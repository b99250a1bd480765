// reactor.cpp - the epoll set and wake-up descriptor behind the message loop; GetMessage waits
// here, the socket, look-up and signal services register their descriptors.
#include "platform/win/reactor.h"

#include "platform/loop_thread.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

namespace {
// The descriptor and its registration generation travel together in the event, so that an
// event of a descriptor closed and reused within one batch is recognised as stale.
std::uint64_t pack(int fd, std::uint32_t gen) {
    return (static_cast<std::uint64_t>(gen) << 32) | static_cast<std::uint32_t>(fd);
}
} // namespace

Reactor& Reactor::instance() {
    static Reactor reactor;
    return reactor;
}

Reactor::Reactor()
    : epfd_(epoll_create1(EPOLL_CLOEXEC)), wakefd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!epfd_ || !wakefd_) {
        std::perror("tarnwick: epoll");
        std::abort();
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = pack(wakefd_.get(), 0);
    (void)epoll_ctl(epfd_.get(), EPOLL_CTL_ADD, wakefd_.get(), &ev);
}

int Reactor::add(int fd, std::uint32_t events, Callback cb) {
    requireLoopThread("the reactor");
    std::uint32_t gen = nextGeneration_++;
    if (nextGeneration_ == 0) nextGeneration_ = 1;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = pack(fd, gen);
    if (epoll_ctl(epfd_.get(), EPOLL_CTL_ADD, fd, &ev) < 0) return -1;
    entries_[fd] = Entry{std::move(cb), gen};
    return 0;
}

int Reactor::modify(int fd, std::uint32_t events) {
    requireLoopThread("the reactor");
    auto it = entries_.find(fd);
    if (it == entries_.end()) {
        errno = ENOENT;
        return -1;
    }
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = pack(fd, it->second.generation);
    return epoll_ctl(epfd_.get(), EPOLL_CTL_MOD, fd, &ev);
}

void Reactor::remove(int fd) {
    requireLoopThread("the reactor");
    if (entries_.erase(fd) == 0) return;
    (void)epoll_ctl(epfd_.get(), EPOLL_CTL_DEL, fd, nullptr);
}

void Reactor::forget(int fd) {
    requireLoopThread("the reactor");
    entries_.erase(fd);
}

int Reactor::wait(int timeoutMs) {
    requireLoopThread("the reactor");
    epoll_event events[256];
    int n = epoll_wait(epfd_.get(), events, 256, timers_.capWait(timeoutMs));
    int ran = 0;
    for (int i = 0; i < n; ++i) {
        int fd = static_cast<int>(events[i].data.u64 & 0xFFFFFFFFu);
        auto gen = static_cast<std::uint32_t>(events[i].data.u64 >> 32);
        if (fd == wakefd_.get() && gen == 0) {
            std::uint64_t count;
            (void)!read(wakefd_.get(), &count, sizeof count);
            continue;
        }
        auto it = entries_.find(fd);
        if (it == entries_.end() || it->second.generation != gen) continue;
        // The callback may remove its own entry: call a copy.
        Callback cb = it->second.cb;
        cb(events[i].events);
        ++ran;
    }
    return ran + timers_.runDue();
}

void Reactor::wake() {
    std::uint64_t one = 1;
    (void)!write(wakefd_.get(), &one, sizeof one);
}

} // namespace platform
