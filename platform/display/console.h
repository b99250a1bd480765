// console.h - the console display: renders the window model on the terminal (list lines and
// control texts on stdout, message boxes on stderr) without ever blocking the message loop.
// The host starts and stops it; OutputDebugString writes through writeErr.
#pragma once

#include "platform/display/escape.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::display {

// What of a list box's lines the console prints: every line; only those the program marks as
// events (LB_SETITEMDATA with a non-zero value, once the line is added); or none.
enum class ConsoleLog { All, Events, Off };

struct ConsoleOptions {
    int outFd = 1;
    int errFd = 2;
    std::size_t maxQueuedLines = 4096; // per stream; beyond it lines are skipped and counted
    std::size_t maxQueuedBytes = 1 << 20;
    // The answerer of boxes and choosers; false: their fallback, answering while no other
    // display does (the web display answers while it runs).
    bool answers = true;
    ConsoleLog log = ConsoleLog::All;
};

void startConsole();
void startConsole(const ConsoleOptions& options);
// Flushes what is queued, giving up after about 2 seconds, and stops rendering.
void stopConsole();
// One line of text to stderr, escaped, through the same bounded queue.
void writeErr(std::string_view text);

} // namespace platform::display
