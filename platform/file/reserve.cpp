// reserve.cpp - the descriptors held back for files; called by the file calls and by the
// sockets' start-up, cleanup and closes.
#include "platform/file/reserve.h"
#include "platform/loop_thread.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <vector>

namespace platform::file {

namespace {

// Copying a file into another takes two descriptors at once, one more than writing it took, and
// each file made while none was free holds one until it closes: a few cover a copy and the
// files made meanwhile.
constexpr std::size_t kReserve = 4;

struct Reserve {
    bool wanted = false;        // the sockets are started
    std::vector<UniqueFd> held; // open on /dev/null
};

Reserve& reserve() {
    platform::requireLoopThread("the descriptor reserve");
    static Reserve r;
    return r;
}

bool outOfDescriptors(int e) {
    return e == EMFILE || e == ENFILE;
}

} // namespace

void holdReserve() {
    reserve().wanted = true;
    refillReserve();
}

void dropReserve() {
    Reserve& r = reserve();
    r.wanted = false;
    r.held.clear();
}

int reserveHeld() {
    return static_cast<int>(reserve().held.size());
}

bool reserveFull() {
    const Reserve& r = reserve();
    return !r.wanted || r.held.size() >= kReserve;
}

void refillReserve() {
    Reserve& r = reserve();
    while (r.wanted && r.held.size() < kReserve) {
        UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!fd) return;
        r.held.push_back(std::move(fd));
    }
}

int openDrawing(const char* path, int flags, mode_t mode) {
    Reserve& r = reserve();
    std::size_t kept = (flags & O_CREAT) ? 1 : 0;
    for (;;) {
        int fd = ::open(path, flags, mode);
        if (fd >= 0 || !outOfDescriptors(errno) || r.held.size() <= kept) return fd;
        r.held.pop_back(); // closes it: the next try has a descriptor
    }
}

} // namespace platform::file
