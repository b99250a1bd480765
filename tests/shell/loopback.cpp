// loopback.cpp - plain Linux sockets for the tests (see loopback.h).
#include "loopback.h"
#include "tests/free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace shelltest {

// Gives the tests raw sockets: a listener that occupies a port, and a non-blocking client that is
// polled with readSome and written to with sendText. Descriptors belong to the caller, and
// releasePort accepts the -1 of a failed call.
int freePort() {
    return testing_ports::freePort();
}

int holdPort(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    // The address was left zero, which binds every local address.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void releasePort(int fd) {
    if (fd >= 0) ::close(fd);
}

} // namespace shelltest

namespace shelltest {

int connectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A non-blocking connect normally reports EINPROGRESS, which counts as success here.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int readSome(int fd, std::string& out) {
    char buf[512];
    ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
        return 1;
    }
    // Errors other than "no data yet" count as closed, for example a reset connection.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return 0;
    return -1;
}

bool sendText(int fd, const std::string& text) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    return n == static_cast<ssize_t>(text.size());
}

} // namespace shelltest
