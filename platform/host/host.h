// host.h - what the host gives the rest of the layer and the program: the root that stands for
// drive C:, the Windows and temporary directories, programs and the debugger output. main()
// lives here and calls the program's WinMain.
#pragma once

#include "platform/types.h"

#include <string>

// Defined by the program.
int WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpszCmdLine, int nCmdShow);

UINT WinExec(LPCSTR lpCmdLine, UINT uCmdShow); // 32 or more when the program started
void OutputDebugString(LPCSTR lpOutputString);

namespace platform::host {

struct Options {
    std::string root; // drive C:; empty: the per-user default
    int port = 0;     // port of the "smtp" service; 0: the services database
    bool minimized = false;
};

// Sets the root up (creating it, WINDOWS and TEMP) and remembers the options. Tests call it
// with a temporary root instead of going through main().
bool configure(const Options& options);

const std::string& rootDir();
const std::string& windowsDir();
const std::string& tempDir();
int smtpPort(); // 0 when not set on the command line

// "c:\mail.txt" -> <root>/mail.txt; a POSIX path is returned as it is.
std::string mapPath(const char* path);

enum class CommandLine { Run, Help, Bad };
// --root DIR, --port N (1-65535), --minimized and --help, each value also as --name=VALUE.
// Anything else, or a missing or bad value, is Bad.
CommandLine parseCommandLine(int argc, char** argv, Options& options);
const char* usageText();

// The root used without --root: $XDG_DATA_HOME/tarnwick, else ~/.local/share/tarnwick.
std::string defaultRoot();

// Takes the lock file of the root (flock, held until the process ends). false while another
// copy holds it: that copy's WinMain then sees a non-zero hPrevInstance.
bool acquireInstanceLock();

} // namespace platform::host
