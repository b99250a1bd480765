// find.cpp - _dos_findfirst and _dos_findnext over a snapshot of a directory's matching names;
// the program's start-up calls them.
#include "platform/file/find.h"

#include "platform/host/root.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fnmatch.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr unsigned kErrPathNotFound = 3;

struct Found {
    std::string dir, name;
};

struct Search {
    std::vector<Found> names; // matches not yet given
    bool live = false;
};

std::vector<Search>& searches() {
    static std::vector<Search> table;
    return table;
}

// The search's number lives in the caller's reserved bytes, as DOS keeps its place there.
void setIndex(find_t* lpFind, int index) {
    std::memcpy(lpFind->reserved, &index, sizeof index);
}

Search* searchOf(const find_t* lpFind) {
    int index = -1;
    std::memcpy(&index, lpFind->reserved, sizeof index);
    auto& table = searches();
    if (index < 0 || index >= static_cast<int>(table.size())) return nullptr;
    Search* s = &table[static_cast<std::size_t>(index)];
    return s->live ? s : nullptr;
}

int newSearch() {
    auto& table = searches();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (!table[i].live) return static_cast<int>(i);
    table.emplace_back();
    return static_cast<int>(table.size() - 1);
}

void fillFound(find_t* lpFind, const std::string& name, const struct stat& st) {
    std::tm tm{};
    localtime_r(&st.st_mtime, &tm);
    lpFind->attrib = static_cast<char>(_A_ARCH);
    lpFind->wr_time = static_cast<WORD>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    int years = tm.tm_year + 1900 - 1980;
    lpFind->wr_date =
        static_cast<WORD>(((years < 0 ? 0 : years) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    lpFind->size = static_cast<DWORD>(st.st_size);
    std::snprintf(lpFind->name, sizeof lpFind->name, "%s", name.c_str());
}

// Appends the names in dir that match; false when it cannot be read.
bool listMatches(const std::string& dir, const std::string& pattern, std::vector<Found>& out) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return false;
    while (const dirent* e = readdir(d)) {
        // Names that do not fit the record cannot be told; they are not found.
        if (std::strlen(e->d_name) >= sizeof(find_t::name)) continue;
        if (fnmatch(pattern.c_str(), e->d_name, FNM_NOESCAPE | FNM_CASEFOLD) == 0)
            out.push_back({dir, e->d_name});
    }
    closedir(d);
    return true;
}

} // namespace

unsigned _dos_findfirst(LPCSTR lpPath, unsigned, find_t* lpFind) {
    if (lpPath == nullptr || lpFind == nullptr) return kErrPathNotFound;
    std::memset(lpFind, 0, sizeof *lpFind);
    setIndex(lpFind, -1);
    std::string path = platform::host::mapPath(lpPath);
    auto slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string pattern = slash == std::string::npos ? path : path.substr(slash + 1);

    std::vector<Found> names;
    if (!listMatches(dir, pattern, names)) return kErrPathNotFound;
    // C:\TEMP stands for the memory-backed temporary directory too.
    const std::string& memory = platform::host::tempDir();
    if (dir == platform::host::driveTempDir() && memory != dir)
        (void)listMatches(memory, pattern, names);

    int index = newSearch();
    Search& s = searches()[static_cast<std::size_t>(index)];
    s.names.assign(names.rbegin(), names.rend()); // taken from the back, in directory order
    s.live = true;
    setIndex(lpFind, index);
    return _dos_findnext(lpFind);
}

unsigned _dos_findnext(find_t* lpFind) {
    if (lpFind == nullptr) return DOS_NO_MORE_FILES;
    Search* s = searchOf(lpFind);
    if (s == nullptr) return DOS_NO_MORE_FILES;
    while (!s->names.empty()) {
        Found found = std::move(s->names.back());
        s->names.pop_back();
        struct stat st {};
        // Gone since the snapshot, or not a plain file: not found.
        if (lstat((found.dir + "/" + found.name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        fillFound(lpFind, found.name, st);
        return 0;
    }
    *s = Search{};
    setIndex(lpFind, -1);
    return DOS_NO_MORE_FILES;
}
