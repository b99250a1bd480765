// lookup.cpp - reverse name look-ups that never stall the message loop: a small pool of worker
// threads runs the resolver, an eventfd in the reactor hands the results back, and the loop's
// thread writes the host entry into the caller's buffer and posts the message. An answer is
// reused for a moment, so that a peer that connects again and again costs one look-up, not one
// a connection. Also the blocking reverse look-up of gethostbyaddr and the resolver seam of
// lookup.h.
#include "platform/sock/lookup.h"
#include "platform/sock/table.h"

#include "platform/win/queue.h"
#include "platform/win/reactor.h"
#include "platform/win/user.h"

#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <sys/epoll.h>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform::sock {

namespace {

// Enough that a few slow peers do not hold up the look-ups of everyone else.
constexpr std::size_t kMaxWorkers = 16;

// How long an answer stands for further connections from the same address: long enough that a
// peer sending message after message on new connections is looked up about once a second,
// short enough that a changed name shows at once to anyone watching.
constexpr auto kKeepAnswer = std::chrono::seconds(1);
constexpr std::size_t kMaxKept = 1024;

struct Job {
    HANDLE task;
    std::uint32_t serial;
    std::uint32_t addr;
};

struct Result {
    HANDLE task;
    std::uint32_t serial;
    int error;
    std::string name;
};

// Shared by the loop and the workers; everything under lock.
struct Pool {
    std::mutex lock;
    sys::Semaphore wakeups; // one per job handed to a sleeping worker
    std::deque<Job> pending;
    std::vector<Result> done;
    Resolver resolver; // empty: the system's
    // How long an answer stands: kKeepAnswer for the system's, what a test asks for its own.
    std::chrono::steady_clock::duration keepFor = kKeepAnswer;
    std::vector<std::thread> workers;
    std::size_t sleeping = 0; // workers waiting for a wake-up, or about to
    std::size_t woken = 0;    // wake-ups posted and not yet taken: never more than sleeping
    sys::UniqueFd ready;      // eventfd: results are waiting in done
    bool watched = false;     // ready is in the reactor (loop thread only)
};

// Never destroyed: a worker may sit in a resolver call that takes seconds, and the program
// must not wait for it at exit. The workers end with the process.
Pool& pool() {
    static Pool* p = new Pool;
    return *p;
}

// One asynchronous request as the loop knows it (loop thread only).
struct Request {
    std::uint32_t serial;
    HWND hwnd;
    UINT msg;
    std::uint32_t addr;
    char* buf;
    int buflen;
};

// A resolver's answer as it came, and when: a name, or that the address has none.
struct Kept {
    int error;
    std::string name;
    std::chrono::steady_clock::time_point until;
};

struct Requests {
    std::unordered_map<HANDLE, Request> active;
    std::unordered_map<std::uint32_t, Kept> kept; // by address, network byte order
    // Ended look-ups whose message may still be queued, by serial: a cancel or the handle's
    // next use forgets it, and the queue then drops the message, so no result is ever taken
    // for another request.
    std::unordered_map<HANDLE, std::uint32_t> delivered;
    HANDLE next = 1;
    std::uint32_t nextSerial = 1;
};

Requests& requests() {
    static Requests r;
    return r;
}

bool stillDelivered(const MSG& m, std::uint32_t serial) {
    auto& delivered = requests().delivered;
    auto it = delivered.find(static_cast<HANDLE>(m.wParam));
    return it != delivered.end() && it->second == serial;
}

int systemReverse(std::uint32_t addr, std::string& name) {
    return wsaFromLookup(sys::nameOfAddress(addr, name));
}

int resolve(const Resolver& r, std::uint32_t addr, std::string& name) {
    return r ? r(addr, name) : systemReverse(addr, name);
}

// The next job, sleeping until one is handed over. A worker woken for a job that another took
// meanwhile sleeps again.
Job nextJob(Pool& p, std::unique_lock<std::mutex>& g) {
    while (p.pending.empty()) {
        ++p.sleeping;
        g.unlock();
        p.wakeups.wait();
        g.lock();
        --p.sleeping;
        --p.woken;
    }
    Job job = p.pending.front();
    p.pending.pop_front();
    return job;
}

void workerLoop() {
    Pool& p = pool();
    std::unique_lock g(p.lock);
    for (;;) {
        Job job = nextJob(p, g);
        Resolver r = p.resolver;
        g.unlock();
        Result res{job.task, job.serial, 0, {}};
        res.error = resolve(r, job.addr, res.name);
        g.lock();
        // One signal per batch: the loop takes every result waiting when it wakes.
        if (p.done.empty()) sys::signalEventFd(p.ready.get());
        p.done.push_back(std::move(res));
    }
}

// A job goes to a sleeping worker not yet woken for another, else to a new worker; with
// neither, the next worker to finish takes it. Gives whether to wake one.
bool placeJob(Pool& p, const Job& job) {
    p.pending.push_back(job);
    if (p.sleeping > p.woken) {
        ++p.woken;
        return true;
    }
    if (p.workers.size() >= kMaxWorkers) return false;
    try {
        p.workers.emplace_back(workerLoop);
    } catch (const std::system_error&) {
        // With no worker at all the request would never end: fail it now instead.
        if (p.workers.empty()) {
            p.pending.pop_back();
            p.done.push_back(Result{job.task, job.serial, WSATRY_AGAIN, {}});
            sys::signalEventFd(p.ready.get());
        }
    }
    return false;
}

void submit(const Job& job) {
    Pool& p = pool();
    bool wake;
    {
        std::lock_guard g(p.lock);
        wake = placeJob(p, job);
    }
    // Outside the lock, so the woken worker does not at once block on it.
    if (wake) p.wakeups.post();
}

std::size_t alignUp(std::uintptr_t at, std::size_t to) {
    return (to - at % to) % to;
}

// Lays the entry out in buf: the hostent, its alias and address lists, the address, the name.
// Gives the size stored, or 0 with `need` set when buf is too small.
int packHost(const std::string& name, std::uint32_t addr, char* buf, int buflen, int& need) {
    auto base = reinterpret_cast<std::uintptr_t>(buf);
    std::size_t lists = sizeof(hostent) + alignUp(base + sizeof(hostent), alignof(char*));
    std::size_t addrAt = lists + 3 * sizeof(char*);
    std::size_t nameAt = addrAt + 4;
    std::size_t total = nameAt + name.size() + 1;
    need = static_cast<int>(total);
    if (total > static_cast<std::size_t>(buflen) || total > 0xFFFF) return 0;
    std::memcpy(buf + addrAt, &addr, 4);
    std::memcpy(buf + nameAt, name.c_str(), name.size() + 1);
    char* ptrs[3] = {nullptr, buf + addrAt, nullptr}; // no aliases; one address
    std::memcpy(buf + lists, ptrs, sizeof ptrs);
    hostent entry{};
    entry.h_name = buf + nameAt;
    entry.h_aliases = reinterpret_cast<char**>(buf + lists);
    entry.h_addrtype = AF_INET;
    entry.h_length = 4;
    entry.h_addr_list = reinterpret_cast<char**>(buf + lists + sizeof(char*));
    std::memcpy(buf, &entry, sizeof entry);
    return static_cast<int>(total);
}

void deliver(HANDLE task, const Request& req, Result& res) {
    int size = 0;
    int error = res.error;
    if (error == 0) {
        int need = 0;
        size = packHost(res.name, req.addr, req.buf, req.buflen, need);
        if (size == 0) {
            error = WSAENOBUFS;
            size = need;
        }
    }
    (void)platform::win::postTagged(req.hwnd, req.msg, task,
                                    MAKELONG(static_cast<WORD>(size), static_cast<WORD>(error)),
                                    stillDelivered, req.serial);
}

// Only a final answer stands: a name, or that there is none. A resolver that could not answer
// (a name server down or slow) is asked again by the next connection.
void keepAnswer(std::uint32_t addr, const Result& res,
                std::chrono::steady_clock::duration keepFor) {
    if (res.error != 0 && res.error != WSAHOST_NOT_FOUND && res.error != WSANO_DATA) return;
    auto& kept = requests().kept;
    auto now = std::chrono::steady_clock::now();
    if (kept.size() >= kMaxKept)
        std::erase_if(kept, [&](const auto& k) { return now >= k.second.until; });
    if (kept.size() >= kMaxKept) kept.clear();
    kept[addr] = Kept{res.error, res.name, now + keepFor};
}

// An answer given for the address a moment ago, as the resolver gave it; false when there is
// none still standing.
bool keptAnswer(std::uint32_t addr, Result& res) {
    auto& kept = requests().kept;
    auto it = kept.find(addr);
    if (it == kept.end()) return false;
    if (std::chrono::steady_clock::now() >= it->second.until) {
        kept.erase(it);
        return false;
    }
    res.error = it->second.error;
    res.name = it->second.name;
    return true;
}

// On the loop's thread, inside the reactor: hand every finished look-up to its caller.
void onResults() {
    Pool& p = pool();
    std::vector<Result> done;
    std::chrono::steady_clock::duration keepFor;
    {
        std::lock_guard g(p.lock);
        done.swap(p.done);
        keepFor = p.keepFor;
    }
    Requests& rs = requests();
    for (Result& res : done) {
        auto it = rs.active.find(res.task);
        if (it == rs.active.end() || it->second.serial != res.serial) continue; // cancelled
        Request req = it->second;
        rs.active.erase(it);
        if (keepFor.count() > 0) keepAnswer(req.addr, res, keepFor);
        deliver(res.task, req, res);
        rs.delivered[res.task] = req.serial;
    }
}

bool forgetDelivered(HANDLE task) {
    return requests().delivered.erase(task) != 0;
}

HANDLE newTask() {
    Requests& rs = requests();
    while (rs.next == 0 || rs.active.count(rs.next))
        ++rs.next;
    (void)forgetDelivered(rs.next);
    return rs.next++;
}

HANDLE failTask(int wsaError) {
    fail(wsaError);
    return 0;
}

} // namespace

void startLookups() {
    Pool& p = pool();
    if (p.watched) return;
    if (!p.ready) p.ready = sys::UniqueFd(sys::makeEventFd());
    if (!p.ready) return;
    // Edge-triggered and never read: each signal is one event, and its count of one per batch
    // of results cannot fill the counter in any lifetime.
    if (Reactor::instance().add(p.ready.get(), EPOLLIN | EPOLLET,
                                [](std::uint32_t) { onResults(); }) == 0)
        p.watched = true;
}

void cancelLookups() {
    Requests& rs = requests();
    rs.active.clear();
    rs.delivered.clear();
    rs.kept.clear();
    Pool& p = pool();
    std::lock_guard g(p.lock);
    p.pending.clear();
    p.done.clear();
}

int reverseLookup(std::uint32_t addr, std::string& name) {
    Resolver r;
    {
        Pool& p = pool();
        std::lock_guard g(p.lock);
        r = p.resolver;
    }
    return resolve(r, addr, name);
}

void setResolverForTests(Resolver resolver, std::chrono::milliseconds keepFor) {
    requests().kept.clear();
    Pool& p = pool();
    std::lock_guard g(p.lock);
    p.keepFor = resolver ? std::chrono::steady_clock::duration(keepFor) : kKeepAnswer;
    p.resolver = std::move(resolver);
}

} // namespace platform::sock

using namespace platform::sock;

HANDLE WSAAsyncGetHostByAddr(HWND hWnd, UINT wMsg, const char* addr, int len, int type, char* buf,
                             int buflen) {
    if (!started()) return failTask(WSANOTINITIALISED);
    if (!addr || len != 4 || !buf || buflen <= 0) return failTask(WSAEFAULT);
    if (type != AF_INET) return failTask(WSAEAFNOSUPPORT);
    if (!pool().watched) return failTask(WSAENOBUFS);
    if (requests().active.size() >= 0xFFFE) return failTask(WSAENOBUFS);
    std::uint32_t a;
    std::memcpy(&a, addr, 4);
    HANDLE task = newTask();
    Requests& rs = requests();
    std::uint32_t serial = rs.nextSerial++;
    Request req{serial, hWnd, wMsg, a, buf, buflen};
    // An answer still standing is posted at once, as a finished look-up's would be.
    Result res{task, serial, 0, {}};
    if (keptAnswer(a, res)) {
        deliver(task, req, res);
        rs.delivered[task] = serial;
        return task;
    }
    rs.active[task] = req;
    submit(Job{task, serial, a});
    return task;
}

int WSACancelAsyncRequest(HANDLE hAsyncTaskHandle) {
    if (!started()) return fail(WSANOTINITIALISED);
    Requests& rs = requests();
    auto it = rs.active.find(hAsyncTaskHandle);
    if (it == rs.active.end()) {
        // Already ended: its message, if still queued, is dropped all the same.
        return fail(forgetDelivered(hAsyncTaskHandle) ? WSAEALREADY : WSAEINVAL);
    }
    std::uint32_t serial = it->second.serial;
    rs.active.erase(it);
    Pool& p = pool();
    std::lock_guard g(p.lock);
    std::erase_if(p.pending,
                  [&](const Job& j) { return j.task == hAsyncTaskHandle && j.serial == serial; });
    return 0;
}
