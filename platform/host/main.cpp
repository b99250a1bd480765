// main.cpp - the entry of both executables: the host's options, the root, limits, the
// single-instance lock, the console and the signals, then the program's WinMain.
#include "platform/display/console.h"
#include "platform/host/host.h"
#include "platform/win/model.h"
#include "platform/win/reactor.h"
#include "platform/win/user.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

const char kUsage[] =
    "usage: tarnwick [--root DIR] [--port N] [--minimized] [--help]\n"
    "  --root DIR    directory that stands for drive C: (default $XDG_DATA_HOME/tarnwick or\n"
    "                ~/.local/share/tarnwick); it holds WINDOWS (the profile) and TEMP (spool)\n"
    "  --port N      port to listen on instead of the smtp service's\n"
    "  --minimized   start with the status window minimised\n"
    "  --help        show this text\n";

// What main does next: Help and Bad both end the process before configure() is called, Run goes on
// to start up.
enum class Parsed { Run, Help, Bad };

// Digits only, so a sign or a space is refused. The caller's port is written only on success and
// keeps its old value otherwise.
bool parsePort(std::string_view text, int& port) {
    // Five digits reach at most 99999, so the sum below cannot overflow an int. The length counts
    // leading zeros: "00080" is 80, "000080" is refused.
    if (text.empty() || text.size() > 5) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return false;
    port = value;
    return true;
}

// Takes "--name VALUE" or "--name=VALUE"; false when this argument is not that option.
bool optionValue(int argc, char** argv, int& i, std::string_view name, std::string& value,
                 bool& missing) {
    std::string_view arg = argv[i];
    if (arg == name) {
        // Still a match when the value is missing, so the caller reports bad usage instead of
        // trying the argument as another option.
        missing = i + 1 >= argc;
        // Moves the caller's loop index past the value. The next argument is taken whatever it
        // looks like: "--root --minimized" names a root called "--minimized".
        if (!missing) value = argv[++i];
        return true;
    }
    // The size test comes first because it keeps arg[name.size()] in range. "--rooted" does not
    // match "--root": the character after the name is 'e', not '='.
    if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
        value = std::string(arg.substr(name.size() + 1));
        return true;
    }
    return false;
}

// Works left to right and stops at the first help or bad argument, so "--port 0 --help" is Bad.
// Options before that point are already stored, and a repeated option's last value wins.
Parsed parseOptions(int argc, char** argv, platform::host::Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string value;
        bool missing = false;
        if (arg == "--help" || arg == "-h") return Parsed::Help;
        if (arg == "--minimized") {
            options.minimized = true;
        } else if (optionValue(argc, argv, i, "--root", value, missing)) {
            // Refuses "--root=" as well as a bare "--root" at the end.
            if (missing || value.empty()) return Parsed::Bad;
            options.root = value;
        } else if (optionValue(argc, argv, i, "--port", value, missing)) {
            if (missing || !parsePort(value, options.port)) return Parsed::Bad;
        } else {
            return Parsed::Bad;
        }
    }
    return Parsed::Run;
}

// Thousands of connections need thousands of descriptors.
void raiseFileLimit() {
    rlimit limit{};
    // Nothing to gain when the soft limit already equals the hard one. Failure here is silent, and
    // the process goes on with the limit it has.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    rlim_t wanted = limit.rlim_max;
    limit.rlim_cur = wanted;
    // Only a refused RLIM_INFINITY is worth a second try with a finite number.
    if (setrlimit(RLIMIT_NOFILE, &limit) == 0 || wanted != RLIM_INFINITY) return;
    limit.rlim_cur = 1 << 20; // an unlimited maximum is capped by the kernel
    (void)setrlimit(RLIMIT_NOFILE, &limit);
}

// Shared by main, which blocks these signals, and watchSignals, which reads them. The two sets
// must agree: a signal blocked but not read would go unnoticed, one read but not blocked would
// keep its default action.
sigset_t closingSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// The first SIGINT or SIGTERM closes every top-level window, as the user closing them would;
// a second one while closing ends the process at once.
void onSignal(int fd) {
    // Static, because the second signal usually arrives in a later call.
    static bool closing = false;
    signalfd_siginfo info{};
    // Reads until the non-blocking descriptor is empty, since several signals may be waiting.
    while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        // The shell's convention for death by signal: SIGINT (2) gives 130, SIGTERM (15) gives
        // 143. _exit runs no exit handlers.
        if (closing) _exit(128 + static_cast<int>(info.ssi_signo));
        closing = true;
        std::vector<HWND> windows = platform::win::topLevelWindows();
        for (HWND hwnd : windows)
            (void)PostMessage(hwnd, WM_CLOSE, 0, 0);
        // With no window to receive WM_CLOSE, the quit message has to be posted directly.
        if (windows.empty()) PostQuitMessage(0);
    }
}

bool watchSignals() {
    sigset_t set = closingSignals();
    int fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) return false;
    // The lambda holds fd by value, as it runs long after this function has returned.
    return platform::Reactor::instance().add(fd, EPOLLIN, [fd](std::uint32_t) { onSignal(fd); }) ==
           0;
}

} // namespace

int main(int argc, char** argv) {
    platform::host::Options options;
    switch (parseOptions(argc, argv, options)) {
    case Parsed::Help: std::fputs(kUsage, stdout); return 0;
    case Parsed::Bad: std::fputs(kUsage, stderr); return 2;
    case Parsed::Run: break;
    }
    if (!platform::host::configure(options)) {
        std::fprintf(stderr, "tarnwick: cannot set up the root %s\n",
                     platform::host::rootDir().c_str());
        return 1;
    }
    raiseFileLimit();
    // Writing to a connection the peer has closed then fails with EPIPE instead of killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    // Blocked before any thread starts, so that only the signal descriptor sees them.
    sigset_t signals = closingSignals();
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    // Follows the Windows 3.x convention: nonzero tells WinMain that another copy is running, here
    // when the lock was not obtained.
    HINSTANCE hPrevInstance = platform::host::acquireInstanceLock() ? 0 : 1;

    std::fprintf(stderr, "tarnwick: drive C: is %s\n", platform::host::rootDir().c_str());
    platform::display::startConsole();
    if (!watchSignals())
        std::fputs("tarnwick: SIGINT and SIGTERM will not close the windows\n", stderr);

    // An array rather than a literal, because WinMain takes a writable string.
    static char szCmdLine[] = "";
    int nCmdShow = options.minimized ? SW_SHOWMINIMIZED : SW_SHOWNORMAL;
    int result = WinMain(1, hPrevInstance, szCmdLine, nCmdShow);
    platform::display::stopConsole();
    return result;
}
