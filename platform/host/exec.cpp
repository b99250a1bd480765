// exec.cpp - WinExec: programs started for the program, each temporary file handed over as a
// copy of its own; at most four run at once, reaped as they end and their copies deleted. The
// program's viewer calls WinExec, the start-up's signal descriptor reapPrograms.
#include "platform/host/exec.h"

#include "platform/file/file.h"
#include "platform/host/root.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Programs started for the program are few: each holds a process and a copy of a file, and a
// peer can ask for one with every message. Beyond this many at once WinExec starts nothing.
constexpr std::size_t kMaxPrograms = 4;

struct Program {
    pid_t pid;
    std::string copy; // its own copy of a temporary file, deleted when it ends; may be empty
};

std::vector<Program>& programs() {
    static std::vector<Program> running;
    return running;
}

// A display that shows text files itself, and the program whose files it shows.
struct ViewerSetting {
    platform::host::TextViewer viewer = nullptr;
    std::string program;
    std::string titleSuffix;
};

ViewerSetting& viewerSetting() {
    static ViewerSetting setting;
    return setting;
}

// The display reads the file before this returns, so the caller may delete it at once.
bool shownByViewer(const std::string& program, const std::string& path) {
    const ViewerSetting& s = viewerSetting();
    if (s.viewer == nullptr || s.program.empty() || program != s.program || path.empty())
        return false;
    auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return s.viewer(path, name + s.titleSuffix);
}

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool foundOnPath(const std::string& program) {
    if (program.find('/') != std::string::npos) return isExecutableFile(program);
    const char* env = std::getenv("PATH");
    std::string_view dirs(env != nullptr ? env : "/usr/bin:/bin");
    while (true) {
        auto colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        if (isExecutableFile((dir.empty() ? "." : dir) + "/" + program)) return true;
        if (colon == std::string_view::npos) return false;
        dirs.remove_prefix(colon + 1);
    }
}

// The started program gets default signal handling and an empty mask, whatever the daemon has
// blocked for its own signal descriptor, and a process group of its own.
int spawnDetached(pid_t* pid, const std::string& program, char* const argv[]) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                        POSIX_SPAWN_SETPGROUP);
    int rc = posix_spawnp(pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool copyInto(int from, int to) {
    char buf[8192];
    while (true) {
        ssize_t n = read(from, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0;
        if (!platform::writeAll(to, buf, static_cast<std::size_t>(n))) return false;
    }
}

// A file in the temporary directory may be deleted as soon as WinExec returns, long before
// the started program opens it: the program gets a copy of its own, a new temporary file.
// Empty when no copy could be made.
std::string viewerCopy(const std::string& path) {
    char dosName[144];
    if (GetTempFileName(0, "VIEW", 0, dosName) == 0) return {};
    std::string copy = platform::host::mapPath(dosName);
    platform::UniqueFd from(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    int to = open(copy.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    bool ok = from && to >= 0 && copyInto(from.get(), to);
    if (to >= 0) ok = close(to) == 0 && ok; // a failed close may mean the copy is short
    if (ok) return copy;
    (void)unlink(copy.c_str());
    return {};
}

bool isFileIn(const std::string& dir, const std::string& path) {
    struct stat st {};
    return path.size() > dir.size() + 1 && path.compare(0, dir.size(), dir) == 0 &&
           path[dir.size()] == '/' && path.find('/', dir.size() + 1) == std::string::npos &&
           lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isTempFile(const std::string& path) {
    return isFileIn(platform::host::tempDir(), path) ||
           isFileIn(platform::host::driveTempDir(), path);
}

} // namespace

namespace platform::host {

void reapPrograms() {
    std::erase_if(programs(), [](const Program& p) {
        if (waitpid(p.pid, nullptr, WNOHANG) == 0) return false; // still running
        if (!p.copy.empty()) (void)unlink(p.copy.c_str());
        return true;
    });
}

void setTextViewer(TextViewer viewer) {
    viewerSetting().viewer = viewer;
}

void setViewerProgram(std::string program, std::string titleSuffix) {
    viewerSetting().program = std::move(program);
    viewerSetting().titleSuffix = std::move(titleSuffix);
}

} // namespace platform::host

// No shell: the first word is the program, the rest of the line its one argument. A DOS path
// there ("view C:\TEMP\x.TMP") is handed over as the host path it stands for.
UINT WinExec(LPCSTR lpCmdLine, UINT) {
    platform::host::reapPrograms();
    if (lpCmdLine == nullptr) return 2;
    std::string_view line = trimBlanks(lpCmdLine);
    auto blank = line.find_first_of(" \t");
    std::string program(line.substr(0, blank));
    std::string arg =
        blank == std::string_view::npos
            ? std::string()
            : platform::host::mapPath(std::string(trimBlanks(line.substr(blank))).c_str());
    if (shownByViewer(program, arg)) return 33;
    if (programs().size() >= kMaxPrograms) return 0; // out of resources: nothing started
    if (program.empty() || !foundOnPath(program)) return 2;
    std::string copy;
    if (isTempFile(arg)) {
        copy = viewerCopy(arg);
        if (copy.empty()) return 2; // nothing started: the caller keeps the message its own way
        arg = copy;
    }

    std::vector<char*> argv{program.data()};
    if (!arg.empty()) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = spawnDetached(&pid, program, argv.data());
    if (rc != 0) {
        if (!copy.empty()) (void)unlink(copy.c_str());
        return rc == ENOENT ? 2 : 11;
    }
    programs().push_back(Program{pid, copy});
    return 33;
}
