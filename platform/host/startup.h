// startup.h - the host's start-up: its command-line options, the program it runs and run(),
// which sets the root, the lock, the displays and the signals up and then calls the program's
// WinMain. The program's main() calls run(); tests call configure() instead.
#pragma once

#include "platform/display/console.h"
#include "platform/types.h"

#include <cstdint>
#include <string>

namespace platform::host {

struct Options {
    std::string root; // drive C:; empty: the per-user default
    int port = 0;     // --port: what it stands for is the program's; 0: not given
    bool minimized = false;
    std::uint32_t listen = 0; // --listen, network order; what it stands for is the program's
    bool web = true;          // the web display (--no-web: off)
    std::string webAddress = "127.0.0.1";                                       // --web ADDR:PORT
    int webPort = 8025;                                                         // 0: any free port
    bool newToken = false;                                                      // --new-token
    platform::display::ConsoleLog console = platform::display::ConsoleLog::All; // --console
    // Short-lived temporary files in memory where the system has a memory-backed directory
    // (configureRoot); run() sets it.
    bool memoryTemp = false;
    int tlsPort = 0; // --smtps-port: what it stands for is the program's; 0: not given
    // A command of the program's own that runs once and ends instead of the daemon
    // ("--add-user NAME"): WinMain's command line, with no window, page or lock.
    std::string programCommand = {};
};

// Sets the root up (creating it, WINDOWS and TEMP). Tests call it with a temporary root instead
// of going through run().
bool configure(const Options& options);

enum class CommandLine { Run, Help, Version, Bad };
// --root DIR, --port N (1-65535), --smtps-port N, --add-user NAME, --listen A.B.C.D,
// --web ADDR:PORT, --no-web, --new-token,
// --console=all|events|off, --minimized, --help and --version, each value also as --name=VALUE.
// Anything else, or a missing or bad value, is Bad, with what was wrong in error (one line,
// without the program's name).
CommandLine parseCommandLine(int argc, char** argv, Options& options, std::string& error);

// What the program hands the host.
struct Program {
    const char* usage = "";   // --help's text, also shown after a bad command line
    const char* version = ""; // --version's text
    // Called once the options are read and the root is set up, before the displays start: the
    // program hands the layer its resources and what the options stand for.
    void (*setUp)(const Options& options) = nullptr;
    int (*winMain)(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpszCmdLine,
                   int nCmdShow) = nullptr;
};

// The whole life of the process: the exit status, WinMain's or the start-up's own.
int run(int argc, char** argv, const Program& program);

// TARNWICK_TEST_CLOCK=PATH (tests only): the layer's clock stands still and a datagram socket
// at PATH moves it on. true when the variable is unset or the socket serves.
bool startTestClock();

// Takes the lock file of the root (flock, held until the process ends). false while another
// copy holds it: that copy's WinMain then sees a non-zero hPrevInstance.
bool acquireInstanceLock();

} // namespace platform::host
