// startup.cpp - run(): the host's options, the root, limits, the single-instance lock, the web
// display and the console, the signals, then the program's WinMain. The program's main() calls it.
#include "platform/host/startup.h"

#include "platform/display/console.h"
#include "platform/display/web/web.h"
#include "platform/host/exec.h"
#include "platform/host/root.h"
#include "platform/loopback.h"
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

// Thousands of connections need thousands of descriptors.
void raiseFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    rlim_t wanted = limit.rlim_max;
    limit.rlim_cur = wanted;
    if (setrlimit(RLIMIT_NOFILE, &limit) == 0 || wanted != RLIM_INFINITY) return;
    limit.rlim_cur = 1 << 20; // an unlimited maximum is capped by the kernel
    (void)setrlimit(RLIMIT_NOFILE, &limit);
}

// The signals the loop takes through its signal descriptor.
sigset_t loopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGCHLD);
    return set;
}

// SIGCHLD: a program started by WinExec has ended. The first SIGINT or SIGTERM closes every
// top-level window, as the user closing them would; a second one while closing ends the
// process at once.
void onSignal(int fd) {
    static bool closing = false;
    signalfd_siginfo info{};
    while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGCHLD) {
            platform::host::reapPrograms();
            continue;
        }
        if (closing) _exit(128 + static_cast<int>(info.ssi_signo));
        closing = true;
        std::vector<HWND> windows = platform::win::topLevelWindows();
        for (HWND hwnd : windows)
            (void)PostMessage(hwnd, WM_CLOSE, 0, 0);
        if (windows.empty()) PostQuitMessage(0);
    }
}

bool watchSignals() {
    sigset_t set = loopSignals();
    int fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) return false;
    return platform::Reactor::instance().add(fd, EPOLLIN, [fd](std::uint32_t) { onSignal(fd); }) ==
           0;
}

// The page, unless it is off or a copy already runs; a port in use leaves the mail going on.
bool startWeb(const platform::host::Options& options, bool firstCopy) {
    if (!options.web || !firstCopy) return false;
    std::string url, warning, error;
    platform::display::web::Options web{options.webAddress, options.webPort,
                                        platform::host::windowsDir() + "/tarnwick.tok",
                                        options.newToken};
    if (!platform::display::web::start(web, url, warning, error)) {
        std::fprintf(stderr, "tarnwick: web display off: cannot serve on %s port %d (%s)\n",
                     options.webAddress.c_str(), options.webPort, error.c_str());
        return false;
    }
    if (!warning.empty()) std::fprintf(stderr, "tarnwick: %s\n", warning.c_str());
    if (!platform::isLoopback(options.webAddress))
        std::fputs("tarnwick: the page is served beyond this machine, to anyone with its token\n",
                   stderr);
    std::fprintf(stderr, "tarnwick: the status window is at %s\n", url.c_str());
    platform::host::setTextViewer(platform::display::web::showTextFile);
    return true;
}

} // namespace

namespace platform::host {

int run(int argc, char** argv, const Program& program) {
    Options options;
    std::string error;
    switch (parseCommandLine(argc, argv, options, error)) {
    case CommandLine::Help: std::fputs(program.usage, stdout); return 0;
    case CommandLine::Version: std::fputs(program.version, stdout); return 0;
    case CommandLine::Bad:
        std::fprintf(stderr, "tarnwick: %s\n%s", platform::display::escapeText(error).c_str(),
                     program.usage);
        return 2;
    case CommandLine::Run: break;
    }
    options.memoryTemp = true;
    if (!configure(options)) {
        std::fprintf(stderr, "tarnwick: cannot set up the root %s\n",
                     platform::host::rootDir().c_str());
        return 1;
    }
    if (program.setUp != nullptr) program.setUp(options);
    if (!options.programCommand.empty())
        return program.winMain(1, 0, options.programCommand.data(), SW_HIDE);
    raiseFileLimit();
    std::signal(SIGPIPE, SIG_IGN);
    // A write past the file-size limit (ulimit -f) then fails with EFBIG like a full disk, so
    // delivery cuts its copy back and answers, instead of the process dying half-way.
    std::signal(SIGXFSZ, SIG_IGN);
    // Blocked before any thread starts, so that only the signal descriptor sees them.
    sigset_t signals = loopSignals();
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    if (!startTestClock()) {
        std::fprintf(stderr, "tarnwick: cannot serve the test clock at %s\n",
                     std::getenv("TARNWICK_TEST_CLOCK"));
        return 1;
    }
    HINSTANCE hPrevInstance = acquireInstanceLock() ? 0 : 1;

    std::fprintf(stderr, "tarnwick: drive C: is %s\n", platform::host::rootDir().c_str());
    // The web display answers boxes and the chooser when it runs, the console otherwise.
    platform::display::ConsoleOptions console;
    console.answers = !startWeb(options, hPrevInstance == 0);
    console.log = options.console;
    platform::display::startConsole(console);
    if (!watchSignals())
        std::fputs("tarnwick: SIGINT and SIGTERM will not close the windows\n", stderr);

    static char szCmdLine[] = "";
    int nCmdShow = options.minimized ? SW_SHOWMINIMIZED : SW_SHOWNORMAL;
    int result = program.winMain(1, hPrevInstance, szCmdLine, nCmdShow);
    setTextViewer(nullptr);
    platform::display::web::stop();
    platform::display::stopConsole();
    return result;
}

} // namespace platform::host
