// box_test.cpp - modal message boxes and the file chooser: the nested loop keeps the program
// running until a display answers.
#include "win_fixture.h"

#include <chrono>
#include <cstring>

using namespace wintest;
using platform::win::find;
using platform::win::Window;

namespace {

// Runs MessageBox and GetOpenFileName against an observer that plays the display. Neither call
// returns until something ends its loop, so the tests arrange that ending first: posted work and a
// timer for the box, a posted quit, or a chooser callback. The worker window's procedure and the
// fixture share the counters and the display pointer, which SetUp sets before the observer is
// subscribed.
constexpr UINT kWork = WM_USER + 20;

// A display stand-in that answers once the program has had some messages served.
struct LateAnswer : platform::win::Observer {
    HWND box = 0;
    std::string caption, body, path;
    // False cancels the chooser as soon as it opens; true answers it with path.
    bool answerChooser = false;
    bool modelChangedAtOnce = false;
    void boxOpened(const Window& w) override {
        // Only records the box. A nonzero handle here is what lets a later timer tick dismiss it.
        box = w.handle;
        caption = w.text;
        body = w.message();
    }
    void chooserOpened(const Window& w) override {
        if (answerChooser) {
            platform::win::choosePath(w.handle, path);
            // Looks the chooser up afresh right after choosePath. A vanished window, a set chosen
            // flag or a filled answer would each mean the choice bypassed the queue.
            const Window* after = find(w.handle);
            const auto* part = after ? after->as<platform::win::ChooserPart>() : nullptr;
            modelChangedAtOnce = !part || part->chosen || !part->answer.empty();
        } else
            platform::win::cancelChooser(w.handle);
    }
};

int workDone = 0;
int ticks = 0;
LateAnswer* display = nullptr;

// Each piece of work posts the next; the third dismisses the box after a timer tick.
LRESULT workerProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kWork) {
        ++workDone;
        // Runs one and two post a successor and run three does not, so the count stops at 3.
        if (workDone < 3) PostMessage(h, kWork, 0, 0);
        return 0;
    }
    if (msg == WM_TIMER) {
        ++ticks;
        if (workDone >= 3 && display && display->box) platform::win::dismissBox(display->box);
        return 0;
    }
    return DefWindowProc(h, msg, wp, lp);
}

class BoxTest : public WinTest {
  protected:
    LateAnswer answer;
    HWND worker = 0;
    void SetUp() override {
        WinTest::SetUp();
        // The static registers the class once per process, however many tests use the fixture, and
        // keeps the result for each test's assertion.
        static bool reg = [] {
            WNDCLASS wc{};
            wc.lpfnWndProc = workerProc;
            wc.lpszClassName = "Worker";
            return RegisterClass(&wc) != 0;
        }();
        ASSERT_TRUE(reg);
        worker = CreateWindow("Worker", "", 0, 0, 0, 0, 0, 0, 0, 1, nullptr);
        workDone = ticks = 0;
        display = &answer;
        platform::win::subscribe(&answer);
    }
    void TearDown() override {
        // Must come before the fixture goes away, since answer is a member of it.
        platform::win::unsubscribe(&answer);
        display = nullptr;
        WinTest::TearDown();
    }
};

TEST_F(BoxTest, NestedLoopServesMessagesAndTimersUntilDismissed) {
    // Work and timer are set up before the call because MessageBox blocks this thread; only its
    // own loop can serve them.
    PostMessage(worker, kWork, 0, 0);
    SetTimer(worker, 1, 10, nullptr);
    EXPECT_EQ(MessageBox(0, "disk full", "TARNWICK", MB_OK | MB_ICONEXCLAMATION), IDOK);
    EXPECT_EQ(answer.caption, "TARNWICK");
    EXPECT_EQ(answer.body, "disk full");
    EXPECT_EQ(workDone, 3);
    EXPECT_GE(ticks, 1);
    EXPECT_FALSE(IsWindow(answer.box)) << "the box is gone once dismissed";
    KillTimer(worker, 1);
}

TEST_F(BoxTest, QuitInsideTheBoxEndsItAndReachesTheOuterLoop) {
    // Nobody dismisses this box. The quit ends it, and its code 4 must still be there for the
    // GetMessage that follows.
    PostQuitMessage(4);
    EXPECT_EQ(MessageBox(0, "text", "caption", MB_OK), IDOK);
    MSG m;
    EXPECT_FALSE(GetMessage(&m, 0, 0, 0));
    EXPECT_EQ(m.wParam, 4);
}

TEST_F(BoxTest, ChooserGivesTheDisplaysPathOrCancels) {
    char file[16] = "old.txt";
    OPENFILENAME ofn{};
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;

    EXPECT_FALSE(GetOpenFileName(&ofn));
    // Zero tells a cancel apart from a failure, which the too-long path below reports as nonzero.
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    EXPECT_STREQ(file, "old.txt");

    answer.answerChooser = true;
    answer.path = "c:\\new.txt";
    ASSERT_TRUE(GetOpenFileName(&ofn));
    EXPECT_STREQ(file, "c:\\new.txt");
    EXPECT_FALSE(answer.modelChangedAtOnce) << "the path travels through the queue";
    // The name starts after the three characters of "c:\".
    EXPECT_EQ(ofn.nFileOffset, 3);

    // This path has 25 characters plus its NUL, too many for the 16-byte buffer, which must keep
    // the earlier answer.
    answer.path = "c:\\a\\much\\longer\\name.txt";
    EXPECT_FALSE(GetOpenFileName(&ofn)) << "a path that does not fit is refused";
    EXPECT_NE(CommDlgExtendedError(), 0u);
    EXPECT_STREQ(file, "c:\\new.txt");
}

// The chooser's record tells a display what the caller asked for.
TEST_F(BoxTest, ChooserRecordCarriesFilterFlagsAndBufferSize) {
    struct Case {
        const char* label;
        const char* filter; // double-NUL list
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"pairs", "Text\0*.txt\0All\0*.*\0", {"Text", "*.txt", "All", "*.*"}},
        {"a lone label takes its parentheses",
         "Mail(*.DAT;*.SMT)\0",
         {"Mail(*.DAT;*.SMT)", "*.DAT;*.SMT"}},
        {"a lone label without them", "Mail\0", {"Mail", "*.*"}},
        {"none", nullptr, {}},
    };
    struct Setup : platform::win::Observer {
        platform::win::ChooserSetup seen;
        void chooserOpened(const Window& w) override {
            seen = *w.chooser();
            platform::win::cancelChooser(w.handle);
        }
    } setup;
    // Otherwise LateAnswer would cancel the chooser as well.
    platform::win::unsubscribe(&answer);
    platform::win::subscribe(&setup);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        char file[32] = "";
        OPENFILENAME ofn{};
        ofn.lpstrFile = file;
        ofn.nMaxFile = sizeof file;
        ofn.lpstrFilter = c.filter;
        ofn.nFilterIndex = 2;
        ofn.Flags = OFN_CREATEPROMPT | OFN_NOREADONLYRETURN;
        EXPECT_FALSE(GetOpenFileName(&ofn));
        EXPECT_EQ(setup.seen.filters, c.expected);
        EXPECT_EQ(setup.seen.filterIndex, 2);
        EXPECT_EQ(setup.seen.flags, DWORD{OFN_CREATEPROMPT | OFN_NOREADONLYRETURN});
        EXPECT_EQ(setup.seen.maxPath, sizeof file);
    }
    // setup is a local, so it must leave before the test returns.
    platform::win::unsubscribe(&setup);
}

} // namespace
