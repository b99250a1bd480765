// reader.cpp - read-only file access for worker threads over pread and fstat; the mailbox
// view's index and parser call it.
#include "platform/file/reader.h"

#include "platform/host/root.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::file {

namespace {

Identity fromStat(const struct stat& st) {
    Identity id;
    // A directory or pipe still gets its device and inode here, but exists stays false, so
    // sameFile never matches it.
    id.exists = S_ISREG(st.st_mode);
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = static_cast<std::uint64_t>(st.st_size);
    // 2 s and 5 ns become 2000000005.
    id.modifiedNs =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return id;
}

} // namespace

Identity identityOf(const std::string& path) {
    struct stat st {};
    if (stat(platform::host::mapPath(path.c_str()).c_str(), &st) != 0) return {};
    return fromStat(st);
}

// O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the type check on the open
// descriptor then turns it away, whatever the name points to by then.
Reader::Reader(const std::string& path)
    : fd_(::open(platform::host::mapPath(path.c_str()).c_str(),
                 O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY)) {
    struct stat st {};
    if (fd_ >= 0 && (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd_);
        // Makes ok() false and keeps the destructor from closing the number again.
        fd_ = -1;
    }
}

Reader::~Reader() {
    if (fd_ >= 0) ::close(fd_);
}

Identity identityOfDescriptor(int fd) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return {};
    return fromStat(st);
}

std::size_t readDescriptor(int fd, std::uint64_t offset, void* buffer, std::size_t len) {
    if (fd < 0) return SIZE_MAX;
    for (;;) {
        // pread leaves the descriptor's own position alone, so threads can share one. At offset 90
        // of a 100-byte file, a len of 64 returns 10.
        ssize_t n = pread(fd, buffer, len, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? SIZE_MAX : static_cast<std::size_t>(n);
    }
}

Identity Reader::identity() const {
    return identityOfDescriptor(fd_);
}

std::size_t Reader::readAt(std::uint64_t offset, void* buffer, std::size_t len) const {
    return readDescriptor(fd_, offset, buffer, len);
}

} // namespace platform::file
