// kept.cpp - the register of the files the system keeps for itself; filled at start-up by the
// host, the profile service, the web display and the program, read by the file dialog's checks.
#include "platform/host/kept.h"
#include "platform/host/root.h"

#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

namespace platform::host {

namespace {

struct KeptFile {
    std::string folder, name, what; // on the host; name as it is spelled there
};

struct Register {
    std::mutex lock; // files are kept and asked for from whichever thread calls
    std::vector<KeptFile> files;
};

Register& kept() {
    static Register r;
    return r;
}

bool sameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool sameFolder(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sameInode(sa, sb);
}

bool sameName(std::string_view name, const std::string& kept) {
    std::string n(name);
    return strcasecmp(n.c_str(), kept.c_str()) == 0 ||
           strcasecmp(n.c_str(), (kept + ".new").c_str()) == 0;
}

// The file's identity when another name may reach it (a link to it, or one of its hard
// links); a file of one name only is reached by that name alone, which spares a look at
// every kept file for each row of a listing.
bool linkedIdentity(const std::string& path, struct stat& st) {
    if (lstat(path.c_str(), &st) != 0) return false;
    return (S_ISLNK(st.st_mode) || st.st_nlink > 1) && stat(path.c_str(), &st) == 0;
}

} // namespace

void keepFile(const std::string& hostPath, const std::string& what) {
    auto slash = hostPath.rfind('/');
    if (slash == std::string::npos || slash + 1 == hostPath.size()) return;
    KeptFile file{hostPath.substr(0, slash), hostPath.substr(slash + 1), what};
    Register& r = kept();
    std::lock_guard guard(r.lock);
    for (KeptFile& k : r.files)
        if (k.folder == file.folder && k.name == file.name) {
            k.what = what;
            return;
        }
    r.files.push_back(std::move(file));
}

void forgetKeptFiles() {
    Register& r = kept();
    std::lock_guard guard(r.lock);
    r.files.clear();
}

std::string keptFor(const std::string& folder, std::string_view name) {
    struct stat own {};
    bool linked = linkedIdentity(folder + "/" + std::string(name), own);
    Register& r = kept();
    std::lock_guard guard(r.lock);
    for (const KeptFile& k : r.files) {
        if (sameName(name, k.name) && sameFolder(folder, k.folder)) return k.what;
        struct stat st {};
        if (linked && stat((k.folder + "/" + k.name).c_str(), &st) == 0 && sameInode(st, own))
            return k.what;
    }
    return {};
}

} // namespace platform::host

BOOL KeepFile(LPCSTR lpFileName, LPCSTR lpFor) {
    if (!lpFileName || !*lpFileName || !lpFor) return FALSE;
    std::string path = platform::host::mapPath(lpFileName);
    if (path.empty() || path.back() == '/') return FALSE;
    platform::host::keepFile(path, lpFor);
    return TRUE;
}
