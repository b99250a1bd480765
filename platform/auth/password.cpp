// password.cpp - password hashes through libcrypt's crypt(3) (yescrypt), compared in constant
// time, and the reading of a password from standard input with the echo off.
#include "platform/auth/password.h"

#include <crypt.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

// Hash and work area of one crypt call, wiped after use.
struct CryptArea {
    // The braces zero the structure, which crypt_r needs before its first use.
    crypt_data data{};
    ~CryptArea() { explicit_bzero(&data, sizeof data); }
};

// Puts the terminal's echo back, whatever happens on the way.
class EchoOff {
  public:
    EchoOff() {
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        // TCSAFLUSH also discards typed input not yet read. active_ stays false if the change
        // fails, and the destructor then does nothing.
        active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (!active_) return;
        (void)tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
        // The Enter that ended the password was not echoed, so the cursor is still on the prompt's
        // line.
        std::fputc('\n', stderr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    termios saved_{};
    bool active_ = false;
};

} // namespace

BOOL PasswordHash(LPCSTR lpszPassword, LPSTR lpszHash, int cbHash) {
    if (!lpszPassword || !lpszHash || cbHash <= 0) return FALSE;
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // Count 0 takes the method's default cost, and the null pointer has libcrypt draw the random
    // bytes itself.
    if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt)) return FALSE;
    CryptArea area;
    const char* hash = crypt_r(lpszPassword, salt, &area.data);
    // A result starting with '*' is crypt's failure token, not a hash. The terminator needs room
    // too: 73 characters require cbHash of at least 74.
    if (!hash || hash[0] == '*' || static_cast<int>(std::strlen(hash)) >= cbHash) return FALSE;
    std::memcpy(lpszHash, hash, std::strlen(hash) + 1);
    return TRUE;
}

BOOL PasswordCheck(LPCSTR lpszPassword, LPCSTR lpszHash) {
    if (!lpszPassword || !lpszHash || lpszHash[0] == 0) return FALSE;
    CryptArea area;
    // The stored hash serves as the setting: its prefix carries method, cost and salt, so the
    // right password reproduces the whole string.
    const char* hash = crypt_r(lpszPassword, lpszHash, &area.data);
    if (!hash || hash[0] == '*') return FALSE;
    std::size_t n = std::strlen(lpszHash);
    if (std::strlen(hash) != n) return FALSE;
    // Differences accumulate over the full length, with no early exit whose timing would tell how
    // much matched.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(hash[i] ^ lpszHash[i]);
    return diff == 0;
}

int PasswordRead(LPCSTR lpszPrompt, LPSTR lpszBuffer, int cbBuffer) {
    if (!lpszBuffer || cbBuffer < 2) return -1;
    if (lpszPrompt && isatty(STDIN_FILENO)) {
        std::fputs(lpszPrompt, stderr);
        std::fflush(stderr);
    }
    EchoOff echo;
    if (!std::fgets(lpszBuffer, cbBuffer, stdin)) return -1;
    std::size_t n = std::strlen(lpszBuffer);
    if (n > 0 && lpszBuffer[n - 1] == '\n') {
        // With cbBuffer 8, six characters and the newline fit; a seventh leaves no room for the
        // newline and ends here. An unterminated last line passes once end of input was seen.
        lpszBuffer[--n] = 0;
    } else if (!std::feof(stdin)) {
        explicit_bzero(lpszBuffer, static_cast<std::size_t>(cbBuffer));
        return -1; // longer than the buffer
    }
    // Input with CR LF line ends: "abc\r\n" gives 3.
    if (n > 0 && lpszBuffer[n - 1] == '\r') lpszBuffer[--n] = 0;
    return static_cast<int>(n);
}

void PasswordSay(LPCSTR lpszText) {
    std::fprintf(stderr, "%s\n", lpszText);
}
