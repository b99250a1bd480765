// debug.h - OutputDebugString: the debugger output, which here is the console's standard error.
// The program's trace build calls it.
#pragma once

#include "platform/types.h"

void OutputDebugString(LPCSTR lpOutputString);
