// taken.h - whether a name is taken in a directory, answered from a watch of it where the system
// gives one; GetTempFileName asks it of the drive's TEMP for every name it tries in memory.
#pragma once

#include <string>

namespace platform::file {

// True when dir holds an entry of that name (a file, a link, a directory, anything). The
// directory is watched after the first question: a name made or removed there by anyone is
// known at the next question, as a look-up would know it, without a look-up per name. Another
// directory, or one that cannot be watched, is looked up.
bool nameTaken(const std::string& dir, const char* name);

} // namespace platform::file
