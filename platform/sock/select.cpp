// select.cpp - WSAAsyncSelect on the reactor: one-shot epoll interest per socket, the WinSock 1.1
// re-enabling rules and the hold on accepts while the process is out of descriptors. The
// reactor calls in from inside GetMessage; sockets.cpp calls in when recv, send or accept
// re-enable an event.
#include "platform/sock/table.h"

#include "platform/win/queue.h"
#include "platform/win/reactor.h"
#include "platform/win/user.h"

#include <algorithm>
#include <cerrno>
#include <sys/epoll.h>
#include <vector>

namespace platform::sock {

namespace {

// How long an FD_ACCEPT is held back after accept ran out of descriptors, unless a socket of
// this process is closed first. Pending connections wait in the listen backlog meanwhile.
constexpr int kAcceptHoldMs = 200;

struct Holds {
    sys::UniqueFd timer;
    std::vector<SOCKET> listeners; // held listeners, each once
};

Holds& holds() {
    static Holds h;
    return h;
}

// Registrations are numbered across all sockets, so a record that comes back under the same
// handle never matches an old tag.
std::uint32_t nextRegistration = 1;

bool stillRegistered(const MSG& m, std::uint32_t tag) {
    const Socket* s = find(static_cast<SOCKET>(m.wParam));
    return s != nullptr && s->registration == tag;
}

void post(const Socket& s, long event, int error) {
    (void)platform::win::postTagged(s.hwnd, s.msg, s.handle,
                                    MAKELONG(static_cast<WORD>(event), static_cast<WORD>(error)),
                                    stillRegistered, s.registration);
}

bool wants(const Socket& s, long event) {
    return s.hwnd != 0 && (s.events & event) != 0;
}

std::uint32_t interest(const Socket& s) {
    if (s.hwnd == 0 || s.events == 0) return 0;
    if (s.listening)
        return wants(s, FD_ACCEPT) && s.acceptEnabled && !s.acceptHeld ? std::uint32_t{EPOLLIN}
                                                                       : 0u;
    std::uint32_t m = 0;
    if (s.connected && s.readEnabled && !s.closePosted && wants(s, FD_READ | FD_CLOSE))
        m |= EPOLLIN | EPOLLRDHUP;
    // After FD_CLOSE the peer may still read: replies still owed to it go on being written.
    if (s.connected && s.writeWanted && wants(s, FD_WRITE) && !s.hungUp) m |= EPOLLOUT;
    return m;
}

// What waits on the read side. Readable with neither an end nor an error reported can only be
// data, so only an event that reports one of those costs a probe.
sys::Probe readState(const Socket& s, std::uint32_t ev, int& error) {
    if ((ev & EPOLLIN) && !(ev & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))) return sys::Probe::Data;
    return sys::probe(s.fd.get(), error);
}

// Data first, then the end: FD_CLOSE is only posted once recv has taken every byte, because
// FD_READ stays disabled (and EPOLLIN unwatched) from its post until the next recv.
void readSide(Socket& s, std::uint32_t ev) {
    int error = 0;
    switch (readState(s, ev, error)) {
    case sys::Probe::Data:
        s.readEnabled = false;
        if (wants(s, FD_READ)) post(s, FD_READ, 0);
        break;
    case sys::Probe::End:
        s.closePosted = true;
        if (wants(s, FD_CLOSE)) post(s, FD_CLOSE, 0);
        break;
    case sys::Probe::Error:
        s.closePosted = true;
        if (wants(s, FD_CLOSE)) post(s, FD_CLOSE, wsaFromErrno(error));
        break;
    case sys::Probe::Nothing: break;
    }
}

void onReady(SOCKET h, std::uint32_t serial, std::uint32_t ev) {
    Socket* s = find(h);
    if (!s || s->serial != serial) return;
    s->armed = 0; // one-shot: the kernel has disarmed it
    if (s->listening) {
        if (s->acceptEnabled && !s->acceptHeld && wants(*s, FD_ACCEPT)) {
            s->acceptEnabled = false;
            post(*s, FD_ACCEPT, 0);
        }
    } else {
        if (ev & (EPOLLHUP | EPOLLERR)) s->hungUp = true;
        // A connection that is gone owes its FD_WRITE too, even while reads are held back: the
        // send it brings fails and tells why, where FD_CLOSE would wait for the unread data. It
        // comes before an FD_CLOSE of the same event; after one, only a send that would block
        // brings it.
        if (((ev & EPOLLOUT) || s->hungUp) && s->writeWanted) {
            s->writeWanted = false;
            post(*s, FD_WRITE, 0);
        }
        if ((ev & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) && s->readEnabled &&
            !s->closePosted)
            readSide(*s, ev);
    }
    rearm(*s);
}

void onHoldTimer() {
    sys::drainFd(holds().timer.get());
    releaseAccepts();
}

} // namespace

void rearm(Socket& s) {
    std::uint32_t want = interest(s);
    if (want == s.armed) return;
    Reactor& r = Reactor::instance();
    if (!s.inReactor) {
        SOCKET h = s.handle;
        std::uint32_t serial = s.serial;
        if (r.add(s.fd.get(), want | EPOLLONESHOT,
                  [h, serial](std::uint32_t ev) { onReady(h, serial, ev); }) < 0)
            return;
        s.inReactor = true;
    } else if (r.modify(s.fd.get(), want | EPOLLONESHOT) < 0) {
        return;
    }
    s.armed = want;
}

void registerFrom(Socket& s, const Socket& listener) {
    dropNotifications(s);
    s.hwnd = listener.hwnd;
    s.msg = listener.msg;
    s.events = listener.events;
    s.writeWanted = true; // an accepted socket can be written at once
    rearm(s);
}

void dropNotifications(Socket& s) {
    s.registration = nextRegistration++;
    if (nextRegistration == 0) nextRegistration = 1;
}

void holdAccepts(Socket& listener) {
    listener.acceptHeld = true;
    listener.acceptEnabled = false;
    rearm(listener);
    Holds& h = holds();
    if (std::find(h.listeners.begin(), h.listeners.end(), listener.handle) == h.listeners.end())
        h.listeners.push_back(listener.handle);
    if (h.timer) sys::armTimerFd(h.timer.get(), kAcceptHoldMs);
}

void releaseAccepts() {
    Holds& h = holds();
    if (h.listeners.empty()) return;
    auto held = std::move(h.listeners);
    h.listeners.clear();
    if (h.timer) sys::armTimerFd(h.timer.get(), 0);
    for (SOCKET l : held) {
        Socket* s = find(l);
        if (!s || !s->acceptHeld) continue;
        s->acceptHeld = false;
        s->acceptEnabled = true;
        rearm(*s);
    }
}

// The hold timer is made at start-up, while descriptors are still to be had.
void startSelect() {
    Holds& h = holds();
    if (h.timer) return;
    h.timer = sys::UniqueFd(sys::makeTimerFd());
    if (h.timer)
        (void)Reactor::instance().add(h.timer.get(), EPOLLIN, [](std::uint32_t) { onHoldTimer(); });
}

void stopSelect() {
    Holds& h = holds();
    h.listeners.clear();
    if (!h.timer) return;
    Reactor::instance().remove(h.timer.get());
    h.timer = sys::UniqueFd();
}

} // namespace platform::sock

using namespace platform::sock;

int WSAAsyncSelect(SOCKET s, HWND hWnd, UINT wMsg, long lEvent) {
    Socket* sock = lookup(s);
    if (!sock) return SOCKET_ERROR;
    if (lEvent != 0 && hWnd == 0) return fail(WSAEINVAL);
    // Whatever was queued under the old registration is dropped; a new one re-evaluates the
    // socket at once, so nothing the peer did in between is missed.
    dropNotifications(*sock);
    sock->hwnd = lEvent ? hWnd : 0;
    sock->msg = lEvent ? wMsg : 0;
    sock->events = lEvent;
    if (lEvent) {
        sock->readEnabled = true;
        sock->closePosted = false;
        sock->writeWanted = sock->connected;
        if (!sock->acceptHeld) sock->acceptEnabled = true;
    }
    rearm(*sock);
    return 0;
}
