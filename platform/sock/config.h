// config.h - what the program sets in the sockets layer at start-up, in place of a WinSock
// stack's installation: ports of named services, the address a bind to every address takes,
// and the receive-buffer figure getsockopt reports. Unset, the system decides each.
#pragma once

#include <cstdint>
#include <string>

namespace platform::sock {

// getservbyname(name) answers this port (1-65535) instead of the services database; 0 forgets it.
void setServicePort(const std::string& name, int port);
// A bind to INADDR_ANY binds this address (network order) instead; 0: every address.
void setAnyAddress(std::uint32_t addr);
// getsockopt(SO_RCVBUF) reports this many bytes instead of the kernel's figure; 0: the kernel's.
void setReportedReceiveBuffer(int bytes);

} // namespace platform::sock
