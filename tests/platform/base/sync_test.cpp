// sync_test.cpp - SyncFileAsync: the answer posted once the sync returns, requests for one file
// that wait together served by one sync and those for two files by one each, the held bytes
// written out first, the failure seam, and a handle that is not open.
#include "platform/file/file.h"
#include "platform/file/sync.h"
#include "platform/win/user.h"

#include "root_fixture.h"

#include <chrono>
#include <map>

namespace {

constexpr UINT kSynced = WM_USER + 7;

class SyncTest : public RootTest {
  protected:
    void SetUp() override {
        RootTest::SetUp();
        platform::file::recordSyncs(true);
    }
    void TearDown() override {
        platform::file::holdSyncs(false);
        platform::file::failSyncsAfter(-1);
        platform::file::recordSyncs(false);
        RootTest::TearDown();
    }

    HFILE open(const std::string& name) {
        OFSTRUCT of;
        HFILE h = OpenFile(path(name).c_str(), &of, OF_CREATE | OF_WRITE);
        EXPECT_NE(h, HFILE_ERROR);
        return h;
    }
    static std::map<WPARAM, LPARAM> answers(std::size_t n) { return postedAnswers(kSynced, n); }
};

} // namespace

TEST_F(SyncTest, RequestsWaitingTogetherShareTheirFilesSync) {
    platform::file::holdSyncs(true);
    HFILE a = open("a.txt");
    HFILE b = open("b.txt");
    ASSERT_EQ(_lwrite(a, "held", 4), 4u); // still in the handle: the request writes it out
    ASSERT_TRUE(SyncFileAsync(a, 0, kSynced, 1));
    ASSERT_EQ(_lclose(a), 0);
    EXPECT_EQ(slurp(path("a.txt")), "held");
    HFILE a2 = open("a.txt");
    ASSERT_TRUE(SyncFileAsync(a2, 0, kSynced, 2)); // the same file through another handle
    ASSERT_TRUE(SyncFileAsync(b, 0, kSynced, 3));
    EXPECT_EQ(platform::file::syncsWaiting(), 3);
    platform::file::holdSyncs(false);
    std::map<WPARAM, LPARAM> got = answers(3);
    EXPECT_EQ(got, (std::map<WPARAM, LPARAM>{{1, 0}, {2, 0}, {3, 0}}));
    EXPECT_EQ(platform::file::syncJournal(), (std::vector<std::vector<WPARAM>>{{1, 2}, {3}}));
    (void)_lclose(a2);
    (void)_lclose(b);
}

TEST_F(SyncTest, FailedSyncAndHandleThatIsNotOpen) {
    HFILE a = open("a.txt");
    ASSERT_TRUE(SyncFileAsync(a, 0, kSynced, 1));
    EXPECT_EQ(answers(1)[1], 0);
    platform::file::failSyncsAfter(0);
    ASSERT_TRUE(SyncFileAsync(a, 0, kSynced, 2));
    EXPECT_NE(answers(1)[2], 0);
    (void)_lclose(a);
    EXPECT_FALSE(SyncFileAsync(a, 0, kSynced, 3));
    EXPECT_EQ(platform::file::syncsWaiting(), 0);
}
