// posix_peer.cpp - the peer's side of the loopback connections of the session tests.
#include "tests/session/posix_peer.h"
#include "tests/free_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace sessiontest {

namespace {

sockaddr_in loopback(int iPort) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(iPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A connect that a signal interrupts (the fuzzer's timer) goes on in the background: wait for it
// to end, as a blocking connect would have.
bool connectCompletes(int fd) {
    pollfd p{fd, POLLOUT, 0};
    for (int tries = 0; tries < 100; ++tries) {
        int n = ::poll(&p, 1, 100);
        if (n < 0 && errno != EINTR) return false;
        if (n <= 0) continue;
        int error = 0;
        socklen_t len = sizeof error;
        return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }
    return false;
}

} // namespace

int peerFreePort() {
    return testing_ports::freePort();
}

int peerConnect(int iPort, int iReceiveBuffer, int iSourceHost) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (iSourceHost > 0) {
        sockaddr_in from = loopback(0);
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + static_cast<uint32_t>(iSourceHost));
        ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
    if (iReceiveBuffer > 0) // before connect, so the window is never offered larger
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &iReceiveBuffer, sizeof iReceiveBuffer);
    sockaddr_in a = loopback(iPort);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 &&
        !(errno == EINTR && connectCompletes(fd))) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

bool peerReadAvailable(int fd, std::string& out) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

long peerSend(int fd, const char* data, std::size_t n) {
    ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
    return sent < 0 ? 0 : static_cast<long>(sent);
}

void peerClose(int fd) {
    ::close(fd);
}

void peerNoDelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void peerHangUp(int fd, bool bReset) {
    if (!bReset) {
        ::shutdown(fd, SHUT_WR);
        return;
    }
    linger l{1, 0}; // closing at once with nothing to linger over sends a reset
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

std::string makeTempDir() {
    char szTemplate[] = "/tmp/tarnwick-session-XXXXXX";
    return ::mkdtemp(szTemplate) != nullptr ? std::string(szTemplate) : std::string();
}

} // namespace sessiontest
