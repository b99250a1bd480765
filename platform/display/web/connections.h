// connections.h - the web server's own account of its connections: it accepts them itself, makes
// room by closing those that have shown no token, closes slow and vanished ones and bounds the
// event streams. server.cpp hands each accepted socket to the HTTP engine and reports its progress.
#pragma once

#include <functional>
#include <sys/socket.h>

namespace platform::display::web {

// What the connections need of the HTTP engine. Each descriptor handed over belongs to the
// engine from then on: the connections only shut it down, never close it.
struct Engine {
    // Takes an accepted socket; false when it would not (it has closed the socket then).
    std::function<bool(int fd, const sockaddr* address, socklen_t length)> take;
    std::function<void()> run;             // runs the engine now; never called from inside it
    std::function<void()> runSoon;         // has the loop run it once the current callback returns
    std::function<void(int fd)> endStream; // the event stream on fd ends at the engine's next run
};

// Takes the listening socket and accepts on it from the reactor. false when it cannot (the
// socket is still the caller's then).
bool openDoor(int listenFd, Engine engine);
// Closes the listening socket and forgets every connection; the engine closes them.
void closeDoor();

// What the engine reports, by the connection's descriptor.
void requestBegun(int fd); // the headers of a request are in
void requestEnded(int fd); // its answer is sent, or it was given up
void tokenShown(int fd);   // the request carried the run's token
void streamBegun(int fd);  // the answer is the event stream
void connectionGone(int fd);

} // namespace platform::display::web
