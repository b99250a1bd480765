// password_test.cpp - password hashes: a fresh hash each time that checks its own password only,
// and the checks of the password thread, each answered with its wParam, a hash crypt(3) cannot
// read matching nothing.
#include "platform/auth/password.h"

#include "root_fixture.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr UINT kChecked = WM_USER + 8;

TEST(PasswordTest, HashesAreSaltedAndCheckTheirPasswordOnly) {
    char a[256], b[256];
    ASSERT_TRUE(PasswordHash("s3cret", a, sizeof a));
    ASSERT_TRUE(PasswordHash("s3cret", b, sizeof b));
    EXPECT_EQ(std::strncmp(a, "$y$", 3), 0) << a;
    EXPECT_STRNE(a, b);
    EXPECT_TRUE(PasswordCheck("s3cret", a));
    EXPECT_FALSE(PasswordCheck("s3cret ", a));
    char tiny[8];
    EXPECT_FALSE(PasswordHash("s3cret", tiny, sizeof tiny));
}

TEST(PasswordTest, ChecksOnTheThreadAnswerEachRequest) {
    char hash[256];
    ASSERT_TRUE(PasswordHash("s3cret", hash, sizeof hash));
    const struct {
        const char* password;
        const char* hash;
        LPARAM match;
    } cases[] = {
        {"s3cret", hash, TRUE},          {"wrong", hash, FALSE}, {"", hash, FALSE},
        {"s3cret", "not a hash", FALSE}, {"s3cret", "", FALSE},
    };
    std::map<WPARAM, LPARAM> expected;
    WPARAM w = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(PasswordCheckAsync(c.password, c.hash, 0, kChecked, ++w));
        expected[w] = c.match;
    }
    EXPECT_EQ(postedAnswers(kChecked, expected.size()), expected);
    // The thread is done with them before the test ends: its last post wakes the loop.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (platform::auth::checksUnanswered() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(platform::auth::checksUnanswered(), 0);
}

} // namespace
