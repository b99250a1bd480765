// listener.h - the page server's listening socket, made by the layer itself so that a port in use
// is told plainly and port 0 works. server.cpp opens it; connections.cpp accepts on it.
#pragma once

#include "platform/display/web/web.h"

#include <string>

namespace platform::display::web {

// A listening, non-blocking socket on the options' address, -1 with error set on failure;
// boundHost gets the address as a Host header names it ("127.0.0.1:8025", "[::1]:8025").
int listenOn(const Options& options, std::string& error, std::string& boundHost);

} // namespace platform::display::web
