// engine.h - the HTTP engine (libmicrohttpd in external epoll mode) as the reactor runs it on the
// loop's thread: its state, its start and stop and its runs. server.cpp starts and stops it; the
// access checks and the routes answer its requests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/display/web/server.h"

struct MHD_Connection;
struct MHD_Daemon;

namespace platform::display::web {

struct Server {
    MHD_Daemon* daemon = nullptr;
    int epollFd = -1;               // the engine's own epoll set, watched by the reactor
    std::string token;              // the run's token for the page
    std::vector<std::string> hosts; // the Host header values that name this server
    std::unique_ptr<Timer> engineTimer, flushTimer, heartbeat;
    bool runAgain = false; // a connection was shut while the engine ran: run it once more
};

Server& server();

// Starts the engine on a listening socket, which it owns from then on, even on failure.
bool startEngine(int listenFd);
void stopEngine();

// The socket of a connection the engine holds, -1 if it tells none.
int descriptorOf(MHD_Connection* c);

} // namespace platform::display::web
