// host.cpp - the host's set-up from its options and the single-instance lock; the start-up and
// the tests call in.
#include "platform/host/kept.h"
#include "platform/host/root.h"
#include "platform/host/startup.h"
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform::host {

bool configure(const Options& options) {
    return configureRoot(options.root, options.memoryTemp);
}

bool acquireInstanceLock() {
    static int lockFd = -1;   // the instance lock, held until the process ends
    static pid_t lockPid = 0; // the process that took it
    if (lockFd >= 0 && lockPid == getpid()) return true; // a forked child is another copy
    std::string path = rootDir() + "/tarnwick.lock";
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return true; // no lock file possible: nothing tells of another copy
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
    keepFile(path, "its instance lock");
    lockFd = fd.release();
    lockPid = getpid();
    return true;
}

} // namespace platform::host
