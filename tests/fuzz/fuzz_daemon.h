// fuzz_daemon.h - the daemon in-process for the fuzz target: a scratch root, the network front
// end's window over a loopback listener, POSIX peers whose accepted sockets get client records,
// and a pump that runs the message loop until the daemon has taken the peers' bytes in.
#pragma once

#include "platform/win16.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace fuzztest {

// How a peer's side of the TLS handshake goes (tls_fake.h): a garbled flight, the peer's end
// before a flight, or every flight right.
enum FuzzHandshake {
    GARBLED_FIRST,
    GARBLED_SECOND,
    ENDS_BEFORE_FIRST,
    ENDS_BEFORE_SECOND,
    COMPLETE
};
constexpr int FUZZ_HANDSHAKES = COMPLETE + 1;

// One connection of a run: the peer's side and what the daemon did with it.
struct FuzzPeer {
    std::string bytes;     // everything the peer sends, in the clear and then inside TLS
    std::size_t iSent = 0; // bytes of it sent so far
    std::string replies;   // every byte the daemon sent back
    int fd = -1;           // our end; -1 once closed
    SOCKET sSocket = 0;    // the accepted socket, the record's key
    long lTaken = 0;       // bytes the daemon took into the record's input ring
    short iLastStop = 0;   // the ring's stop index when last looked at
    bool bHungUp = false;  // we ended the connection
    bool bReset = false;   // with a reset: replies still on their way were thrown away
    bool bLetGo = false;   // the daemon destroyed the record
    // Where the peer starts its side of TLS (npos: never), and how. Once the daemon has begun
    // TLS the peer sends nothing more in the clear: it goes on at iTls or ends.
    std::size_t iTls = std::string::npos;
    FuzzHandshake iHandshake = COMPLETE;
    bool bTlsPassed = false; // the peer reached iTls
    bool bTlsDone = false;   // and its handshake was completed

    // Nothing more to send.
    bool finished() const {
        return bLetGo || (iSent >= bytes.size() && (iTls != iSent || bTlsPassed));
    }
};

class FuzzDaemon {
  public:
    // The root, the front end's window and the listener are made once per process.
    static FuzzDaemon& instance();

    // Ends the run's connections and empties the mailbox and TEMP for the next run.
    void reset();

    // Connects a peer that will send bytes, makes its record as the front end does and returns
    // its index; its record's peer name is "p<index>". The first TLS_START byte in bytes marks
    // where the peer starts TLS, and the byte after it how its handshake goes (FuzzHandshake,
    // counted from '0'); neither is sent.
    static constexpr char TLS_START = '\x05';
    std::size_t connect(std::string bytes);
    FuzzPeer& peer(std::size_t i) { return peers[i]; }
    std::size_t count() const { return peers.size(); }

    // Sends up to iCount more bytes (never past iTls) and pumps until the daemon has taken all
    // of them in, has begun TLS or has let the peer go; at iTls, plays the peer's handshake.
    void feed(std::size_t i, std::size_t iCount);
    // Pumps until every reply is in, hangs up (with a reset when bReset) and pumps until the
    // record is gone and the daemon's side closed.
    void hangUp(std::size_t i, bool bReset);

    std::string mailbox() const;
    // What every run must leave as it found it: open descriptors, blocks of the global heap,
    // client records. Empty when all is as it was, else what differs.
    std::string leaks() const;

  private:
    FuzzDaemon();
    ~FuzzDaemon(); // removes the scratch root
    static LRESULT pumpProc(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
    void pumpOnce();
    void account();
    template <class Pred>
    void pumpUntil(Pred pred, const char* what);
    bool tlsBegun(const FuzzPeer& p) const; // the daemon has begun TLS, the peer not yet
    void startTls(std::size_t i);
    void send(FuzzPeer& p, const std::string& bytes);

    std::string root;
    SOCKET sListen = INVALID_SOCKET;
    int iPort = 0;
    int iNextSource = 0; // the last 127.0.0.x connected from
    HWND hWndPump = 0;
    bool bMarkSeen = false;                         // the pump's own message came round
    std::map<std::string, std::string> descriptors; // open at the start of the run
    int iBaseBlocks = 0;
    std::vector<FuzzPeer> peers; // this run's connections
};

// Stops the process with a message: the fuzzer keeps the input that did it.
[[noreturn]] void fuzzFail(const std::string& what);

} // namespace fuzztest
