// queue.h - the message queue's services for the rest of the layer: the socket layer purges
// notifications of a closed socket; window destruction drops what was posted to the window.
#pragma once

#include "platform/types.h"

namespace platform::win {

// Removes every queued posted message with this window, number and wParam, so that no stale
// notification is delivered even when the socket handle is reused.
void purgeMessages(HWND hwnd, UINT message, WPARAM wParam);

// Removes every queued message and every timer of a window that is going away.
void forgetWindow(HWND hwnd);

// Marks a window for one WM_PAINT, delivered once nothing else is pending.
void requestPaint(HWND hwnd);

// Milliseconds since the layer started, the MSG time stamp.
DWORD tickCount();

} // namespace platform::win
