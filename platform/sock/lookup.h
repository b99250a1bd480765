// lookup.h - the test seam of the reverse name look-ups (gethostbyaddr and
// WSAAsyncGetHostByAddr): tests put a slow or failing resolver in place of the system's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace platform::sock {

// Gives 0 with name set, or a WinSock error (WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSANO_RECOVERY,
// WSANO_DATA). The address is in network byte order. It runs on the look-up workers (and on
// the caller's thread for gethostbyaddr), so it must be safe to call from any thread.
using Resolver = std::function<int(std::uint32_t addrNetOrder, std::string& name)>;

// An empty function puts the system's resolver back. Its answers stand for a second, for
// further look-ups of the same address; a test resolver's stand for keepFor (0: never reused).
// Either way the answers kept so far are forgotten.
void setResolverForTests(Resolver resolver, std::chrono::milliseconds keepFor = {});

} // namespace platform::sock
