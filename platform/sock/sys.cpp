// sys.cpp - the Linux socket, descriptor and name-service calls behind sys.h; the WinSock side
// of the sockets (sockets.cpp, select.cpp, names.cpp, lookup.cpp) is its only caller.
#include "platform/sock/sys.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <memory>
#include <semaphore.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace platform::sock::sys {

namespace {

::sockaddr_in toLinux(Inet where) {
    ::sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // Both fields are copied as they stand because Inet already holds network byte order. A swap
    // here would turn port 25 (0x0019) into 6400 (0x1900) on a little-endian machine.
    sa.sin_port = where.port;
    sa.sin_addr.s_addr = where.addr;
    return sa;
}

// false, with errno set, for an option the layer does not pass on.
bool optionName(Option option, int& level, int& name) {
    switch (option) {
    case Option::Debug: level = SOL_SOCKET, name = SO_DEBUG; return true;
    case Option::ReuseAddress: level = SOL_SOCKET, name = SO_REUSEADDR; return true;
    case Option::KeepAlive: level = SOL_SOCKET, name = SO_KEEPALIVE; return true;
    case Option::SendBuffer: level = SOL_SOCKET, name = SO_SNDBUF; return true;
    case Option::ReceiveBuffer: level = SOL_SOCKET, name = SO_RCVBUF; return true;
    case Option::NoDelay: level = IPPROTO_TCP, name = TCP_NODELAY; return true;
    case Option::QuickAck: level = IPPROTO_TCP, name = TCP_QUICKACK; return true;
    }
    // No system call has run on this path, so errno is set by hand; a caller that maps errno would
    // otherwise report whatever an earlier call left there.
    errno = ENOPROTOOPT;
    return false;
}

// Serves both directions of look-up. The two guarded codes are extensions that netdb.h may not
// define. Whatever is not listed, such as EAI_MEMORY or EAI_SYSTEM, ends as NoRecovery.
LookupError fromGai(int rc) {
    switch (rc) {
    case 0: return LookupError::None;
    case EAI_NONAME: return LookupError::NotFound;
    case EAI_AGAIN: return LookupError::TryAgain;
#ifdef EAI_NODATA
    case EAI_NODATA: return LookupError::NoData;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return LookupError::NoData;
#endif
    default: return LookupError::NoRecovery;
    }
}

} // namespace

int openStream() {
    // The flags go into the call itself, so no other thread can fork and exec between the socket's
    // creation and its being marked close-on-exec.
    return ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

int bindInet(int fd, Inet where) {
    ::sockaddr_in sa = toLinux(where);
    return ::bind(fd, reinterpret_cast<::sockaddr*>(&sa), sizeof sa);
}

int listenOn(int fd, int backlog) {
    // The backlog is a hint, as WinSock stacks treat it. A burst of hundreds of connects would
    // overflow a queue of 10, and the connects the kernel then drops stay half-open at the peer,
    // waiting for a greeting that never comes; so the kernel's queue is never kept that short.
    return ::listen(fd, backlog < SOMAXCONN ? SOMAXCONN : backlog);
}

// After a bind to port 0 this is how the port the kernel picked is found. On failure `where` keeps
// its old contents.
int localAddress(int fd, Inet& where) {
    ::sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<::sockaddr*>(&sa), &len) < 0) return -1;
    where.addr = sa.sin_addr.s_addr;
    where.port = sa.sin_port;
    return 0;
}

int acceptFrom(int fd, Inet& peer) {
    ::sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so both flags
    // are asked for again here.
    int nfd = ::accept4(fd, reinterpret_cast<::sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (nfd >= 0) {
        peer.addr = sa.sin_addr.s_addr;
        peer.port = sa.sin_port;
    }
    return nfd;
}

long receive(int fd, char* buf, std::size_t len, int flags) {
    return ::recv(fd, buf, len, flags | MSG_DONTWAIT);
}

void discardInput(int fd, std::size_t most) {
    char buf[16384];
    for (std::size_t taken = 0; taken < most;) {
        long n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) return;
        taken += static_cast<std::size_t>(n);
    }
}

long transmit(int fd, const char* buf, std::size_t len, int flags) {
    // Without MSG_NOSIGNAL a send to a closed connection would raise SIGPIPE, which ends the
    // process by default; with it the caller gets EPIPE. The result may be less than len, and the
    // rest stays the caller's to send.
    return ::send(fd, buf, len, flags | MSG_DONTWAIT | MSG_NOSIGNAL);
}

int setOption(int fd, Option option, int value) {
    int level = 0, name = 0;
    if (!optionName(option, level, name)) return -1;
    return ::setsockopt(fd, level, name, &value, sizeof value);
}

int getOption(int fd, Option option, int& value) {
    int level = 0, name = 0;
    if (!optionName(option, level, name)) return -1;
    socklen_t len = sizeof value;
    // Linux doubles the buffer sizes it is given, so a SendBuffer set to 8192 normally reads back
    // as 16384.
    return ::getsockopt(fd, level, name, &value, &len);
}

// Peeks at one byte, so a later receive still finds it. An interrupted call counts as Nothing, and
// `error` is written only when the result is Error.
Probe probe(int fd, int& error) {
    char c;
    long n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return Probe::Data;
    if (n == 0) return Probe::End;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Probe::Nothing;
    error = errno;
    return Probe::Error;
}

int makeEventFd() {
    return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void signalEventFd(int fd) {
    std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

void drainFd(int fd) {
    // Reads on an eventfd or a timerfd need room for eight bytes. One read takes the whole count
    // and resets it: after three signals it yields 3, and the descriptor is no longer readable.
    std::uint64_t count;
    (void)!::read(fd, &count, sizeof count);
}

int makeTimerFd() {
    return ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
}

void armTimerFd(int fd, int ms) {
    ::itimerspec when{};
    // Split because tv_nsec must stay below one billion: 1500 ms becomes 1 s and 500000000 ns. The
    // interval stays zero, so the timer fires once per arming.
    when.it_value.tv_sec = ms / 1000;
    when.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    (void)::timerfd_settime(fd, 0, &when, nullptr);
}

// Kept on the heap behind a pointer so that sys.h needs no semaphore.h and the sem_t never changes
// its address.
struct Semaphore::State {
    ::sem_t sem;
};

Semaphore::Semaphore() : state_(std::make_unique<State>()) {
    (void)::sem_init(&state_->sem, 0, 0);
}

Semaphore::~Semaphore() {
    (void)::sem_destroy(&state_->sem);
}

void Semaphore::post() {
    (void)::sem_post(&state_->sem);
}

void Semaphore::wait() {
    // A signal handler can interrupt the sleep without a post having come, so EINTR goes back to
    // waiting.
    while (::sem_wait(&state_->sem) != 0 && errno == EINTR) {
    }
}

int localHostName(char* buf, std::size_t len) {
    if (::gethostname(buf, len) < 0) return -1;
    // A truncated name may come back without its terminator, so one that does not end inside the
    // buffer is refused rather than handed on.
    if (std::memchr(buf, '\0', len) == nullptr) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

LookupError hostByName(const char* name, HostInfo& out) {
    ::addrinfo hints{};
    hints.ai_family = AF_INET;
    // With the socket type left open, getaddrinfo would list each address once per type, and addrs
    // would hold duplicates.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    ::addrinfo* list = nullptr;
    int rc = ::getaddrinfo(name, nullptr, &hints, &list);
    if (rc != 0) return fromGai(rc);
    // Only the first entry of the list carries the canonical name; without one, the name asked for
    // stands in.
    out.name = list->ai_canonname ? list->ai_canonname : name;
    out.addrs.clear();
    for (::addrinfo* ai = list; ai; ai = ai->ai_next) {
        auto* sa = reinterpret_cast<::sockaddr_in*>(ai->ai_addr);
        out.addrs.push_back(sa->sin_addr.s_addr);
    }
    ::freeaddrinfo(list);
    return LookupError::None;
}

LookupError nameOfAddress(std::uint32_t addr, std::string& name) {
    ::sockaddr_in sa = toLinux(Inet{addr, 0});
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes an address without a name an error; otherwise its dotted digits would come
    // back as if they were a name.
    int rc = ::getnameinfo(reinterpret_cast<::sockaddr*>(&sa), sizeof sa, host, sizeof host,
                           nullptr, 0, NI_NAMEREQD);
    if (rc != 0) return fromGai(rc);
    name = host;
    return LookupError::None;
}

bool serviceByName(const char* name, const char* proto, ServiceInfo& out) {
    ::servent entry{};
    ::servent* found = nullptr;
    char work[4096];
    // An unknown service returns 0 with `found` null, hence both tests. The strings found point
    // into `work`, so they are copied out before it goes.
    if (::getservbyname_r(name, proto, &entry, work, sizeof work, &found) != 0 || !found)
        return false;
    out.name = found->s_name;
    out.aliases.clear();
    for (char** a = found->s_aliases; a && *a; ++a)
        out.aliases.emplace_back(*a);
    // s_port is an int holding the port in network order, so the cast only narrows it and swaps
    // nothing.
    out.port = static_cast<std::uint16_t>(found->s_port);
    out.proto = found->s_proto;
    return true;
}

bool parseDotted(const char* text, std::uint32_t& addr) {
    ::in_addr in{};
    if (::inet_aton(text, &in) == 0) return false;
    addr = in.s_addr;
    return true;
}

std::uint16_t hostToNet16(std::uint16_t v) {
    return htons(v);
}
std::uint32_t hostToNet32(std::uint32_t v) {
    return htonl(v);
}
std::uint16_t netToHost16(std::uint16_t v) {
    return ntohs(v);
}
std::uint32_t netToHost32(std::uint32_t v) {
    return ntohl(v);
}

} // namespace platform::sock::sys
