// worker.cpp - the view's thread and its way back: a job queue under a lock, one thread that
// runs the jobs (GMime is set up there), and the steps they hand back taken from a second queue
// by the view's hidden window when its message comes. The API and the index call in.
#include "mailview/worker.h"

#include "mailview/mime.h"
#include "shell/shell.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace mailview {

namespace {

constexpr UINT MAILVIEW_DONE = WM_USER + 120; // steps wait in the queue
constexpr char MAILVIEW_CLASS[] = "MailViewClass";

// Shared by the loop and the thread; everything under lock. Never destroyed: the thread may be
// in a long parse when the program ends, and it ends with the process.
struct Shared {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Job> jobs;
    std::vector<LoopStep> done;
    HWND window = 0; // set before the thread starts
};

Shared& shared() {
    static Shared* s = new Shared;
    return *s;
}

LoopStep timerStep; // loop thread only

void threadLoop() {
    startMime();
    Shared& s = shared();
    std::unique_lock g(s.lock);
    for (;;) {
        s.ready.wait(g, [&] { return !s.jobs.empty(); });
        Job job = std::move(s.jobs.front());
        s.jobs.pop_front();
        g.unlock();
        LoopStep step = job();
        g.lock();
        if (!step) continue;
        // One message per batch: the window takes every step waiting when it comes.
        if (s.done.empty()) (void)PostMessage(s.window, MAILVIEW_DONE, 0, 0);
        s.done.push_back(std::move(step));
    }
}

void runSteps() {
    std::vector<LoopStep> steps;
    {
        Shared& s = shared();
        std::lock_guard g(s.lock);
        steps.swap(s.done);
    }
    for (LoopStep& step : steps)
        step();
}

LRESULT viewProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == MAILVIEW_DONE) {
        runSteps();
        return 0;
    }
    if (msg == WM_TIMER) {
        if (timerStep) timerStep();
        return 0;
    }
    return DefWindowProc(hWnd, msg, wParam, lParam);
}

bool makeWindow() {
    WNDCLASS wc{};
    wc.lpfnWndProc = viewProc;
    wc.hInstance = hInst;
    wc.lpszClassName = MAILVIEW_CLASS;
    if (RegisterClass(&wc) == 0) return false;
    shared().window = CreateWindow(MAILVIEW_CLASS, "", WS_CHILD, CW_USEDEFAULT, CW_USEDEFAULT,
                                   CW_USEDEFAULT, CW_USEDEFAULT, hWndDlg, 0, hInst, nullptr);
    return shared().window != 0;
}

} // namespace

bool startWorker() {
    static bool started = false;
    if (started) return true;
    if (!makeWindow()) return false;
    try {
        std::thread(threadLoop).detach();
    } catch (const std::system_error&) {
        return false;
    }
    started = true;
    return true;
}

void runOnWorker(Job job) {
    Shared& s = shared();
    {
        std::lock_guard g(s.lock);
        s.jobs.push_back(std::move(job));
    }
    s.ready.notify_one();
}

HWND workerWindow() {
    return shared().window;
}

void setTimerStep(LoopStep step) {
    timerStep = std::move(step);
}

} // namespace mailview
