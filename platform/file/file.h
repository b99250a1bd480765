// file.h - file handles in the KERNEL style: OpenFile with share modes, _l* calls and temporary
// file names; the program's store of messages calls them. DOS paths ("c:\mail.txt") are mapped
// onto the host root; POSIX paths stand as they are.
#pragma once

#include "platform/types.h"

constexpr UINT OF_READ = 0x0000;
constexpr UINT OF_WRITE = 0x0001;
constexpr UINT OF_READWRITE = 0x0002;
constexpr UINT OF_SHARE_EXCLUSIVE = 0x0010;
constexpr UINT OF_SHARE_DENY_WRITE = 0x0020;
constexpr UINT OF_DELETE = 0x0200;
constexpr UINT OF_CREATE = 0x1000;
constexpr UINT OF_EXIST = 0x4000;

constexpr int OFS_MAXPATHNAME = 128;

struct OFSTRUCT {
    BYTE cBytes;
    BYTE fFixedDisk;
    UINT nErrCode;
    BYTE reserved[4];
    char szPathName[OFS_MAXPATHNAME];
};

// HFILE_ERROR (-1) on failure, with nErrCode set. OF_EXIST and OF_DELETE leave no file open
// and return a non-negative value on success. An exclusive open fails while anyone else holds
// the file, in this program or in another one that locks it with fcntl or flock.
[[nodiscard]] HFILE OpenFile(LPCSTR lpFileName, OFSTRUCT* lpReOpenBuff, UINT wStyle);
[[nodiscard]] UINT _lread(HFILE hFile, LPVOID lpBuffer, UINT wBytes); // (UINT)-1 on failure
// Writes may wait in the handle: a read, a seek or the close writes them out, and a failure to
// do so fails that call (or the next _lwrite). Every byte is in the file once _lclose gives 0.
[[nodiscard]] UINT _lwrite(HFILE hFile, LPCSTR lpBuffer,
                           UINT wBytes); // (UINT)-1 on failure; 0 bytes truncates
// -1 on failure, also when the new position cannot be told in a LONG (past 2 GB); the
// position is then left where it was.
[[nodiscard]] LONG _llseek(HFILE hFile, LONG lOffset, int iOrigin);
// The same with 64-bit positions, for files that grow past 2 GB (a mailbox). -1 on failure.
[[nodiscard]] LONGLONG _llseeki64(HFILE hFile, LONGLONG llOffset, int iOrigin);
[[nodiscard]] HFILE _lclose(HFILE hFile); // 0, or HFILE_ERROR
// Gives a file another name, replacing a file of that name: 0, or HFILE_ERROR. (The DOS
// rename, which KERNEL leaves to the C library.)
[[nodiscard]] HFILE _lrename(LPCSTR lpOldName, LPCSTR lpNewName);
// Makes a folder, private to the user: 0, or -1 when it exists already or cannot be made (its
// parent missing, no room, no right). (The C library's _mkdir.)
[[nodiscard]] int _mkdir(LPCSTR lpDirName);
constexpr UINT HFILE_IO_ERROR = 0xFFFF;

// Creates a new file "<prefix>NNNN.TMP" in the temporary directory (exclusive create, mode 0600,
// never through a symbolic link) and stores its path in lpTempFileName, which must hold 144
// characters. Returns the unique number used, 0 on failure: quickly, also when the directory
// is full of such names. With uUnique not 0 only the name of that number is made, no file.
// The name is always C:\TEMP\<name>; the file is in the host's tempDir() (memory-backed where
// there is one), or with TF_FORCEDRIVE in cDriveLetter on the drive itself, to outlive the
// process.
constexpr BYTE TF_FORCEDRIVE = 0x80;
[[nodiscard]] UINT GetTempFileName(BYTE cDriveLetter, LPCSTR lpPrefixString, UINT uUnique,
                                   LPSTR lpTempFileName);

namespace platform::file {
// Test seam: the next n writes of one or more bytes (counted from now) succeed; every write
// after them fails with HFILE_IO_ERROR, as on a full disk, until -1 turns the seam off.
// Truncation (a write of 0 bytes) is never refused.
void failWriteAfter(int n);
} // namespace platform::file
