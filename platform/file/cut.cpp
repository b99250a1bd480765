// cut.cpp - cutting pieces out of a file over pread and pwrite, the kept rest copied beside it
// first; the mailbox view's deletes call it on their own thread.
#include "platform/file/cut.h"

#include "platform/host/root.h"
#include "platform/unique_fd.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform::file {

namespace {

constexpr std::size_t kBlock = 1 << 20;

std::atomic<int> writesBeforeFailure{-1};

bool seamRefuses() {
    int left = writesBeforeFailure.load();
    while (left > 0 && !writesBeforeFailure.compare_exchange_weak(left, left - 1)) {
    }
    return left == 0;
}

// The whole-file locks of OpenFile's exclusive share mode, taken without waiting; released
// before the descriptor closes, as OpenFile's are.
class Lock {
  public:
    explicit Lock(int fd) : fd_(fd) {
        struct flock l {};
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        held_ = fcntl(fd, F_OFD_SETLK, &l) == 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
    ~Lock() {
        (void)flock(fd_, LOCK_UN);
        struct flock l {};
        l.l_type = F_UNLCK;
        l.l_whence = SEEK_SET;
        (void)fcntl(fd_, F_OFD_SETLK, &l);
    }
    bool held() const { return held_; }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

  private:
    int fd_;
    bool held_ = false;
};

bool writeAt(int fd, std::uint64_t offset, const char* data, std::size_t len) {
    while (len > 0) {
        if (seamRefuses()) return false;
        ssize_t n = pwrite(fd, data, len, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Copies [from, from + length) of in to at of out.
bool copy(int in, std::uint64_t from, std::uint64_t length, int out, std::uint64_t at) {
    static thread_local std::vector<char> block(kBlock);
    while (length > 0) {
        std::size_t want = length < kBlock ? static_cast<std::size_t>(length) : kBlock;
        std::size_t got = readDescriptor(in, from, block.data(), want);
        if (got == SIZE_MAX || got == 0 || !writeAt(out, at, block.data(), got)) return false;
        from += got;
        at += got;
        length -= got;
    }
    return true;
}

// What stays after the first piece, in order, into the copy; its size in size.
bool keepRest(int fd, const std::vector<Piece>& pieces, std::uint64_t end, int out,
              std::uint64_t& size) {
    size = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::uint64_t from = pieces[i].offset + pieces[i].length;
        std::uint64_t to = i + 1 < pieces.size() ? pieces[i + 1].offset : end;
        if (!copy(fd, from, to - from, out, size)) return false;
        size += to - from;
    }
    return fsync(out) == 0;
}

// The rest from the copy into the file, and the file cut at its new end; tried twice.
bool putBack(int fd, std::uint64_t at, int rest, std::uint64_t size) {
    for (int attempt = 0; attempt < 2; ++attempt)
        if (copy(rest, 0, size, fd, at) && ftruncate(fd, static_cast<off_t>(at + size)) == 0 &&
            fdatasync(fd) == 0)
            return true;
    return false;
}

} // namespace

CutResult cutPieces(const std::string& path, const std::vector<Piece>& pieces,
                    const CutCheck& check) {
    CutResult r;
    std::string real = platform::host::mapPath(path.c_str());
    UniqueFd fd(::open(real.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        r.outcome = errno == ENOENT ? Cut::Missing : Cut::Failed;
        return r;
    }
    Identity now = identityOfDescriptor(fd.get());
    if (!now.exists) return r;
    Lock lock(fd.get());
    if (!lock.held()) {
        r.outcome = Cut::Busy;
        return r;
    }
    now = identityOfDescriptor(fd.get()); // as it is under the lock
    ReadAt read = [&fd](std::uint64_t at, void* buffer, std::size_t len) {
        return readDescriptor(fd.get(), at, buffer, len);
    };
    r.size = now.size;
    if (!check(now, read)) {
        r.outcome = Cut::Refused;
        return r;
    }
    if (pieces.empty()) {
        r.outcome = Cut::Done;
        return r;
    }
    std::string copyPath = real + ".rest-XXXXXX";
    UniqueFd rest(mkostemp(copyPath.data(), O_CLOEXEC));
    std::uint64_t size = 0;
    if (!rest || !keepRest(fd.get(), pieces, now.size, rest.get(), size)) {
        if (rest) (void)unlink(copyPath.c_str()); // the file is untouched
        return r;
    }
    if (!putBack(fd.get(), pieces.front().offset, rest.get(), size)) {
        r.copy = copyPath; // the file is not whole: the rest is kept here
        return r;
    }
    (void)unlink(copyPath.c_str());
    r.outcome = Cut::Done;
    r.size = pieces.front().offset + size;
    return r;
}

void setCutWriteFailure(int writesBefore) {
    writesBeforeFailure.store(writesBefore);
}

} // namespace platform::file
