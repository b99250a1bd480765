// chooser.h - the file-open dialog's host side: DOS paths on the root's drives, the folder
// listings the page shows and the check of a chosen name. The server's chooser routes call in.
#pragma once

#include "platform/win/model.h"

#include <string>
#include <string_view>
#include <vector>

namespace platform::display::web {

// A DOS path "C:\DIR\NAME" split up; drive is an upper-case letter. false for anything else,
// "." and ".." parts and characters a DOS name cannot hold included.
struct DosPath {
    char drive = 'C';
    std::vector<std::string> parts;
    std::string text() const; // "C:\DIR\NAME"
    std::string host() const; // the file under the root
};
bool parseDosPath(std::string_view text, DosPath& out);

// The drives and the readable folders and files of a folder, as JSON; empty when the folder
// cannot be listed.
std::string listFolder(const DosPath& folder);

enum class Choice {
    Ok,
    Bad,
    TooLong,
    NoFolder,
    Folder,
    ReadOnly,
    FolderReadOnly,
    Confirm,
    Reserved
};
// Whether the chooser may return this path: its folder exists, it is no folder itself nor a
// file the system keeps (platform/host/kept.h; the listings leave those out), it fits the
// caller's buffer, it is not read-only (nor, for a new name, its folder) when that is refused,
// and a new name was confirmed when that is asked.
Choice checkChoice(const platform::win::ChooserSetup& setup, const DosPath& path, bool confirmed);
// The question or refusal the page shows for the choice of path; a kept file's names what it
// is kept for.
std::string choiceText(Choice c, const DosPath& path);

} // namespace platform::display::web
