// debug.cpp - OutputDebugString; the program's trace build calls it.
#include "platform/host/debug.h"

#include "platform/display/console.h"

// Through the console's bounded queue: a stderr nobody reads never stalls the loop.
void OutputDebugString(LPCSTR lpOutputString) {
    if (lpOutputString == nullptr) return;
    platform::display::writeErr(lpOutputString);
}
