// cut_test.cpp - cutPieces: pieces taken out anywhere, a file held by another, a check that says
// no, and writes that fail while the rest is copied (the file untouched) or put back (the copy
// kept, holding all of the rest).
#include "platform/file/cut.h"

#include "root_fixture.h"

#include <fcntl.h>
#include <sys/file.h>

namespace {

using platform::file::Cut;
using platform::file::cutPieces;
using platform::file::Piece;

const std::string kText = "0123456789ABCDEFGHIJ";

class CutTest : public RootTest {
  protected:
    void TearDown() override {
        platform::file::setCutWriteFailure(-1);
        RootTest::TearDown();
    }
    platform::file::CutResult cut(const std::vector<Piece>& pieces, bool allow = true) {
        spit(path("box"), kText);
        return cutPieces(path("box"), pieces, [allow](const auto&, const auto&) { return allow; });
    }
    // The copies of the rest left beside the file.
    std::vector<std::string> leftBeside() {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(root_))
            if (e.path().filename().string().rfind("box.rest-", 0) == 0)
                names.push_back(e.path().string());
        return names;
    }
};

TEST_F(CutTest, PiecesAnywhereLeaveTheRestInOrder) {
    struct Case {
        const char* label;
        std::vector<Piece> pieces;
        std::string left;
    } cases[] = {
        {"the first bytes", {{0, 4}}, "456789ABCDEFGHIJ"},
        {"the middle", {{5, 3}}, "0123489ABCDEFGHIJ"},
        {"the end", {{16, 4}}, "0123456789ABCDEF"},
        {"several", {{1, 2}, {6, 1}, {19, 1}}, "0345789ABCDEFGHI"},
        {"all of it", {{0, 20}}, ""},
        {"none", {}, kText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto r = cut(c.pieces);
        EXPECT_EQ(r.outcome, Cut::Done);
        EXPECT_EQ(slurp(path("box")), c.left);
        EXPECT_EQ(r.size, c.left.size());
        EXPECT_TRUE(leftBeside().empty());
    }
}

TEST_F(CutTest, NothingIsWrittenWhenHeldRefusedOrMissing) {
    spit(path("box"), kText);
    int other = ::open(path("box").c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    auto held = cutPieces(path("box"), {{0, 4}}, [](const auto&, const auto&) { return true; });
    EXPECT_EQ(held.outcome, Cut::Busy);
    ::close(other);
    EXPECT_EQ(cut({{0, 4}}, false).outcome, Cut::Refused);
    EXPECT_EQ(slurp(path("box")), kText);
    EXPECT_EQ(
        cutPieces(path("none"), {{0, 1}}, [](const auto&, const auto&) { return true; }).outcome,
        Cut::Missing);
}

TEST_F(CutTest, AFailedWriteLosesNothing) {
    // The copy of the rest fails: the file is as it was, and no copy stays.
    platform::file::setCutWriteFailure(0);
    auto r = cut({{2, 3}});
    EXPECT_EQ(r.outcome, Cut::Failed);
    EXPECT_TRUE(r.copy.empty());
    EXPECT_EQ(slurp(path("box")), kText);
    EXPECT_TRUE(leftBeside().empty());

    // The copy is made (a write for each of the two parts kept), putting it back fails: the copy
    // stays, named, with all of the rest.
    platform::file::setCutWriteFailure(2);
    r = cut({{2, 3}, {10, 2}});
    EXPECT_EQ(r.outcome, Cut::Failed);
    ASSERT_EQ(leftBeside(), std::vector<std::string>{r.copy});
    EXPECT_EQ(slurp(r.copy), "56789CDEFGHIJ");
}

} // namespace
