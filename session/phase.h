// phase.h - a connection's phase: what its record waits for between notifications, and the
// events that move it on; the pumps, the session driver and the QUIT handler change it.
#pragma once

#include "platform/win16.h"

// Each phase tells four things: whether the peer's input stays in the socket (held), whether
// replies wait for a socket that took only part of them (full), whether the peer has ended its
// side, and whether QUIT was answered. Only the combinations a connection can reach are phases.
// A zero-filled record is open.
enum PHASE : BYTE {
    PHASE_OPEN,       // input is taken as it comes
    PHASE_OPEN_FULL,  // the socket took only part of the replies: input stops at the next line
    PHASE_HELD,       // replies wait for a full socket: further input stays in it
    PHASE_HELD_CLEAR, // input held, no reply waits for the socket: a resume takes input
    PHASE_ENDED,      // the peer has ended: what it sent before is being handled
    PHASE_ENDED_FULL, // ended, and the socket took only part of the replies
    PHASE_ENDED_HELD, // ended, and replies wait for a full socket: the rest of its input too
    PHASE_ENDED_HELD_CLEAR, // ended, input held, no reply waits: a resume takes the rest
    PHASE_QUITTING,         // QUIT answered: the record goes once its goodbye has left
    PHASE_QUIT_SENT,        // QUIT answered and its goodbye gone: the record goes now
    PHASE_ILLEGAL,          // no phase: the event cannot happen in the phase it was given
};
constexpr int PHASE_COUNT = PHASE_ILLEGAL;

enum PHASEEVENT : BYTE {
    PHASE_FILLED,  // a send left replies in the ring, the socket full: a write notification is owed
    PHASE_DRAINED, // a send took every reply, or failed for good: nothing waits for the socket
    PHASE_HOLD,    // the driver leaves the peer's input in the socket: replies or an answer wait
    PHASE_RESUME,  // what held input back is over: the driver takes input again
    PHASE_QUIT,    // QUIT answered while its goodbye waits for the socket
    PHASE_PEER_END, // the peer ended its side while input is held or replies wait
};
constexpr int PHASE_EVENT_COUNT = PHASE_PEER_END + 1;

// The phase an event leads to, PHASE_ILLEGAL where it cannot happen.
[[nodiscard]] PHASE phaseAfter(PHASE iPhase, PHASEEVENT iEvent);

[[nodiscard]] bool
phaseHoldsInput(PHASE iPhase);              // input stays in the socket: no recv until a resume
[[nodiscard]] bool phaseFull(PHASE iPhase); // replies wait for a socket that took only part of them
[[nodiscard]] bool phasePeerEnded(PHASE iPhase); // nothing more will come from the peer
[[nodiscard]] bool phaseQuitting(PHASE iPhase);  // the record goes once its goodbye has left

// The phase's name as the trace build reports it.
[[nodiscard]] LPCSTR phaseName(PHASE iPhase);
