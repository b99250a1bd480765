// queue.h - the message queue's services for the rest of the layer: the socket and look-up
// services post notifications that may go stale; window destruction drops what was posted to
// the window.
#pragma once

#include "platform/types.h"
#include "platform/win/user.h"

#include <cstdint>

namespace platform::win {

// Whether a tagged message still stands when it is taken: the poster's tag against what its
// handle (wParam) names now. A stale message is dropped unseen, so a notification of a closed
// socket never reaches a new socket that got the same handle, and nothing searches the queue.
using StillCurrent = bool (*)(const MSG& msg, std::uint32_t tag);
BOOL postTagged(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, StillCurrent current,
                std::uint32_t tag);

// GetMessage polls the reactor when nothing is left to take, and after at most this many
// messages taken since the last poll, so a queue that never empties cannot starve sockets.
constexpr int kMessagesBetweenPolls = 32;

// Removes every queued message and every timer of a window that is going away.
void forgetWindow(HWND hwnd);

// Marks a window for one WM_PAINT, delivered once nothing else is pending.
void requestPaint(HWND hwnd);

} // namespace platform::win
