// taken.cpp - the names taken in one directory, kept by an inotify watch: the directory is read
// once, then every event the kernel queued since the last question is applied before the next
// answer; a watch that ended or lost events starts again with a new read. GetTempFileName calls in;
// only the loop's thread makes files.
#include "platform/file/taken.h"

#include "platform/loop_thread.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <string_view>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace {

constexpr uint32_t kNameEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM;
// The directory itself removed or moved: its watch ends (IN_IGNORED follows).
constexpr uint32_t kGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

bool lookedUp(const std::string& dir, const char* name) {
    struct stat st {};
    return lstat((dir + "/" + name).c_str(), &st) == 0 || errno != ENOENT;
}

class Watch {
  public:
    // The answer from the watch; false in *known when there is none for dir.
    bool taken(const std::string& dir, const char* name, bool* known) {
        *known = false;
        if (!watching(dir)) return false;
        if (!drain()) return false;
        *known = true;
        return names_.count(name) != 0;
    }

  private:
    // Watches dir, in place of the one watched before (a root set up again), or again when the
    // watch of it ended.
    bool watching(const std::string& dir) {
        if (fd_ && dir == dir_) return true;
        lose();
        fd_ = platform::UniqueFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!fd_) return false;
        // The watch before the read: a name made while the directory is read is in one or the
        // other, and an event replayed over what the read saw ends in the same state.
        if (inotify_add_watch(fd_.get(), dir.c_str(), kNameEvents | kGone | IN_ONLYDIR) < 0 ||
            !readAll(dir))
            return lose();
        dir_ = dir;
        return true;
    }

    bool readAll(const std::string& dir) {
        names_.clear();
        DIR* d = opendir(dir.c_str());
        if (d == nullptr) return false;
        while (const dirent* e = readdir(d)) {
            std::string_view n(e->d_name);
            if (n != "." && n != "..") names_.emplace(n);
        }
        closedir(d);
        return true;
    }

    // Applies every queued event; false when the watch has ended or its queue overflowed.
    bool drain() {
        alignas(inotify_event) char buf[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        for (;;) {
            ssize_t n = read(fd_.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return true;
            if (n <= 0) return lose();
            for (ssize_t at = 0; at < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                // Events were lost with an overflow, maybe the directory's own end too: the
                // next question watches afresh.
                if (ev->mask & (kGone | IN_Q_OVERFLOW)) return lose();
                if (ev->len == 0) continue;
                if (ev->mask & (IN_CREATE | IN_MOVED_TO))
                    names_.emplace(ev->name);
                else if (ev->mask & (IN_DELETE | IN_MOVED_FROM))
                    names_.erase(ev->name);
            }
        }
    }

    // The next question watches the directory again, when it is there again.
    bool lose() {
        fd_ = platform::UniqueFd();
        names_.clear();
        return false;
    }

    platform::UniqueFd fd_;
    std::string dir_;
    std::unordered_set<std::string> names_;
};

} // namespace

namespace platform::file {

bool nameTaken(const std::string& dir, const char* name) {
    platform::requireLoopThread("the watch of names taken");
    static Watch watch;
    bool known = false;
    bool taken = watch.taken(dir, name, &known);
    return known ? taken : lookedUp(dir, name);
}

} // namespace platform::file
