// select.cpp - WSAAsyncSelect on the reactor: the WinSock 1.1 re-enabling rules over epoll
// interest that is set once per connection, and the hold on accepts while the process is out
// of descriptors. The reactor calls in from inside GetMessage; sockets.cpp calls in when recv,
// send or accept re-enable an event.
//
// A connection stays armed, edge-triggered, for its whole life: each event tells what the
// socket holds at that moment, the record remembers it, and a notification is posted when the
// program's call re-enables it, with no epoll call per recv. Room to write is watched only once
// a send has found the socket full; until then a connection can take data. A listener is
// level-triggered: readiness there cannot be told from the accept that consumed it, so the kernel
// keeps saying whether connections wait, and its interest only drops when an event finds accepts
// disabled.
#include "platform/sock/table.h"
#include "platform/sock/tls_session.h"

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

// Urgent data is watched so that a recv cut short at the urgent mark is known for one.
constexpr std::uint32_t kConnectionEvents = EPOLLIN | EPOLLRDHUP | EPOLLPRI | EPOLLET;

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

std::uint32_t listenerInterest(const Socket& s) {
    return wants(s, FD_ACCEPT) && s.acceptEnabled && !s.acceptHeld ? std::uint32_t{EPOLLIN} : 0u;
}

// What waits on the read side. Readable with neither an end nor an error seen can only be
// data, so only a connection that has reported one of those costs a probe.
sys::Probe readState(const Socket& s, int& error) {
    if (tlsFailed(s)) {
        error = ECONNABORTED;
        return sys::Probe::Error;
    }
    if (tlsPending(s) || (!s.peerEnded && !s.hungUp)) return sys::Probe::Data;
    return sys::probe(s.fd.get(), error);
}

// Data first, then the end: FD_CLOSE is only posted once recv has taken every byte, because
// FD_READ stays disabled from its post until the next recv.
void readSide(Socket& s) {
    int error = 0;
    switch (readState(s, error)) {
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
    case sys::Probe::Nothing: s.readReady = false; break;
    }
}

// Posts what the connection's state and its enabled events call for.
void notify(Socket& s) {
    if (s.hwnd == 0) return; // held back: the state waits for the next registration
    if (tlsBusy(s)) return;  // the handshake's end tells what the connection holds
    // A connection that is gone owes its FD_WRITE too, even while reads are held back: the
    // send it brings fails and tells why, where FD_CLOSE would wait for the unread data. It
    // comes before an FD_CLOSE of the same event; after one, only a send that would block
    // brings it.
    if (s.writeWanted && (s.writeReady || s.hungUp)) {
        s.writeWanted = false;
        if (wants(s, FD_WRITE)) post(s, FD_WRITE, 0);
    }
    if (s.readEnabled && !s.closePosted && (s.readReady || s.peerEnded || s.hungUp)) readSide(s);
}

// Each event gives the whole of what the socket holds now, not just what changed.
void onConnectionEvent(Socket& s, std::uint32_t ev) {
    if (ev & (EPOLLHUP | EPOLLERR)) s.hungUp = true;
    if (ev & EPOLLRDHUP) s.peerEnded = true;
    if (ev & EPOLLPRI) s.urgentSeen = true;
    s.readReady = (ev & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
    if (s.armed & EPOLLOUT) s.writeReady = (ev & EPOLLOUT) != 0;
    if (s.tls) tlsOnEvent(s);
    notify(s);
}

// Level-triggered: connections still wait. One that finds accepts disabled disarms the
// listener, so that it does not fire on every turn of the loop; accept arms it again.
void onListenerEvent(Socket& s) {
    if (listenerInterest(s) != 0) {
        s.acceptEnabled = false;
        post(s, FD_ACCEPT, 0);
    } else if (Reactor::instance().modify(s.fd.get(), 0) == 0) {
        s.armed = 0;
    }
}

void onReady(SOCKET h, std::uint32_t serial, std::uint32_t ev) {
    Socket* s = find(h);
    if (!s || s->serial != serial) return;
    if (s->listening)
        onListenerEvent(*s);
    else
        onConnectionEvent(*s, ev);
}

bool watch(Socket& s, std::uint32_t events) {
    SOCKET h = s.handle;
    std::uint32_t serial = s.serial;
    if (Reactor::instance().add(s.fd.get(), events,
                                [h, serial](std::uint32_t ev) { onReady(h, serial, ev); }) < 0)
        return false;
    s.inReactor = true;
    s.armed = events;
    return true;
}

void onHoldTimer() {
    sys::drainFd(holds().timer.get());
    releaseAccepts();
}

} // namespace

void rearm(Socket& s) {
    if (s.connected) {
        // Added when first registered, the kernel then reporting what already waits; changed
        // once at most, when a send first finds the socket full.
        std::uint32_t want = kConnectionEvents | (s.watchWrites ? std::uint32_t{EPOLLOUT} : 0u);
        if (!s.inReactor) {
            if (s.hwnd != 0 || s.tls) (void)watch(s, want);
        } else if (want != s.armed && Reactor::instance().modify(s.fd.get(), want) == 0) {
            s.armed = want;
        }
        return;
    }
    if (!s.listening) return;
    std::uint32_t want = listenerInterest(s);
    if (want == 0 || want == s.armed) return; // an event disarms it, if one comes
    if (!s.inReactor) {
        (void)watch(s, want);
    } else if (Reactor::instance().modify(s.fd.get(), want) == 0) {
        s.armed = want;
    }
}

void received(Socket& s, long n, int asked, int flags, int error) {
    s.readEnabled = true;
    if (flags == 0) { // a peek or an urgent byte says nothing of what the stream holds
        if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
            s.readReady = false;
        } else if (n > 0 && n < asked && !s.urgentSeen) {
            // A recv stops short only once the input is empty (or at an urgent mark, hence the
            // exception): what comes after it brings its own event.
            s.readReady = false;
        } else if (n == 0 && asked > 0) {
            s.peerEnded = true;
        }
    }
    notify(s);
}

void renotify(Socket& s) {
    notify(s);
}

void sendFilled(Socket& s) {
    s.writeWanted = true;
    s.writeReady = false; // the event that brings room comes after this
    s.watchWrites = true;
    rearm(s);
}

void registerFrom(Socket& s, const Socket& listener) {
    dropNotifications(s);
    s.hwnd = listener.hwnd;
    s.msg = listener.msg;
    s.events = listener.events;
    s.writeWanted = true; // an accepted socket can be written at once
    rearm(s);
    notify(s);
}

void dropNotifications(Socket& s) {
    s.registration = nextRegistration++;
    if (nextRegistration == 0) nextRegistration = 1;
}

void holdAccepts(Socket& listener) {
    listener.acceptHeld = true;
    listener.acceptEnabled = false;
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
    if (sock->connected) notify(*sock);
    return 0;
}
