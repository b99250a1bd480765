// neterror.h - the table that turns WinSock error numbers into text numbers; read by netError
// and by its tests.
#pragma once

#include "platform/win16.h"

struct NETERRORTABLE {
    short iError;      // WinSock error number; 0 ends the table
    short iResourceID; // the text that describes it
};

constexpr int NET_ERROR_ROWS = 44;
extern const NETERRORTABLE netErrorTable[NET_ERROR_ROWS];
