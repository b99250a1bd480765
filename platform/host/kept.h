// kept.h - the files the system keeps for itself (its instance lock, its profiles, the page's
// token, and those the program names: a TLS key, a users file): a file dialog neither offers
// nor returns them. Kept by the host, the profile service, the web display and the program;
// asked by the web display's chooser.
#pragma once

#include "platform/types.h"

#include <string>
#include <string_view>

// Marks the file (a DOS or POSIX path, as OpenFile takes it) as kept by the program, for what
// it is kept ("its TLS key"), which the file dialog tells when the file is chosen. FALSE for a
// path that names no file.
BOOL KeepFile(LPCSTR lpFileName, LPCSTR lpFor);

namespace platform::host {

// The same for a host path; marking a path again gives it the new purpose.
void keepFile(const std::string& hostPath, const std::string& what);
void forgetKeptFiles(); // for tests

// What the file NAME in the host folder is kept for, or empty: a kept file is reached by its
// name in any case, in its folder by any path (a link, another case), and as itself under
// another name (a link to it); its temporary NAME.new beside it counts as the file.
std::string keptFor(const std::string& folder, std::string_view name);

} // namespace platform::host
