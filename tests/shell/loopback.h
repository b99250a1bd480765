// loopback.h - plain Linux sockets for the tests, kept apart from the WinSock surface: a free
// port, and a port held by a listener that is not the program.
#pragma once

namespace shelltest {

int freePort();         // a port nobody listens on right now, 0 if none was found
int holdPort(int port); // a descriptor listening on every address at port, -1 on failure
void releasePort(int fd);

} // namespace shelltest
