// lookup.h - the test seam of the reverse name look-ups (gethostbyaddr and
// WSAAsyncGetHostByAddr): tests put a slow or failing resolver in place of the system's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform::sock {

// Gives 0 with name set, or a WinSock error (WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSANO_RECOVERY,
// WSANO_DATA). The address is in network byte order. It runs on the look-up workers (and on
// the caller's thread for gethostbyaddr), so it must be safe to call from any thread.
using Resolver = std::function<int(std::uint32_t addrNetOrder, std::string& name)>;

// An empty function puts the system's resolver back.
void setResolverForTests(Resolver resolver);

} // namespace platform::sock
