// server.h - the pieces of the web server: one request as the routes see it, their reply, the
// live event stream and the timers, all run by the reactor on the loop's thread.
#pragma once

#include "platform/display/web/view.h"
#include "platform/win/timers.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct MHD_Connection;
struct MHD_Response;

namespace platform::display::web {

struct Request {
    MHD_Connection* connection;
    std::string method;
    std::string url;
    bool fromPage; // carries the token header: made by the page's own script
    std::string arg(const char* name) const;
};

struct Reply {
    unsigned status = 200;
    std::string type = "application/json";
    std::string body;
};

Reply jsonReply(std::string body);
Reply errorReply(unsigned status, std::string text);

// GET and POST requests that passed the access checks; token: the run's token for the page.
Reply route(const Request& request, const std::string& token);

// The web display's timers are the reactor's one-shot callbacks.
using Timer = platform::win::Timer;

// ---- the live stream (stream.cpp) ----
// A response that sends the page the snapshot, then every change, as server-sent events.
MHD_Response* openStream(MHD_Connection* connection, int fd);
// The stream on descriptor fd ends at the engine's next run, waiting or not.
void endStream(int fd);
std::size_t streamCount();
// Wakes the streams waiting for a change; the server runs the HTTP engine afterwards.
void wakeStreams(bool heartbeat);
Tracker& tracker();
// Set by the server: called when a change should reach the streams soon.
void setChangeHook(std::function<void()> hook);

// The address of path on this server with the run's token; empty when it does not run.
std::string addressOf(const std::string& path);

// True when a token given by a client is the run's; its time does not tell where they differ.
bool sameSecret(std::string_view a, std::string_view b);

} // namespace platform::display::web
