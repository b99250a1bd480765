// posix_peer.h - the peer's side of a loopback connection, on plain POSIX sockets. Kept apart
// from the layer's headers, whose socket names are WinSock's.
#pragma once

#include <cstddef>
#include <string>

namespace sessiontest {

int peerFreePort(); // a port free a moment ago on 127.0.0.1, 0 if none
// Connected, non-blocking; -1 on failure. iSourceHost > 0 connects from 127.0.0.iSourceHost, so
// that many short connections do not run out of ports on the one source address.
int peerConnect(int iPort, int iReceiveBuffer = 0, int iSourceHost = 0);
// Appends what has arrived, never blocks; false once the daemon's side has closed.
bool peerReadAvailable(int fd, std::string& out);
long peerSend(int fd, const char* data, std::size_t n); // bytes taken now, 0 when full
void peerClose(int fd);
// Sends each write at once: without it, small writes wait for the daemon's delayed ACK.
void peerNoDelay(int fd);
// Ends our sending: with a reset (and the descriptor closed) when bReset, else with a FIN.
void peerHangUp(int fd, bool bReset);
std::string makeTempDir(); // a fresh directory under /tmp

} // namespace sessiontest
