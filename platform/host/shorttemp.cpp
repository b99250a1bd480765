// shorttemp.cpp - where short-lived temporary files go: a directory of this root's own on a
// memory-backed file system when the system has one, so that a file made and deleted within
// moments costs the disk no inode; configure() chooses it, the file services name files in it.
#include "platform/host/root.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace platform::host {
namespace {

constexpr long kTmpfsMagic = 0x01021994;

bool isTmpfs(const char* path) {
    struct statfs fs {};
    return statfs(path, &fs) == 0 && fs.f_type == kTmpfsMagic;
}

// A directory that is ours alone: a name someone else made first (or a link planted under
// it) is not used.
bool ownPrivateDir(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

// The same root always gets the same directory, so that a run finds what an earlier one left.
std::string rootKey(const std::string& root) {
    char key[32];
    std::snprintf(key, sizeof key, "%016zx", std::hash<std::string>{}(root));
    return key;
}

std::string memoryBase() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && isTmpfs(runtime)) return runtime;
    if (isTmpfs("/dev/shm")) return "/dev/shm";
    return {};
}

// A directory of this run's own making goes at a clean exit when it is empty: a kill leaves it,
// with any spool files in it, for the next run of the root to find.
void removeAtExit(const std::string& dir) {
    static std::string made;
    static bool registered = false;
    made = dir;
    if (!registered) registered = std::atexit([] { (void)rmdir(made.c_str()); }) == 0;
}

} // namespace

std::string chooseShortTemp(const std::string& root) {
    const char* given = std::getenv("TARNWICK_TEMP");
    if (given != nullptr && given[0] == '/') return ownPrivateDir(given) ? given : std::string();
    std::string base = memoryBase();
    if (base.empty()) return {};
    std::string dir = base + "/tarnwick-" + std::to_string(geteuid());
    if (!ownPrivateDir(dir)) return {};
    dir += "/" + rootKey(root);
    if (!ownPrivateDir(dir)) return {};
    removeAtExit(dir);
    return dir;
}

} // namespace platform::host
