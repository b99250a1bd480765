// mailview.h - the mailbox view: the index of the current mailbox and the API under /api/v1/ on
// the web display. smtpInit starts it; delivery tells it of each message appended.
#pragma once

#include "platform/win16.h"

// Registers the API; the index is built on the first request.
void mailviewStart();
// A delivery appended to the mailbox at lpPath.
void mailviewDelivered(LPCSTR lpPath);
