// host.h - what the host gives the rest of the layer and the program: the root that stands for
// drive C:, the Windows and temporary directories, programs and the debugger output. main()
// lives here and calls the program's WinMain.
#pragma once

#include "platform/display/console.h"
#include "platform/types.h"

#include <cstdint>
#include <string>

// Defined by the program.
int WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpszCmdLine, int nCmdShow);

// 32 or more when the program started; 0 while four programs it started still run.
UINT WinExec(LPCSTR lpCmdLine, UINT uCmdShow);
void OutputDebugString(LPCSTR lpOutputString);

namespace platform::host {

struct Options {
    std::string root; // drive C:; empty: the per-user default
    int port = 0;     // port of the "smtp" service; 0: the services database
    bool minimized = false;
    std::uint32_t listen = 0; // --listen, network order: stands for "every address"; 0: as asked
    bool web = true;          // the web display (--no-web: off)
    std::string webAddress = "127.0.0.1";                                       // --web ADDR:PORT
    int webPort = 8025;                                                         // 0: any free port
    bool newToken = false;                                                      // --new-token
    platform::display::ConsoleLog console = platform::display::ConsoleLog::All; // --console
    // Short-lived temporary files in memory where the system has a memory-backed directory
    // ($TARNWICK_TEMP, else one under $XDG_RUNTIME_DIR or /dev/shm); main() sets it.
    bool memoryTemp = false;
    int tlsPort = 0; // --smtps-port: a second listener whose connections start in TLS; 0: none
    // A command of the program's own that runs once and ends instead of the daemon
    // ("--add-user NAME"): WinMain's command line, with no window, page or lock.
    std::string programCommand = {};
};

// Sets the root up (creating it, WINDOWS and TEMP) and remembers the options. Tests call it
// with a temporary root instead of going through main().
bool configure(const Options& options);

const std::string& rootDir();
const std::string& windowsDir();
// Where GetTempFileName makes its files: the memory-backed directory chosen at configure(), or
// the root's TEMP when there is none. C:\TEMP names both: a name in the memory-backed one is
// mapped there, any other to the root's TEMP (driveTempDir), where files that are to outlive
// the process go.
const std::string& tempDir();
const std::string& driveTempDir();
// The memory-backed directory of this root (made if need be, private to the user), or empty
// when the system has none. $TARNWICK_TEMP, an absolute path, names one instead.
std::string chooseShortTemp(const std::string& root);
int smtpPort(); // 0 when not set on the command line
int tlsPort();  // --smtps-port; 0 when not set
// The address a bind to every IPv4 address takes instead (network order); 0 when not set.
std::uint32_t listenAddress();

// "c:\mail.txt" -> <root>/mail.txt, "d:\x" -> <root>/D/x; a name without a drive or a leading
// separator is taken from the root ("inbox.txt" -> <root>/inbox.txt), and ".." never leaves a
// drive's root. A POSIX absolute path is returned as it is. A file directly in C:\TEMP is the
// one in the memory-backed temporary directory when that holds the name.
std::string mapPath(const char* path);
// mapPath without the memory-backed directory: where the name is on the drive.
std::string mapOnDrive(const char* path);
// The memory-backed directory's path of a file directly in the root's TEMP (as mapOnDrive
// gives it), or empty when it is not one or there is no such directory. For callers that try
// the memory-backed file first and the drive's on ENOENT, with no look beforehand.
std::string memoryTwin(const std::string& onDrive);

enum class CommandLine { Run, Help, Version, Bad };
// --root DIR, --port N (1-65535), --smtps-port N, --add-user NAME, --listen A.B.C.D,
// --web ADDR:PORT, --no-web,
// --console=all|events|off, --minimized, --help and --version, each value also as --name=VALUE.
// Anything else, or a missing or bad value, is Bad, with what was wrong in error (one line,
// without the program's name).
CommandLine parseCommandLine(int argc, char** argv, Options& options, std::string& error);
const char* usageText();
const char* versionText(); // "tarnwick 1.61" and a line end

// A display that shows text files itself: WinExec("notepad FILE") hands FILE to it first, and
// starts a program only when it declines. Null: none.
using TextViewer = bool (*)(const std::string& path);
void setTextViewer(TextViewer viewer);

// The root used without --root: $XDG_DATA_HOME/tarnwick, else ~/.local/share/tarnwick.
std::string defaultRoot();

// Reaps the programs WinExec started that have ended and deletes their copies of temporary
// files. main() calls it on SIGCHLD; WinExec before every start.
void reapPrograms();

// TARNWICK_TEST_CLOCK=PATH (tests only): the layer's clock stands still and a datagram socket
// at PATH moves it on. true when the variable is unset or the socket serves.
bool startTestClock();

// Takes the lock file of the root (flock, held until the process ends). false while another
// copy holds it: that copy's WinMain then sees a non-zero hPrevInstance.
bool acquireInstanceLock();

} // namespace platform::host
