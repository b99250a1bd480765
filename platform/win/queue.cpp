// queue.cpp - the message queue, window timers and pending paints behind GetMessage; every window
// service that posts or sends goes through here, and the reactor is polled and waited on here.
#include "platform/win/queue.h"

#include "platform/loop_thread.h"
#include "platform/win/clock.h"
#include "platform/win/model.h"
#include "platform/win/reactor.h"
#include "platform/win/user.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::win {

namespace {

struct Posted {
    MSG msg;
    StillCurrent current; // null: stands until its window goes
    std::uint32_t tag;
};

struct Queue {
    std::mutex lock; // posted only: a display thread may post input
    std::deque<Posted> posted;
    std::deque<HWND> paints; // windows with paintPending, in the order marked
    UINT nextThreadTimer = 0x7F00;
    int sincePoll = 0; // messages taken since the reactor was last polled
};

Queue& queue() {
    static Queue q;
    return q;
}

Timers& timers() {
    return platform::Reactor::instance().timers();
}

struct Filter {
    HWND hwnd;
    UINT lo, hi;
    bool accepts(HWND h, UINT msg) const {
        if (hwnd != 0 && h != hwnd) return false;
        if (lo == 0 && hi == 0) return true;
        return msg == WM_QUIT || (msg >= lo && msg <= hi);
    }
};

bool live(HWND h) {
    if (h == 0) return true; // a message for the thread itself
    Window* w = find(h);
    return w && !w->destroying;
}

MSG makeMsg(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    return MSG{h, msg, wp, lp, GetTickCount(), POINT{0, 0}};
}

bool stale(const Posted& p) {
    return !live(p.msg.hwnd) || (p.current != nullptr && !p.current(p.msg, p.tag));
}

bool takePosted(MSG* out, const Filter& f) {
    Queue& q = queue();
    std::lock_guard g(q.lock);
    for (auto it = q.posted.begin(); it != q.posted.end();) {
        if (stale(*it)) {
            it = q.posted.erase(it);
            continue;
        }
        if (f.accepts(it->msg.hwnd, it->msg.message)) {
            *out = it->msg;
            q.posted.erase(it);
            return true;
        }
        ++it;
    }
    return false;
}

BOOL post(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam, StillCurrent current,
          std::uint32_t tag) {
    Queue& q = queue();
    bool onLoop = platform::onLoopThread();
    // The model belongs to the loop's thread: from elsewhere the window is checked on delivery.
    if (onLoop && hWnd != 0 && !live(hWnd)) return FALSE;
    {
        std::lock_guard g(q.lock);
        q.posted.push_back(Posted{makeMsg(hWnd, msg, wParam, lParam), current, tag});
    }
    if (!onLoop) platform::Reactor::instance().wake();
    return TRUE;
}

bool takeTimer(MSG* out, const Filter& f) {
    return timers().takeWindowTimer(out, [&](HWND h) { return f.accepts(h, WM_TIMER); });
}

bool takePaint(MSG* out, const Filter& f) {
    Queue& q = queue();
    for (auto it = q.paints.begin(); it != q.paints.end();) {
        Window* w = find(*it);
        if (!w || w->destroying || !w->paintPending) {
            it = q.paints.erase(it);
            continue;
        }
        if (f.accepts(*it, WM_PAINT)) {
            // Cleared here as well as by BeginPaint, so a procedure that never paints cannot
            // make the loop spin on the same WM_PAINT.
            w->paintPending = false;
            *out = makeMsg(*it, WM_PAINT, 0, 0);
            q.paints.erase(it);
            return true;
        }
        ++it;
    }
    return false;
}

} // namespace

BOOL postTagged(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, StillCurrent current,
                std::uint32_t tag) {
    return post(hwnd, message, wParam, lParam, current, tag);
}

void forgetWindow(HWND hwnd) {
    Queue& q = queue();
    {
        std::lock_guard g(q.lock);
        std::erase_if(q.posted, [&](const Posted& p) { return p.msg.hwnd == hwnd; });
    }
    timers().forgetWindow(hwnd);
    std::erase(q.paints, hwnd);
}

void requestPaint(HWND hwnd) {
    Window* w = find(hwnd);
    if (!w || w->paintPending) return;
    w->paintPending = true;
    queue().paints.push_back(hwnd);
}

} // namespace platform::win

using namespace platform::win;

BOOL GetMessage(MSG* lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    if (!lpMsg) return FALSE;
    auto& reactor = platform::Reactor::instance();
    const Filter f{hWnd, wMsgFilterMin, wMsgFilterMax};
    Queue& q = queue();
    for (;;) {
        if (q.sincePoll >= kMessagesBetweenPolls) {
            reactor.wait(0);
            q.sincePoll = 0;
        }
        if (takeTimer(lpMsg, f) || takePosted(lpMsg, f) || takePaint(lpMsg, f)) {
            ++q.sincePoll;
            return lpMsg->message == WM_QUIT ? FALSE : TRUE;
        }
        if (serveIdleAdvance()) {
            q.sincePoll = 0;
            continue;
        }
        reactor.wait(timers().msUntilWindowTimer());
        q.sincePoll = 0;
    }
}

BOOL PostMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return post(hWnd, msg, wParam, lParam, nullptr, 0);
}

void PostQuitMessage(int nExitCode) {
    (void)post(0, WM_QUIT, static_cast<WPARAM>(nExitCode), 0, nullptr, 0);
}

LRESULT SendMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Window* w = find(hWnd);
    if (!w || !w->proc) return 0;
    WNDPROC proc = w->proc; // the record may go while the procedure runs
    return proc(hWnd, msg, wParam, lParam);
}

LRESULT DispatchMessage(const MSG* lpMsg) {
    if (!lpMsg || lpMsg->hwnd == 0 || !live(lpMsg->hwnd)) return 0;
    if (lpMsg->message == WM_TIMER && lpMsg->lParam != 0) {
        auto proc = reinterpret_cast<TIMERPROC>(lpMsg->lParam);
        proc(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, lpMsg->time);
        return 0;
    }
    return SendMessage(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

BOOL TranslateMessage(const MSG* lpMsg) {
    if (!lpMsg || lpMsg->message != WM_KEYDOWN) return FALSE;
    WPARAM vk = lpMsg->wParam;
    WPARAM ch = 0;
    if (vk == VK_RETURN || vk == VK_ESCAPE || vk == VK_TAB || vk == ' ' || (vk >= '0' && vk <= '9'))
        ch = vk;
    else if (vk >= 'A' && vk <= 'Z')
        ch = static_cast<WPARAM>(vk - 'A' + 'a');
    if (ch == 0) return FALSE;
    return PostMessage(lpMsg->hwnd, WM_CHAR, ch, lpMsg->lParam);
}

DWORD GetTickCount() {
    return static_cast<DWORD>(clockNow());
}

UINT SetTimer(HWND hWnd, UINT nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
    platform::requireLoopThread("the timers");
    if (hWnd != 0 && !live(hWnd)) return 0;
    if (hWnd == 0) nIDEvent = queue().nextThreadTimer++;
    // A period of 0 would let one timer starve the queue.
    timers().setWindowTimer(hWnd, nIDEvent, std::max<UINT>(uElapse, 1), lpTimerFunc);
    return nIDEvent == 0 ? 1 : nIDEvent;
}

BOOL KillTimer(HWND hWnd, UINT uIDEvent) {
    platform::requireLoopThread("the timers");
    return timers().killWindowTimer(hWnd, uIDEvent) ? TRUE : FALSE;
}
