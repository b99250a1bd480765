// connections.cpp - the web server's connections as the server itself counts them: accepted here,
// given to the HTTP engine, and shut down when they must make room, are too slow with their
// headers, or their client has gone. Only a connection that has shown the run's token keeps its
// place, so the owner always gets in whatever other local users hold open. server.cpp calls in.
#include "platform/display/web/connections.h"

#include "platform/display/web/server.h"
#include "platform/unique_fd.h"
#include "platform/win/reactor.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/epoll.h>
#include <unistd.h>

namespace platform::display::web {

namespace {

using Clock = std::chrono::steady_clock;

// Past these places a new connection takes the place of the oldest one that has not shown the
// token, once that one has had kGrace to show it; until then the new one comes in on top, up
// to kCeiling descriptors, so that a client who has the token always gets in.
constexpr std::size_t kPlaces = 32;
constexpr std::size_t kPlacesPerAddress = 16;
constexpr std::size_t kCeiling = 4 * kPlaces; // those shut but not yet let go included
constexpr auto kGrace = std::chrono::seconds(1);
constexpr std::size_t kStreams = 8;
constexpr std::size_t kStreamsPerAddress = 4;
constexpr std::size_t kAcceptsPerWake = 32; // then the engine reads what they sent
constexpr auto kTokenWithin = std::chrono::seconds(5);
constexpr std::uint64_t kPauseMs = 100; // out of descriptors: accept again after this

constexpr char kBusy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n"
                         "Connection: close\r\n\r\n";

struct Peer {
    std::string address;        // the client's IP address, as text
    std::uint64_t serial = 0;   // order of acceptance: the oldest is the lowest
    Clock::time_point accepted; // a connection without the token is shut at kTokenWithin
    bool trusted = false;       // a request on it carried the run's token
    bool busy = false;          // a request's headers are in, its answer not all sent yet
    bool stream = false;        // its answer is the event stream
    bool hungUp = false;        // the client closed its side
    bool closing = false;       // shut down here; the engine lets it go at its next run
};

struct Door {
    UniqueFd listener;
    Engine engine;
    std::map<int, Peer> peers; // by descriptor; the engine owns the descriptors
    std::uint64_t serial = 0;
    std::uint64_t deadlineFor = 0; // the serial of the connection the deadline is armed for
    std::unique_ptr<Timer> deadline, pause;
};

Door& door() {
    static Door d;
    return d;
}

Peer* find(int fd) {
    auto it = door().peers.find(fd);
    return it == door().peers.end() ? nullptr : &it->second;
}

std::string addressText(const sockaddr_storage& ss) {
    char text[INET6_ADDRSTRLEN] = "";
    if (ss.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(ss).sin6_addr, text,
                  sizeof text);
    else
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(ss).sin_addr, text, sizeof text);
    return text;
}

// Shutting down, not closing: the engine sees the end at its next run and lets the
// connection go, and only then is the descriptor closed and free for reuse.
void shut(int fd, Peer& p) {
    if (p.closing) return;
    p.closing = true;
    platform::Reactor::instance().remove(fd);
    if (p.stream) door().engine.endStream(fd);
    ::shutdown(fd, SHUT_RDWR);
    door().engine.runSoon();
}

// The oldest open connection that passes keep, or -1.
template <typename Keep>
int oldest(Keep keep) {
    int found = -1;
    std::uint64_t serial = 0;
    for (const auto& [fd, p] : door().peers)
        if (!p.closing && keep(p) && (found < 0 || p.serial < serial))
            found = fd, serial = p.serial;
    return found;
}

void armDeadline() {
    Door& d = door();
    int first = oldest([](const Peer& p) { return !p.trusted; });
    if (first < 0) return d.deadline->disarm();
    if (d.deadline->armed() && d.deadlineFor == d.peers[first].serial) return;
    d.deadlineFor = d.peers[first].serial;
    auto left = d.peers[first].accepted + kTokenWithin - Clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    d.deadline->arm(ms > 0 ? static_cast<std::uint64_t>(ms) : 0);
}

void onDeadline() {
    auto now = Clock::now();
    for (auto& [fd, p] : door().peers)
        if (!p.trusted && now >= p.accepted + kTokenWithin) shut(fd, p);
    armDeadline();
}

template <typename Keep>
void shutOldest(Keep keep) {
    int fd = oldest(keep);
    if (fd >= 0) shut(fd, door().peers[fd]);
}

template <typename Keep>
std::size_t count(Keep keep) {
    std::size_t n = 0;
    for (const auto& [fd, p] : door().peers)
        n += !p.closing && keep(p);
    return n;
}

// Room for a new connection from address, made when the address or the whole is full.
bool makeRoom(const std::string& address) {
    if (door().peers.size() >= kCeiling) return false;
    auto now = Clock::now();
    auto fromHere = [&](const Peer& p) { return p.address == address; };
    auto mayGo = [&](const Peer& p) { return !p.trusted && now - p.accepted >= kGrace; };
    if (count(fromHere) >= kPlacesPerAddress)
        shutOldest([&](const Peer& p) { return fromHere(p) && mayGo(p); });
    else if (count([](const Peer&) { return true; }) >= kPlaces)
        shutOldest(mayGo);
    return true;
}

void onHangUp(int fd) {
    platform::Reactor::instance().remove(fd);
    door().engine.run(); // what the client sent before its close is read first
    Peer* p = find(fd);
    if (!p || p->closing) return;
    p->hungUp = true;
    // An answer under way still goes out to a client that only closed its sending side.
    if (!p->busy || p->stream) shut(fd, *p);
}

void admit(int fd, const sockaddr_storage& ss, socklen_t length) {
    Door& d = door();
    std::string address = addressText(ss);
    if (!makeRoom(address)) {
        (void)!send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT); // best effort
        close(fd);
        return;
    }
    Peer& p = d.peers[fd];
    p = Peer{};
    p.address = std::move(address);
    p.serial = ++d.serial;
    p.accepted = Clock::now();
    if (!d.engine.take(fd, reinterpret_cast<const sockaddr*>(&ss), length)) {
        d.peers.erase(fd);
        return;
    }
    // Without this watch a closed client's connection still goes at the deadline or time-out.
    (void)platform::Reactor::instance().add(fd, EPOLLRDHUP, [fd](std::uint32_t) { onHangUp(fd); });
}

void onListener() {
    Door& d = door();
    for (std::size_t n = 0; n < kAcceptsPerWake; ++n) {
        sockaddr_storage ss{};
        socklen_t length = sizeof ss;
        int fd = accept4(d.listener.get(), reinterpret_cast<sockaddr*>(&ss), &length,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                (void)platform::Reactor::instance().modify(d.listener.get(), 0);
                d.pause->arm(kPauseMs);
            }
            break;
        }
        admit(fd, ss, length);
    }
    armDeadline();
    d.engine.run();
}

} // namespace

bool openDoor(int listenFd, Engine engine) {
    Door& d = door();
    d.listener = UniqueFd(listenFd);
    d.engine = std::move(engine);
    d.deadline = std::make_unique<Timer>(onDeadline);
    d.pause = std::make_unique<Timer>(
        [] { (void)platform::Reactor::instance().modify(door().listener.get(), EPOLLIN); });
    if (platform::Reactor::instance().add(listenFd, EPOLLIN, [](std::uint32_t) { onListener(); }) ==
        0)
        return true;
    (void)d.listener.release(); // still the caller's
    closeDoor();
    return false;
}

void closeDoor() {
    Door& d = door();
    auto& reactor = platform::Reactor::instance();
    for (const auto& [fd, p] : d.peers)
        reactor.remove(fd);
    d.peers.clear();
    if (d.listener) reactor.remove(d.listener.get());
    d.listener = UniqueFd();
    d.deadline.reset();
    d.pause.reset();
    d.engine = Engine{};
}

void requestBegun(int fd) {
    if (Peer* p = find(fd)) p->busy = true;
}

void requestEnded(int fd) {
    Peer* p = find(fd);
    if (!p) return;
    p->busy = false;
    if (p->hungUp) shut(fd, *p);
}

void tokenShown(int fd) {
    Peer* p = find(fd);
    if (!p || p->trusted) return;
    p->trusted = true;
    armDeadline();
}

// Pages that stopped reading, or left without a close, hold their streams: the oldest make way.
void streamBegun(int fd) {
    Peer* p = find(fd);
    if (!p) return;
    p->stream = true;
    const std::string& address = p->address;
    auto here = [&](const Peer& q) { return q.stream && q.address == address; };
    auto any = [](const Peer& q) { return q.stream; };
    if (count(here) > kStreamsPerAddress) shutOldest(here);
    if (count(any) > kStreams) shutOldest(any);
}

void connectionGone(int fd) {
    if (!door().peers.erase(fd)) return;
    platform::Reactor::instance().remove(fd);
    armDeadline();
}

} // namespace platform::display::web
