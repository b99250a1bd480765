// loopback.h - plain Linux sockets for the tests, kept apart from the WinSock surface: a free
// port, and a port held by a listener that is not the program.
#pragma once

#include <string>

namespace shelltest {

int freePort();         // a port nobody listens on right now, 0 if none was found
int holdPort(int port); // a descriptor listening on every address at port, -1 on failure
void releasePort(int fd);

} // namespace shelltest

namespace shelltest {

// A non-blocking client socket connected (or connecting) to 127.0.0.1:port, -1 on failure.
int connectLoopback(int port);
// What the peer has done so far: 1 when it sent bytes (appended to out), 0 when it closed,
// -1 when nothing has happened yet.
int readSome(int fd, std::string& out);
// Sends all of text at once; false when the socket did not take it whole.
bool sendText(int fd, const std::string& text);

} // namespace shelltest
