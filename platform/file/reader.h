// reader.h - read-only access to a file from any thread, for work done off the loop's thread
// (the mailbox view's index and parser): no handle table, no share mode and no lock, so it never
// holds up a delivery or a mail reader, and it tells whether the file is still the one it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::file {

// What tells one file's state from another's: the same file unchanged keeps all of it.
struct Identity {
    bool exists = false;
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modifiedNs = 0;
    bool sameFile(const Identity& o) const {
        return exists && o.exists && device == o.device && inode == o.inode;
    }
};

// The identity of the file a path (DOS or POSIX, as OpenFile takes it) names now.
Identity identityOf(const std::string& path);
// The same of an open descriptor, and up to len bytes at offset of it (as Reader::readAt).
Identity identityOfDescriptor(int fd);
std::size_t readDescriptor(int fd, std::uint64_t offset, void* buffer, std::size_t len);

class Reader {
  public:
    explicit Reader(const std::string& path); // DOS or POSIX, as OpenFile takes it
    bool ok() const { return fd_ >= 0; }
    Identity identity() const; // of the file opened, wherever its name went since
    // Up to len bytes at offset: the count read, 0 at the end, SIZE_MAX on failure.
    std::size_t readAt(std::uint64_t offset, void* buffer, std::size_t len) const;
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

  private:
    int fd_;
};

} // namespace platform::file
