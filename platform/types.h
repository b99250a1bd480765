// types.h - the Win16-shaped scalar types and handles shared by every service of the layer and,
// through win16.h, by all program code.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint16_t;
using BOOL = std::int16_t;
using LONG = std::int32_t;
using LONGLONG = std::int64_t; // file positions past 2 GB
using HANDLE = WORD;

// Message parameters: wParam is 16 bits as on Windows 3.1; lParam and results are pointer-wide so
// that a message can carry an address (LB_ADDSTRING). Only their low 32 bits carry numbers.
using WPARAM = WORD;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;

using HWND = WORD;
using HINSTANCE = WORD;
using HICON = WORD;
using HDC = WORD;
using HMENU = WORD;
using HGLOBAL = WORD;
using HFILE = int;
using ATOM = WORD;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
constexpr HFILE HFILE_ERROR = -1;

constexpr WORD LOWORD(LPARAM l) {
    return static_cast<WORD>(static_cast<DWORD>(l) & 0xFFFF);
}
constexpr WORD HIWORD(LPARAM l) {
    return static_cast<WORD>((static_cast<DWORD>(l) >> 16) & 0xFFFF);
}
constexpr LPARAM MAKELONG(WORD lo, WORD hi) {
    return static_cast<LPARAM>(static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16));
}
inline LPCSTR MAKEINTRESOURCE(WORD id) {
    return reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(id));
}
// A resource name is either a string or a small number smuggled in a pointer.
inline bool IS_INTRESOURCE(LPCSTR p) {
    return reinterpret_cast<std::uintptr_t>(p) <= 0xFFFF;
}
