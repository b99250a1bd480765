// peer.cpp - Linux side of the socket tests: loopback peers and descriptor helpers; see peer.h.
#include "peer.h"

#include "tests/free_port.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <csignal>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace peer {

namespace {
// Gives the tests a far end of plain Linux sockets, plus process tools: forked children that talk
// through a pipe, and control over how many descriptors are left. connectTo and listenOn return
// descriptors that the caller owns and passes to the send, receive and close helpers. A child can
// report with writeWord; the parent takes that with readWord and reaps the child with waitChild.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}
} // namespace

int connectTo(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in sa = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t freePort() {
    return static_cast<std::uint16_t>(testing_ports::freePort());
}

int listenOn(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in sa = loopback(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0 || ::listen(fd, 4) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendUrgent(int fd, char byte) {
    return ::send(fd, &byte, 1, MSG_OOB | MSG_NOSIGNAL) == 1;
}

bool sendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, so done marks where the next call resumes.
        // MSG_NOSIGNAL turns a vanished peer into a false result instead of a SIGPIPE that would
        // end the test process.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string receiveSome(int fd, std::size_t max, int waitMs) {
    std::string out;
    char buf[16384];
    while (out.size() < max) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0) break;
        // Keeps the total within max: with max 20000, a first read that fills buf takes 16384 and
        // the next asks for at most 3616. waitMs starts anew at each poll, so it limits each
        // silence, not the whole call.
        std::size_t want = std::min(sizeof buf, max - out.size());
        ssize_t n = ::recv(fd, buf, want, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

void shutdownWrite(int fd) {
    ::shutdown(fd, SHUT_WR);
}

void resetAndClose(int fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

void closeFd(int fd) {
    if (fd >= 0) ::close(fd);
}

void setReceiveBuffer(int fd, int bytes) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

int defaultReceiveBuffer() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int bytes = -1;
    socklen_t len = sizeof bytes;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, &len) < 0) bytes = -1;
    ::close(fd);
    return bytes;
}

std::uint16_t portOf(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) < 0) return 0;
    return ntohs(sa.sin_port);
}

bool sawEnd(int fd, int waitMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) return false;
    char c;
    // An orderly end gives 0 and a reset -1, and both count as the end; a byte still waiting gives
    // false and is consumed.
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

int forkChild(const std::function<int(int writeFd)>& body, int& readFd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) < 0) return -1;
    // The child leaves by _exit, which skips the exit handlers and stdio buffers copied from the
    // parent. The parent drops its write end, or readFd would never see the end of the pipe.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::_exit(body(fds[1]));
    }
    ::close(fds[1]);
    readFd = fds[0];
    return pid;
}

int waitChild(int pid, int timeoutMs) {
    // Polls every 10 ms: a timeoutMs of 25 gives three tries, at 0, 10 and 20. A child ended by a
    // signal also gives -1.
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

bool writeWord(int fd, std::uint16_t v) {
    return ::write(fd, &v, sizeof v) == sizeof v;
}

bool readWord(int fd, std::uint16_t& v, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    return ::read(fd, &v, sizeof v) == sizeof v;
}

std::vector<int> exhaustDescriptors() {
    std::vector<int> fds;
    for (int i = 0; i < 100000; ++i) {
        int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        fds.push_back(fd);
    }
    return fds;
}

void closeAll(const std::vector<int>& fds) {
    for (int fd : fds)
        ::close(fd);
}

bool lowerDescriptorLimit(int limit) {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) < 0) return false;
    // Only the soft limit changes; the hard one is kept, and a limit above it makes setrlimit
    // fail.
    r.rlim_cur = static_cast<rlim_t>(limit);
    return ::setrlimit(RLIMIT_NOFILE, &r) == 0;
}

} // namespace peer
