// posix_peer.h - the peer's side of a loopback connection, on plain POSIX sockets. Kept apart
// from the layer's headers, whose socket names are WinSock's.
#pragma once

#include <cstddef>
#include <string>

namespace sessiontest {

int peerFreePort(); // a port free a moment ago on 127.0.0.1, 0 if none
int peerConnect(int iPort, int iReceiveBuffer = 0);     // connected, non-blocking; -1 on failure
void peerReadAvailable(int fd, std::string& out);       // appends what has arrived, never blocks
long peerSend(int fd, const char* data, std::size_t n); // bytes taken now, 0 when full
void peerClose(int fd);
std::string makeTempDir(); // a fresh directory under /tmp

} // namespace sessiontest
