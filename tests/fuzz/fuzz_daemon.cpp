// fuzz_daemon.cpp - the in-process daemon of the fuzz target: scratch root, status window,
// the front end's NetProc window, the loopback listener, peers and the pump.
#include "tests/fuzz/fuzz_daemon.h"

#include "tests/session/posix_peer.h"

#include "platform/host/root.h"
#include "platform/host/startup.h"
#include "platform/sock/tls.h"
#include "platform/sock/tls_fake.h"

#include "mailstore/mailstore.h"
#include "net/net.h"
#include "resources/dialogs.h"
#include "session/ring.h"
#include "session/session.h"
#include "shell/shell.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdlib.h>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

namespace fuzztest {

using namespace sessiontest;

namespace {

constexpr UINT WM_PUMP_MARK = WM_USER + 1;
constexpr char PUMP_CLASS[] = "FuzzPump";
constexpr char NET_CLASS[] = "FuzzNet";
constexpr DWORD LOOPBACK_ADDRESS = 0x7F000001; // 127.0.0.1
// Far beyond anything a loopback peer needs: a wait this long is a hang.
constexpr auto HANG_LIMIT = std::chrono::seconds(10);
constexpr int ACCEPT_TRIES = 2000;
constexpr int SOURCE_HOSTS = 250; // 127.0.0.1 to 127.0.0.250

// This process's open descriptors and what each is open on.
std::map<std::string, std::string> openDescriptors() {
    std::map<std::string, std::string> fds;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec))
        fds[e.path().filename().string()] = std::filesystem::read_symlink(e.path(), ec).string();
    return fds;
}

// In memory where the host allows: every run creates and deletes a mailbox and spool files, and
// a disk makes that the slowest part of a run.
std::string scratchRoot() {
    char szTemplate[] = "/dev/shm/tarnwick-fuzz-XXXXXX";
    if (mkdtemp(szTemplate) != nullptr) return szTemplate;
    return makeTempDir();
}

void check(bool bHolds, const char* what) {
    if (!bHolds) fuzzFail(what);
}

} // namespace

void fuzzFail(const std::string& what) {
    std::fprintf(stderr, "session fuzz: %s\n", what.c_str());
    std::abort();
}

FuzzDaemon& FuzzDaemon::instance() {
    static FuzzDaemon daemon;
    return daemon;
}

FuzzDaemon::FuzzDaemon() {
    root = scratchRoot();
    check(!root.empty(), "no scratch root");
    // No editor may start for SEND and SAML messages: they go to the mailbox.
    setenv("PATH", root.c_str(), 1);
    platform::host::Options options;
    options.root = root;
    check(platform::host::configure(options), "root not configured");
    WSADATA wsaData;
    check(WSAStartup(0x0101, &wsaData) == 0, "WSAStartup failed");
    lstrcpy(szLocalHostName, "mailhost");
    lstrcpy(szLocalMailPath, "c:\\mail.txt");
    iLogLevel = 0; // every line is logged, so the log sees every byte too
    // STARTTLS is offered; its handshakes are the stand-in's, which the peers drive.
    iTlsMode = TLS_ON;
    platform::sock::fakeTls(true);

    // A minimised status window: reports become log lines instead of modal boxes.
    hWndDlg =
        CreateWindow("static", "fuzz", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, 0, 0, hInst, nullptr);
    CreateWindow("listbox", "", WS_CHILD | WS_VISIBLE, 0, 0, 200, 100, hWndDlg,
                 static_cast<HMENU>(IDC_LOGLIST), hInst, nullptr);
    ShowWindow(hWndDlg, SW_SHOWMINIMIZED);

    WNDCLASS wc{};
    wc.lpfnWndProc = NetProc;
    wc.lpszClassName = NET_CLASS;
    check(RegisterClass(&wc) != 0, "no network class");
    hWndMain = CreateWindow(NET_CLASS, "", 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
    wc.lpfnWndProc = pumpProc;
    wc.lpszClassName = PUMP_CLASS;
    check(RegisterClass(&wc) != 0, "no pump class");
    hWndPump = CreateWindow(PUMP_CLASS, "", 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
    check(hWndMain != 0 && hWndPump != 0, "no windows");

    sListen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(LOOPBACK_ADDRESS);
    int iLen = sizeof a;
    check(bind(sListen, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
              listen(sListen, 16) == 0 &&
              getsockname(sListen, reinterpret_cast<sockaddr*>(&a), &iLen) == 0,
          "no listener");
    iPort = ntohs(a.sin_port);
    sSocketMain = sListen;
    // The listening socket owns the first record, as at start-up.
    check(smtpAddClient(sListen) != nullptr, "no listener record");

    iBaseBlocks = platform::mem::blocksInUse();
}

FuzzDaemon::~FuzzDaemon() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

LRESULT FuzzDaemon::pumpProc(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (Msg != WM_PUMP_MARK) return DefWindowProc(hWnd, Msg, wParam, lParam);
    instance().bMarkSeen = true;
    return 0;
}

// Handles every message queued so far, and what the reactor has ready, then returns.
void FuzzDaemon::pumpOnce() {
    bMarkSeen = false;
    PostMessage(hWndPump, WM_PUMP_MARK, 0, 0);
    MSG msg;
    while (!bMarkSeen) {
        check(GetMessage(&msg, 0, 0, 0) != 0, "the loop was told to quit");
        TranslateMessage(&msg);
        DispatchMessage(&msg);
        account();
    }
    for (FuzzPeer& p : peers)
        if (p.fd >= 0 && !peerReadAvailable(p.fd, p.replies) && (p.bHungUp || p.bLetGo)) {
            peerClose(p.fd);
            p.fd = -1;
        }
}

// Bytes the daemon took in show as the records' input rings advancing; a record gone is a
// peer let go.
void FuzzDaemon::account() {
    for (FuzzPeer& p : peers) {
        if (p.bLetGo) continue;
        LPSMTPCLIENT lpClient = smtpSocketToClient(p.sSocket);
        if (lpClient == nullptr) {
            p.bLetGo = true;
            continue;
        }
        p.lTaken += ringQueued(p.iLastStop, lpClient->fifoInputStop, lpClient->iInputSize);
        p.iLastStop = lpClient->fifoInputStop;
    }
}

template <class Pred>
void FuzzDaemon::pumpUntil(Pred pred, const char* what) {
    auto deadline = std::chrono::steady_clock::now() + HANG_LIMIT;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) fuzzFail(std::string("hang: ") + what);
        pumpOnce();
    }
}

void FuzzDaemon::reset() {
    for (std::size_t i = 0; i < peers.size(); i++)
        if (!peers[i].bHungUp) hangUp(i, false);
    peers.clear();
    std::error_code ec;
    std::filesystem::remove(root + "/mail.txt", ec);
    for (const auto& e : std::filesystem::directory_iterator(platform::host::tempDir(), ec))
        std::filesystem::remove(e.path(), ec);
    descriptors = openDescriptors();
}

std::size_t FuzzDaemon::connect(std::string bytes) {
    FuzzPeer p;
    p.iTls = bytes.find(TLS_START);
    if (p.iTls != std::string::npos) {
        std::size_t iChoice = p.iTls + 1;
        if (iChoice < bytes.size())
            p.iHandshake = static_cast<FuzzHandshake>(
                static_cast<unsigned char>(bytes[iChoice] - '0') % FUZZ_HANDSHAKES);
        bytes.erase(p.iTls, std::min<std::size_t>(2, bytes.size() - p.iTls));
    }
    p.bytes = std::move(bytes);
    // Closed connections linger in TIME_WAIT for a minute: thousands of runs a minute need
    // more source addresses than one.
    iNextSource = iNextSource % SOURCE_HOSTS + 1;
    p.fd = peerConnect(iPort, 0, iNextSource);
    check(p.fd >= 0, "no connection");
    peerNoDelay(p.fd);
    p.sSocket = INVALID_SOCKET;
    for (int i = 0; i < ACCEPT_TRIES && p.sSocket == INVALID_SOCKET; ++i) {
        sockaddr_in a{};
        int iLen = sizeof a;
        p.sSocket = accept(sListen, reinterpret_cast<sockaddr*>(&a), &iLen);
        if (p.sSocket == INVALID_SOCKET) std::this_thread::yield();
    }
    check(p.sSocket != INVALID_SOCKET, "no accepted socket");
    LPSMTPCLIENT lpClient = smtpAddClient(p.sSocket);
    check(lpClient != nullptr, "no record");
    wsprintf(lpClient->szPeer, sizeof lpClient->szPeer, "p%d", static_cast<int>(peers.size()));
    lpClient->saPeer.sin_family = AF_INET;
    lpClient->saPeer.sin_addr.s_addr = htonl(LOOPBACK_ADDRESS);
    p.iLastStop = lpClient->fifoInputStop;
    check(WSAAsyncSelect(p.sSocket, hWndMain, NET_SOCKET_MESSAGE, NET_EVENTS) == 0,
          "no notifications");
    peers.push_back(std::move(p));
    return peers.size() - 1;
}

bool FuzzDaemon::tlsBegun(const FuzzPeer& p) const {
    if (p.bLetGo || p.bTlsPassed) return false;
    LPSMTPCLIENT lpClient = smtpSocketToClient(p.sSocket);
    return lpClient != nullptr && lpClient->bTls && !lpClient->bStartTls;
}

void FuzzDaemon::send(FuzzPeer& p, const std::string& bytes) {
    std::size_t iDone = 0;
    auto deadline = std::chrono::steady_clock::now() + HANG_LIMIT;
    while (iDone < bytes.size() && !p.bLetGo) {
        if (std::chrono::steady_clock::now() > deadline) fuzzFail("hang: handshake not taken");
        iDone +=
            static_cast<std::size_t>(peerSend(p.fd, bytes.data() + iDone, bytes.size() - iDone));
        pumpOnce();
    }
}

// The daemon's replies so far, its 220 among them, are in first; a peer whose STARTTLS was
// refused goes on in the clear.
void FuzzDaemon::startTls(std::size_t i) {
    FuzzPeer& p = peers[i];
    pumpUntil(
        [&] {
            LPSMTPCLIENT c = p.bLetGo ? nullptr : smtpSocketToClient(p.sSocket);
            return c == nullptr || (c->fifoOutputStart == c->fifoOutputStop && !c->bStartTls);
        },
        "replies before TLS not sent");
    bool bBegun = tlsBegun(p);
    p.bTlsPassed = true;
    if (!bBegun) return;
    std::size_t iFlights = p.replies.size(); // where the daemon's flights will be
    for (int iStep = 0; iStep < platform::sock::FakeTls::FLIGHTS; ++iStep) {
        bool bGarbled = p.iHandshake == GARBLED_FIRST + iStep;
        if (p.iHandshake == ENDS_BEFORE_FIRST + iStep || bGarbled) p.bytes.resize(p.iSent);
        if (p.iHandshake == ENDS_BEFORE_FIRST + iStep) return; // hangUp ends it
        send(p, {'\x16', bGarbled ? 'X' : static_cast<char>('0' + iStep)});
        std::string answer{'\x16', static_cast<char>('a' + iStep)};
        pumpUntil(
            [&] {
                return p.bLetGo ||
                       (!bGarbled && p.replies.find(answer, iFlights) != std::string::npos);
            },
            "handshake flight not answered");
        // Bytes sent in the clear behind the STARTTLS may have ended it before this flight.
        if (p.bLetGo) {
            p.bytes.resize(p.iSent);
            return;
        }
    }
    p.bTlsDone = true;
    // Bytes the handshake took never reach the ring.
    p.lTaken = std::max(p.lTaken, static_cast<long>(p.iSent));
}

void FuzzDaemon::feed(std::size_t i, std::size_t iCount) {
    FuzzPeer& p = peers[i];
    if (p.iSent == p.iTls && !p.bTlsPassed) return startTls(i);
    std::size_t iEnd = std::min(p.bytes.size(), p.iSent + iCount);
    if (p.iSent < p.iTls) iEnd = std::min(iEnd, p.iTls);
    auto deadline = std::chrono::steady_clock::now() + HANG_LIMIT;
    while (p.iSent < iEnd && !p.bLetGo && !tlsBegun(p)) {
        if (std::chrono::steady_clock::now() > deadline) fuzzFail("hang: bytes not taken in");
        // What our socket does not take now waits until the daemon has read some.
        p.iSent +=
            static_cast<std::size_t>(peerSend(p.fd, p.bytes.data() + p.iSent, iEnd - p.iSent));
        pumpOnce();
    }
    long lTarget = static_cast<long>(p.iSent);
    pumpUntil([&] { return p.bLetGo || p.lTaken >= lTarget || tlsBegun(p); }, "bytes not taken in");
    if (!tlsBegun(p)) return;
    // Once TLS has begun nothing more goes in the clear: the peer goes on at its TLS start.
    if (p.iTls == std::string::npos || p.iTls < p.iSent) {
        p.bytes.resize(p.iSent);
        return;
    }
    p.bytes.erase(p.iSent, p.iTls - p.iSent);
    p.iTls = p.iSent;
}

void FuzzDaemon::hangUp(std::size_t i, bool bReset) {
    FuzzPeer& p = peers[i];
    // Whatever the daemon still has queued for the peer is sent before the peer goes.
    pumpUntil(
        [&] {
            LPSMTPCLIENT c = p.bLetGo ? nullptr : smtpSocketToClient(p.sSocket);
            return c == nullptr || c->fifoOutputStart == c->fifoOutputStop;
        },
        "replies not sent");
    pumpOnce();
    p.bHungUp = true;
    p.bReset = bReset && p.fd >= 0;
    if (p.fd >= 0) {
        peerHangUp(p.fd, bReset);
        if (bReset) p.fd = -1;
    }
    pumpUntil([&] { return p.bLetGo && p.fd < 0; }, "record not destroyed after a hang-up");
}

std::string FuzzDaemon::mailbox() const {
    std::ifstream in(root + "/mail.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string FuzzDaemon::leaks() const {
    std::string s;
    if (smtpClientsHead == nullptr || smtpClientsHead->sSocket != sListen ||
        smtpClientsHead->lpNextClient != nullptr)
        s += "client records left; ";
    if (platform::mem::blocksInUse() != iBaseBlocks) s += "global blocks left; ";
    std::map<std::string, std::string> now = openDescriptors();
    for (const auto& [fd, target] : now) {
        auto before = descriptors.find(fd);
        // The listing's own descriptor differs between listings.
        bool bNew = before == descriptors.end() || before->second != target;
        if (bNew && target.find("/proc/") == std::string::npos)
            s += "descriptor " + fd + " left open on " + target + "; ";
    }
    return s;
}

} // namespace fuzztest
