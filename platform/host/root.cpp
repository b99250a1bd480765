// root.cpp - the root that stands for drive C: and DOS path mapping; the file and profile
// services and the start-up call in.
#include "platform/host/root.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::host {
namespace {

struct Root {
    bool configured = false;
    std::string root, windows, temp;
    std::string shortTemp; // where new temporary files go: temp, or one in memory
};

Root& state() {
    static Root r;
    return r;
}

void ensureConfigured() {
    if (!state().configured) (void)configureRoot({});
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

bool configureRoot(const std::string& dir, bool memoryTemp) {
    Root& s = state();
    s.root = absolute(dir.empty() ? defaultRoot() : dir);
    s.windows = s.root + "/WINDOWS";
    s.temp = s.root + "/TEMP";
    s.configured = true;
    bool made = makeDirs(s.root) && makeDirs(s.windows) && makeDirs(s.temp);
    s.shortTemp = memoryTemp ? chooseShortTemp(s.root) : std::string();
    if (s.shortTemp.empty()) s.shortTemp = s.temp;
    return made;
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
    return state().shortTemp;
}

const std::string& driveTempDir() {
    ensureConfigured();
    return state().temp;
}

std::string memoryTwin(const std::string& onDrive) {
    const Root& s = state();
    if (s.shortTemp == s.temp || onDrive.size() <= s.temp.size() + 1 ||
        onDrive.compare(0, s.temp.size(), s.temp) != 0 || onDrive[s.temp.size()] != '/' ||
        onDrive.find('/', s.temp.size() + 1) != std::string::npos)
        return {};
    return s.shortTemp + onDrive.substr(s.temp.size());
}

std::string mapPath(const char* path) {
    std::string onDrive = mapOnDrive(path);
    std::string inMemory = memoryTwin(onDrive);
    struct stat st {};
    return !inMemory.empty() && lstat(inMemory.c_str(), &st) == 0 ? inMemory : onDrive;
}

std::string mapOnDrive(const char* path) {
    if (path == nullptr) return {};
    std::string_view rest(path);
    if (rest.empty() || rest[0] == '/') return std::string(rest);

    // A name without a drive is on C:, and one that does not start at a drive's root is taken
    // from there, as DOS takes it from the current directory, which is always the root here.
    std::string out = rootDir();
    bool drive =
        rest.size() >= 2 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':';
    if (drive) {
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
        if (letter != 'C') out += std::string("/") + letter;
        rest.remove_prefix(2);
    }
    // Both separators count, and runs of them make one. "." stays where it is and ".." goes up
    // one folder, but never above the drive's root, as in DOS.
    const std::size_t driveRoot = out.size();
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && isSeparator(rest[i]))
            ++i;
        std::size_t start = i;
        while (i < rest.size() && !isSeparator(rest[i]))
            ++i;
        std::string_view part = rest.substr(start, i - start);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (out.size() > driveRoot) out.resize(out.rfind('/'));
            continue;
        }
        out += "/";
        out += part;
    }
    return out;
}

} // namespace platform::host
