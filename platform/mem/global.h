// global.h - the global heap: zero-filled moveable blocks locked for their whole life. The
// client records and rings and the network front end's look-up buffers are allocated here.
#pragma once

#include "platform/types.h"

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

[[nodiscard]] HGLOBAL GlobalAlloc(UINT uFlags, DWORD dwBytes); // 0 on failure
[[nodiscard]] LPVOID GlobalLock(HGLOBAL hMem);                 // nullptr on failure
BOOL GlobalUnlock(HGLOBAL hMem);
[[nodiscard]] HGLOBAL GlobalFree(HGLOBAL hMem); // 0 on success, hMem on failure

namespace platform::mem {
// Test seam: make the n-th GlobalAlloc (or GlobalLock) from now fail, counting from 1; 0 turns
// the seam off.
void failAllocation(int n);
void failLock(int n);
// Blocks currently allocated, for leak checks in tests.
int blocksInUse();
} // namespace platform::mem
