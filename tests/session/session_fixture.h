// session_fixture.h - what the session engine's tests share (the mail store's may reuse it): a
// temporary root for drive C:, a listening socket on 127.0.0.1, POSIX clients whose accepted
// sockets get client records, and a message pump that serves them as the network front end
// does, with a deadline on every wait.
#pragma once

#include "platform/host/root.h"
#include "platform/host/startup.h"
#include "platform/win16.h"
#include "platform/win/model.h"

#include "session/session.h"
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sessiontest {

constexpr int PUMP_DEADLINE_MS = 5000;

std::string readFile(const std::string& hostPath);

// One connected peer: a POSIX socket on our side, a client record on the daemon's.
struct Peer {
    int fd = -1;
    SOCKET sSocket = INVALID_SOCKET; // the accepted socket, the record's key
    std::string received;            // every byte the daemon sent so far
    bool bPaused = false;            // the pump leaves its bytes unread
};

class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Connects a client, makes its record as the front end does (peer name szPeer) and returns
    // its index. iReceiveBuffer > 0 makes our receive buffer that small.
    int connectPeer(const char* szPeer = "pc7", int iReceiveBuffer = 0);
    // The peer's record, or null once destroyed.
    LPSMTPCLIENT record(int iPeer) const;

    // Sends bytes and pumps until the daemon has taken all of them in: each call is one read
    // (or more, never fewer), so tests decide where reads are split.
    void feed(int iPeer, std::string_view bytes);
    // Pumps until the peer has received at least iLines CR LF lines; returns all its lines.
    std::vector<std::string> waitLines(int iPeer, std::size_t iLines);
    // Pumps until pred() holds or the deadline passes; returns pred().
    bool pumpUntil(const std::function<bool()>& pred, int iMs = PUMP_DEADLINE_MS);
    // Lines received so far, without their CR LF.
    std::vector<std::string> lines(int iPeer) const;
    // Closes our end and pumps until the daemon has destroyed the record.
    void hangUp(int iPeer);

    std::string mailbox() const; // the mailbox's bytes, empty when it does not exist
    std::string hostPath(const std::string& name) const;

    // Called on every timer tick of the pump (also inside modal boxes).
    std::function<void()> onTick;
    std::vector<Peer> peers;

  private:
    static LRESULT pumpProc(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
    void pumpRead(SOCKET sSocket, LPSMTPCLIENT lpClient); // a read notification's work
    void readPeers();

    std::string root;
    SOCKET sListen = INVALID_SOCKET;
    int iPort = 0;
    HWND hWndPump = 0;
    std::map<SOCKET, long> taken; // bytes netReceiveData queued, per socket
    static SessionTest* current;
};

// Joins lines for readable failure messages.
std::string joined(const std::vector<std::string>& lines);

} // namespace sessiontest
