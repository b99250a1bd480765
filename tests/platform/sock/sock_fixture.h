// sock_fixture.h - shared helpers of the socket tests: a window that records every socket and
// look-up notification, a bounded message pump and a registered loopback listener.
#pragma once

#include "platform/win16.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace socktest {

constexpr UINT kSocketMsg = WM_USER + 1;
constexpr UINT kLookupMsg = WM_USER + 2;
constexpr long kAllEvents = FD_READ | FD_WRITE | FD_ACCEPT | FD_CLOSE;

struct Note {
    UINT msg;
    WPARAM wParam; // the socket, or the look-up's task handle
    WORD low;      // the event, or the size stored
    WORD error;
};

class SockTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Dispatches messages until done() holds or timeoutMs pass; false on the timeout.
    bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 5000);
    // Dispatches everything that arrives within ms; for checks that something does not come.
    void settle(int ms = 80);

    // A listener on 127.0.0.1 (port in host order), registered for all four events.
    SOCKET listenLoopback(WORD& port);
    // Waits for the FD_ACCEPT of l and accepts; INVALID_SOCKET when none came.
    SOCKET acceptNext(SOCKET l);

    // A listener, a Linux peer connected to it and the accepted socket; a field that could not
    // be made is left at its invalid value (accepted is INVALID_SOCKET whenever anything failed).
    struct Connection {
        WORD port = 0;
        SOCKET listener = INVALID_SOCKET;
        int peer = -1;
        SOCKET accepted = INVALID_SOCKET;
    };
    Connection connectLoopback();

    int count(SOCKET s, WORD event) const;
    std::vector<Note> notesFor(WPARAM w) const;

    HWND hwnd = 0;
    std::vector<Note> notes;                 // everything the window received, in order
    std::function<void(const Note&)> onNote; // run in the window procedure after recording
};

} // namespace socktest
