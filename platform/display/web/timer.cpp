// timer.cpp - the web display's one-shot timers on timerfd, run by the reactor; the engine, the
// connections and the program's routes arm them.
#include "platform/display/web/server.h"

#include "platform/win/reactor.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace platform::display::web {

Timer::Timer(std::function<void()> fire)
    : fd_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)), fire_(std::move(fire)) {
    if (fd_ < 0) return;
    int fd = fd_;
    if (platform::Reactor::instance().add(fd_, EPOLLIN, [this, fd](std::uint32_t) {
            std::uint64_t count;
            (void)!read(fd, &count, sizeof count);
            armed_ = false;
            fire_();
        }) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

Timer::~Timer() {
    if (fd_ < 0) return;
    platform::Reactor::instance().remove(fd_);
    close(fd_);
}

void Timer::arm(std::uint64_t ms) {
    itimerspec t{};
    t.it_value.tv_sec = static_cast<time_t>(ms / 1000);
    t.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    if (ms == 0) t.it_value.tv_nsec = 1; // zero would disarm
    armed_ = timerfd_settime(fd_, 0, &t, nullptr) == 0;
}

void Timer::disarm() {
    itimerspec t{};
    (void)timerfd_settime(fd_, 0, &t, nullptr);
    armed_ = false;
}

} // namespace platform::display::web
