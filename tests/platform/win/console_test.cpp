// console_test.cpp - the console display: escaping, what it shows of the model, and a writer
// that never holds up the loop, even on a pipe that nobody reads.
#include "platform/display/console.h"
#include "platform/display/web/web.h"
#include "win_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace wintest;
using namespace std::chrono_literals;
using platform::display::escapeText;

namespace {

TEST(ConsoleEscape, ControlBytesBadUtf8AndInvisibleCharactersBecomeHex) {
    struct Case {
        const char* label;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "HELO host.example", "HELO host.example"},
        {"escape sequence", "\x1b[2Jgone", "\\x1B[2Jgone"},
        {"cr lf tab nul", std::string("a\r\n\tb\0c", 7), "a\\x0D\\x0A\\x09b\\x00c"},
        {"del", "x\x7fy", "x\\x7Fy"},
        {"raw c1 byte",
         "a\x9b"
         "31m",
         "a\\x9B31m"},
        {"utf-8 c1 csi",
         "a\xc2\x9b"
         "31m",
         "a\\xC2\\x9B31m"},
        {"utf-8 kept", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x93\xa7",
         "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x93\xa7"},
        {"nbsp kept", "\xc2\xa0", "\xc2\xa0"},
        {"overlong", "\xc0\xaf", "\\xC0\\xAF"},
        {"surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
        {"truncated at end", "ok\xe2\x82", "ok\\xE2\\x82"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"backslash as it is", "c:\\mail.txt", "c:\\mail.txt"},
        // Characters that draw nothing or reorder the line are shown as their bytes, as C1
        // controls are; their neighbours in the code charts stay as they are.
        {"right-to-left override", "evil\xe2\x80\xaetxt.exe", "evil\\xE2\\x80\\xAEtxt.exe"},
        {"embeddings and pop", "\xe2\x80\xaa\xe2\x80\xac", "\\xE2\\x80\\xAA\\xE2\\x80\\xAC"},
        {"isolates", "\xe2\x81\xa6x\xe2\x81\xa9", "\\xE2\\x81\\xA6x\\xE2\\x81\\xA9"},
        {"zero width space and joiner",
         "a\xe2\x80\x8b"
         "b\xe2\x80\x8d",
         "a\\xE2\\x80\\x8Bb\\xE2\\x80\\x8D"},
        {"right-to-left mark", "\xe2\x80\x8f", "\\xE2\\x80\\x8F"},
        {"byte order mark", "\xef\xbb\xbfHELO", "\\xEF\\xBB\\xBFHELO"},
        {"arabic letter mark", "\xd8\x9c", "\\xD8\\x9C"},
        {"soft hyphen", "in\xc2\xadvisible", "in\\xC2\\xADvisible"},
        {"line separator",
         "a\xe2\x80\xa8"
         "b",
         "a\\xE2\\x80\\xA8b"},
        {"word joiner", "\xe2\x81\xa0", "\\xE2\\x81\\xA0"},
        {"tag letter", "\xf3\xa0\x81\x81", "\\xF3\\xA0\\x81\\x81"},
        {"neighbours kept", "\xc2\xac\xc2\xae\xe2\x80\x90\xe2\x80\xaf\xe2\x81\xb0\xef\xbb\xbe",
         "\xc2\xac\xc2\xae\xe2\x80\x90\xe2\x80\xaf\xe2\x81\xb0\xef\xbb\xbe"},
        {"a lone soft hyphen byte",
         "a\xad"
         "b",
         "a\\xADb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(escapeText(c.in), c.out);
    }
}

// Printable runs are checked a word at a time: a byte to escape is found wherever it sits.
TEST(ConsoleEscape, AnyBytesPlaceInALongLine) {
    const unsigned char bytes[] = {0x00, 0x1F, 0x20, 0x7E, 0x7F, 0x80, 0xFF};
    for (unsigned char b : bytes) {
        for (std::size_t at = 0; at < 20; ++at) {
            SCOPED_TRACE("byte " + std::to_string(b) + " at " + std::to_string(at));
            std::string in(20, 'x');
            in[at] = static_cast<char>(b);
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            std::string mid = b >= 0x20 && b < 0x7F ? std::string(1, static_cast<char>(b)) : hex;
            EXPECT_EQ(escapeText(in), std::string(at, 'x') + mid + std::string(19 - at, 'x'));
        }
    }
}

// Reads what is in a pipe until it holds `until` or the deadline passes.
std::string readUntil(int fd, const std::string& until, std::chrono::milliseconds limit) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[65536];
    while (got.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

class ConsoleTest : public WinTest {
  protected:
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    bool running = false;
    void SetUp() override {
        WinTest::SetUp();
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    }
    void start(std::size_t maxLines = 4096, bool answers = true,
               platform::display::ConsoleLog log = platform::display::ConsoleLog::All) {
        platform::display::startConsole({out[1], err[1], maxLines, 1 << 20, answers, log});
        running = true;
    }
    void stop() {
        if (running) platform::display::stopConsole();
        running = false;
    }
    void TearDown() override {
        stop();
        WinTest::TearDown();
        for (int fd : {out[0], out[1], err[0], err[1]})
            close(fd);
    }
    HWND dialog() { return CreateDialog(1, "DLGTEST", 0, nullptr); }
};

TEST_F(ConsoleTest, ShowsControlsLinesCaptionsAndBoxes) {
    start();
    HWND dlg = dialog();
    ASSERT_NE(dlg, 0);
    SendDlgItemMessage(dlg, 12, LB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(">EHLO \x1b]0;pwned\x07"));
    SetDlgItemText(dlg, 10, "mx.example");
    SetWindowText(dlg, "Test dialog - Mail!");
    EXPECT_EQ(MessageBox(0, "disk full", "TARNWICK", MB_OK), IDOK) << "dismissed at once";
    platform::display::writeErr("VOSKER: trace\n\r");
    stop();

    std::string shown = readUntil(out[0], "Mail!", 5s);
    for (const char* part :
         {"== Test dialog ==", "[11] mail.txt", "( ) &Normal", "[15] &Browse",
          ">EHLO \\x1B]0;pwned\\x07\n", "[10] mx.example", "== Test dialog - Mail! =="})
        EXPECT_NE(shown.find(part), std::string::npos) << part << "\nin:\n" << shown;
    EXPECT_EQ(shown.find('\x1b'), std::string::npos);
    EXPECT_EQ(shown.find("[16]"), std::string::npos) << "an icon has no text to show";
    EXPECT_EQ(shown.find('\a'), std::string::npos) << "no bell on a pipe";

    std::string errors = readUntil(err[0], "trace\n", 5s);
    EXPECT_NE(errors.find("TARNWICK: disk full\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("VOSKER: trace\n"), std::string::npos) << errors;
}

// The log's lines: all of them, those marked with item data once they are added, or none; the
// dialog's texts and the boxes whatever the choice.
TEST_F(ConsoleTest, LogChoicePrintsEveryLineTheMarkedOnesOrNone) {
    using platform::display::ConsoleLog;
    struct Case {
        const char* label;
        ConsoleLog log;
        std::vector<std::string> shown, hidden;
    } cases[] = {
        {"all", ConsoleLog::All, {"first event", ">detail", "second event"}, {}},
        {"events", ConsoleLog::Events, {"first event", "second event"}, {">detail"}},
        {"off", ConsoleLog::Off, {}, {"first event", ">detail", "second event"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        start(4096, true, c.log);
        HWND dlg = dialog();
        ASSERT_NE(dlg, 0);
        auto add = [&](const char* line, LPARAM data) {
            LRESULT at =
                SendDlgItemMessage(dlg, 12, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
            EXPECT_EQ(SendDlgItemMessage(dlg, 12, LB_SETITEMDATA, static_cast<WPARAM>(at), data),
                      0);
            EXPECT_EQ(SendDlgItemMessage(dlg, 12, LB_GETITEMDATA, static_cast<WPARAM>(at), 0),
                      data);
        };
        add("first event", 1);
        add(">detail", 0);
        add("second event", 7);
        EXPECT_EQ(SendDlgItemMessage(dlg, 12, LB_SETITEMDATA, 3, 1), LB_ERR) << "no such line";
        EXPECT_EQ(MessageBox(0, "disk full", "TARNWICK", MB_OK), IDOK);
        std::string end = std::string("end of ") + c.label;
        SetWindowText(dlg, end.c_str());
        DestroyWindow(dlg);
        stop();
        std::string shown = readUntil(out[0], "== " + end + " ==", 5s);
        EXPECT_NE(shown.find("== Test dialog =="), std::string::npos) << shown;
        for (const std::string& line : c.shown)
            EXPECT_NE(shown.find(line + "\n"), std::string::npos) << line << " in:\n" << shown;
        for (const std::string& line : c.hidden)
            EXPECT_EQ(shown.find(line), std::string::npos) << line << " in:\n" << shown;
        EXPECT_NE(readUntil(err[0], "disk full\n", 5s).find("TARNWICK: disk full\n"),
                  std::string::npos);
    }
}

// Another display answers: the console prints the box and leaves it up, and leaves the chooser
// to the answerer too.
TEST_F(ConsoleTest, ShowsButLeavesBoxesToTheAnswerer) {
    struct Answerer : platform::win::Observer {
        HWND box = 0;
        int choosers = 0;
        void boxOpened(const platform::win::Window& w) override { box = w.handle; }
        void chooserOpened(const platform::win::Window& w) override {
            ++choosers;
            platform::win::cancelChooser(w.handle);
        }
    } answerer;
    start(4096, false);
    platform::win::subscribe(&answerer);
    platform::win::setAnswerer(&answerer);
    HWND worker = makeWindow();
    int ticks = 0;
    static int* tickCount = nullptr;
    static Answerer* who = nullptr;
    tickCount = &ticks;
    who = &answerer;
    // The timer runs inside the box's loop; the box must still be up after several ticks.
    SetTimer(worker, 1, 5, [](HWND, UINT, WORD, DWORD) {
        if (++*tickCount == 5 && IsWindow(who->box)) platform::win::dismissBox(who->box);
    });
    EXPECT_EQ(MessageBox(0, "disk full", "TARNWICK", MB_OK), IDOK);
    EXPECT_GE(ticks, 5) << "the console dismissed a box it does not answer";
    char file[16] = "old.txt";
    OPENFILENAME ofn{};
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    EXPECT_FALSE(GetOpenFileName(&ofn));
    EXPECT_EQ(answerer.choosers, 1);
    KillTimer(worker, 1);
    platform::win::unsubscribe(&answerer);
    EXPECT_NE(platform::win::answerer(), &answerer) << "an answerer that leaves answers no more";
    stop();
    EXPECT_EQ(platform::win::answerer(), nullptr);
    EXPECT_NE(readUntil(err[0], "disk full\n", 5s).find("TARNWICK: disk full\n"),
              std::string::npos);
}

// A box raised inside the box's loop: the tick on which leave() runs (the answerer going while
// the box is up), and a dismissal of its own past a deadline, so that a box nobody answers
// fails the test instead of holding it.
struct BoxUnderLeave {
    std::function<void()> leave;
    HWND worker = 0;
    int ticks = 0;
    bool timedOut = false;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + 30s;

    void run() {
        static BoxUnderLeave* self = nullptr;
        self = this;
        SetTimer(worker, 1, 5, [](HWND, UINT, WORD, DWORD) {
            if (++self->ticks == 3) self->leave();
            if (std::chrono::steady_clock::now() < self->deadline) return;
            self->timedOut = true;
            for (HWND h : platform::win::topLevelWindows())
                platform::win::dismissBox(h);
        });
        EXPECT_EQ(MessageBox(0, "disk full", "TARNWICK", MB_OK), IDOK);
        KillTimer(worker, 1);
        EXPECT_FALSE(timedOut) << "nobody answered the box";
        EXPECT_GE(ticks, 3);
    }
};

// The console answers what the answerer leaves: the box open as it goes, and what comes after.
TEST_F(ConsoleTest, AnswersWhatALeavingAnswererLeaves) {
    struct Silent : platform::win::Observer {
    } silent;
    start(4096, false);
    platform::win::subscribe(&silent);
    platform::win::setAnswerer(&silent);
    BoxUnderLeave box;
    box.worker = makeWindow();
    box.leave = [&] { platform::win::unsubscribe(&silent); };
    box.run();
    EXPECT_EQ(MessageBox(0, "disk full", "TARNWICK", MB_OK), IDOK) << "dismissed at once";
    char file[16] = "old.txt";
    OPENFILENAME ofn{};
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    EXPECT_FALSE(GetOpenFileName(&ofn)) << "cancelled at once";
}

// The web display answers while it runs; as it stops, the console takes over the box it leaves.
TEST_F(ConsoleTest, WebDisplayStoppingHandsAnsweringBack) {
    start(4096, false);
    platform::display::web::Options web;
    web.port = 0;
    std::string url, warning, error;
    ASSERT_TRUE(platform::display::web::start(web, url, warning, error)) << error;
    BoxUnderLeave box;
    box.worker = makeWindow();
    box.leave = [] { platform::display::web::stop(); };
    box.run();
    EXPECT_FALSE(platform::display::web::running());
    EXPECT_EQ(MessageBox(0, "disk full", "TARNWICK", MB_OK), IDOK) << "dismissed at once";
}

TEST_F(ConsoleTest, UnreadPipeNeverStallsTheLoopAndSkippedLinesAreCounted) {
    start(256);
    HWND dlg = dialog();
    ASSERT_NE(dlg, 0);
    constexpr int kLines = 20000;
    // On the loop's thread, which alone may touch the model; a display that blocked it would
    // hold this loop up for good (the test's time-out), a slow one for long.
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kLines; ++i) {
        std::string line = "line " + std::to_string(i) + " of the event log";
        SendDlgItemMessage(dlg, 12, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the display held the loop up";
    EXPECT_EQ(SendDlgItemMessage(dlg, 12, LB_GETCOUNT, 0, 0), kLines);

    // Once the pipe drains, the display owns up to what it dropped.
    std::string shown = readUntil(out[0], "lines skipped]\n", 10s);
    EXPECT_NE(shown.find("line 0 of the event log\n"), std::string::npos);
    auto at = shown.find("[display: ");
    ASSERT_NE(at, std::string::npos);
    long skipped = std::stol(shown.substr(at + 10));
    EXPECT_GT(skipped, 0);
    EXPECT_LT(skipped, kLines);
}

// Lines leave in batches: under a flood on a slow reader every line must still come out whole
// and in order, or be owned up to in a skipped-lines notice, and nothing else may appear.
TEST_F(ConsoleTest, UnderAFloodEveryLineIsShownWholeOrCountedAsSkipped) {
    start(64);
    HWND dlg = dialog();
    ASSERT_NE(dlg, 0);
    std::string shown;
    auto reader =
        std::async(std::launch::async, [this, &shown] { shown = readUntil(out[0], "END\n", 30s); });
    constexpr int kLines = 10000;
    for (int i = 0; i < kLines; ++i) {
        std::string line = "line " + std::to_string(i) + " of the flood";
        SendDlgItemMessage(dlg, 12, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
        if (i % 500 == 0) std::this_thread::sleep_for(1ms); // let the reader catch up now and then
    }
    stop(); // flushes all of it, since the pipe is being read
    ASSERT_EQ(write(out[1], "END\n", 4), 4);
    ASSERT_EQ(reader.wait_for(40s), std::future_status::ready);

    long shownLines = 0, skipped = 0, last = -1;
    std::size_t at = shown.find("line 0 of the flood\n");
    ASSERT_NE(at, std::string::npos) << shown.substr(0, 400);
    for (std::size_t end; (end = shown.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = shown.substr(at, end - at);
        if (line == "END") break;
        long n = 0;
        if (std::sscanf(line.c_str(), "[display: %ld lines skipped]", &n) == 1) {
            skipped += n;
            continue;
        }
        ASSERT_EQ(std::sscanf(line.c_str(), "line %ld of the flood", &n), 1) << line;
        ASSERT_EQ(line, "line " + std::to_string(n) + " of the flood");
        EXPECT_GT(n, last) << "out of order";
        last = n;
        ++shownLines;
    }
    EXPECT_EQ(shownLines + skipped, kLines) << "shown " << shownLines << ", skipped " << skipped;
}

TEST_F(ConsoleTest, StopGivesUpOnAPipeThatNeverDrains) {
    start();
    HWND dlg = dialog();
    std::string big(4000, 'x');
    for (int i = 0; i < 100; ++i)
        SendDlgItemMessage(dlg, 12, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(big.c_str()));
    auto start = std::chrono::steady_clock::now();
    stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

} // namespace
