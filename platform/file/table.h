// table.h - the file table's inside for the layer's other file services: the sync thread's
// requests reach a handle's descriptor through it.
#pragma once

#include "platform/types.h"

namespace platform::file {

// The descriptor of an open handle once everything it holds is in the file; -1 when the handle
// is not open or writing out failed (and then the handle has failed). The handle keeps it.
int writtenOutDescriptor(HFILE hFile);

} // namespace platform::file
