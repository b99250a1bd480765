// sync.cpp - the sync thread: requests queued by the loop under a lock, merged per file, and a
// thread that takes all of them at once, syncs each file and posts the answers; delivery calls
// in through SyncFileAsync.
#include "platform/file/sync.h"
#include "platform/file/table.h"
#include "platform/unique_fd.h"

#include "platform/win/user.h"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

constexpr LPARAM kErrWriteFault = 29; // DOS: the device could not be written

using platform::UniqueFd;

struct Answer {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
};

// One file's waiting requests, with a descriptor of its own: a sync of any descriptor of a file
// covers what every other one wrote.
struct FileSync {
    dev_t dev;
    ino_t ino;
    UniqueFd fd;
    std::vector<Answer> answers;
};

// Shared by the loop and the thread; everything under lock. Never destroyed: the thread may be
// in a long sync when the program ends, and it ends with the process.
struct Syncer {
    std::mutex lock;
    std::condition_variable wake;
    std::vector<FileSync> queued; // requests no sync has taken yet
    bool started = false;
    bool held = false;           // the hold seam
    int syncsBeforeFailure = -1; // the failure seam; -1 is off
    bool recording = false;
    std::vector<std::vector<WPARAM>> journal;
};

Syncer& syncer() {
    static Syncer* s = new Syncer;
    return *s;
}

// Counts one sync against the seam; true when it is to fail.
bool seamFails(Syncer& s) {
    if (s.syncsBeforeFailure < 0) return false;
    if (s.syncsBeforeFailure == 0) return true;
    --s.syncsBeforeFailure;
    return false;
}

int syncFile(int fd, bool fail) {
    if (fail) return EIO;
    while (fdatasync(fd) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

// Posts each request's answer once the whole round is noted, so a test that sees an answer
// finds its sync in the journal.
void answerRound(Syncer& s, std::vector<FileSync>& round, const std::vector<int>& errors) {
    {
        std::lock_guard g(s.lock);
        for (std::size_t i = 0; s.recording && i < round.size(); ++i) {
            std::vector<WPARAM> served;
            for (const Answer& a : round[i].answers)
                served.push_back(a.wParam);
            s.journal.push_back(std::move(served));
        }
    }
    for (std::size_t i = 0; i < round.size(); ++i)
        for (const Answer& a : round[i].answers)
            (void)PostMessage(a.hwnd, a.msg, a.wParam, errors[i] == 0 ? 0 : kErrWriteFault);
}

// Every request waiting when a round begins is served by it; requests made meanwhile wait for
// the next round.
void syncLoop() {
    Syncer& s = syncer();
    std::unique_lock g(s.lock);
    for (;;) {
        s.wake.wait(g, [&] { return !s.queued.empty() && !s.held; });
        std::vector<FileSync> round;
        round.swap(s.queued);
        std::vector<bool> failing;
        for (std::size_t i = 0; i < round.size(); ++i)
            failing.push_back(seamFails(s));
        g.unlock();
        std::vector<int> errors;
        for (std::size_t i = 0; i < round.size(); ++i)
            errors.push_back(syncFile(round[i].fd.get(), failing[i]));
        answerRound(s, round, errors);
        round.clear(); // closes the descriptors outside the lock
        g.lock();
    }
}

bool startThread(Syncer& s) {
    if (s.started) return true;
    try {
        std::thread(syncLoop).detach();
    } catch (const std::system_error&) {
        return false;
    }
    s.started = true;
    return true;
}

// The benchmark's yardstick (TARNWICK_BENCH_INLINE_SYNC in the environment): each request synced
// at once on the caller's thread, one sync per request, as a program without a sync thread would.
bool syncsInline() {
    static const bool bInline = std::getenv("TARNWICK_BENCH_INLINE_SYNC") != nullptr;
    return bInline;
}

BOOL syncNow(int fd, const Answer& answer) {
    int error = syncFile(fd, false);
    return PostMessage(answer.hwnd, answer.msg, answer.wParam, error == 0 ? 0 : kErrWriteFault);
}

// The request joins the file's waiting requests, or starts them with a descriptor of its own.
bool queueRequest(Syncer& s, int fd, const Answer& answer) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    for (FileSync& f : s.queued) {
        if (f.dev == st.st_dev && f.ino == st.st_ino) {
            f.answers.push_back(answer);
            return true;
        }
    }
    UniqueFd own(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!own) return false;
    s.queued.push_back(FileSync{st.st_dev, st.st_ino, std::move(own), {answer}});
    return true;
}

} // namespace

BOOL SyncFileAsync(HFILE hFile, HWND hWnd, UINT uMsg, WPARAM wParam) {
    int fd = platform::file::writtenOutDescriptor(hFile);
    if (fd < 0) return FALSE;
    if (syncsInline()) return syncNow(fd, Answer{hWnd, uMsg, wParam});
    Syncer& s = syncer();
    {
        std::lock_guard g(s.lock);
        if (!startThread(s) || !queueRequest(s, fd, Answer{hWnd, uMsg, wParam})) return FALSE;
    }
    s.wake.notify_one();
    return TRUE;
}

namespace platform::file {

void holdSyncs(bool bHold) {
    Syncer& s = syncer();
    {
        std::lock_guard g(s.lock);
        s.held = bHold;
    }
    s.wake.notify_one();
}

void failSyncsAfter(int n) {
    Syncer& s = syncer();
    std::lock_guard g(s.lock);
    s.syncsBeforeFailure = n < 0 ? -1 : n;
}

void recordSyncs(bool bRecord) {
    Syncer& s = syncer();
    std::lock_guard g(s.lock);
    s.recording = bRecord;
    s.journal.clear();
}

std::vector<std::vector<WPARAM>> syncJournal() {
    Syncer& s = syncer();
    std::lock_guard g(s.lock);
    return s.journal;
}

int syncsWaiting() {
    Syncer& s = syncer();
    std::lock_guard g(s.lock);
    int n = 0;
    for (const FileSync& f : s.queued)
        n += static_cast<int>(f.answers.size());
    return n;
}

} // namespace platform::file
