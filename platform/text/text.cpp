// text.cpp - string resources, bounded formatting and the lstr/Ansi helpers; called by every
// part of the program that loads, formats, copies or compares text.
#include "platform/text/text.h"

#include "platform/resources.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char asciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// A null pointer compares and measures as the empty string, as the Windows calls treat it.
const char* orEmpty(LPCSTR s) {
    return s != nullptr ? s : "";
}

int sign(int diff) {
    return diff < 0 ? -1 : (diff > 0 ? 1 : 0);
}

} // namespace

int LoadString(HINSTANCE, UINT uID, LPSTR lpBuffer, int nBufferMax) {
    if (lpBuffer == nullptr || nBufferMax <= 0) return 0;
    lpBuffer[0] = '\0';
    const platform::ModuleResources& res = platformModuleResources();
    for (std::size_t i = 0; i < res.stringCount; ++i) {
        if (res.strings[i].id != uID || res.strings[i].text == nullptr) continue;
        lstrcpyn(lpBuffer, res.strings[i].text, nBufferMax);
        return lstrlen(lpBuffer);
    }
    return 0;
}

int wsprintf(LPSTR lpOut, int cbOut, LPCSTR lpFmt, ...) {
    if (lpOut == nullptr || cbOut <= 0) return 0;
    lpOut[0] = '\0';
    if (lpFmt == nullptr) return 0;
    std::va_list args;
    va_start(args, lpFmt);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
    int wanted = std::vsnprintf(lpOut, static_cast<std::size_t>(cbOut), lpFmt, args);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    va_end(args);
    if (wanted < 0) {
        lpOut[0] = '\0';
        return 0;
    }
    // vsnprintf reports what it wanted to write; the caller needs what is stored.
    return wanted < cbOut ? wanted : cbOut - 1;
}

LPSTR lstrcpy(LPSTR lpString1, LPCSTR lpString2) {
    if (lpString1 == nullptr) return nullptr;
    std::strcpy(lpString1, orEmpty(lpString2));
    return lpString1;
}

LPSTR lstrcpyn(LPSTR lpString1, LPCSTR lpString2, int iMaxLength) {
    if (lpString1 == nullptr || iMaxLength <= 0) return lpString1;
    const char* src = orEmpty(lpString2);
    int n = 0;
    while (n < iMaxLength - 1 && src[n] != '\0') {
        lpString1[n] = src[n];
        ++n;
    }
    lpString1[n] = '\0';
    return lpString1;
}

int lstrlen(LPCSTR lpString) {
    return static_cast<int>(std::strlen(orEmpty(lpString)));
}

int lstrcmp(LPCSTR lpString1, LPCSTR lpString2) {
    return sign(std::strcmp(orEmpty(lpString1), orEmpty(lpString2)));
}

int lstrcmpi(LPCSTR lpString1, LPCSTR lpString2) {
    const auto* a = reinterpret_cast<const unsigned char*>(orEmpty(lpString1));
    const auto* b = reinterpret_cast<const unsigned char*>(orEmpty(lpString2));
    for (;; ++a, ++b) {
        auto ca = static_cast<unsigned char>(asciiLower(static_cast<char>(*a)));
        auto cb = static_cast<unsigned char>(asciiLower(static_cast<char>(*b)));
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == '\0') return 0;
    }
}

// Only ASCII letters change: other bytes may be 8-bit data from a peer and stay as they came.
LPSTR AnsiLower(LPSTR lpString) {
    if (lpString == nullptr) return nullptr;
    for (char* p = lpString; *p != '\0'; ++p)
        *p = asciiLower(*p);
    return lpString;
}

LPSTR AnsiUpper(LPSTR lpString) {
    if (lpString == nullptr) return nullptr;
    for (char* p = lpString; *p != '\0'; ++p)
        *p = asciiUpper(*p);
    return lpString;
}
