// chooser.cpp - the host side of the page's file-open dialog: DOS paths on the root's drives
// (drive C: is the root, drive X: its folder X), folder listings of what the user may read, and
// the checks a chosen name must pass.
#include "platform/display/web/chooser.h"

#include "platform/display/web/json.h"
#include "platform/host/kept.h"
#include "platform/host/root.h"
#include "platform/win/user.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::display::web {

namespace {

constexpr std::size_t kMaxEntries = 2000;

// stat follows symbolic links, so a link to a folder counts as one; a path that can't be looked up
// is simply no folder.
bool isDir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One path component, not a path: refusing both separators and ".." keeps a parsed name from
// climbing out of its drive's folder. Bytes from 0x80 up pass, so UTF-8 names work, and the 255
// limit counts bytes, not characters.
bool validName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F ||
            std::string_view("/\\:*?\"<>|").find(ch) != std::string_view::npos)
            return false;
    }
    return true;
}

// Expects an upper-case letter, which parseDosPath provides: 'D' gives the root's folder "D",
// while a 'c' would miss the test for the root itself.
std::string driveDir(char drive) {
    return drive == 'C' ? platform::host::rootDir() : platform::host::rootDir() + "/" + drive;
}

// Read-only as a DOS attribute: nobody may write it, or at least not this user (root included,
// who could write it anyway). A folder is read-only when no file can be made in it.
bool readOnly(const std::string& path, const struct stat& st) {
    // The mode bits catch mode 0444 even for root, for whom access would succeed; access catches a
    // file of mode 0644 that belongs to someone else.
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || access(path.c_str(), W_OK) != 0;
}

bool noCaseLess(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// What the chosen file is kept for by the system, or empty.
std::string keptFor(const DosPath& path) {
    // The path needs at least one part, as pop_back and back on an empty vector are undefined;
    // checkChoice turns such a path away first.
    DosPath parent = path;
    parent.parts.pop_back();
    return platform::host::keptFor(parent.host(), path.parts.back());
}

} // namespace

std::string DosPath::text() const {
    std::string out{drive, ':', '\\'};
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i ? "\\" : "") + parts[i];
    return out;
}

std::string DosPath::host() const {
    std::string out = driveDir(drive);
    for (const std::string& p : parts)
        out += "/" + p;
    return out;
}

// Takes "c:\docs\\a.txt" as drive C with the parts "docs" and "a.txt"; "C:docs" is read from the
// drive's top, there being no current folder. On false, out may already be partly overwritten.
bool parseDosPath(std::string_view text, DosPath& out) {
    if (text.size() < 2 || !std::isalpha(static_cast<unsigned char>(text[0])) || text[1] != ':')
        return false;
    out.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    out.parts.clear();
    text.remove_prefix(2);
    while (!text.empty()) {
        auto sep = text.find('\\');
        std::string_view part = text.substr(0, sep);
        text = sep == std::string_view::npos ? std::string_view() : text.substr(sep + 1);
        if (part.empty()) continue; // "C:\" and doubled separators
        if (!validName(part)) return false;
        out.parts.emplace_back(part);
    }
    // Drive C needs no check here, but another letter is a drive only while its folder exists.
    return out.drive == 'C' || isDir(driveDir(out.drive));
}

// An empty string means the folder couldn't be opened; an empty folder still gives a JSON object.
std::string listFolder(const DosPath& folder) {
    std::string dir = folder.host();
    DIR* d = opendir(dir.c_str());
    if (!d) return {};
    std::vector<std::string> dirs, files;
    std::vector<std::string> locked; // read-only files
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // validName also drops "." and "..", as well as host names that a DOS path couldn't
        // express.
        if (!validName(name) || dirs.size() + files.size() >= kMaxEntries) continue;
        if (!platform::host::keptFor(dir, name).empty()) continue;
        std::string path = dir + "/" + name;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) continue;
        // A folder must be both readable and searchable to be offered; one that isn't fails the
        // next test too and is left out.
        if (S_ISDIR(st.st_mode) && access(path.c_str(), R_OK | X_OK) == 0)
            dirs.push_back(name);
        else if (S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0)
            (readOnly(path, st) ? locked : files).push_back(name);
    }
    closedir(d);
    // readdir promises no order, so each list is sorted by itself; writable files then come before
    // read-only ones in the output.
    for (auto* list : {&dirs, &files, &locked})
        std::sort(list->begin(), list->end(), noCaseLess);

    Json j;
    j.open().key("path").str(folder.text()).key("drives").openArray().str("C:");
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (letter != 'C' && isDir(driveDir(letter))) j.str(std::string{letter, ':'});
    j.closeArray().key("folders").openArray();
    for (const std::string& n : dirs)
        j.str(n);
    j.closeArray().key("files").openArray();
    for (const std::string& n : files)
        j.open().key("name").str(n).key("readOnly").boolean(false).close();
    for (const std::string& n : locked)
        j.open().key("name").str(n).key("readOnly").boolean(true).close();
    j.closeArray().close();
    return j.take();
}

Choice checkChoice(const platform::win::ChooserSetup& setup, const DosPath& path, bool confirmed) {
    if (path.parts.empty()) return Choice::Bad;
    // The text must be shorter than maxPath, which leaves room for a terminating NUL: with 260,
    // 259 bytes pass.
    if (path.text().size() >= setup.maxPath) return Choice::TooLong;
    DosPath parent = path;
    parent.parts.pop_back();
    std::string folder = parent.host(), host = path.host();
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Choice::NoFolder;
    // Tested before the file is looked up, so a reserved name is refused even when no such file
    // exists yet.
    if (!keptFor(path).empty()) return Choice::Reserved;
    bool noReadOnly = (setup.flags & OFN_NOREADONLYRETURN) != 0;
    // Must be worked out now, while st still describes the folder: the next stat reuses it for the
    // file.
    bool folderLocked = readOnly(folder, st);
    if (stat(host.c_str(), &st) != 0) { // a new file: its folder must take it
        if (noReadOnly && folderLocked) return Choice::FolderReadOnly;
        // Confirm asks the caller to put the question to the user and call again with confirmed
        // set, which then yields Ok.
        return (setup.flags & OFN_CREATEPROMPT) && !confirmed ? Choice::Confirm : Choice::Ok;
    }
    if (S_ISDIR(st.st_mode)) return Choice::Folder;
    if (noReadOnly && readOnly(host, st)) return Choice::ReadOnly;
    return Choice::Ok;
}

std::string choiceText(Choice c, const DosPath& path) {
    switch (c) {
    case Choice::Ok: return "";
    case Choice::Bad: return "This is not a valid file name.";
    case Choice::TooLong: return "The path is too long.";
    case Choice::NoFolder: return "Path does not exist.";
    case Choice::Folder: return "This is a folder; choose a file.";
    case Choice::ReadOnly: return "This file exists and is read-only. Use a different file name.";
    case Choice::FolderReadOnly:
        return "This folder is write-protected: a new file cannot be made in it. Choose another "
               "folder.";
    case Choice::Confirm: return "This file does not exist. Create the file?";
    case Choice::Reserved:
        // Looks the reason up again, so path must be the one that was checked.
        return "This file is kept by the system for " + keptFor(path) +
               ". Use a different file name.";
    }
    return "";
}

} // namespace platform::display::web
