// netlookup.h - the reverse look-ups still running for newly accepted connections. Used by the
// socket event window (start, end) and by the listener's shutdown (cancel).
#pragma once

#include "platform/win16.h"

// One per accepted connection whose peer name is still being looked up.
struct tagNETLOOKUP {
    HANDLE hTask;                                       // the platform's handle of the look-up
    SOCKET sSocket;                                     // the connection that waits for the name
    HGLOBAL hLookup;                                    // the block holding this entry
    alignas(hostent) char bufHostEnt[MAXGETHOSTSTRUCT]; // the host entry, stored when done
    tagNETLOOKUP* lpNextLookup;                         // next entry; null in the last
};
using LPNETLOOKUP = tagNETLOOKUP*;

// Starts the look-up of the name of sin_addr for sSocket; its end arrives at the network
// window as NET_HOST_MESSAGE. FALSE when no look-up could be started.
[[nodiscard]] BOOL netStartLookup(SOCKET sSocket, const in_addr* lpAddr);

// The entry of a look-up that has ended, unlinked from the list (free it with netFreeLookup),
// or null for a handle that is not ours.
[[nodiscard]] LPNETLOOKUP netTakeLookup(HANDLE hTask);
void netFreeLookup(LPNETLOOKUP lpLookup);

// Stops every look-up still running and frees its entry.
void netCancelLookups();
