// reserve.h - descriptors held back for files: while the sockets are started a few descriptors
// stay open on /dev/null where no socket can take them, so that files can still be opened when
// connections have taken every other one. The file calls draw on it and
// give back to it; the sockets' start and cleanup hold and drop it.
#pragma once

#include <sys/types.h>

namespace platform::file {

void holdReserve(); // takes the reserve, or what is still missing of it
void dropReserve(); // gives every held descriptor back
int reserveHeld();  // what the reserve holds now, for tests
// The reserve holds all it wants, or is not wanted: nothing is owed to it, so a descriptor may
// close later.
bool reserveFull();
// A file was closed: the reserve takes back what it lent, as far as descriptors are free. Only
// files give back, so what a file drew goes to files again, never to the next connection.
void refillReserve();
// open(2), drawing on the reserve while the process has no descriptor free for the file. Its
// last descriptor is only for a file that exists: work begun on files (one written, then read
// back and copied into another) can always be finished, while a new file waits until
// descriptors free.
int openDrawing(const char* path, int flags, mode_t mode);

} // namespace platform::file
