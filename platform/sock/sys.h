// sys.h - the Linux side of the sockets: descriptors, socket calls and name services with plain
// std types; only sys.cpp includes the system's socket headers, the WinSock side calls in here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace platform::sock::sys {

using platform::UniqueFd;

// Addresses and ports travel in network byte order, as WinSock holds them.
struct Inet {
    std::uint32_t addr = 0;
    std::uint16_t port = 0;
};

// Every call returns its result, or -1 with errno set.
int openStream(); // IPv4 TCP, non-blocking, close-on-exec
int bindInet(int fd, Inet where);
int listenOn(int fd, int backlog);
int localAddress(int fd, Inet& where);
int acceptFrom(int fd, Inet& peer); // the new descriptor is non-blocking, close-on-exec
long receive(int fd, char* buf, std::size_t len, int flags);
long transmit(int fd, const char* buf, std::size_t len, int flags); // never raises SIGPIPE
// Reads and drops what has arrived, at most `most` bytes; never blocks.
void discardInput(int fd, std::size_t most);

// The socket options the layer passes on, and the one it sets itself (QuickAck, at the end of
// a TLS handshake).
enum class Option { Debug, ReuseAddress, KeepAlive, SendBuffer, ReceiveBuffer, NoDelay, QuickAck };
int setOption(int fd, Option option, int value);
int getOption(int fd, Option option, int& value);

// What waits on a connected socket, found without consuming anything.
enum class Probe { Data, End, Nothing, Error };
Probe probe(int fd, int& error);

int makeEventFd();
void signalEventFd(int fd);
void drainFd(int fd);
int makeTimerFd();
void armTimerFd(int fd, int ms); // 0 disarms

// Wake-ups handed from one thread to another: post never loses one, wait sleeps until one is
// there and takes it. Neither spins nor yields, so a hand-over costs one wake and one sleep.
class Semaphore {
  public:
    Semaphore();
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;
    void post();
    void wait();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Name services. A failure is one of these, told apart as WinSock does.
enum class LookupError { None, NotFound, TryAgain, NoRecovery, NoData };
struct HostInfo {
    std::string name;
    std::vector<std::uint32_t> addrs; // network order
};
int localHostName(char* buf, std::size_t len); // 0, or -1 with errno (ENAMETOOLONG)
LookupError hostByName(const char* name, HostInfo& out);
LookupError nameOfAddress(std::uint32_t addr, std::string& name); // blocking, name required
struct ServiceInfo {
    std::string name;
    std::vector<std::string> aliases;
    std::uint16_t port = 0; // network order
    std::string proto;
};
bool serviceByName(const char* name, const char* proto, ServiceInfo& out);

bool parseDotted(const char* text, std::uint32_t& addr); // inet_aton's forms

std::uint16_t hostToNet16(std::uint16_t v);
std::uint32_t hostToNet32(std::uint32_t v);
std::uint16_t netToHost16(std::uint16_t v);
std::uint32_t netToHost32(std::uint32_t v);

} // namespace platform::sock::sys
