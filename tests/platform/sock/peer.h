// peer.h - the far end of the socket tests: plain Linux sockets on 127.0.0.1 and descriptor
// helpers, kept apart from winsock.h (the two cannot meet in one file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace peer {

// Every call gives -1 on failure. Ports are in host byte order.
int connectTo(std::uint16_t port); // a blocking connection (the backlog completes it)
int listenOn(std::uint16_t port);  // a plain listener, without SO_REUSEADDR
// A loopback port free a moment ago, below the ephemeral range (0 if none was found).
std::uint16_t freePort();
bool sendAll(int fd, const std::string& bytes);
bool sendUrgent(int fd, char byte); // one byte of TCP urgent data
// Reads what arrives within waitMs of silence, at most max bytes.
std::string receiveSome(int fd, std::size_t max, int waitMs);
void shutdownWrite(int fd);
void resetAndClose(int fd); // linger 0: the close sends RST
void closeFd(int fd);
void setReceiveBuffer(int fd, int bytes);
int defaultReceiveBuffer(); // what getsockopt gives for a fresh stream socket; -1 on failure
std::uint16_t portOf(int fd);
bool sawEnd(int fd, int waitMs); // the other side closed within waitMs

// A child process running body; its result is the exit code. channel gives the child's end
// of a pipe to the parent (child: write; parent: read).
int forkChild(const std::function<int(int writeFd)>& body, int& readFd);
int waitChild(int pid, int timeoutMs); // the exit code, or -1 (the child is killed)
bool writeWord(int fd, std::uint16_t v);
bool readWord(int fd, std::uint16_t& v, int timeoutMs);

// Opens /dev/null until the process has no descriptor left; gives what it opened.
std::vector<int> exhaustDescriptors();
void closeAll(const std::vector<int>& fds);
bool lowerDescriptorLimit(int limit);

} // namespace peer
