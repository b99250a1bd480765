// write_all.h - one blocking write of a whole buffer to a descriptor; the file handles, the
// profile writer and WinExec's file copy call it.
#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace platform {

// false on the first failed write (errno tells why); a write that takes nothing counts as one.
inline bool writeAll(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace platform
