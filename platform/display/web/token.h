// token.h - the page's access token, kept across restarts in a file only the daemon's user may
// read; the web server's start asks for it.
#pragma once

#include <string>

namespace platform::display::web {

// The token kept in path, or a new one (when renew, or none usable is kept) written there with
// mode 0600. Empty when no random bytes could be had; warning says when it could not be kept.
std::string accessToken(const std::string& path, bool renew, std::string& warning);

} // namespace platform::display::web
