// writer.cpp - the console's writer threads: bounded queues, dropped-line counts and writes that
// wait for the descriptor with a deadline, so neither the loop nor shutdown can hang on output.
#include "platform/display/writer.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::display {

namespace {
constexpr int kPollMs = 50;
// A pipe with room for POLLOUT takes this much without blocking.
constexpr std::size_t kChunk = PIPE_BUF;
// A write to a stopped terminal (Ctrl-S) or a full pipe blocks even after poll said there was
// room for some of it; a descriptor of our own, opened anew without blocking, never does, and
// leaves the shell's shared descriptor as it was. Only terminals and pipes are reopened: a
// regular file reopened would lose its append mode.
int reopenNonBlocking(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) return -1;
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    return open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}
} // namespace

Writer::Writer(int fd, std::size_t maxLines, std::size_t maxBytes)
    : own_(reopenNonBlocking(fd)), fd_(own_ ? own_.get() : fd),
      maxLines_(std::max<std::size_t>(maxLines, 2)), maxBytes_(maxBytes),
      thread_([this] { run(); }) {}

Writer::~Writer() {
    beginStop();
    thread_.join();
}

void Writer::beginStop() {
    {
        std::lock_guard g(lock_);
        if (stopping_) return;
        stopping_ = true;
        deadline_ = std::chrono::steady_clock::now() + kFlushDeadline;
    }
    wake_.notify_all();
}

void Writer::put(std::string text) {
    {
        std::lock_guard g(lock_);
        if (stopping_) return;
        if (lines_.size() + 1 >= maxLines_ || bytes_ + text.size() > maxBytes_) {
            ++skipped_;
            return;
        }
        if (skipped_) {
            std::string notice = skippedNotice();
            bytes_ += notice.size();
            lines_.push_back(std::move(notice));
        }
        bytes_ += text.size();
        lines_.push_back(std::move(text));
    }
    wake_.notify_one();
}

std::string Writer::skippedNotice() {
    std::string notice = "[display: " + std::to_string(skipped_) + " lines skipped]\n";
    skipped_ = 0;
    return notice;
}

void Writer::run() {
    // A reader that went away must end this writer, not the process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    std::unique_lock g(lock_);
    for (;;) {
        wake_.wait(g, [&] { return stopping_ || !lines_.empty() || skipped_; });
        if (lines_.empty() && skipped_) lines_.push_back(skippedNotice());
        if (lines_.empty()) return; // stopping, all written
        std::string text = std::move(lines_.front());
        lines_.pop_front();
        bytes_ -= std::min(bytes_, text.size());
        g.unlock();
        bool ok = writeAll(text);
        g.lock();
        if (!ok) return; // the descriptor is gone or the flush deadline has passed
    }
}

bool Writer::writeAll(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        pollfd p{fd_, POLLOUT, 0};
        int r = poll(&p, 1, kPollMs);
        if (r < 0 && errno != EINTR) return false;
        if (r <= 0) {
            std::lock_guard g(lock_);
            if (stopping_ && std::chrono::steady_clock::now() >= deadline_) return false;
            continue;
        }
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
        ssize_t n = write(fd_, text.data() + done, std::min(kChunk, text.size() - done));
        if (n < 0 && errno != EINTR && errno != EAGAIN) return false;
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace platform::display
