// check.cpp - the password thread: checks queued by PasswordCheckAsync under a lock, hashed one
// after the other off the caller's thread, each answered by a posted message.
#include "platform/auth/password.h"

#include "platform/win/user.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace {

struct Check {
    std::string password;
    std::string hash;
    HWND hwnd;
    UINT msg;
    WPARAM wParam;

    Check(LPCSTR lpszPassword, LPCSTR lpszHash, HWND h, UINT m, WPARAM w)
        : password(lpszPassword), hash(lpszHash), hwnd(h), msg(m), wParam(w) {}
    ~Check() { explicit_bzero(password.data(), password.size()); }
    Check(const Check&) = delete;
    Check& operator=(const Check&) = delete;
};

// Shared by the callers and the thread; everything under lock. Never destroyed: the thread may
// be hashing when the program ends, and it ends with the process.
struct Checker {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::unique_ptr<Check>> queued;
    int unanswered = 0; // queued, or taken and not yet posted
    bool started = false;
};

Checker& checker() {
    static Checker* c = new Checker;
    return *c;
}

void checkLoop() {
    Checker& c = checker();
    std::unique_lock g(c.lock);
    for (;;) {
        c.wake.wait(g, [&] { return !c.queued.empty(); });
        std::unique_ptr<Check> check = std::move(c.queued.front());
        c.queued.pop_front();
        g.unlock();
        BOOL bMatch = PasswordCheck(check->password.c_str(), check->hash.c_str());
        (void)PostMessage(check->hwnd, check->msg, check->wParam, bMatch ? TRUE : FALSE);
        check.reset(); // wiped outside the lock
        g.lock();
        --c.unanswered;
    }
}

bool startThread(Checker& c) {
    if (c.started) return true;
    try {
        std::thread(checkLoop).detach();
    } catch (const std::system_error&) {
        return false;
    }
    c.started = true;
    return true;
}

} // namespace

BOOL PasswordCheckAsync(LPCSTR lpszPassword, LPCSTR lpszHash, HWND hWnd, UINT uMsg, WPARAM wParam) {
    if (!lpszPassword || !lpszHash) return FALSE;
    auto check = std::make_unique<Check>(lpszPassword, lpszHash, hWnd, uMsg, wParam);
    Checker& c = checker();
    {
        std::lock_guard g(c.lock);
        if (!startThread(c)) return FALSE;
        c.queued.push_back(std::move(check));
        ++c.unanswered;
    }
    c.wake.notify_one();
    return TRUE;
}

namespace platform::auth {

int checksUnanswered() {
    Checker& c = checker();
    std::lock_guard g(c.lock);
    return c.unanswered;
}

} // namespace platform::auth
