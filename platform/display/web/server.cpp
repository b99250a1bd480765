// server.cpp - the web display's start and stop: the token, the listening socket, the engine, the
// subscription to the window model; and the viewers WinExec hands over. main() calls in.
#include "platform/display/web/web.h"

#include "platform/display/web/access.h"
#include "platform/display/web/chooser.h"
#include "platform/display/web/engine.h"
#include "platform/display/web/listener.h"
#include "platform/display/web/server.h"
#include "platform/display/web/token.h"
#include "platform/host/kept.h"
#include "platform/loopback.h"
#include "platform/win/model.h"

namespace platform::display::web {

bool start(const Options& options, std::string& url, std::string& warning, std::string& error) {
    Server& s = server();
    // Starting again while running succeeds but leaves url, warning and error untouched.
    if (s.daemon) return true;
    s.token = accessToken(options.tokenFile, options.newToken, warning);
    platform::host::keepFile(options.tokenFile, "its status page");
    if (s.token.empty()) {
        error = "no random token";
        return false;
    }
    std::string bound;
    int fd = listenOn(options, error, bound);
    if (fd < 0) return false;
    s.hosts = {bound};
    // The last colon starts the port, also in an IPv6 address: "[::1]:8080" adds "localhost:8080".
    // The bound address stays first, where addressOf() takes it.
    if (platform::isLoopback(options.address))
        s.hosts.push_back("localhost" + bound.substr(bound.rfind(':')));
    if (!startEngine(fd)) {
        error = "the HTTP engine did not start";
        return false;
    }
    // Done only once the engine runs, so a failed start leaves no subscription behind.
    platform::win::subscribe(&tracker());
    platform::win::setAnswerer(&tracker());
    url = "http://" + bound + "/?token=" + s.token;
    return true;
}

void stop() {
    Server& s = server();
    if (!s.daemon) return;
    // Unsubscribed first, so that window changes no longer reach the tracker while the engine
    // stops.
    platform::win::unsubscribe(&tracker());
    stopEngine();
    closeAllViewers();
}

// The token is appended with "?", so path must start with a slash and have no query of its own.
std::string addressOf(const std::string& path) {
    Server& s = server();
    return s.daemon ? "http://" + s.hosts.front() + path + "?token=" + s.token : std::string();
}

bool running() {
    return server().daemon != nullptr;
}

// A browser counts as connected while it holds an event stream open; having loaded the page is not
// enough.
bool browserConnected() {
    return running() && streamCount() > 0;
}

// Returns false, with no viewer opened, when no page is there to show it.
bool showTextFile(const std::string& path, const std::string& title) {
    if (!browserConnected()) return false;
    if (!openViewer(path, title)) return false;
    tracker().viewersChanged();
    return true;
}

} // namespace platform::display::web
