// writer.cpp - the console's writer threads: bounded queues taken in batches, dropped-line counts
// and writes that wait for the descriptor with a deadline, so neither the loop nor shutdown can
// hang on output.
#include "platform/display/writer.h"

#include "platform/display/console.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::display {

namespace {
constexpr int kPollMs = 50;
constexpr std::size_t kHeader = 1 + sizeof(std::uint32_t);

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

// A non-blocking descriptor or a regular file takes a whole batch in one write; anything else
// (a socket, a pipe that could not be reopened) only what poll promised room for.
std::size_t chunkFor(int fd, bool own) {
    struct stat st;
    if (own || (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))) return SSIZE_MAX;
    return PIPE_BUF;
}
} // namespace

Writer::Writer(int fd, std::size_t maxLines, std::size_t maxBytes)
    : own_(reopenNonBlocking(fd)), fd_(own_ ? own_.get() : fd), chunk_(chunkFor(fd_, bool(own_))),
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

void Writer::put(std::string_view text) {
    queue(Kind::Text, text);
}

void Writer::putLine(std::string_view text) {
    queue(Kind::Line, text);
}

void Writer::queue(Kind kind, std::string_view text) {
    bool wake;
    {
        std::lock_guard g(lock_);
        if (stopping_) return;
        if (lines_ + 1 >= maxLines_ || bytes_ + text.size() > maxBytes_) {
            ++skipped_;
            return;
        }
        if (skipped_) appendNotice();
        append(kind, text);
        wake = idle_;
        idle_ = false;
    }
    if (wake) wake_.notify_one();
}

// The two below are called with the lock held.
void Writer::append(Kind kind, std::string_view text) {
    auto length = static_cast<std::uint32_t>(text.size());
    char header[kHeader] = {static_cast<char>(kind)};
    std::memcpy(header + 1, &length, sizeof length);
    queued_.append(header, kHeader).append(text);
    ++lines_;
    bytes_ += text.size();
}

void Writer::appendNotice() {
    std::string notice = "[display: " + std::to_string(skipped_) + " lines skipped]\n";
    skipped_ = 0;
    append(Kind::Text, notice);
}

void Writer::render(std::string_view queued, std::string& out) {
    while (queued.size() >= kHeader) {
        auto kind = static_cast<Kind>(queued[0]);
        std::uint32_t length;
        std::memcpy(&length, queued.data() + 1, sizeof length);
        std::string_view text = queued.substr(kHeader, length);
        if (kind == Kind::Line) {
            appendEscaped(out, text);
            out += '\n';
        } else {
            out.append(text);
        }
        queued.remove_prefix(kHeader + text.size());
    }
}

void Writer::run() {
    // A reader that went away must end this writer, not the process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    std::string taken, out;
    std::unique_lock g(lock_);
    for (;;) {
        if (queued_.empty() && !skipped_) {
            if (stopping_) return; // all written
            idle_ = true;
            wake_.wait(g, [&] { return stopping_ || !queued_.empty() || skipped_; });
            idle_ = false;
            wake_.wait_for(g, kGather, [&] { return stopping_; });
        }
        if (queued_.empty() && skipped_) appendNotice(); // nothing came after the skipped lines
        if (queued_.empty()) continue;
        taken.clear();
        taken.swap(queued_);
        lines_ = bytes_ = 0;
        g.unlock();
        out.clear();
        render(taken, out);
        bool ok = writeAll(out);
        g.lock();
        if (!ok) return; // the descriptor is gone or the flush deadline has passed
    }
}

bool Writer::writeAll(std::string_view text) {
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
        ssize_t n = write(fd_, text.data() + done, std::min(chunk_, text.size() - done));
        if (n < 0 && errno != EINTR && errno != EAGAIN) return false;
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace platform::display
