// profile.cpp - Get/WritePrivateProfile* on Windows-style INI files; the shell reads its
// settings here and the status window writes the mailbox path.
#include "platform/profile/profile.h"

#include "platform/host/kept.h"
#include "platform/host/root.h"
#include "platform/text/text.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The file as its lines, each without its line end; writing puts every untouched line back
// as it was.
struct IniFile {
    std::vector<std::string> lines;
    std::string eol = "\r\n"; // the file's own line end; new files get the Windows one
    bool finalEol = true;     // whether the last line had one
};

// Every profile read or written is kept from the file dialog: a mailbox picked there would
// append mail to the settings.
std::string profilePath(LPCSTR lpFileName) {
    std::string_view name(lpFileName);
    std::string path = name.find_first_of("/\\:") == std::string_view::npos
                           ? platform::host::windowsDir() + "/" + std::string(name)
                           : platform::host::mapPath(lpFileName);
    platform::host::keepFile(path, "its settings");
    return path;
}

// false when the file exists but cannot be read; a missing file reads as empty.
bool readWhole(const std::string& path, std::string& out) {
    platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return errno == ENOENT;
    char buf[8192];
    ssize_t n;
    while ((n = read(fd.get(), buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return n == 0;
}

std::optional<IniFile> load(const std::string& path) {
    IniFile ini;
    std::string text;
    if (!readWhole(path, text)) return std::nullopt;
    if (text.empty()) return ini;
    std::size_t firstLf = text.find('\n');
    ini.eol =
        (firstLf != std::string::npos && firstLf > 0 && text[firstLf - 1] == '\r') ? "\r\n" : "\n";
    ini.finalEol = text.back() == '\n';
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        std::size_t end = lf == std::string::npos ? text.size() : lf;
        std::size_t cut = (end > start && text[end - 1] == '\r') ? end - 1 : end;
        ini.lines.push_back(text.substr(start, cut - start));
        start = end + 1;
    }
    return ini;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool sameName(std::string_view a, LPCSTR b) {
    return lstrcmpi(std::string(a).c_str(), b) == 0;
}

// "[name]" gives the section name; anything else is not a section header.
std::optional<std::string_view> sectionName(std::string_view line) {
    line = trim(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    auto close = line.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return trim(line.substr(1, close - 1));
}

bool isComment(std::string_view line) {
    line = trim(line);
    return !line.empty() && line.front() == ';';
}

// "key=value": the key, or nothing for a comment, header or a line without '='.
std::optional<std::string_view> keyName(std::string_view line) {
    if (isComment(line) || sectionName(line)) return std::nullopt;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return trim(line.substr(0, eq));
}

std::string_view valueOf(std::string_view line) {
    std::string_view v = trim(line.substr(line.find('=') + 1));
    // One pair of matching quotes around the value is taken off, as Windows does.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

struct Position {
    std::optional<std::size_t> section; // index of the section header
    std::size_t sectionEnd = 0;         // one past the section's last non-blank line
    std::optional<std::size_t> key;     // index of the key's line
};

Position locate(const IniFile& ini, LPCSTR lpAppName, LPCSTR lpKeyName) {
    Position pos;
    bool inside = false;
    for (std::size_t i = 0; i < ini.lines.size(); ++i) {
        const std::string& line = ini.lines[i];
        if (auto name = sectionName(line)) {
            if (pos.section) return pos; // the first section of that name is the one used
            inside = sameName(*name, lpAppName);
            if (inside) {
                pos.section = i;
                pos.sectionEnd = i + 1;
            }
            continue;
        }
        if (!inside) continue;
        if (!trim(line).empty()) pos.sectionEnd = i + 1;
        auto key = keyName(line);
        if (lpKeyName != nullptr && key && !pos.key && sameName(*key, lpKeyName)) pos.key = i;
    }
    return pos;
}

std::optional<std::string> lookUp(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpFileName) {
    if (lpAppName == nullptr || lpKeyName == nullptr || lpFileName == nullptr) return std::nullopt;
    auto ini = load(profilePath(lpFileName));
    if (!ini) return std::nullopt;
    Position pos = locate(*ini, lpAppName, lpKeyName);
    if (!pos.key) return std::nullopt;
    return std::string(valueOf(ini->lines[*pos.key]));
}

bool hasLineBreak(LPCSTR s) {
    return s != nullptr && std::string_view(s).find_first_of("\r\n") != std::string_view::npos;
}

// Written to a temporary file beside the profile and renamed over it, so that a crash leaves
// either the old profile or the new one, never half of one.
bool store(const std::string& path, const IniFile& ini) {
    std::string text;
    for (std::size_t i = 0; i < ini.lines.size(); ++i) {
        text += ini.lines[i];
        if (i + 1 < ini.lines.size() || ini.finalEol) text += ini.eol;
    }
    std::string tmp = path + ".XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    (void)fchmod(fd, stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    bool ok = platform::writeAll(fd, text.data(), text.size()) && fsync(fd) == 0;
    ok = (close(fd) == 0) && ok;
    if (ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
    (void)unlink(tmp.c_str());
    return false;
}

void apply(IniFile& ini, LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString) {
    Position pos = locate(ini, lpAppName, lpKeyName);
    if (lpKeyName == nullptr) { // the whole section goes
        if (!pos.section) return;
        std::size_t end = *pos.section + 1;
        while (end < ini.lines.size() && !sectionName(ini.lines[end]))
            ++end;
        ini.lines.erase(ini.lines.begin() + static_cast<long>(*pos.section),
                        ini.lines.begin() + static_cast<long>(end));
        return;
    }
    if (lpString == nullptr) { // the key goes
        if (pos.key) ini.lines.erase(ini.lines.begin() + static_cast<long>(*pos.key));
        return;
    }
    if (pos.key) {
        std::string_view old = ini.lines[*pos.key];
        ini.lines[*pos.key] = std::string(trim(old.substr(0, old.find('=')))) + "=" + lpString;
        return;
    }
    std::string line = std::string(lpKeyName) + "=" + lpString;
    if (pos.section) {
        ini.lines.insert(ini.lines.begin() + static_cast<long>(pos.sectionEnd), line);
        return;
    }
    if (!ini.lines.empty() && !trim(ini.lines.back()).empty()) ini.lines.emplace_back();
    ini.lines.push_back(std::string("[") + lpAppName + "]");
    ini.lines.push_back(line);
    ini.finalEol = true;
}

} // namespace

// Leading decimal digits give the value; a value without them (or a missing key) gives the
// default, and a negative one 0.
UINT GetPrivateProfileInt(LPCSTR lpAppName, LPCSTR lpKeyName, int nDefault, LPCSTR lpFileName) {
    auto value = lookUp(lpAppName, lpKeyName, lpFileName);
    if (!value) return static_cast<UINT>(nDefault);
    std::string_view v = *value;
    bool negative = !v.empty() && v.front() == '-';
    if (negative) v.remove_prefix(1);
    if (v.empty() || v.front() < '0' || v.front() > '9') return static_cast<UINT>(nDefault);
    if (negative) return 0;
    UINT result = 0;
    for (char c : v) {
        if (c < '0' || c > '9') break;
        result = static_cast<UINT>(result * 10u + static_cast<UINT>(c - '0'));
    }
    return result;
}

int GetPrivateProfileString(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                            LPSTR lpReturnedString, int nSize, LPCSTR lpFileName) {
    if (lpReturnedString == nullptr || nSize <= 0) return 0;
    auto value = lookUp(lpAppName, lpKeyName, lpFileName);
    std::string text = value ? *value : std::string(trim(lpDefault != nullptr ? lpDefault : ""));
    std::size_t n = std::min(text.size(), static_cast<std::size_t>(nSize - 1));
    std::memcpy(lpReturnedString, text.data(), n);
    lpReturnedString[n] = '\0';
    return static_cast<int>(n);
}

// A null key removes the section, a null string removes the key. Names and values that hold
// a line break are refused: they would write lines of their own into the file.
BOOL WritePrivateProfileString(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString,
                               LPCSTR lpFileName) {
    if (lpAppName == nullptr || lpFileName == nullptr || lpFileName[0] == '\0') return FALSE;
    if (hasLineBreak(lpAppName) || hasLineBreak(lpKeyName) || hasLineBreak(lpString)) return FALSE;
    std::string path = profilePath(lpFileName);
    auto ini = load(path);
    if (!ini) return FALSE; // never replace a profile that could not be read
    apply(*ini, lpAppName, lpKeyName, lpString);
    return store(path, *ini) ? TRUE : FALSE;
}
