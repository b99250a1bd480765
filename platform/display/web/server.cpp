// server.cpp - the web display's HTTP server: libmicrohttpd in external epoll mode, driven by the
// layer's reactor on the loop's thread, with the access checks every request passes when its
// headers are in (the Host header, the run's token in a cookie, the token header on what changes
// state, the size of the body). main() starts it.
#include "platform/display/web/web.h"

#include "platform/display/web/api.h"
#include "platform/display/web/connections.h"
#include "platform/display/web/server.h"
#include "platform/unique_fd.h"
#include "platform/win/model.h"
#include "platform/win/reactor.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <netinet/in.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace platform::display::web {

namespace {

constexpr char kCookie[] = "tarnwick_token";
constexpr char kTokenHeader[] = "X-Tarnwick-Token";
constexpr std::size_t kMaxBody = 4096;
constexpr std::uint64_t kFlushMs = 50;
constexpr std::uint64_t kHeartbeatMs = 15000;

constexpr char kPolicy[] = "default-src 'none'; script-src 'self'; style-src 'self'; "
                           "img-src 'self'; connect-src 'self'; media-src 'none'; "
                           "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

struct Server {
    MHD_Daemon* daemon = nullptr;
    int epollFd = -1;
    std::string token;
    std::vector<std::string> hosts; // the Host header values that name this server
    std::unique_ptr<Timer> engineTimer, flushTimer, heartbeat;
    bool runAgain = false; // a connection was shut while the engine ran: run it once more
};

Server& server() {
    static Server s;
    return s;
}

std::string newToken() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        got += static_cast<std::size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes)
        out += hex[b >> 4], out += hex[b & 15];
    return out;
}

const char* header(MHD_Connection* c, enum MHD_ValueKind kind, const char* name) {
    return MHD_lookup_connection_value(c, kind, name);
}

void runEngine();

// The reactor runs the engine when its epoll set is ready and when its time-out comes.
void scheduleEngine() {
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
    s.runAgain = false;
    MHD_run(s.daemon);
    scheduleEngine();
}

void runSoon() {
    server().runAgain = true;
    server().engineTimer->arm(0);
}

int descriptorOf(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    return info ? info->connect_fd : -1;
}

void wake(bool heartbeat) {
    wakeStreams(heartbeat);
    runEngine();
}

enum MHD_Result queue(MHD_Connection* c, const Reply& reply, const char* cookie = nullptr,
                      const char* location = nullptr, bool last = false) {
    MHD_Response* r = MHD_create_response_from_buffer(
        reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!r) return MHD_NO;
    MHD_add_response_header(r, "Content-Type", reply.type.c_str());
    MHD_add_response_header(r, "Content-Security-Policy", kPolicy);
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(r, "X-Frame-Options", "DENY");
    MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(r, "Cache-Control", "no-store");
    if (cookie) MHD_add_response_header(r, "Set-Cookie", cookie);
    if (location) MHD_add_response_header(r, "Location", location);
    if (last) MHD_add_response_header(r, "Connection", "close");
    enum MHD_Result ok = MHD_queue_response(c, reply.status, r);
    MHD_destroy_response(r);
    return ok;
}

// A refused request is answered and its connection closed: nothing more of it is read.
enum MHD_Result refuse(MHD_Connection* c, unsigned status, const char* text) {
    return queue(c, errorReply(status, text), nullptr, nullptr, true);
}

// The engine takes no answer while a body comes in: this one goes straight out, and the
// connection is dropped with the rest of the body unread.
enum MHD_Result refuseBody(MHD_Connection* c) {
    static const char k413[] = "HTTP/1.1 413 Content Too Large\r\nContent-Type: text/plain\r\n"
                               "Content-Length: 24\r\nConnection: close\r\n\r\n"
                               "Request body too large.\n";
    (void)!send(descriptorOf(c), k413, sizeof k413 - 1, MSG_NOSIGNAL | MSG_DONTWAIT); // best effort
    return MHD_NO;
}

enum MHD_Result queueStream(MHD_Connection* c) {
    int fd = descriptorOf(c);
    MHD_Response* r = openStream(c, fd);
    if (!r) return queue(c, errorReply(503, "no stream"));
    streamBegun(fd);
    MHD_add_response_header(r, "Content-Type", "text/event-stream");
    MHD_add_response_header(r, "Cache-Control", "no-store");
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    enum MHD_Result ok = MHD_queue_response(c, 200, r);
    MHD_destroy_response(r);
    return ok;
}

bool hostAllowed(MHD_Connection* c) {
    const char* host = header(c, MHD_HEADER_KIND, "Host");
    if (!host) return false;
    for (const std::string& h : server().hosts)
        if (strcasecmp(host, h.c_str()) == 0) return true;
    return false;
}

// A request the page's script made: the token header, and no sign of another site.
bool fromPage(MHD_Connection* c) {
    const char* token = header(c, MHD_HEADER_KIND, kTokenHeader);
    if (!token || !sameSecret(token, server().token)) return false;
    const char* site = header(c, MHD_HEADER_KIND, "Sec-Fetch-Site");
    if (site && strcmp(site, "same-origin") != 0) return false;
    const char* origin = header(c, MHD_HEADER_KIND, "Origin");
    if (!origin) return true;
    for (const std::string& h : server().hosts)
        if (strcasecmp(origin, ("http://" + h).c_str()) == 0) return true;
    return false;
}

// The body the client says it sends; chunked bodies are counted as they come.
bool bodyTooLarge(MHD_Connection* c) {
    const char* length = header(c, MHD_HEADER_KIND, "Content-Length");
    std::size_t n = 0;
    if (!length) return false;
    auto [end, ec] = std::from_chars(length, length + std::strlen(length), n);
    return ec != std::errc() || n > kMaxBody;
}

struct Pending {
    bool page = false; // the token header: made by the page's own script
    std::size_t body = 0;
};

// Everything is checked as soon as the headers are in, before any of the body is read.
enum MHD_Result check(MHD_Connection* c, std::string_view m, std::string_view path, void** state) {
    Server& s = server();
    int fd = descriptorOf(c);
    requestBegun(fd);
    if (!hostAllowed(c)) return refuse(c, 421, "This server answers only to its own address.");
    if (m != "GET" && m != "POST") return refuse(c, 405, "Only GET and POST are served.");
    if (bodyTooLarge(c)) return refuse(c, 413, "Request body too large.");

    const char* given = header(c, MHD_GET_ARGUMENT_KIND, "token");
    if (m == "GET" && path == "/" && given) {
        if (!sameSecret(given, s.token))
            return refuse(c, 403, "Wrong token: open the address printed at start-up.");
        tokenShown(fd);
        std::string cookie =
            std::string(kCookie) + "=" + s.token + "; Path=/; HttpOnly; SameSite=Strict";
        Reply moved = errorReply(303, "See /");
        return queue(c, moved, cookie.c_str(), "/");
    }
    const char* cookie = header(c, MHD_COOKIE_KIND, kCookie);
    if (!cookie || !sameSecret(cookie, s.token))
        return refuse(c, 403, "No token: open the address printed at start-up.");
    tokenShown(fd);
    bool page = fromPage(c);
    if (m == "POST" && !page) return refuse(c, 403, "Changes are taken only from the page itself.");
    *state = new Pending{page};
    return MHD_YES;
}

// The program's own routes: the same first checks, then their own rules of token and body.
enum MHD_Result program(MHD_Connection* c, std::string_view m, std::string_view path,
                        const char* data, size_t* dataSize, void** state) {
    Server& s = server();
    int fd = descriptorOf(c);
    if (!*state) {
        requestBegun(fd);
        if (!hostAllowed(c)) return refuse(c, 421, "This server answers only to its own address.");
    }
    ApiAccess access{s.token, s.hosts, [fd] { tokenShown(fd); }};
    return static_cast<enum MHD_Result>(apiAnswer(c, m, path, access, data, dataSize, state));
}

enum MHD_Result answer(void*, MHD_Connection* c, const char* url, const char* method, const char*,
                       const char* data, size_t* dataSize, void** state) {
    std::string_view m(method), path(url);
    if (apiTakes(path, *state)) return program(c, m, path, data, dataSize, state);
    auto* pending = static_cast<Pending*>(*state);
    if (!pending) return check(c, m, path, state);
    if (*dataSize != 0) { // the routes take their arguments from the address: count and drop
        pending->body += *dataSize;
        *dataSize = 0;
        return pending->body > kMaxBody ? refuseBody(c) : MHD_YES;
    }
    if (m == "GET" && path == "/events") return queueStream(c);
    return queue(
        c, route(Request{c, std::string(m), std::string(path), pending->page}, server().token));
}

void completed(void*, MHD_Connection* c, void** state, enum MHD_RequestTerminationCode) {
    if (!apiCompleted(state)) delete static_cast<Pending*>(*state);
    *state = nullptr;
    requestEnded(descriptorOf(c));
}

void noticed(void*, MHD_Connection* c, void**, enum MHD_ConnectionNotificationCode code) {
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) connectionGone(descriptorOf(c));
}

bool take(int fd, const sockaddr* address, socklen_t length) {
    return MHD_add_connection(server().daemon, fd, address, length) == MHD_YES;
}

// The listening socket is ours, so that a port in use is told plainly and port 0 works.
int listenOn(const Options& o, std::string& error, std::string& boundHost) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    bool six = o.address.find(':') != std::string::npos;
    if (six ? inet_pton(AF_INET6, o.address.c_str(), &v6->sin6_addr) == 1
            : inet_pton(AF_INET, o.address.c_str(), &v4->sin_addr) == 1) {
        ss.ss_family = six ? AF_INET6 : AF_INET;
        (six ? v6->sin6_port : v4->sin_port) = htons(static_cast<uint16_t>(o.port));
        len = six ? sizeof *v6 : sizeof *v4;
    } else {
        error = "not an IP address: " + o.address;
        return -1;
    }
    // A full queue of connections not yet accepted drops the next one's SYN, which its client
    // sends again only a second later: the queue has room for more than attackers hold open.
    UniqueFd fd(socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    int one = 1;
    if (fd) (void)setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (!fd || bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
        listen(fd.get(), 128) != 0 ||
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        error = std::strerror(errno);
        return -1;
    }
    int port = ntohs(six ? v6->sin6_port : v4->sin_port);
    boundHost = (six ? "[" + o.address + "]" : o.address) + ":" + std::to_string(port);
    return fd.release();
}

bool isLoopback(const std::string& address) {
    return address.rfind("127.", 0) == 0 || address == "::1";
}

void stopEngine() {
    Server& s = server();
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

} // namespace

bool start(const Options& options, std::string& url, std::string& error) {
    Server& s = server();
    if (s.daemon) return true;
    s.token = newToken();
    if (s.token.empty()) {
        error = "no random token";
        return false;
    }
    std::string bound;
    int fd = listenOn(options, error, bound);
    if (fd < 0) return false;
    s.hosts = {bound};
    if (isLoopback(options.address))
        s.hosts.push_back("localhost" + bound.substr(bound.rfind(':')));

    // The connections are accepted and counted in connections.cpp, which hands them over.
    unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_NO_LISTEN_SOCKET;
    s.daemon =
        MHD_start_daemon(flags, 0, nullptr, nullptr, answer, nullptr, MHD_OPTION_CONNECTION_TIMEOUT,
                         60u, MHD_OPTION_NOTIFY_COMPLETED, completed, nullptr,
                         MHD_OPTION_NOTIFY_CONNECTION, noticed, nullptr, MHD_OPTION_END);
    const MHD_DaemonInfo* info =
        s.daemon ? MHD_get_daemon_info(s.daemon, MHD_DAEMON_INFO_EPOLL_FD) : nullptr;
    s.engineTimer = std::make_unique<Timer>(runEngine);
    s.flushTimer = std::make_unique<Timer>([] { wake(false); });
    s.heartbeat = std::make_unique<Timer>([] {
        wake(true);
        server().heartbeat->arm(kHeartbeatMs);
    });
    if (info && s.engineTimer->ok() && s.flushTimer->ok() && s.heartbeat->ok() &&
        platform::Reactor::instance().add(info->epoll_fd, EPOLLIN,
                                          [](std::uint32_t) { runEngine(); }) == 0)
        s.epollFd = info->epoll_fd;
    if (s.epollFd < 0 || !openDoor(fd, Engine{take, runEngine, runSoon, endStream})) {
        close(fd);
        stopEngine();
        error = "the HTTP engine did not start";
        return false;
    }
    s.heartbeat->arm(kHeartbeatMs);
    setChangeHook([] {
        if (!server().flushTimer->armed()) server().flushTimer->arm(kFlushMs);
    });
    setApiWake(runEngine);
    platform::win::subscribe(&tracker());
    platform::win::setAnswerer(&tracker());
    scheduleEngine();
    url = "http://" + bound + "/?token=" + s.token;
    return true;
}

void stop() {
    Server& s = server();
    if (!s.daemon) return;
    platform::win::unsubscribe(&tracker());
    setChangeHook(nullptr);
    stopEngine();
    closeAllViewers();
}

bool running() {
    return server().daemon != nullptr;
}

bool browserConnected() {
    return running() && streamCount() > 0;
}

bool showTextFile(const std::string& path) {
    if (!browserConnected()) return false;
    auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!openViewer(path, name + " - Notepad")) return false;
    tracker().viewersChanged();
    return true;
}

// ---- replies and timers ----

Reply jsonReply(std::string body) {
    Reply r;
    r.body = std::move(body);
    return r;
}

Reply errorReply(unsigned status, std::string text) {
    Reply r;
    r.status = status;
    r.type = "text/plain; charset=utf-8";
    r.body = std::move(text) + "\n";
    return r;
}

std::string Request::arg(const char* name) const {
    const char* v = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, name);
    return v ? v : "";
}

Timer::Timer(std::function<void()> fire)
    : fd_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)), fire_(std::move(fire)) {
    if (fd_ < 0) return;
    int fd = fd_;
    if (platform::Reactor::instance().add(fd_, EPOLLIN, [this, fd](std::uint32_t) {
            std::uint64_t count;
            (void)!read(fd, &count, sizeof count);
            armed_ = false;
            fire_();
        }) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

Timer::~Timer() {
    if (fd_ < 0) return;
    platform::Reactor::instance().remove(fd_);
    close(fd_);
}

void Timer::arm(std::uint64_t ms) {
    itimerspec t{};
    t.it_value.tv_sec = static_cast<time_t>(ms / 1000);
    t.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    if (ms == 0) t.it_value.tv_nsec = 1; // zero would disarm
    armed_ = timerfd_settime(fd_, 0, &t, nullptr) == 0;
}

void Timer::disarm() {
    itimerspec t{};
    (void)timerfd_settime(fd_, 0, &t, nullptr);
    armed_ = false;
}

// Compares a token in time that does not depend on where the texts differ.
bool sameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace platform::display::web
