// closer.h - descriptors of deleted files closed off the loop's thread, where their last close
// frees what the file held (a file in memory gives its pages back then); the file service's
// delete calls it once the name is gone.
#pragma once

namespace platform::file {

// Closes fd soon, on the closing thread; at once while descriptors are short (the reserve has
// lent some and wants them back, or most of what the process may open is open), when many
// already wait, or when that thread cannot start.
void closeLater(int fd);
// Starts the closing thread at start-up, while descriptors are plenty: starting a thread can
// take one (a sanitized build reads /proc), and a daemon out of them must not fail then.
void startClosing();
// Test seam: returns once every descriptor handed over so far is closed.
void closedAll();

} // namespace platform::file
