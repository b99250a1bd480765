// root.h - the root that stands for drive C:, the Windows and temporary directories in it, and
// DOS path mapping. The file and profile services, the web display's chooser and the start-up
// call in; it depends on nothing else of the layer.
#pragma once

#include <string>

namespace platform::host {

// Sets the root up at dir (empty: the per-user default), creating it, WINDOWS and TEMP. With
// memoryTemp, short-lived temporary files go in memory where the system has a memory-backed
// directory ($TARNWICK_TEMP, else one under $XDG_RUNTIME_DIR or /dev/shm).
bool configureRoot(const std::string& dir, bool memoryTemp = false);

const std::string& rootDir();
const std::string& windowsDir();
// Where GetTempFileName makes its files: the memory-backed directory chosen at configureRoot(),
// or the root's TEMP when there is none. C:\TEMP names both: a name in the memory-backed one is
// mapped there, any other to the root's TEMP (driveTempDir), where files that are to outlive
// the process go.
const std::string& tempDir();
const std::string& driveTempDir();
// The memory-backed directory of this root (made if need be, private to the user), or empty
// when the system has none. $TARNWICK_TEMP, an absolute path, names one instead.
std::string chooseShortTemp(const std::string& root);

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

// The root used without --root: $XDG_DATA_HOME/tarnwick, else ~/.local/share/tarnwick.
std::string defaultRoot();

} // namespace platform::host
