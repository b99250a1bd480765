// host.cpp - the root that stands for drive C:, DOS path mapping, the single-instance lock,
// WinExec and the debugger output; the file and profile services and main() call in.
#include "platform/host/host.h"

#include "platform/display/console.h"
#include "platform/file/file.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform::host {
namespace {

struct HostState {
    bool configured = false;
    Options options;
    std::string root, windows, temp;
    int lockFd = -1;             // the instance lock, held until the process ends
    pid_t lockPid = 0;           // the process that took it
    std::vector<pid_t> children; // programs started by WinExec, reaped as they end
};

HostState& state() {
    static HostState s;
    return s;
}

void ensureConfigured() {
    if (!state().configured) (void)configure(Options{});
}

bool isDir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p, private to the user: the root holds mail.
bool makeDirs(const std::string& path) {
    if (path.empty() || isDir(path)) return !path.empty();
    auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makeDirs(path.substr(0, slash))) return false;
    return mkdir(path.c_str(), 0700) == 0 || (errno == EEXIST && isDir(path));
}

std::string absolute(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (!path.empty() && path[0] == '/') return path;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return path;
    return std::string(cwd) + "/" + path;
}

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

} // namespace

bool configure(const Options& options) {
    HostState& s = state();
    s.options = options;
    s.root = absolute(options.root.empty() ? defaultRoot() : options.root);
    s.windows = s.root + "/WINDOWS";
    s.temp = s.root + "/TEMP";
    s.configured = true;
    return makeDirs(s.root) && makeDirs(s.windows) && makeDirs(s.temp);
}

std::string defaultRoot() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') return std::string(data) + "/tarnwick";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && home[0] != '\0' ? home : ".") + "/.local/share/tarnwick";
}

const std::string& rootDir() {
    ensureConfigured();
    return state().root;
}

const std::string& windowsDir() {
    ensureConfigured();
    return state().windows;
}

const std::string& tempDir() {
    ensureConfigured();
    return state().temp;
}

int smtpPort() {
    return state().options.port;
}

std::uint32_t listenAddress() {
    return state().options.listen;
}

std::string mapPath(const char* path) {
    if (path == nullptr) return {};
    std::string_view rest(path);
    bool drive =
        rest.size() >= 2 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':';
    if (!drive && (rest.empty() || rest[0] != '\\')) return std::string(rest);

    std::string out = rootDir();
    if (drive) {
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
        if (letter != 'C') out += std::string("/") + letter;
        rest.remove_prefix(2);
    }
    // Both separators count, and runs of them make one.
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && isSeparator(rest[i]))
            ++i;
        std::size_t start = i;
        while (i < rest.size() && !isSeparator(rest[i]))
            ++i;
        if (i > start) out += "/" + std::string(rest.substr(start, i - start));
    }
    return out;
}

bool acquireInstanceLock() {
    HostState& s = state();
    if (s.lockFd >= 0 && s.lockPid == getpid()) return true; // a forked child is another copy
    std::string path = rootDir() + "/tarnwick.lock";
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return true; // no lock file possible: nothing tells of another copy
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
    s.lockFd = fd.release();
    s.lockPid = getpid();
    return true;
}

} // namespace platform::host

namespace {

void reapChildren() {
    auto& children = platform::host::state().children;
    std::erase_if(children, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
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

bool isTempFile(const std::string& path) {
    const std::string& dir = platform::host::tempDir();
    struct stat st {};
    return path.size() > dir.size() + 1 && path.compare(0, dir.size(), dir) == 0 &&
           path[dir.size()] == '/' && path.find('/', dir.size() + 1) == std::string::npos &&
           lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// No shell: the first word is the program, the rest of the line its one argument. A DOS path
// there ("notepad C:\TEMP\x.TMP") is handed over as the host path it stands for.
UINT WinExec(LPCSTR lpCmdLine, UINT) {
    reapChildren();
    if (lpCmdLine == nullptr) return 2;
    std::string_view line = trimBlanks(lpCmdLine);
    auto blank = line.find_first_of(" \t");
    std::string program(line.substr(0, blank));
    std::string arg =
        blank == std::string_view::npos
            ? std::string()
            : platform::host::mapPath(std::string(trimBlanks(line.substr(blank))).c_str());
    if (program.empty() || !foundOnPath(program)) return 2;
    if (isTempFile(arg)) {
        arg = viewerCopy(arg);
        if (arg.empty()) return 2; // nothing started: the caller keeps the message its own way
    }

    std::vector<char*> argv{program.data()};
    if (!arg.empty()) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = spawnDetached(&pid, program, argv.data());
    if (rc != 0) return rc == ENOENT ? 2 : 11;
    platform::host::state().children.push_back(pid);
    return 33;
}

// Through the console's bounded queue: a stderr nobody reads never stalls the loop.
void OutputDebugString(LPCSTR lpOutputString) {
    if (lpOutputString == nullptr) return;
    platform::display::writeErr(lpOutputString);
}
