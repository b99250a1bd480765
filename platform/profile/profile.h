// profile.h - Windows-style INI files; the shell reads its settings and the status window writes
// the mailbox path. A file name without a directory lives in the host's Windows directory.
#pragma once

#include "platform/types.h"

UINT GetPrivateProfileInt(LPCSTR lpAppName, LPCSTR lpKeyName, int nDefault, LPCSTR lpFileName);
// Copies the value's bytes, at most nSize - 1 of them, and a zero byte after them; returns how
// many it copied. So a value that fills the buffer may have been cut, and one that holds a zero
// byte gives more than lstrlen finds.
int GetPrivateProfileString(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                            LPSTR lpReturnedString, int nSize, LPCSTR lpFileName);
BOOL WritePrivateProfileString(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString,
                               LPCSTR lpFileName);
