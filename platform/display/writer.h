// writer.h - a bounded queue of output lines and the thread that writes them to one descriptor.
// The loop's thread only appends to the queue (never waits on the descriptor, never wakes the
// thread while it is busy); the console display owns two.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/unique_fd.h"

namespace platform::display {

class Writer {
  public:
    Writer(int fd, std::size_t maxLines, std::size_t maxBytes);
    ~Writer(); // flushes for at most the flush deadline, then gives up

    // Queues text that is already fit for the terminal, as it stands. When the queue is full
    // the entry is skipped and counted.
    void put(std::string_view text);
    // Queues one line as it came: the writer thread escapes it and ends it with a line feed.
    void putLine(std::string_view text);
    // Starts the flush deadline without waiting, so that several writers flush side by side.
    void beginStop();

    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    static constexpr std::chrono::milliseconds kFlushDeadline{2000};
    // After a quiet spell the first entry wakes the thread, which then gathers for this long,
    // so that a burst of lines costs one wake-up and one write.
    static constexpr std::chrono::milliseconds kGather{5};

  private:
    enum class Kind : char { Text, Line };
    void queue(Kind kind, std::string_view text);
    void append(Kind kind, std::string_view text);
    void appendNotice();
    void run();
    static void render(std::string_view queued, std::string& out);
    bool writeAll(std::string_view text);

    const UniqueFd own_; // a non-blocking descriptor of our own on the same terminal or pipe
    const int fd_;
    const std::size_t chunk_; // the most one write may take without the risk of blocking
    const std::size_t maxLines_, maxBytes_;
    std::mutex lock_;
    std::condition_variable wake_;
    // Entries not yet taken by the thread, each a kind byte, a 4-byte length and the bytes;
    // the thread swaps the whole string out, so neither side allocates once both have grown.
    std::string queued_;
    std::size_t lines_ = 0;   // entries in queued_
    std::size_t bytes_ = 0;   // text bytes in queued_
    std::size_t skipped_ = 0; // entries dropped since the last notice
    bool idle_ = false;       // the thread waits for a first entry: the next one wakes it
    bool stopping_ = false;
    std::chrono::steady_clock::time_point deadline_{};
    std::thread thread_;
};

} // namespace platform::display
