// emfile_test.cpp - out of descriptors: a pending connection waits in the backlog while
// accept keeps failing, FD_ACCEPT is held back rather than spinning, and the connection is
// accepted once descriptors are free again; files still open on the descriptors held back for
// them. Runs in a child with a low descriptor limit.
#include "peer.h"
#include "sock_fixture.h"

#include "platform/file/file.h"
#include "platform/file/reserve.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using socktest::kAllEvents;
using socktest::kSocketMsg;

namespace {

// The child's side, with the exit code saying what went wrong.
enum ChildResult {
    kOk = 0,
    kStartFailed = 10,
    kNotFull,
    kNoAcceptTried,
    kSpun,
    kNeverAccepted,
    kWrongData,
};

class Child : public socktest::SockTest {
  public:
    void TestBody() override {}
    int run(int toParent);

  private:
    int acceptsSeen() const { return count(listener, FD_ACCEPT); }
    SOCKET listener = INVALID_SOCKET;
};

int Child::run(int toParent) {
    SetUp();
    WORD port = 0;
    listener = listenLoopback(port);
    if (HasFatalFailure() || listener == INVALID_SOCKET) return kStartFailed;
    if (!peer::lowerDescriptorLimit(64)) return kStartFailed;
    std::vector<int> hoard = peer::exhaustDescriptors();
    if (hoard.empty()) return kNotFull;
    if (!peer::writeWord(toParent, port)) return kStartFailed;

    // Accept as the program does, on every FD_ACCEPT; each one fails for want of descriptors.
    SOCKET got = INVALID_SOCKET;
    int failures = 0;
    onNote = [&](const socktest::Note& n) {
        if (n.wParam != listener || n.low != FD_ACCEPT) return;
        got = accept(listener, nullptr, nullptr);
        if (got == INVALID_SOCKET && WSAGetLastError() == WSAEMFILE) ++failures;
    };
    settle(1000);
    if (failures == 0) return kNoAcceptTried;
    // A held FD_ACCEPT comes back a few times a second, not once per turn of the loop.
    std::fprintf(stderr, "accept attempts while out of descriptors: %d\n", acceptsSeen());
    if (acceptsSeen() > 20) return kSpun;

    peer::closeAll(hoard);
    if (!pumpUntil([&] { return got != INVALID_SOCKET; }, 5000)) return kNeverAccepted;
    onNote = nullptr;
    std::string data;
    pumpUntil([&] {
        char buf[64];
        int r = recv(got, buf, sizeof buf, 0);
        if (r > 0) data.append(buf, static_cast<std::size_t>(r));
        return data.size() >= 5;
    });
    if (data != "hello") return kWrongData;
    TearDown();
    return kOk;
}

TEST(AcceptRecovery, OutOfDescriptorsNeitherSpinsNorStopsAccepting) {
    int fromChild = -1;
    int pid = peer::forkChild(
        [](int toParent) {
            Child child;
            return child.run(toParent);
        },
        fromChild);
    ASSERT_GT(pid, 0);
    std::uint16_t port = 0;
    ASSERT_TRUE(peer::readWord(fromChild, port, 10000));
    // Queued in the backlog while the child has no descriptor to accept it with.
    int p = peer::connectTo(port);
    ASSERT_GE(p, 0);
    ASSERT_TRUE(peer::sendAll(p, "hello"));
    EXPECT_EQ(peer::waitChild(pid, 20000), kOk);
    peer::closeFd(p);
    peer::closeFd(fromChild);
}

// With sockets started and every other descriptor taken, files open on the reserve: one that
// exists takes its last descriptor, a new one leaves it; each close gives back what it drew.
int reserveChild(const std::string& existing, const std::string& fresh) {
    WSADATA wsaData;
    if (WSAStartup(0x0101, &wsaData) != 0) return 10;
    if (!peer::lowerDescriptorLimit(64)) return 10;
    std::vector<int> hoard = peer::exhaustDescriptors();
    if (hoard.empty()) return 11;
    int held = platform::file::reserveHeld();
    if (held < 2) return 12;
    OFSTRUCT of;
    std::vector<HFILE> open;
    for (int i = 0; i < held - 1; ++i) {
        open.push_back(OpenFile(existing.c_str(), &of, OF_READ));
        if (open.back() == HFILE_ERROR) return 13;
    }
    if (OpenFile(fresh.c_str(), &of, OF_CREATE | OF_WRITE) != HFILE_ERROR) return 14;
    open.push_back(OpenFile(existing.c_str(), &of, OF_READ));
    if (open.back() == HFILE_ERROR) return 15;
    if (OpenFile(existing.c_str(), &of, OF_READ) != HFILE_ERROR) return 16;
    for (HFILE h : open)
        (void)_lclose(h);
    if (platform::file::reserveHeld() != held) return 17;
    peer::closeAll(hoard);
    (void)WSACleanup();
    if (platform::file::reserveHeld() != 0) return 18;
    return kOk;
}

TEST(DescriptorReserve, FilesOpenWhenSocketsHaveTakenEveryOtherDescriptor) {
    char dir[] = "/tmp/tarnwick-reserve-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string existing = std::string(dir) + "/exists";
    std::string fresh = std::string(dir) + "/new";
    std::FILE* f = std::fopen(existing.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    int fromChild = -1;
    int pid = peer::forkChild([&](int) { return reserveChild(existing, fresh); }, fromChild);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(peer::waitChild(pid, 20000), kOk);
    peer::closeFd(fromChild);
    std::remove(existing.c_str());
    std::remove(fresh.c_str());
    rmdir(dir);
}

} // namespace
