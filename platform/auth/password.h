// password.h - one-way password hashes (crypt(3), yescrypt), their check on a worker thread,
// and a password read from standard input; called by the program's login check and its user tool.
#pragma once

#include "platform/types.h"

// A new hash of the password with a fresh salt, as crypt(3) writes it ("$y$..."). FALSE when
// none could be made.
[[nodiscard]] BOOL PasswordHash(LPCSTR lpszPassword, LPSTR lpszHash, int cbHash);
// Whether the password gives the hash; a hash crypt(3) cannot read matches nothing.
[[nodiscard]] BOOL PasswordCheck(LPCSTR lpszPassword, LPCSTR lpszHash);
// PasswordCheck on the layer's password thread, whose hashing takes milliseconds the caller's
// thread need not wait: when it is done, uMsg is posted to hWnd with wParam and an lParam of
// TRUE when the password gives the hash, else FALSE. Both strings are copied (the password is
// wiped after use). FALSE, with nothing posted, when the check could not be queued.
[[nodiscard]] BOOL PasswordCheckAsync(LPCSTR lpszPassword, LPCSTR lpszHash, HWND hWnd, UINT uMsg,
                                      WPARAM wParam);
namespace platform::auth {

// Test seam: checks queued or running whose answer is not yet posted. Once it reads 0, the
// thread has done everything it did for them.
int checksUnanswered();

} // namespace platform::auth

// One line of standard input without its line end, not echoed on a terminal (the prompt goes to
// standard error there). The length, or -1 at the end of the input or when it does not fit.
[[nodiscard]] int PasswordRead(LPCSTR lpszPrompt, LPSTR lpszBuffer, int cbBuffer);
// A line of text for the person at the terminal, on standard error.
void PasswordSay(LPCSTR lpszText);
