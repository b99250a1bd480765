// loopback.h - whether a numeric address text names this machine only; the start-up and the
// web display ask before serving on it.
#pragma once

#include <string>

namespace platform {

inline bool isLoopback(const std::string& address) {
    return address.rfind("127.", 0) == 0 || address == "::1";
}

} // namespace platform
