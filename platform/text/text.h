// text.h - string resources, bounded formatting, and the lstr/Ansi string helpers; every part
// of the program that loads, formats, copies or compares text calls them.
#pragma once

#include "platform/types.h"

// Copies string resource uID, cut to nBufferMax - 1 characters, and returns its length;
// 0 (and an empty buffer) when there is no such text.
int LoadString(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int nBufferMax);

// printf-style formatting into a buffer of cbOut bytes. Never writes past lpOut[cbOut - 1]: the
// result is cut to cbOut - 1 characters and always terminated. Returns the number of characters
// stored. Conversions: %s %c %d %i %u %x %X %ld %lu %lx %%, with flags, width and precision.
int wsprintf(LPSTR lpOut, int cbOut, LPCSTR lpFmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

LPSTR lstrcpy(LPSTR lpString1, LPCSTR lpString2);
// Copies at most iMaxLength - 1 characters and always terminates.
LPSTR lstrcpyn(LPSTR lpString1, LPCSTR lpString2, int iMaxLength);
int lstrlen(LPCSTR lpString);
int lstrcmp(LPCSTR lpString1, LPCSTR lpString2);
int lstrcmpi(LPCSTR lpString1, LPCSTR lpString2);
LPSTR AnsiLower(LPSTR lpString);
LPSTR AnsiUpper(LPSTR lpString);
