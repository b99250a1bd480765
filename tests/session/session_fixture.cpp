// session_fixture.cpp - the loopback fixture of the session tests: listener, POSIX peers, and
// the pump that serves their sockets as the network front end does.
#include "tests/session/session_fixture.h"

#include "tests/session/posix_peer.h"

#include "mailstore/mailstore.h"
#include "net/net.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace sessiontest {

namespace {

constexpr UINT WM_PUMP_SOCKET = WM_USER + 1;
constexpr UINT PUMP_TIMER = 1;
constexpr UINT PUMP_TICK_MS = 10;
constexpr char PUMP_CLASS[] = "SessionPump";
// peerFreePort only tells that a port was free a moment ago, so another process can take it before
// bind does. Each try asks for a new port.
constexpr int BIND_TRIES = 10;
// With the 5 ms sleep between tries, accept gets about one second in all.
constexpr int ACCEPT_TRIES = 200;

// 127.0.0.1, network order
constexpr DWORD LOOPBACK_ADDRESS = 0x7F000001;

} // namespace

// A window procedure gets no this pointer, so pumpProc reaches the running fixture through here.
// SetUp sets it and TearDown clears it, and pumpProc checks it for null before use.
SessionTest* SessionTest::current = nullptr;

// Returns an empty string for a file that cannot be opened, and mailbox() relies on that. Binary
// mode keeps the CR LF pairs as they were written.
std::string readFile(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines)
        s += "[" + l + "]\n";
    return s;
}

void SessionTest::SetUp() {
    root = makeTempDir();
    ASSERT_FALSE(root.empty());
    platform::host::Options options;
    options.root = root;
    ASSERT_TRUE(platform::host::configure(options));
    WSADATA wsaData;
    ASSERT_EQ(WSAStartup(0x0101, &wsaData), 0);

    lstrcpy(szLocalHostName, "mailhost");
    // Drive C: is the temporary root, so this is the file that mailbox() reads as root/mail.txt.
    lstrcpy(szLocalMailPath, "c:\\mail.txt");
    iMailFormat = MAIL_FORMAT_CRLF;
    iLogLevel = 0;
    current = this;

    WNDCLASS wc{};
    wc.lpfnWndProc = pumpProc;
    wc.lpszClassName = PUMP_CLASS;
    ASSERT_NE(RegisterClass(&wc), 0);
    hWndPump = CreateWindow(PUMP_CLASS, "", 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
    ASSERT_NE(hWndPump, 0);
    hWndMain = hWndPump; // where delivery posts its syncs' answers
    // The tick also keeps pumpUntil alive: GetMessage blocks while nothing is queued, and without
    // a timer message the peers would not be read nor the deadline checked.
    SetTimer(hWndPump, PUMP_TIMER, PUMP_TICK_MS, nullptr);

    for (int i = 0; i < BIND_TRIES && iPort == 0; ++i) {
        int port = peerFreePort();
        sListen = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_NE(sListen, INVALID_SOCKET);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<WORD>(port));
        a.sin_addr.s_addr = htonl(LOOPBACK_ADDRESS);
        if (bind(sListen, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
            listen(sListen, 16) == 0) {
            iPort = port;
        } else {
            (void)closesocket(sListen);
            sListen = INVALID_SOCKET;
        }
    }
    ASSERT_NE(iPort, 0);
    // The listening socket owns the first record, as at start-up.
    ASSERT_NE(smtpAddClient(sListen), nullptr);
}

void SessionTest::TearDown() {
    // The callback may hold references to locals of the test body, which are gone by now.
    onTick = nullptr;
    iMailFormat = MAIL_FORMAT_CRLF;
    for (Peer& p : peers)
        if (p.fd >= 0) peerClose(p.fd);
    // This takes the listening socket's record too. It runs while the window and WinSock are still
    // up.
    while (smtpClientsHead != nullptr)
        smtpDestroyClient(smtpClientsHead);
    hWndMain = 0;
    if (hWndPump != 0) {
        KillTimer(hWndPump, PUMP_TIMER);
        DestroyWindow(hWndPump);
    }
    UnregisterClass(PUMP_CLASS, 0);
    WSACleanup();
    current = nullptr;
    std::error_code ec;
    // The error_code overload does not throw, so a directory that cannot be removed does not fail
    // the test.
    std::filesystem::remove_all(root, ec);
}

int SessionTest::connectPeer(const char* szPeer, int iReceiveBuffer) {
    Peer p;
    // The kernel completes the connection from the listen backlog, before accept is called, so one
    // thread can play both ends.
    p.fd = peerConnect(iPort, iReceiveBuffer);
    EXPECT_GE(p.fd, 0);
    for (int i = 0; i < ACCEPT_TRIES && p.sSocket == INVALID_SOCKET; ++i) {
        sockaddr_in peer{};
        int len = sizeof peer;
        p.sSocket = accept(sListen, reinterpret_cast<sockaddr*>(&peer), &len);
        if (p.sSocket == INVALID_SOCKET) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_NE(p.sSocket, INVALID_SOCKET);
    // Notifications come as window messages, which wait in the queue until a pump loop dispatches
    // them. By then the record added below can be found by its socket.
    EXPECT_EQ(WSAAsyncSelect(p.sSocket, hWndPump, WM_PUMP_SOCKET, FD_READ | FD_WRITE | FD_CLOSE),
              0);
    LPSMTPCLIENT lpClient = smtpAddClient(p.sSocket);
    EXPECT_NE(lpClient, nullptr);
    if (lpClient != nullptr) {
        lstrcpy(lpClient->szPeer, szPeer);
        lpClient->saPeer.sin_family = AF_INET;
        lpClient->saPeer.sin_addr.s_addr = htonl(LOOPBACK_ADDRESS);
    }
    peers.push_back(p);
    // Tests hold an index, not a reference, because push_back may move the elements of peers.
    return static_cast<int>(peers.size()) - 1;
}

// Looks the record up afresh on each call, so a test does not keep a pointer to a record that the
// engine has destroyed.
LPSMTPCLIENT SessionTest::record(int iPeer) const {
    return smtpSocketToClient(peers[static_cast<std::size_t>(iPeer)].sSocket);
}

LRESULT SessionTest::pumpProc(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (Msg == WM_TIMER) {
        if (current != nullptr && current->onTick) current->onTick();
        return 0;
    }
    if (Msg == NET_SYNC_MESSAGE && current != nullptr) {
        ENGINECALL call;
        LPSMTPCLIENT lpClient = smtpSyncDone(wParam, lParam);
        // When smtpResume says so, the socket is read right here instead of waiting for another
        // FD_READ.
        if (smtpResume(lpClient)) current->pumpRead(lpClient->sSocket, lpClient);
        return 0;
    }
    if (Msg != WM_PUMP_SOCKET || current == nullptr)
        return DefWindowProc(hWnd, Msg, wParam, lParam);
    LPSMTPCLIENT lpClient = smtpSocketToClient(wParam);
    // A message can still be queued for a socket whose record has gone; it is dropped.
    if (lpClient == nullptr) return 0;
    ENGINECALL call;
    switch (WSAGETSELECTEVENT(lParam)) {
    case FD_READ: current->pumpRead(wParam, lpClient); break;
    case FD_WRITE:
        (void)netSendData(lpClient);
        if (smtpResume(lpClient)) current->pumpRead(wParam, lpClient);
        break;
    case FD_CLOSE:
        // Error 0 is an orderly close, which the engine is told about through smtpPeerEnded. Any
        // other code, such as a reset, destroys the record at once.
        if (WSAGETSELECTERROR(lParam) == 0)
            smtpPeerEnded(lpClient);
        else
            smtpDestroyClient(lpClient);
        break;
    }
    return 0;
}

// A positive count is added to taken before the engine runs, keyed by socket, so feed can still
// read the total if the engine destroys the record. Zero means that the peer has ended, and a
// negative result changes nothing.
void SessionTest::pumpRead(SOCKET sSocket, LPSMTPCLIENT lpClient) {
    short n = netReceiveData(lpClient);
    if (n > 0) {
        taken[sSocket] += n;
        smtpServer(lpClient);
    } else if (n == 0) {
        smtpPeerEnded(lpClient);
    }
}

void SessionTest::readPeers() {
    for (Peer& p : peers)
        if (p.fd >= 0 && !p.bPaused) peerReadAvailable(p.fd, p.received);
}

// The predicate is tested before the deadline, so even a wait of 0 ms reads the peers and tests it
// once. GetMessage returns 0 only for WM_QUIT, which ends the wait early.
bool SessionTest::pumpUntil(const std::function<bool()>& pred, int iMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMs);
    MSG msg;
    for (;;) {
        readPeers();
        if (pred()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!GetMessage(&msg, 0, 0, 0)) return pred();
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
}

void SessionTest::feed(int iPeer, std::string_view bytes) {
    Peer& p = peers[static_cast<std::size_t>(iPeer)];
    // The target builds on the running total, as taken is not reset between calls. With 40 bytes
    // taken before and 100 to send, it is 140.
    long target = taken[p.sSocket] + static_cast<long>(bytes.size());
    std::size_t off = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PUMP_DEADLINE_MS);
    while (off < bytes.size() && std::chrono::steady_clock::now() < deadline) {
        // peerSend gives 0 for an error as well as for a full buffer, so the deadline is what ends
        // this loop on a dead socket.
        long n = peerSend(p.fd, bytes.data() + off, bytes.size() - off);
        if (n > 0) {
            off += static_cast<std::size_t>(n);
            continue;
        }
        // Our send buffer is full: let the daemon read.
        pumpUntil(
            [&] { return taken[p.sSocket] >= target - static_cast<long>(bytes.size() - off); }, 50);
    }
    EXPECT_EQ(off, bytes.size()) << "could not send every byte";
    // A destroyed record ends the wait too, since nothing more would be counted for it.
    EXPECT_TRUE(pumpUntil([&] { return taken[p.sSocket] >= target || record(iPeer) == nullptr; }))
        << "the daemon did not take the bytes in";
}

// An unfinished last line is left out: "ab\r\ncd" gives only "ab".
std::vector<std::string> SessionTest::lines(int iPeer) const {
    std::vector<std::string> out;
    const std::string& r = peers[static_cast<std::size_t>(iPeer)].received;
    std::size_t start = 0;
    for (std::size_t end; (end = r.find("\r\n", start)) != std::string::npos; start = end + 2)
        out.push_back(r.substr(start, end - start));
    return out;
}

// After a timeout the test goes on with the lines there are, so the result can be shorter than
// iLines. It can also be longer.
std::vector<std::string> SessionTest::waitLines(int iPeer, std::size_t iLines) {
    EXPECT_TRUE(pumpUntil([&] { return lines(iPeer).size() >= iLines; })) << "got only:\n"
                                                                          << joined(lines(iPeer));
    return lines(iPeer);
}

void SessionTest::hangUp(int iPeer) {
    Peer& p = peers[static_cast<std::size_t>(iPeer)];
    peerClose(p.fd);
    // The descriptor number may be reused by a later socket, so -1 keeps readPeers and TearDown
    // away from it. The entry itself stays, and with it the other peers' indices.
    p.fd = -1;
    EXPECT_TRUE(pumpUntil([&] { return record(iPeer) == nullptr; }));
}

std::string SessionTest::mailbox() const {
    return readFile(root + "/mail.txt");
}

std::string SessionTest::hostPath(const std::string& name) const {
    return root + "/" + name;
}

} // namespace sessiontest
