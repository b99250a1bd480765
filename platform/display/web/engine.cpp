// engine.cpp - the HTTP engine's glue: libmicrohttpd in external epoll mode, its epoll set and
// time-outs run by the layer's reactor on the loop's thread, its requests handed to the access
// checks and the routes. server.cpp starts and stops it.
#include "platform/display/web/engine.h"

#include "platform/display/web/access.h"
#include "platform/display/web/api.h"
#include "platform/display/web/connections.h"
#include "platform/display/web/respond.h"
#include "platform/win/reactor.h"

#include <microhttpd.h>

#include <sys/epoll.h>
#include <unistd.h>

namespace platform::display::web {

namespace {

constexpr std::uint64_t kFlushMs = 50;
constexpr std::uint64_t kHeartbeatMs = 15000;

// The reactor runs the engine when its epoll set is ready and when its time-out comes.
void scheduleEngine() {
    // runAgain goes before the engine's own time-out: a connection shut during the run needs
    // another run at once, and arming for MHD_get_timeout's later time would put that off. When
    // the engine reports no time-out, the timer rests and only the epoll set wakes it.
    Server& s = server();
    MHD_UNSIGNED_LONG_LONG ms = 0;
    if (s.runAgain)
        s.engineTimer->arm(0);
    else if (MHD_get_timeout(s.daemon, &ms) == MHD_YES)
        s.engineTimer->arm(ms);
    else
        s.engineTimer->disarm();
}

void runEngine() {
    Server& s = server();
    if (!s.daemon) return;
    // Cleared before the run, not after, so that a runSoon() made from a callback inside MHD_run
    // is still seen by scheduleEngine().
    s.runAgain = false;
    MHD_run(s.daemon);
    scheduleEngine();
}

void runSoon() {
    // Reached from callbacks inside MHD_run, which must not be entered again, so it only asks. The
    // timer alone would not do, since scheduleEngine() sets it anew when the current run ends.
    server().runAgain = true;
    server().engineTimer->arm(0);
}

void wake(bool heartbeat) {
    wakeStreams(heartbeat);
    runEngine();
}

// libmicrohttpd calls this repeatedly for one request: first with the headers, then for each piece
// of body, last with *dataSize 0. A page request is checked while *state is null, has its body
// counted, and is routed only on the last call.
enum MHD_Result answer(void*, MHD_Connection* c, const char* url, const char* method, const char*,
                       const char* data, size_t* dataSize, void** state) {
    std::string_view m(method), path(url);
    // Asked before the cast below, because the state of a program request is no Pending.
    if (apiTakes(path, *state)) return checkProgramRequest(c, m, path, data, dataSize, state);
    auto* pending = static_cast<Pending*>(*state);
    if (!pending) return checkPageRequest(c, m, path, state);
    if (*dataSize != 0) return countBody(c, *pending, dataSize);
    if (m == "GET" && path == "/events") return queueStream(c);
    return queueReply(
        c, route(Request{c, std::string(m), std::string(path), pending->page}, server().token));
}

void completed(void*, MHD_Connection* c, void** state, enum MHD_RequestTerminationCode) {
    if (!apiCompleted(state)) delete static_cast<Pending*>(*state);
    *state = nullptr;
    // May shut a connection whose client hung up during the answer; that ends in runSoon(), as
    // this is still inside the engine's run.
    requestEnded(descriptorOf(c));
}

void noticed(void*, MHD_Connection* c, void**, enum MHD_ConnectionNotificationCode code) {
    // The start notice needs nothing: admit() enters the peer before it calls take().
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) connectionGone(descriptorOf(c));
}

bool take(int fd, const sockaddr* address, socklen_t length) {
    return MHD_add_connection(server().daemon, fd, address, length) == MHD_YES;
}

} // namespace

Server& server() {
    static Server s;
    return s;
}

int descriptorOf(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    return info ? info->connect_fd : -1;
}

bool startEngine(int listenFd) {
    Server& s = server();
    // The connections are accepted and counted in connections.cpp, which hands them over.
    unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_NO_LISTEN_SOCKET;
    s.daemon =
        MHD_start_daemon(flags, 0, nullptr, nullptr, answer, nullptr, MHD_OPTION_CONNECTION_TIMEOUT,
                         60u, MHD_OPTION_NOTIFY_COMPLETED, completed, nullptr,
                         MHD_OPTION_NOTIFY_CONNECTION, noticed, nullptr, MHD_OPTION_END);
    const MHD_DaemonInfo* info =
        s.daemon ? MHD_get_daemon_info(s.daemon, MHD_DAEMON_INFO_EPOLL_FD) : nullptr;
    // The timers exist before openDoor(), because accepting and shutting connections arms them.
    s.engineTimer = std::make_unique<Timer>(runEngine);
    s.flushTimer = std::make_unique<Timer>([] { wake(false); });
    s.heartbeat = std::make_unique<Timer>([] {
        wake(true);
        server().heartbeat->arm(kHeartbeatMs);
    });
    if (info && platform::Reactor::instance().add(info->epoll_fd, EPOLLIN,
                                                  [](std::uint32_t) { runEngine(); }) == 0)
        s.epollFd = info->epoll_fd;
    // Either way listenFd is still held here: openDoor() was not called, or it failed and gave the
    // socket back.
    if (s.epollFd < 0 || !openDoor(listenFd, Engine{take, runEngine, runSoon, endStream})) {
        close(listenFd);
        stopEngine();
        return false;
    }
    s.heartbeat->arm(kHeartbeatMs);
    setChangeHook([] {
        // An armed timer is left alone, so changes at 0, 20 and 45 ms go out together at 50 ms,
        // and a steady flow cannot postpone them.
        if (!server().flushTimer->armed()) server().flushTimer->arm(kFlushMs);
    });
    setApiWake(runEngine);
    scheduleEngine();
    return true;
}

void stopEngine() {
    Server& s = server();
    setChangeHook(nullptr);
    // The peers are forgotten first, so the closing notices from MHD_stop_daemon find none and
    // return early.
    closeDoor();
    if (s.epollFd >= 0) platform::Reactor::instance().remove(s.epollFd);
    if (s.daemon) {
        wakeStreams(false); // suspended connections must be resumed before the stop
        apiStop();
        MHD_stop_daemon(s.daemon);
    }
    s.daemon = nullptr;
    s.epollFd = -1;
    s.engineTimer.reset();
    s.flushTimer.reset();
    s.heartbeat.reset();
}

} // namespace platform::display::web
