// phase.cpp - the rules of a connection's phase: which event leads where, what each phase
// holds, and the one place a record's phase changes; called by the pumps, the session driver
// and the QUIT handler.
#include "platform/win16.h"
#include "session/phase.h"
#include "session/session.h"
#include "shell/trace.h"

#include <cstdlib>

namespace {

struct PHASEINFO {
    LPCSTR lpName;
    bool bHeld;
    bool bFull;
    bool bEnded;
    bool bQuitting;
};

constexpr PHASEINFO phaseInfo[PHASE_COUNT + 1] = {
    {"open", false, false, false, false},
    {"open, socket full", false, true, false, false},
    {"held", true, true, false, false},
    {"held, socket clear", true, false, false, false},
    {"ended", false, false, true, false},
    {"ended, socket full", false, true, true, false},
    {"ended and held", true, true, true, false},
    {"ended and held, socket clear", true, false, true, false},
    {"quitting", true, true, false, true},
    {"quitting, goodbye sent", true, false, false, true},
    {"illegal", false, false, false, false},
};

const PHASEINFO& phaseOf(PHASE iPhase) {
    return phaseInfo[iPhase < PHASE_COUNT ? iPhase : PHASE_COUNT];
}

// A send changes only what waits for the socket.
PHASE phaseFilled(PHASE iPhase) {
    switch (iPhase) {
    case PHASE_OPEN: return PHASE_OPEN_FULL;
    case PHASE_HELD_CLEAR: return PHASE_HELD;
    case PHASE_ENDED: return PHASE_ENDED_FULL;
    case PHASE_ENDED_HELD_CLEAR: return PHASE_ENDED_HELD;
    case PHASE_QUIT_SENT: return PHASE_QUITTING;
    default: return iPhase;
    }
}

PHASE phaseDrained(PHASE iPhase) {
    switch (iPhase) {
    case PHASE_OPEN_FULL: return PHASE_OPEN;
    case PHASE_HELD: return PHASE_HELD_CLEAR;
    case PHASE_ENDED_FULL: return PHASE_ENDED;
    case PHASE_ENDED_HELD: return PHASE_ENDED_HELD_CLEAR;
    case PHASE_QUITTING: return PHASE_QUIT_SENT;
    default: return iPhase;
    }
}

// Replies waiting for the socket hold input back, and so does an answer still to come (a
// sync's), with the socket clear.
PHASE phaseHold(PHASE iPhase) {
    switch (iPhase) {
    case PHASE_OPEN_FULL:
    case PHASE_HELD: return PHASE_HELD;
    case PHASE_OPEN:
    case PHASE_HELD_CLEAR: return PHASE_HELD_CLEAR;
    case PHASE_ENDED_FULL:
    case PHASE_ENDED_HELD: return PHASE_ENDED_HELD;
    case PHASE_ENDED:
    case PHASE_ENDED_HELD_CLEAR: return PHASE_ENDED_HELD_CLEAR;
    default: return PHASE_ILLEGAL;
    }
}

PHASE phaseResume(PHASE iPhase) {
    switch (iPhase) {
    case PHASE_HELD_CLEAR: return PHASE_OPEN;
    case PHASE_ENDED_HELD_CLEAR: return PHASE_ENDED;
    default: return PHASE_ILLEGAL;
    }
}

// A goodbye that left at once closes the record instead.
PHASE phaseQuit(PHASE iPhase) {
    return phaseOf(iPhase).bFull && !phaseOf(iPhase).bQuitting ? PHASE_QUITTING : PHASE_ILLEGAL;
}

// With nothing held or waiting, an end closes the record instead; a record that quits goes
// when its goodbye has left, whatever the peer does.
PHASE phasePeerEnd(PHASE iPhase) {
    switch (iPhase) {
    case PHASE_OPEN_FULL:
    case PHASE_HELD:
    case PHASE_ENDED_FULL:
    case PHASE_ENDED_HELD: return PHASE_ENDED_HELD;
    case PHASE_HELD_CLEAR:
    case PHASE_ENDED_HELD_CLEAR: return PHASE_ENDED_HELD_CLEAR;
    case PHASE_QUITTING:
    case PHASE_QUIT_SENT: return iPhase;
    default: return PHASE_ILLEGAL;
    }
}

} // namespace

PHASE phaseAfter(PHASE iPhase, PHASEEVENT iEvent) {
    if (iPhase >= PHASE_COUNT) return PHASE_ILLEGAL;
    switch (iEvent) {
    case PHASE_FILLED: return phaseFilled(iPhase);
    case PHASE_DRAINED: return phaseDrained(iPhase);
    case PHASE_HOLD: return phaseHold(iPhase);
    case PHASE_RESUME: return phaseResume(iPhase);
    case PHASE_QUIT: return phaseQuit(iPhase);
    case PHASE_PEER_END: return phasePeerEnd(iPhase);
    }
    return PHASE_ILLEGAL;
}

bool phaseHoldsInput(PHASE iPhase) {
    return phaseOf(iPhase).bHeld;
}

bool phaseFull(PHASE iPhase) {
    return phaseOf(iPhase).bFull;
}

bool phasePeerEnded(PHASE iPhase) {
    return phaseOf(iPhase).bEnded;
}

bool phaseQuitting(PHASE iPhase) {
    return phaseOf(iPhase).bQuitting;
}

LPCSTR phaseName(PHASE iPhase) {
    return phaseOf(iPhase).lpName;
}

// An event that cannot happen is a fault of the engine: the trace build stops on it, the plain
// one keeps the phase the record had.
void smtpPhase(LPSMTPCLIENT lpClient, PHASEEVENT iEvent) {
    PHASE iNext = phaseAfter(lpClient->iPhase, iEvent);
    if (iNext != PHASE_ILLEGAL) {
        lpClient->iPhase = iNext;
        return;
    }
#ifdef TARNWICK_TRACE
    DEBUGIT("smtpPhase() was given an event its phase cannot have");
    DEBUGIT(phaseName(lpClient->iPhase));
    std::abort();
#endif
}
