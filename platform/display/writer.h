// writer.h - a bounded queue of output lines and the thread that writes them to one descriptor.
// The loop's thread only queues (never waits on the descriptor); the console display owns two.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/unique_fd.h"

namespace platform::display {

class Writer {
  public:
    Writer(int fd, std::size_t maxLines, std::size_t maxBytes);
    ~Writer(); // flushes for at most the flush deadline, then gives up

    // Queues the text as it stands; when the queue is full the line is skipped and counted.
    void put(std::string text);
    // Starts the flush deadline without waiting, so that several writers flush side by side.
    void beginStop();

    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    static constexpr std::chrono::milliseconds kFlushDeadline{2000};

  private:
    void run();
    bool writeAll(const std::string& text);
    std::string skippedNotice();

    const UniqueFd own_; // a non-blocking descriptor of our own on the same terminal or pipe
    const int fd_;
    const std::size_t maxLines_, maxBytes_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::string> lines_;
    std::size_t bytes_ = 0;
    std::size_t skipped_ = 0; // lines dropped since the last notice
    bool stopping_ = false;
    std::chrono::steady_clock::time_point deadline_{};
    std::thread thread_;
};

} // namespace platform::display
