// table.h - the open sockets of the task: one record per WinSock handle, the task's last error
// and the started state. Shared by the WinSock calls (sockets.cpp, select.cpp, names.cpp,
// startup.cpp, lookup.cpp); nothing outside platform/sock sees it.
#pragma once

#include "platform/sock/sys.h"
#include "platform/sock/tls_session.h"
#include "platform/sock/winsock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::sock {

// One open socket. The notification flags follow WinSock 1.1's re-enabling rules: a flag that
// is false holds its event back until the call that re-enables it (recv, accept, send).
struct Socket {
    SOCKET handle = 0;
    std::uint32_t serial = 0; // tells this record from a later one with the same handle
    sys::UniqueFd fd;
    bool listening = false;
    bool connected = false; // accepted: FD_WRITE and FD_READ make sense

    HWND hwnd = 0; // WSAAsyncSelect registration; 0: none
    UINT msg = 0;
    long events = 0;
    // Tags every notification posted under the current registration; a new registration or
    // the record's end leaves queued ones stale, and the queue drops them when taken.
    std::uint32_t registration = 0;

    bool readEnabled = true;   // FD_READ or FD_CLOSE may be posted; recv sets it again
    bool acceptEnabled = true; // FD_ACCEPT may be posted; accept sets it again
    bool acceptHeld = false;   // out of descriptors: FD_ACCEPT waits for the hold to end
    bool writeWanted = false;  // FD_WRITE owed once the socket can take data
    bool closePosted = false;  // FD_CLOSE given: nothing more is watched
    bool hungUp = false;       // epoll saw a hang-up or error: writing is over

    // What the kernel last told of a connection, kept while its events are held back.
    bool readReady = false;   // input, an end or an error may wait to be read
    bool writeReady = false;  // room to write, and no send has found it full since
    bool watchWrites = false; // a send found it full: epoll watches for room from then on
    bool peerEnded = false;   // the peer has ended its side
    bool urgentSeen = false;  // urgent data came: a short recv no longer shows the input empty

    std::uint32_t armed = 0; // epoll interest now armed, 0 when disarmed
    bool inReactor = false;

    TlsSessionPtr tls; // set by WSAStartTls: every byte goes through it; goes before fd closes

    ~Socket(); // leaves the reactor before the descriptor closes
};

bool started();
void setStarted(bool on);

// The handle's record, or null. Fails with WSANOTINITIALISED or WSAENOTSOCK (last error set).
Socket* lookup(SOCKET s);
Socket* find(SOCKET s); // no error set
// Gives the record a free handle (never 0 nor INVALID_SOCKET); INVALID_SOCKET when all are taken.
SOCKET adopt(std::unique_ptr<Socket> sock);
std::unique_ptr<Socket> take(SOCKET s);
void forEachSocket(const std::function<void(Socket&)>& fn);

// Sets the last error and gives SOCKET_ERROR, for `return fail(...)`.
int fail(int wsaError);
int failErrno(); // the current errno, mapped
int wsaFromErrno(int e);

// select.cpp: arming, notifications and the hold on accepts.
void rearm(Socket& s);
// After a recv of `asked` bytes that gave n (errno `error` when negative): reads are enabled
// again, and FD_READ or FD_CLOSE posted at once if the socket may hold more.
void received(Socket& s, long n, int asked, int flags, int error);
void sendFilled(Socket& s); // a send would block or took part: FD_WRITE is owed
void renotify(Socket& s);   // posts what the state calls for, after a change outside an event
void registerFrom(Socket& s, const Socket& listener);
void dropNotifications(Socket& s); // queued messages of its registration go stale
void holdAccepts(Socket& listener);
void releaseAccepts();
void startSelect();
void stopSelect();

// lookup.cpp
void startLookups();
void cancelLookups();
// The reverse name of an IPv4 address (network order): 0 with name set, or WSAHOST_NOT_FOUND,
// WSATRY_AGAIN, WSANO_RECOVERY or WSANO_DATA. Blocks; safe from any thread.
int reverseLookup(std::uint32_t addr, std::string& name);
int wsaFromLookup(sys::LookupError e);

// config.cpp: what the program set, 0 for what it did not.
int servicePort(const char* name);
std::uint32_t anyAddress();
int reportedReceiveBuffer();

} // namespace platform::sock
