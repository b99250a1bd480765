// file.cpp - OpenFile and the _l* handles over POSIX descriptors, share modes kept with
// open-file-description and flock locks, and GetTempFileName; delivery and DATA call in.
#include "platform/file/file.h"
#include "platform/file/closer.h"
#include "platform/file/reserve.h"
#include "platform/file/table.h"
#include "platform/file/taken.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

#include "platform/host/root.h"
#include "platform/loop_thread.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// DOS error codes left in OFSTRUCT::nErrCode.
constexpr UINT kErrNotFound = 2;
constexpr UINT kErrPathNotFound = 3;
constexpr UINT kErrTooManyOpen = 4;
constexpr UINT kErrAccessDenied = 5;
constexpr UINT kErrInvalidAccess = 12;
constexpr UINT kErrSharing = 32;

// DOS keeps handles 0-4 for its standard devices; ours start above them and stay 16-bit.
constexpr int kFirstHandle = 5;
constexpr int kMaxHandles = 32000;

// Written bytes wait in the handle up to this many, so that a message written line by line
// reaches the file in a few large writes.
constexpr std::size_t kWriteBuffer = 32 * 1024;

struct OpenEntry {
    int fd = -1; // -1: the slot is free
    dev_t dev = 0;
    ino_t ino = 0;
    UINT access = OF_READ; // OF_READ, OF_WRITE or OF_READWRITE
    UINT share = 0;        // 0, OF_SHARE_EXCLUSIVE or OF_SHARE_DENY_WRITE
    bool regular = false;  // a regular file, which reads short only at its end; else a device
    std::string pending;   // written, not yet in the file: it goes before any read, seek or close
    bool failed = false;   // a delayed write failed: so does every later write and the close
    bool osLocks = true;   // the share mode is held with locks other processes see
    std::string parkAs;    // a read-write descriptor in memory: kept under this path at the close
};

// Descriptors of files in the memory-backed directory that no handle holds: the one a new
// temporary file was made with, and those of closed handles. The next open of the name takes
// one instead of opening the file again, so a spool file costs one open in its life (made,
// written, closed, read back, closed, deleted). Only this process uses that directory; a
// delete or rename of the name lets its descriptor go.
struct Parked {
    std::string path;
    int fd;
    dev_t dev;
    ino_t ino;
    bool fresh; // just made: empty, and read and written from its start
};

// A delivery holds a spool file between its close and its next open; durable mode a few more
// until their syncs answer. Beyond that the oldest descriptor is closed.
constexpr std::size_t kMaxParked = 16;

struct FileTable {
    std::vector<OpenEntry> entries;
    std::vector<Parked> parked;   // oldest first
    int writesBeforeFailure = -1; // the write seam; -1 is off
};

FileTable& files() {
    platform::requireLoopThread("the file table");
    static FileTable t;
    return t;
}

using platform::UniqueFd;

// The kept descriptor of the path, now the caller's; fd -1 when none is kept.
Parked takeParked(const std::string& path) {
    auto& parked = files().parked;
    for (auto it = parked.begin(); it != parked.end(); ++it) {
        if (it->path != path) continue;
        Parked p = std::move(*it);
        parked.erase(it);
        return p;
    }
    return Parked{{}, -1, 0, 0, false};
}

// The name is deleted, renamed or replaced: a descriptor kept for it would open another file.
void dropParked(const std::string& path) {
    int fd = takeParked(path).fd;
    if (fd < 0) return;
    (void)close(fd);
    platform::file::refillReserve();
}

void park(Parked p) {
    dropParked(p.path);
    auto& parked = files().parked;
    if (parked.size() >= kMaxParked) {
        (void)close(parked.front().fd);
        parked.erase(parked.begin());
        platform::file::refillReserve();
    }
    parked.push_back(std::move(p));
}

OpenEntry* entryOf(HFILE h) {
    auto& e = files().entries;
    if (h < kFirstHandle || h - kFirstHandle >= static_cast<int>(e.size())) return nullptr;
    OpenEntry* entry = &e[static_cast<std::size_t>(h - kFirstHandle)];
    return entry->fd >= 0 ? entry : nullptr;
}

HFILE insert(const OpenEntry& entry) {
    auto& e = files().entries;
    for (std::size_t i = 0; i < e.size(); ++i) {
        if (e[i].fd < 0) {
            e[i] = entry;
            return static_cast<HFILE>(i) + kFirstHandle;
        }
    }
    if (static_cast<int>(e.size()) >= kMaxHandles) return HFILE_ERROR;
    e.push_back(entry);
    return static_cast<HFILE>(e.size() - 1) + kFirstHandle;
}

UINT dosError(int err) {
    switch (err) {
    case ENOENT: return kErrNotFound;
    case ENOTDIR:
    case ENAMETOOLONG: return kErrPathNotFound;
    case EMFILE:
    case ENFILE: return kErrTooManyOpen;
    case EAGAIN:
    case EBUSY: return kErrSharing;
    default: return kErrAccessDenied; // EACCES, EPERM, ELOOP (a symbolic link), EISDIR ...
    }
}

HFILE fail(OFSTRUCT* of, UINT code) {
    of->nErrCode = code;
    return HFILE_ERROR;
}

void resetOf(OFSTRUCT* of, LPCSTR name) {
    std::memset(of, 0, sizeof *of);
    of->cBytes = static_cast<BYTE>(sizeof *of);
    of->fFixedDisk = 1;
    std::snprintf(of->szPathName, sizeof of->szPathName, "%s", name != nullptr ? name : "");
}

bool writes(UINT access) {
    return access == OF_WRITE || access == OF_READWRITE;
}

// The share rules among this program's own handles, which hold no lock against each other
// when they are plain opens.
bool conflictsHere(const struct stat& st, UINT access, UINT share) {
    for (const OpenEntry& other : files().entries) {
        if (other.fd < 0 || other.dev != st.st_dev || other.ino != st.st_ino) continue;
        if (share == OF_SHARE_EXCLUSIVE || other.share == OF_SHARE_EXCLUSIVE) return true;
        if (share == OF_SHARE_DENY_WRITE && writes(other.access)) return true;
        if (other.share == OF_SHARE_DENY_WRITE && writes(access)) return true;
    }
    return false;
}

// l_start and l_len 0: from the first byte to the end, however far the file grows.
struct flock wholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
}

// true when someone else holds a whole-file fcntl lock that conflicts with `type`.
bool fcntlHeld(int fd, short type) {
    struct flock probe = wholeFile(type);
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return true;
    return probe.l_type != F_UNLCK;
}

// Takes this descriptor's whole-file lock without waiting; F_UNLCK drops it.
bool fcntlSet(int fd, short type) {
    struct flock lock = wholeFile(type);
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Locks that other programs see, as Linux mail tools lock a mailbox: fcntl and flock both.
// Exclusive: write lock and LOCK_EX; deny-write: read lock and LOCK_SH; a plain open takes
// nothing but fails while another holds the file exclusively. Closing the descriptor
// releases them.
bool lockFor(int fd, UINT access, UINT share) {
    bool canWrite = writes(access);
    bool canRead = access != OF_WRITE;
    if (share == OF_SHARE_EXCLUSIVE) {
        if (canWrite ? !fcntlSet(fd, F_WRLCK) : fcntlHeld(fd, F_WRLCK)) return false;
        if (!canWrite && !fcntlSet(fd, F_RDLCK)) return false;
        return flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
    if (canRead ? !fcntlSet(fd, F_RDLCK) : fcntlHeld(fd, F_RDLCK)) return false;
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) return false;
    if (share == 0) { // a plain open keeps no lock
        (void)flock(fd, LOCK_UN);
        if (canRead) (void)fcntlSet(fd, F_UNLCK);
    }
    return true;
}

// Takes this descriptor's locks off. The kernel would drop them only with the last reference to
// the open file, and a process reading /proc/PID/fd holds one for a moment: after a bare close
// the next open of the file, maybe our own, could still find it locked.
void unlockAll(int fd) {
    (void)flock(fd, LOCK_UN);
    (void)fcntlSet(fd, F_UNLCK);
}

// An open that fails once it has taken locks lets go of them before its descriptor closes.
HFILE failUnlocking(int fd, OFSTRUCT* of, UINT code) {
    unlockAll(fd);
    return fail(of, code);
}

// A created file is empty once its locks are ours: whatever anyone wrote before goes. One that
// is empty already (a fresh temporary file) is not truncated, since on ext4 a truncation to
// nothing has the close write the file out, blocks that its deletion then frees again. `before`
// is the file as it was before the locks, and stands for one nobody else takes them on.
bool emptied(int fd, const struct stat& before, bool osLocks) {
    struct stat st = before;
    if (osLocks && fstat(fd, &st) != 0) return false;
    return st.st_size == 0 || ftruncate(fd, 0) == 0;
}

// Where a file is: on the drive, or in the memory-backed temporary directory, which is the
// user's alone and named to no other program: a file there is shared among this process's own
// handles only, with no locks for others to see, and an open never makes one there.
enum class Place { Drive, Memory };

// Opens without following a symbolic link and without blocking on a FIFO; only regular
// files and character devices are taken.
HFILE openHandle(const std::string& path, OFSTRUCT* of, UINT style, Place place = Place::Drive) {
    UINT access = style & 0x3;
    if (access == 0x3) return fail(of, kErrInvalidAccess);
    UINT share = (style & OF_SHARE_EXCLUSIVE) ? OF_SHARE_EXCLUSIVE : (style & OF_SHARE_DENY_WRITE);
    bool create = (style & OF_CREATE) != 0;
    if (create && access == OF_READ) access = OF_READWRITE;
    bool osLocks = place == Place::Drive;

    int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    flags |= access == OF_READ ? O_RDONLY : (access == OF_WRITE ? O_WRONLY : O_RDWR);
    if (create && osLocks) flags |= O_CREAT; // truncated below, once the locks are ours
    // A kept descriptor is read-write and stands where it was left: it starts again at 0. Its
    // file is the regular one it was; only a created one needs its size.
    Parked kept = osLocks ? Parked{{}, -1, 0, 0, false} : takeParked(path);
    UniqueFd fd(kept.fd);
    bool readWrite = fd.get() >= 0 || access == OF_READWRITE;
    if (fd.get() >= 0 && !kept.fresh && lseek(fd.get(), 0, SEEK_SET) != 0)
        return fail(of, kErrAccessDenied);
    if (fd.get() < 0) fd = UniqueFd(platform::file::openDrawing(path.c_str(), flags, 0600));
    if (fd.get() < 0) return fail(of, dosError(errno));

    struct stat st {};
    st.st_mode = S_IFREG;
    st.st_dev = kept.dev;
    st.st_ino = kept.ino;
    bool known = kept.fd >= 0 && (kept.fresh || !create);
    if (!known && fstat(fd.get(), &st) != 0) return fail(of, kErrAccessDenied);
    if (!(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode))) return fail(of, kErrAccessDenied);
    bool regular = S_ISREG(st.st_mode);
    // A regular file ignores O_NONBLOCK; a device's reads and writes are to wait, as in DOS.
    if (!regular) (void)fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    if (conflictsHere(st, access, share)) return fail(of, kErrSharing);
    if (osLocks && !lockFor(fd.get(), access, share))
        return failUnlocking(fd.get(), of, kErrSharing);
    if (create && regular && !emptied(fd.get(), st, osLocks))
        return failUnlocking(fd.get(), of, dosError(errno));

    OpenEntry entry{fd.get(), st.st_dev, st.st_ino, access, share, regular, {}, false, osLocks, {}};
    if (!osLocks && regular && readWrite) entry.parkAs = path;
    HFILE h = insert(entry);
    if (h == HFILE_ERROR) return failUnlocking(fd.get(), of, kErrTooManyOpen);
    (void)fd.release();
    return h;
}

HFILE probeExists(const std::string& path, OFSTRUCT* of, Place place = Place::Drive) {
    HFILE h = openHandle(path, of, OF_READ, place);
    if (h == HFILE_ERROR) return HFILE_ERROR;
    (void)_lclose(h);
    return 1;
}

// The name goes at once; a descriptor kept for it is closed on the closing thread, where its
// last close frees the file's inode and pages.
HFILE deleteFile(const std::string& path, OFSTRUCT* of) {
    int kept = takeParked(path).fd;
    bool gone = unlink(path.c_str()) == 0;
    int err = errno;
    platform::file::closeLater(kept);
    if (!gone) return fail(of, dosError(err));
    return 1;
}

// Counts one write against the seam; true when this write is to fail as on a full disk.
bool seamRefuses() {
    int& left = files().writesBeforeFailure;
    if (left < 0) return false;
    if (left == 0) return true;
    --left;
    return false;
}

} // namespace

HFILE OpenFile(LPCSTR lpFileName, OFSTRUCT* lpReOpenBuff, UINT wStyle) {
    OFSTRUCT scratch;
    OFSTRUCT* of = lpReOpenBuff != nullptr ? lpReOpenBuff : &scratch;
    resetOf(of, lpFileName);
    if (lpFileName == nullptr || lpFileName[0] == '\0') return fail(of, kErrNotFound);
    std::string path = platform::host::mapOnDrive(lpFileName);
    // A name in C:\TEMP is tried in memory first, and on the drive when it is not there.
    std::string inMemory = platform::host::memoryTwin(path);
    if (!inMemory.empty()) {
        HFILE h = wStyle & OF_DELETE  ? deleteFile(inMemory, of)
                  : wStyle & OF_EXIST ? probeExists(inMemory, of, Place::Memory)
                                      : openHandle(inMemory, of, wStyle, Place::Memory);
        if (h != HFILE_ERROR || of->nErrCode != kErrNotFound) return h;
        resetOf(of, lpFileName);
    }
    if (wStyle & OF_DELETE) return deleteFile(path, of);
    if (wStyle & OF_EXIST) return probeExists(path, of);
    return openHandle(path, of, wStyle);
}

namespace {

// Writes out what the handle holds; false when that failed, and then the handle has failed.
bool flushPending(OpenEntry& entry) {
    if (entry.pending.empty()) return !entry.failed;
    bool ok = platform::writeAll(entry.fd, entry.pending.data(), entry.pending.size());
    entry.pending.clear();
    if (!ok) entry.failed = true;
    return ok;
}

} // namespace

UINT _lread(HFILE hFile, LPVOID lpBuffer, UINT wBytes) {
    OpenEntry* entry = entryOf(hFile);
    if (entry == nullptr || (lpBuffer == nullptr && wBytes > 0)) return static_cast<UINT>(-1);
    if (entry->access == OF_WRITE) return static_cast<UINT>(-1); // its descriptor may read
    if (!entry->pending.empty() && !flushPending(*entry)) return static_cast<UINT>(-1);
    auto* p = static_cast<char*>(lpBuffer);
    UINT total = 0;
    while (total < wBytes) {
        ssize_t n = read(entry->fd, p + total, wBytes - total);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return total > 0 ? total : static_cast<UINT>(-1);
        if (n == 0) break;
        total = static_cast<UINT>(total + n);
        if (entry->regular) break; // short only at its end: a second read would just say so
    }
    return total;
}

// Buffered: the bytes may wait in the handle, and are in the file once a read, a seek or the
// close on this handle has returned without failing. A failed delayed write fails that call,
// or the next _lwrite. 0 bytes truncates the file at the current position, as DOS does.
UINT _lwrite(HFILE hFile, LPCSTR lpBuffer, UINT wBytes) {
    OpenEntry* entry = entryOf(hFile);
    if (entry == nullptr || entry->access == OF_READ) return HFILE_IO_ERROR;
    if (wBytes == 0) {
        if (!entry->pending.empty() && !flushPending(*entry)) return HFILE_IO_ERROR;
        off_t pos = lseek(entry->fd, 0, SEEK_CUR);
        return (pos >= 0 && ftruncate(entry->fd, pos) == 0) ? 0 : HFILE_IO_ERROR;
    }
    if (lpBuffer == nullptr || entry->failed) return HFILE_IO_ERROR;
    if (seamRefuses()) {
        errno = ENOSPC;
        return HFILE_IO_ERROR;
    }
    if (entry->pending.size() + wBytes > kWriteBuffer && !flushPending(*entry))
        return HFILE_IO_ERROR;
    if (wBytes >= kWriteBuffer) {
        if (platform::writeAll(entry->fd, lpBuffer, wBytes)) return wBytes;
        entry->failed = true;
        return HFILE_IO_ERROR;
    }
    entry->pending.append(lpBuffer, wBytes);
    return wBytes;
}

LONGLONG _llseeki64(HFILE hFile, LONGLONG llOffset, int iOrigin) {
    OpenEntry* entry = entryOf(hFile);
    if (entry == nullptr || iOrigin < 0 || iOrigin > 2) return -1;
    static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (!entry->pending.empty() && !flushPending(*entry)) return -1;
    off_t pos = lseek(entry->fd, static_cast<off_t>(llOffset), kWhence[iOrigin]);
    return pos < 0 ? -1 : static_cast<LONGLONG>(pos);
}

LONG _llseek(HFILE hFile, LONG lOffset, int iOrigin) {
    LONGLONG llWas = _llseeki64(hFile, 0, 1);
    if (llWas < 0) return -1;
    LONGLONG llPos = _llseeki64(hFile, lOffset, iOrigin);
    if (llPos >= 0 && llPos <= INT32_MAX) return static_cast<LONG>(llPos);
    // A position past 2 GB cannot be told in a LONG: fail rather than report a wrong one.
    if (llPos >= 0) (void)_llseeki64(hFile, llWas, 0);
    return -1;
}

namespace {

// A rename from the memory-backed temporary directory onto the drive: the bytes are copied
// to the new name (replacing it, as a rename does), then the old name goes.
bool moveAcross(const std::string& from, const std::string& to) {
    UniqueFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    UniqueFd out(open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!in || !out) return false;
    char buf[32 * 1024];
    for (;;) {
        ssize_t n = read(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (n > 0 && !platform::writeAll(out.get(), buf, static_cast<std::size_t>(n)))) {
            (void)unlink(to.c_str());
            return false;
        }
        if (n == 0) break;
    }
    if (close(out.release()) != 0) {
        (void)unlink(to.c_str());
        return false;
    }
    return unlink(from.c_str()) == 0;
}

} // namespace

HFILE _lrename(LPCSTR lpOldName, LPCSTR lpNewName) {
    if (lpOldName == nullptr || lpNewName == nullptr || !*lpOldName || !*lpNewName)
        return HFILE_ERROR;
    std::string from = platform::host::mapPath(lpOldName);
    std::string to = platform::host::mapPath(lpNewName);
    dropParked(from);
    dropParked(to);
    if (std::rename(from.c_str(), to.c_str()) == 0) return 0;
    return errno == EXDEV && moveAcross(from, to) ? 0 : HFILE_ERROR;
}

int _mkdir(LPCSTR lpDirName) {
    if (lpDirName == nullptr || lpDirName[0] == '\0') return -1;
    std::string path = platform::host::mapPath(lpDirName);
    if (mkdir(path.c_str(), 0700) != 0) return -1;
    // C:\TEMP made again: so is the memory-backed directory it also stands for.
    if (path == platform::host::driveTempDir())
        (void)mkdir(platform::host::tempDir().c_str(), 0700);
    return 0;
}

// Fails when bytes this handle took never reached the file, now or in an earlier delayed write.
HFILE _lclose(HFILE hFile) {
    OpenEntry* entry = entryOf(hFile);
    if (entry == nullptr) return HFILE_ERROR;
    bool written = flushPending(*entry);
    int fd = entry->fd;
    bool osLocks = entry->osLocks;
    Parked kept{std::move(entry->parkAs), fd, entry->dev, entry->ino, false};
    *entry = OpenEntry{};
    if (written && !kept.path.empty()) {
        park(std::move(kept));
        return 0;
    }
    if (osLocks) unlockAll(fd);
    bool closed = close(fd) == 0;
    platform::file::refillReserve();
    return closed && written ? 0 : HFILE_ERROR;
}

namespace {

constexpr std::size_t kMaxPrefix = 8;
constexpr std::size_t kTempNameMax = 144;

// Random picks before giving up: a few hundred failed creates cost well under a millisecond,
// and they find a free name unless the directory holds nearly all 65 535 of them.
constexpr int kTempTries = 256;

UINT randomTempNumber() {
    static std::minstd_rand pick(std::random_device{}());
    return static_cast<UINT>(std::uniform_int_distribution<unsigned>(1, 0xFFFF)(pick));
}

// Puts a new temporary file's mode back to 0600 when the umask took some of the owner's bits.
// The first file made tells whether it does; it stays so, as nothing here changes the umask.
// `st` is the file's, when the caller has it already.
void keepPrivate(int fd, struct stat st = {}) {
    enum : int { kUnknown, kNeeded, kNotNeeded };
    static std::atomic<int> fix{kUnknown};
    if (fix == kNotNeeded) return;
    if (fix == kUnknown && (st.st_mode != 0 || fstat(fd, &st) == 0) &&
        (st.st_mode & 07777) == 0600) {
        fix = kNotNeeded;
        return;
    }
    fix = kNeeded;
    (void)fchmod(fd, 0600);
}

// Creates the file. One in memory keeps its descriptor for the first open; one on the drive is
// closed again, giving the reserve back what the create drew from it. False with errno set when
// it could not be made.
bool createTemp(const std::string& path, bool inMemory) {
    int fd = platform::file::openDrawing(path.c_str(),
                                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st {};
    if (inMemory && fstat(fd, &st) == 0) {
        keepPrivate(fd, st);
        park(Parked{path, fd, st.st_dev, st.st_ino, true});
        return true;
    }
    keepPrivate(fd);
    (void)close(fd);
    platform::file::refillReserve();
    return true;
}

// Free in the other directory C:\TEMP stands for too, so that the name maps back to this file.
// The drive's TEMP, asked for every name made in memory, is watched rather than looked up.
bool freeBeside(const std::string& dir, const std::string& other, const char* name) {
    if (dir == other) return true;
    if (other == platform::host::driveTempDir()) return !platform::file::nameTaken(other, name);
    struct stat st {};
    return lstat((other + "/" + name).c_str(), &st) != 0 && errno == ENOENT;
}

// The memory-backed directory is the layer's own: gone while the drive's TEMP is there (another
// copy of the root that ended, a cleaner of the memory file system), it is made again at once.
// With both gone, C:\TEMP is the caller's to make again (_mkdir makes both).
bool remadeBeside(const std::string& dir, const std::string& other) {
    struct stat st {};
    if (dir == other || dir != platform::host::tempDir() || stat(other.c_str(), &st) != 0)
        return false;
    return mkdir(dir.c_str(), 0700) == 0;
}

} // namespace

// The name is reserved by creating the file: O_EXCL with O_NOFOLLOW never goes through a
// link planted under the name, it just moves on to another number. Each try picks a number
// at random, so however many names are taken (left over, planted, in a row) a free one is
// found in a few tries, and a directory that is full fails after kTempTries. TF_FORCEDRIVE
// puts the file on the drive, in the root's TEMP, never in memory.
UINT GetTempFileName(BYTE cDriveLetter, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName) {
    if (lpTempFileName == nullptr) return 0;
    lpTempFileName[0] = '\0';
    std::string prefix = lpPrefixString != nullptr ? lpPrefixString : "";
    if (prefix.size() > kMaxPrefix) prefix.resize(kMaxPrefix);
    if (prefix.find_first_of("/\\:") != std::string::npos) return 0;

    bool onDrive = (cDriveLetter & TF_FORCEDRIVE) != 0;
    const std::string& dir = onDrive ? platform::host::driveTempDir() : platform::host::tempDir();
    const std::string& other = onDrive ? platform::host::tempDir() : platform::host::driveTempDir();
    for (int tries = 0; tries < kTempTries; ++tries) {
        UINT n = uUnique != 0 ? uUnique : randomTempNumber();
        char name[32];
        std::snprintf(name, sizeof name, "%s%04X.TMP", prefix.c_str(), static_cast<unsigned>(n));
        bool inMemory = !onDrive && dir != other;
        if (uUnique == 0 && !freeBeside(dir, other, name)) continue;
        if (uUnique == 0 && !createTemp(dir + "/" + name, inMemory)) {
            if (errno == EEXIST) continue;
            if (errno == ENOENT && remadeBeside(dir, other)) continue;
            return 0;
        }
        // Given as the DOS path, short enough for any caller's 144 characters; it maps back
        // onto the temporary directory.
        std::snprintf(lpTempFileName, kTempNameMax, "C:\\TEMP\\%s", name);
        return n;
    }
    return 0;
}

namespace platform::file {

void failWriteAfter(int n) {
    files().writesBeforeFailure = n < 0 ? -1 : n;
}

int writtenOutDescriptor(HFILE hFile) {
    OpenEntry* entry = entryOf(hFile);
    if (entry == nullptr || !flushPending(*entry)) return -1;
    return entry->fd;
}

} // namespace platform::file
