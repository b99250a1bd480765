// emfile_test.cpp - out of descriptors: a pending connection waits in the backlog while
// accept keeps failing, FD_ACCEPT is held back rather than spinning, and the connection is
// accepted once descriptors are free again. Runs in a child with a low descriptor limit.
#include "peer.h"
#include "sock_fixture.h"

#include <chrono>
#include <cstdio>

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

} // namespace
