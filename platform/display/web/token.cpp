// token.cpp - the page's access token, kept in a file of the root that only the daemon's user
// may read, so that a page and its cookie still work after a restart. The server's start calls it.
#include "platform/display/web/token.h"

#include "platform/unique_fd.h"
#include "platform/write_all.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::display::web {

namespace {

constexpr std::size_t kTokenLength = 32; // hex digits of 16 random bytes

bool isToken(const std::string& text) {
    if (text.size() != kTokenLength) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string randomToken() {
    unsigned char bytes[kTokenLength / 2];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        got += static_cast<std::size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes)
        out += hex[b >> 4], out += hex[b & 15];
    return out;
}

// The kept token, when the file is a plain file of this user that nobody else may read or
// write; anything else is not trusted and gets replaced.
std::string readKept(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0)
        return {};
    char buf[kTokenLength + 2];
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n <= 0) return {};
    std::string text(buf, static_cast<std::size_t>(n));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return isToken(text) ? text : std::string();
}

// Written beside the file and renamed over it: a crash leaves the old token or the new one.
bool keep(const std::string& path, const std::string& token) {
    std::string temp = path + ".new";
    (void)unlink(temp.c_str());
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    std::string line = token + "\n";
    bool ok = fd && fchmod(fd.get(), 0600) == 0 &&
              platform::writeAll(fd.get(), line.data(), line.size()) && fsync(fd.get()) == 0;
    fd = UniqueFd();
    if (ok && std::rename(temp.c_str(), path.c_str()) == 0) return true;
    (void)unlink(temp.c_str());
    return false;
}

} // namespace

std::string accessToken(const std::string& path, bool renew, std::string& warning) {
    warning.clear();
    if (path.empty()) return randomToken();
    if (!renew)
        if (std::string kept = readKept(path); !kept.empty()) return kept;
    std::string token = randomToken();
    if (!token.empty() && !keep(path, token))
        warning = "the page's token could not be kept in " + path + "; it lasts this run only";
    return token;
}

} // namespace platform::display::web
