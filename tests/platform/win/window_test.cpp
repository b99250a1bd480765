// window_test.cpp - window classes, creation and destruction, the default procedure and
// plain window state.
#include "win_fixture.h"

#include <cstring>

using namespace wintest;

namespace {

// Exercises windows through the public calls and then checks the model behind them, the recorded
// messages, or both. The fixture's record also holds the messages from creating windows, so a test
// either allows for these or clears the record before the step it watches. The last part
// subscribes observers directly to the model and changes their list from inside a notification.
class WindowTest : public WinTest {};

TEST_F(WindowTest, CreateSendsCreateWithZeroWParamAndTheCreationData) {
    int data = 5;
    HWND parent = makeWindow();
    HWND h = CreateWindow("recorder", "", WS_CHILD, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, parent, 0, 1, &data);
    ASSERT_NE(h, 0);
    // Entry 0 is the parent's own WM_CREATE and entry 1 the child's; creating the child sends the
    // parent nothing. The class was registered as "Recorder", so finding "recorder" also shows
    // that case is ignored.
    ASSERT_EQ(seen().size(), 2u);
    EXPECT_EQ(seen()[1].hwnd, h);
    EXPECT_EQ(seen()[1].msg, WM_CREATE);
    EXPECT_EQ(seen()[1].wParam, 0);
    auto* cs = reinterpret_cast<const CREATESTRUCT*>(seen()[1].lParam);
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(cs->lpCreateParams, &data);
    EXPECT_EQ(cs->hwndParent, parent);
    EXPECT_TRUE(IsWindow(h));
    EXPECT_FALSE(platform::win::find(h)->visible);
}

LRESULT refuseCreate(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    // Answering WM_CREATE with -1 makes CreateWindow give up and return 0.
    return msg == WM_CREATE ? -1 : DefWindowProc(h, msg, wp, lp);
}

TEST_F(WindowTest, ClassErrorsAndARefusedCreation) {
    WNDCLASS wc{};
    wc.lpfnWndProc = refuseCreate;
    wc.lpszClassName = "Refuser";
    ASSERT_NE(RegisterClass(&wc), 0);
    EXPECT_EQ(RegisterClass(&wc), 0) << "registered twice";
    EXPECT_EQ(CreateWindow("Refuser", "", 0, 0, 0, 0, 0, 0, 0, 1, nullptr), 0);
    // The refused window must leave no entry in the model.
    EXPECT_TRUE(platform::win::topLevelWindows().empty());
    EXPECT_TRUE(UnregisterClass("REFUSER", 1));
    EXPECT_FALSE(UnregisterClass("Refuser", 1));
    // The same call as above now fails for another reason: the class is gone.
    EXPECT_EQ(CreateWindow("Refuser", "", 0, 0, 0, 0, 0, 0, 0, 1, nullptr), 0);
    EXPECT_EQ(CreateWindow("Recorder", "", WS_CHILD, 0, 0, 0, 0, 0x7777, 0, 1, nullptr), 0)
        << "a parent that does not exist";
}

TEST_F(WindowTest, DestroyingAParentDestroysItsChildrenEachWithDestroy) {
    HWND parent = makeWindow();
    HWND child = makeWindow(parent);
    HWND grandchild = makeWindow(child);
    HWND sibling = makeWindow();
    seen().clear();
    ASSERT_TRUE(DestroyWindow(parent));
    std::vector<HWND> destroyed;
    for (const Seen& s : seen())
        if (s.msg == WM_DESTROY) destroyed.push_back(s.hwnd);
    // Each window hears WM_DESTROY before its own children do, so the order runs from the top
    // down.
    EXPECT_EQ(destroyed, (std::vector<HWND>{parent, child, grandchild}));
    EXPECT_FALSE(IsWindow(parent));
    EXPECT_FALSE(IsWindow(child));
    EXPECT_FALSE(IsWindow(grandchild));
    EXPECT_TRUE(IsWindow(sibling));
    EXPECT_FALSE(DestroyWindow(parent));
    EXPECT_EQ(platform::win::topLevelWindows(), std::vector<HWND>{sibling});
}

TEST_F(WindowTest, HandlesAreNonZeroAndNotReusedSoon) {
    std::vector<HWND> used;
    for (int i = 0; i < 50; ++i) {
        HWND h = makeWindow();
        ASSERT_NE(h, 0);
        for (HWND u : used)
            ASSERT_NE(h, u);
        used.push_back(h);
        // Destroyed before the next one is made, so its handle is free for reuse at once and the
        // comparison above would notice.
        DestroyWindow(h);
    }
    EXPECT_NE(GetDesktopWindow(), 0);
    EXPECT_TRUE(IsWindow(GetDesktopWindow()));
}

// Look-ups remember recent records by the low bits of their handle: windows that share those
// bits, looked up in turn, and windows gone since they were looked up.
TEST_F(WindowTest, LookUpsFindEachLiveWindowAndNoneThatIsGone) {
    std::vector<HWND> made;
    for (int i = 0; i < 200; ++i)
        made.push_back(makeWindow());
    // The second round begins with whatever records the first one left remembered, so a match on
    // the low bits alone would return the wrong window.
    for (int round = 0; round < 2; ++round)
        for (HWND h : made) {
            ASSERT_NE(platform::win::find(h), nullptr);
            EXPECT_EQ(platform::win::find(h)->handle, h);
        }
    // Every window has been looked up by now, so a remembered record that outlives its window
    // would show below. The odd ones stay, to prove that their neighbours' removal does not hide
    // them.
    for (std::size_t i = 0; i < made.size(); i += 2)
        ASSERT_TRUE(DestroyWindow(made[i]));
    for (std::size_t i = 0; i < made.size(); ++i) {
        const platform::win::Window* w = platform::win::find(made[i]);
        if (i % 2 == 0) {
            EXPECT_EQ(w, nullptr);
        } else {
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->handle, made[i]);
        }
    }
}

TEST_F(WindowTest, CloseThroughTheSystemCommandDestroysTheWindow) {
    HWND h = makeWindow();
    // No test code handles this: the default procedure turns the command into WM_CLOSE and answers
    // that by destroying the window.
    SendMessage(h, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_FALSE(IsWindow(h));
    bool sawClose = false;
    for (const Seen& s : seen())
        sawClose |= s.msg == WM_CLOSE;
    EXPECT_TRUE(sawClose);
}

TEST_F(WindowTest, TextIsCopiedAndCutToTheBuffer) {
    HWND h = makeWindow(0, "first");
    char buf[8];
    EXPECT_EQ(GetWindowText(h, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "first");
    SetWindowText(h, "a longer caption");
    // Seven characters and the terminator fill the 8 bytes; the result does not count the
    // terminator.
    EXPECT_EQ(GetWindowText(h, buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "a longe");
    EXPECT_EQ(GetWindowText(0x7777, buf, sizeof buf), 0);
    // A bad handle empties the buffer, so the earlier "a longe" is gone.
    EXPECT_STREQ(buf, "");
}

TEST_F(WindowTest, ShowStatesMakeTheWindowIconicAndRestoreIt) {
    struct Case {
        const char* label;
        int show;
        bool iconic;
    };
    // The rows act on one window in turn and alternate between iconic and not, so each call has to
    // change the state the previous one left.
    const Case cases[] = {
        {"minimized", SW_SHOWMINIMIZED, true},     {"normal", SW_SHOWNORMAL, false},
        {"minimize", SW_MINIMIZE, true},           {"show", SW_SHOW, false},
        {"no activate", SW_SHOWMINNOACTIVE, true}, {"restore", SW_RESTORE, false},
    };
    HWND h = makeWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ShowWindow(h, c.show);
        EXPECT_EQ(IsIconic(h), c.iconic ? TRUE : FALSE);
    }
    EXPECT_FALSE(IsIconic(0));
}

TEST_F(WindowTest, PropertiesHoldHandlesByNameIgnoringCase) {
    HWND h = makeWindow();
    EXPECT_EQ(GetProp(h, "icon"), 0);
    ASSERT_TRUE(SetProp(h, "icon", 105));
    EXPECT_EQ(GetProp(h, "ICON"), 105);
    ASSERT_TRUE(SetProp(h, "Icon", 106));
    EXPECT_EQ(GetProp(h, "icon"), 106);
    // Returns the value it removes, here 106, so the second SetProp replaced 105 under the same
    // name.
    EXPECT_EQ(RemoveProp(h, "iCoN"), 106);
    EXPECT_EQ(GetProp(h, "icon"), 0);
    EXPECT_EQ(RemoveProp(h, "icon"), 0);
    EXPECT_FALSE(SetProp(0x7777, "icon", 1));
}

} // namespace

namespace {

struct Counter : platform::win::Observer {
    int heard = 0;
    void textChanged(const platform::win::Window&) override { ++heard; }
};

// Leaves during the first change it hears, taking the next observer along and bringing in a
// late one.
struct Leaver : platform::win::Observer {
    Observer* other = nullptr;
    Observer* late = nullptr;
    int heard = 0;
    void textChanged(const platform::win::Window&) override {
        ++heard;
        platform::win::unsubscribe(this);
        // Runs before the other observer's turn in this round. Both pointers must be set before
        // the first change; they are borrowed, not owned.
        platform::win::unsubscribe(other);
        platform::win::subscribe(late);
    }
};

// The list of observers changes while a change is being told: nobody who has left is told
// (even later in the same round), and a newcomer hears from the next change on.
TEST_F(WindowTest, ObserversMayComeAndGoWhileBeingTold) {
    HWND h = makeWindow();
    Counter stays, removed, late;
    Leaver leaver;
    leaver.other = &removed;
    leaver.late = &late;
    platform::win::subscribe(&stays);
    platform::win::subscribe(&leaver);
    // Subscribed after the leaver, so it is still waiting its turn when it is taken off the list.
    platform::win::subscribe(&removed);

    SetWindowText(h, "one");
    SetWindowText(h, "two");
    // The first change reaches stays and leaver; the second reaches stays and late. That gives 2,
    // 1, 0 and 1.
    EXPECT_EQ(stays.heard, 2);
    EXPECT_EQ(leaver.heard, 1);
    EXPECT_EQ(removed.heard, 0);
    EXPECT_EQ(late.heard, 1);
    // The observers are locals, so the two still subscribed must leave before they go out of
    // scope. The casts give the list a single pointer type.
    for (platform::win::Observer* o : {static_cast<platform::win::Observer*>(&stays),
                                       static_cast<platform::win::Observer*>(&late)})
        platform::win::unsubscribe(o);
}

} // namespace
