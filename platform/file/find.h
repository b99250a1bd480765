// find.h - the C library's directory search in its DOS form: _dos_findfirst and _dos_findnext
// over the files whose names match a pattern ("C:\TEMP\A????.TMP"); the program calls them to
// find the files an earlier run left.
#pragma once

#include "platform/file/file.h"

constexpr unsigned _A_NORMAL = 0x00;
constexpr unsigned _A_ARCH = 0x20;
constexpr unsigned DOS_NO_MORE_FILES = 18; // also the answer of a search that matches nothing

struct find_t {
    char reserved[21]; // the search's place, kept by the layer
    char attrib;       // _A_ARCH: only plain files are found
    WORD wr_time;      // DOS time and date of the last write
    WORD wr_date;
    DWORD size;                 // the low 32 bits of the size
    char name[OFS_MAXPATHNAME]; // DOS has 13 characters (8.3); names here may be longer
};

// 0 and the first match in lpFind, or a DOS error (3: no such directory, 18: no match). The
// pattern's last part takes * and ?, without regard to case, as DOS does; only regular files
// match, never a directory or a symbolic link. The matches are those of the moment of the
// call; each _dos_findnext gives the next (0), or 18 once they are all given, which ends the
// search. A search given up before its end keeps a list of names until the process ends.
unsigned _dos_findfirst(LPCSTR lpPath, unsigned attrib, find_t* lpFind);
unsigned _dos_findnext(find_t* lpFind);
