// netroom.h - connections the daemon ends itself, and room for new peers when descriptors run
// short. Used by the socket event window's accept work and time-out tick, and by the listener's
// start-up and shutdown (the spare descriptor).
#pragma once

#include "platform/win16.h"
#include "session/session.h"

// Tells the peer (421 with text iReply) and the log (text iLog) why, then closes the connection.
// A message in progress is set aside, not delivered: its sender was told to send it again.
void netCutOff(LPSMTPCLIENT lpClient, short iReply, short iLog);

// The connection to close so that a new peer from dwNewPeer (network order; 0 when not known)
// gets in, or null when the new peer is to be turned away. A connection receiving message text
// is never chosen. Of the others, one from the address that holds the most connections goes
// first, the one idle longest among them; but a new peer whose own address holds more than that
// one is the one turned away.
[[nodiscard]] LPSMTPCLIENT netChooseToClose(DWORD dwNewPeer, DWORD dwNow);

// accept on sListener after it failed for want of descriptors: room is made as above, and a
// peer that cannot stay hears 421 and is closed. The new socket, or INVALID_SOCKET when there is
// none to keep (lpsaPeer then holds nothing of use). The caller holds the engine.
[[nodiscard]] SOCKET netAcceptShort(SOCKET sListener, sockaddr_in* lpsaPeer);

// The spare: one descriptor held back, so that a peer arriving when none is left can still be
// taken in to learn its address or to hear why it cannot stay.
void netTakeSpare();
void netDropSpare();
