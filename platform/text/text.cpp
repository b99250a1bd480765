// text.cpp - string resources, bounded formatting and the lstr/Ansi helpers; called by every
// part of the program that loads, formats, copies or compares text.
#include "platform/text/text.h"

#include "platform/resources.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>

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

namespace {

// The program's texts by number, built on first use: the first text given for a number counts,
// as a walk of the table in order would find it.
const char* stringResource(UINT uID) {
    static const platform::StringResource* indexed = nullptr;
    static std::unordered_map<UINT, const char*> byId;
    const platform::ModuleResources& res = platform::moduleResources();
    if (indexed != res.strings) {
        byId.clear();
        for (std::size_t i = 0; i < res.stringCount; ++i)
            if (res.strings[i].text != nullptr)
                byId.emplace(res.strings[i].id, res.strings[i].text);
        indexed = res.strings;
    }
    auto it = byId.find(uID);
    return it == byId.end() ? nullptr : it->second;
}

bool onlyPlainConversions(const char* f) {
    for (; *f != '\0'; ++f) {
        if (*f != '%') continue;
        ++f;
        if (*f != 's' && *f != 'd' && *f != '%') return false;
    }
    return true;
}

// The common case of the program's formats, text and plain %s and %d only (every reply line
// is "%d %s"), copied without the cost of vsnprintf; false (nothing consumed) for any other
// conversion. Same bytes and result.
bool formatPlain(LPSTR lpOut, int cbOut, LPCSTR lpFmt, std::va_list args, int& stored) {
    if (!onlyPlainConversions(lpFmt)) return false;
    int n = 0;
    auto put = [&](const char* text, std::size_t len) {
        std::size_t room = static_cast<std::size_t>(cbOut - 1 - n);
        std::size_t take = len < room ? len : room;
        std::memcpy(lpOut + n, text, take);
        n += static_cast<int>(take);
    };
    for (const char* f = lpFmt; *f != '\0' && n < cbOut - 1;) {
        const char* pct = std::strchr(f, '%');
        if (pct == nullptr) {
            put(f, std::strlen(f));
            break;
        }
        put(f, static_cast<std::size_t>(pct - f));
        if (pct[1] == '%') {
            put("%", 1);
        } else if (pct[1] == 'd') {
            char digits[16];
            auto [end, ec] = std::to_chars(digits, digits + sizeof digits, va_arg(args, int));
            put(digits, static_cast<std::size_t>(end - digits));
        } else {
            const char* arg = va_arg(args, const char*);
            if (arg == nullptr) arg = "(null)"; // as the C library prints it
            put(arg, std::strlen(arg));
        }
        f = pct + 2;
    }
    lpOut[n] = '\0';
    stored = n;
    return true;
}

} // namespace

int LoadString(HINSTANCE, UINT uID, LPSTR lpBuffer, int nBufferMax) {
    if (lpBuffer == nullptr || nBufferMax <= 0) return 0;
    lpBuffer[0] = '\0';
    const char* text = stringResource(uID);
    if (text == nullptr) return 0;
    lstrcpyn(lpBuffer, text, nBufferMax);
    return lstrlen(lpBuffer);
}

int wsprintf(LPSTR lpOut, int cbOut, LPCSTR lpFmt, ...) {
    if (lpOut == nullptr || cbOut <= 0) return 0;
    lpOut[0] = '\0';
    if (lpFmt == nullptr) return 0;
    std::va_list args;
    va_start(args, lpFmt);
    int stored = 0;
    if (formatPlain(lpOut, cbOut, lpFmt, args, stored)) {
        va_end(args);
        return stored;
    }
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
    std::size_t n = strnlen(src, static_cast<std::size_t>(iMaxLength - 1));
    std::memmove(lpString1, src, n);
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
