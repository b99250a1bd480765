// sock_fixture.cpp - the recording window and the pump of the socket tests; see sock_fixture.h.
#include "sock_fixture.h"
#include "peer.h"

#include <chrono>

namespace socktest {

namespace {

// Turns window messages into a list the tests can query. The window procedure is a free function,
// so it reaches the running fixture through sink and hook, which SetUp points at notes and onNote
// and TearDown clears. Notes are added only while a pump dispatches messages, so a test must go
// through pumpUntil, settle or acceptNext before it looks at the counts.
std::vector<Note>* sink = nullptr;
std::function<void(const Note&)>* hook = nullptr;

LRESULT recorderProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    if ((msg == kSocketMsg || msg == kLookupMsg) && sink) {
        // The low word is the event and the high word the error: 0x27460020 splits into 0x0020,
        // FD_CLOSE, and 0x2746, which is 10054, WSAECONNRESET.
        Note n{msg, wParam, LOWORD(lParam), HIWORD(lParam)};
        sink->push_back(n);
        // Runs after the push, so the hook already finds this note counted; n is a local copy and
        // stays valid if notes grows meanwhile.
        if (hook && *hook) (*hook)(n);
        return 0;
    }
    return DefWindowProc(h, msg, wParam, lParam);
}

using Clock = std::chrono::steady_clock;

} // namespace

void SockTest::SetUp() {
    // A window class lasts for the whole process, so it is registered once and later tests reuse
    // the result.
    static bool registered = [] {
        WNDCLASS wc{};
        wc.lpfnWndProc = recorderProc;
        wc.lpszClassName = "SockRecorder";
        return RegisterClass(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    WSADATA data;
    ASSERT_EQ(WSAStartup(0x0101, &data), 0);
    hwnd = CreateWindow("SockRecorder", "", WS_OVERLAPPED, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, 1, nullptr);
    ASSERT_NE(hwnd, 0);
    // The tick makes GetMessage come back regularly, so every pump keeps to its deadline.
    ASSERT_NE(SetTimer(hwnd, 1, 5, nullptr), 0);
    sink = &notes;
    hook = &onNote;
}

void SockTest::TearDown() {
    (void)WSACleanup();
    KillTimer(hwnd, 1);
    DestroyWindow(hwnd);
    // Cleared last, so that anything dispatched during the clean-up still finds a live vector, and
    // no pointer outlives the fixture.
    sink = nullptr;
    hook = nullptr;
}

bool SockTest::pumpUntil(const std::function<bool()>& done, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    MSG m;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        if (GetMessage(&m, 0, 0, 0)) DispatchMessage(&m);
    }
    return true;
}

void SockTest::settle(int ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    (void)pumpUntil([&] { return Clock::now() > deadline; }, ms + 1000);
}

SOCKET SockTest::listenLoopback(WORD& port) {
    SOCKET l = socket(AF_INET, SOCK_STREAM, 0);
    if (l == INVALID_SOCKET) return l;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = inet_addr("127.0.0.1");
    sa.sin_port = 0;
    int len = sizeof sa;
    if (bind(l, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(l, 10) != 0 ||
        getsockname(l, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
        WSAAsyncSelect(l, hwnd, kSocketMsg, kAllEvents) != 0) {
        (void)closesocket(l);
        return INVALID_SOCKET;
    }
    port = ntohs(sa.sin_port);
    return l;
}

SOCKET SockTest::acceptNext(SOCKET l) {
    // Only notes recorded from here on count. An FD_ACCEPT pumped earlier is not seen, and no
    // other follows until accept, so call this before pumping for the connection.
    std::size_t from = notes.size();
    bool got = pumpUntil([&] {
        for (std::size_t i = from; i < notes.size(); ++i)
            if (notes[i].wParam == l && notes[i].low == FD_ACCEPT) return true;
        return false;
    });
    if (!got) return INVALID_SOCKET;
    sockaddr_in peer{};
    int len = sizeof peer;
    return accept(l, reinterpret_cast<sockaddr*>(&peer), &len);
}

SockTest::Connection SockTest::connectLoopback() {
    Connection c;
    c.listener = listenLoopback(c.port);
    if (c.listener == INVALID_SOCKET) return c;
    // The caller must close this descriptor; TearDown ends only the WinSock side.
    c.peer = peer::connectTo(c.port);
    if (c.peer >= 0) c.accepted = acceptNext(c.listener);
    return c;
}

int SockTest::count(SOCKET s, WORD event) const {
    int n = 0;
    for (const Note& note : notes)
        if (note.msg == kSocketMsg && note.wParam == s && note.low == event) ++n;
    return n;
}

// Matches wParam alone, unlike count, so look-up notes with the same value are included.
std::vector<Note> SockTest::notesFor(WPARAM w) const {
    std::vector<Note> out;
    for (const Note& note : notes)
        if (note.wParam == w) out.push_back(note);
    return out;
}

} // namespace socktest
