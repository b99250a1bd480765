// phase_test.cpp - a connection's phase: every phase under every event, the illegal steps
// caught, each step changing only what its event tells, and a record keeping its phase on an
// illegal one.
#include "platform/win16.h"

#include "session/phase.h"
#include "session/session.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace {

constexpr PHASE OPEN = PHASE_OPEN, OPEN_FULL = PHASE_OPEN_FULL, HELD = PHASE_HELD,
                HELD_CLEAR = PHASE_HELD_CLEAR, ENDED = PHASE_ENDED, ENDED_FULL = PHASE_ENDED_FULL,
                ENDED_HELD = PHASE_ENDED_HELD, ENDED_CLEAR = PHASE_ENDED_HELD_CLEAR,
                QUITTING = PHASE_QUITTING, QUIT_SENT = PHASE_QUIT_SENT, NO = PHASE_ILLEGAL;

const PHASEEVENT EVENTS[PHASE_EVENT_COUNT] = {PHASE_FILLED, PHASE_DRAINED, PHASE_HOLD,
                                              PHASE_RESUME, PHASE_QUIT,    PHASE_PEER_END};

struct Row {
    PHASE from;
    PHASE to[PHASE_EVENT_COUNT];
};

// clang-format off
const Row TRANSITIONS[] = {
    //            filled        drained      hold         resume quit      peer end
    {OPEN,        {OPEN_FULL,   OPEN,        HELD_CLEAR,  NO,    NO,       NO}},
    {OPEN_FULL,   {OPEN_FULL,   OPEN,        HELD,        NO,    QUITTING, ENDED_HELD}},
    {HELD,        {HELD,        HELD_CLEAR,  HELD,        NO,    QUITTING, ENDED_HELD}},
    {HELD_CLEAR,  {HELD,        HELD_CLEAR,  HELD_CLEAR,  OPEN,  NO,       ENDED_CLEAR}},
    {ENDED,       {ENDED_FULL,  ENDED,       ENDED_CLEAR, NO,    NO,       NO}},
    {ENDED_FULL,  {ENDED_FULL,  ENDED,       ENDED_HELD,  NO,    QUITTING, ENDED_HELD}},
    {ENDED_HELD,  {ENDED_HELD,  ENDED_CLEAR, ENDED_HELD,  NO,    QUITTING, ENDED_HELD}},
    {ENDED_CLEAR, {ENDED_HELD,  ENDED_CLEAR, ENDED_CLEAR, ENDED, NO,       ENDED_CLEAR}},
    {QUITTING,    {QUITTING,    QUIT_SENT,   NO,          NO,    NO,       QUITTING}},
    {QUIT_SENT,   {QUITTING,    QUIT_SENT,   NO,          NO,    NO,       QUIT_SENT}},
};
// clang-format on

TEST(PhaseTest, EveryPhaseUnderEveryEvent) {
    ASSERT_EQ(std::size(TRANSITIONS), static_cast<std::size_t>(PHASE_COUNT));
    for (const Row& row : TRANSITIONS) {
        for (int e = 0; e < PHASE_EVENT_COUNT; ++e) {
            SCOPED_TRACE(std::string(phaseName(row.from)) + " under event " + std::to_string(e));
            EXPECT_EQ(phaseAfter(row.from, EVENTS[e]), row.to[e]);
        }
    }
    for (PHASEEVENT e : EVENTS)
        EXPECT_EQ(phaseAfter(PHASE_ILLEGAL, e), PHASE_ILLEGAL);
}

struct Facts {
    bool bHeld, bFull, bEnded, bQuitting;
    bool operator==(const Facts&) const = default;
};

Facts factsOf(PHASE p) {
    return {phaseHoldsInput(p), phaseFull(p), phasePeerEnded(p), phaseQuitting(p)};
}

// What each event does to the four facts: a send touches only what waits for the socket, a
// hold or resume only whether input is held, a quit makes the record go once the goodbye has
// left whatever else it waited for, an end holds input until the replies have gone.
Facts factsAfter(Facts f, PHASEEVENT e) {
    switch (e) {
    case PHASE_FILLED: f.bFull = true; break;
    case PHASE_DRAINED: f.bFull = false; break;
    case PHASE_HOLD: f.bHeld = true; break;
    case PHASE_RESUME: f.bHeld = false; break;
    case PHASE_QUIT: f = {true, f.bFull, false, true}; break;
    case PHASE_PEER_END:
        f.bHeld = true;
        f.bEnded = !f.bQuitting;
        break;
    }
    return f;
}

TEST(PhaseTest, EachStepChangesOnlyWhatItsEventTells) {
    for (int p = 0; p < PHASE_COUNT; ++p) {
        for (PHASEEVENT e : EVENTS) {
            PHASE from = static_cast<PHASE>(p);
            PHASE to = phaseAfter(from, e);
            SCOPED_TRACE(std::string(phaseName(from)) + " to " + phaseName(to));
            if (to == PHASE_ILLEGAL) continue;
            EXPECT_EQ(factsOf(to), factsAfter(factsOf(from), e));
        }
    }
}

TEST(PhaseTest, ARecordKeepsItsPhaseOnAnIllegalEvent) {
    SMTPCLIENT client{};
    smtpPhase(&client, PHASE_RESUME);
    EXPECT_EQ(client.iPhase, PHASE_OPEN);
    smtpPhase(&client, PHASE_FILLED);
    smtpPhase(&client, PHASE_HOLD);
    EXPECT_EQ(client.iPhase, PHASE_HELD);
    smtpPhase(&client, PHASE_RESUME); // its replies still wait
    EXPECT_EQ(client.iPhase, PHASE_HELD);
}

} // namespace
