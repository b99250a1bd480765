// log_test.cpp - the event log (level filter, stamp, cut, the 1000-line cap), the error
// reporter (minimised, before the window, during engine work with a box that stays up) and the
// date stamp.
#include "tests/session/session_fixture.h"
#include "tests/session/posix_peer.h"

#include "net/net.h"
#include "resources/dialogs.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

namespace sessiontest {
namespace {

const std::string STAMP =
    "[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \\S+";

struct Box {
    std::string caption;
    std::string text;
    int iDepth; // engine calls running when it opened
};

class BoxWatcher : public platform::win::Observer {
  public:
    void boxOpened(const platform::win::Window& w) override {
        boxes.push_back({w.text, w.message(), iEngineDepth});
        hOpen = w.handle;
        if (bAutoDismiss) platform::win::dismissBox(w.handle);
    }
    void boxClosed(const platform::win::Window&) override { hOpen = 0; }
    void beep(UINT) override { ++iBeeps; }
    std::vector<Box> boxes;
    HWND hOpen = 0;
    int iBeeps = 0;
    bool bAutoDismiss = true;
};

LRESULT statusProc(HWND, UINT Msg, WPARAM, LPARAM) {
    if (Msg == WM_SHOWERRORS) smtpShowQueuedErrors();
    return Msg == WM_SHOWERRORS ? 1 : 0;
}

class LogTest : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        lstrcpy(szAppName, "TARNWICK");
        platform::win::subscribe(&watcher);
        hWndDlg = CreateDialog(hInst, "DLGTARNWICK", 0, statusProc);
        ASSERT_NE(hWndDlg, 0);
        SendDlgItemMessage(hWndDlg, IDC_LOGLIST, LB_RESETCONTENT, 0, 0);
    }
    void TearDown() override {
        DestroyWindow(hWndDlg);
        hWndDlg = 0;
        platform::win::unsubscribe(&watcher);
        SessionTest::TearDown();
    }
    std::vector<std::string> logLines() const {
        return platform::win::find(platform::win::childById(hWndDlg, IDC_LOGLIST))->lines();
    }
    BoxWatcher watcher;
};

TEST_F(LogTest, LevelsStampsAndCuts) {
    struct Case {
        const char* label;
        short iThreshold, iLevel, ResourceID;
        std::string arg;
        const char* pattern; // the line written; null: none
    };
    const Case cases[] = {
        {"bare line", 2, 2, 611, "NOOP", ">NOOP"},
        {"normal logging keeps level 2", 0, 2, 612, "250 Ok", "<250 Ok"},
        {"stamped", 2, LOG_TIMESTAMP | 2, 609, "pc7", "(STAMP)> Connection from pc7"},
        {"threshold above the level", 3, LOG_TIMESTAMP | 2, 610, "pc7", nullptr},
        {"no such text", 0, 2, 999, "x", nullptr},
        {"cut to 127", 2, 2, 611, std::string(3000, 'y'), ">y{126}"},
        {"stamped and cut", 2, LOG_TIMESTAMP | 2, 610, std::string(300, 'z'), "(STAMP)> z{90,}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SendDlgItemMessage(hWndDlg, IDC_LOGLIST, LB_RESETCONTENT, 0, 0);
        iLogLevel = c.iThreshold;
        smtpLog(c.iLevel, c.ResourceID, c.arg.c_str());
        std::vector<std::string> got = logLines();
        if (c.pattern == nullptr) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        std::string pattern = std::regex_replace(c.pattern, std::regex("STAMP"), STAMP);
        EXPECT_TRUE(std::regex_match(got[0], std::regex(pattern))) << got[0];
        EXPECT_LE(got[0].size(), 127u);
    }
}

// The 1001st line leaves only the stamped notice, also when that line had no stamp.
TEST_F(LogTest, ThousandLineCap) {
    for (int i = 0; i < 1000; ++i)
        smtpLog(2, 611, "line");
    EXPECT_EQ(logLines().size(), 1000u);
    smtpLog(2, 611, "one too many");
    std::vector<std::string> got = logLines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(std::regex_match(got[0], std::regex(STAMP + "> Reset Log - over 1000 lines")))
        << got[0];
}

TEST_F(LogTest, ErrorWhileMinimisedIsAStampedLogLine) {
    ShowWindow(hWndDlg, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(hWndDlg));
    smtpError(607, "c:\\mail.txt");
    EXPECT_TRUE(watcher.boxes.empty());
    EXPECT_EQ(watcher.iBeeps, 0);
    std::vector<std::string> got = logLines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(std::regex_match(got[0], std::regex(STAMP + "> Couldn't open file c:\\\\mail.txt")))
        << got[0];
}

// A box held back during engine work and shown once the window is minimised is a stamped line,
// and with a threshold above 2 no trace at all, like any error raised while minimised.
TEST_F(LogTest, QueuedErrorShownWhileMinimisedFollowsTheThreshold) {
    for (short iThreshold : {short{2}, short{3}}) {
        SCOPED_TRACE(iThreshold);
        SendDlgItemMessage(hWndDlg, IDC_LOGLIST, LB_RESETCONTENT, 0, 0);
        iLogLevel = iThreshold;
        {
            ENGINECALL engine;
            smtpError(607, "c:\\mail.txt");
        }
        ShowWindow(hWndDlg, SW_MINIMIZE);
        smtpShowQueuedErrors();
        ShowWindow(hWndDlg, SW_RESTORE);
        EXPECT_TRUE(watcher.boxes.empty());
        EXPECT_EQ(logLines().size(), iThreshold == 2 ? 1u : 0u);
    }
    iLogLevel = 0;
}

TEST_F(LogTest, ErrorBeforeTheWindowExistsIsABox) {
    HWND hSaved = hWndDlg;
    hWndDlg = 0;
    smtpError(601);
    hWndDlg = hSaved;
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(watcher.boxes[0].caption, "TARNWICK");
    EXPECT_EQ(watcher.boxes[0].text, "There is a previous instance of TARNWICK already running!");
    EXPECT_EQ(watcher.iBeeps, 1);
    smtpError(999); // no such text: nothing at all
    EXPECT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(watcher.iBeeps, 1);
}

// A delivery fails inside engine work: its box opens only once the engine has returned, and
// while it stays up another connection is still served.
TEST_F(LogTest, ErrorDuringEngineWorkWaitsForTheLoopAndStallsNobody) {
    watcher.bAutoDismiss = false;
    lstrcpy(szLocalMailPath, "c:\\missing\\mail.txt"); // can be neither opened nor created
    int a = connectPeer();
    int b = connectPeer("pc8");
    bool bServedDuringBox = false;
    int iTicks = 0;
    onTick = [&] {
        if (watcher.hOpen == 0) return;
        Peer& pb = peers[static_cast<std::size_t>(b)];
        if (iTicks++ == 0) peerSend(pb.fd, "NOOP\r\n", 6);
        peerReadAvailable(pb.fd, pb.received);
        bServedDuringBox = pb.received == "200 Ok\r\n";
        if (bServedDuringBox || iTicks > 300) platform::win::dismissBox(watcher.hOpen);
    };
    feed(a, "MAIL FROM:<anna>\r\nDATA\r\nhello\r\n.\r\n");
    EXPECT_TRUE(pumpUntil([&] { return !watcher.boxes.empty() && watcher.hOpen == 0; }));
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(watcher.boxes[0].text, "Couldn't open file c:\\missing\\mail.txt");
    EXPECT_EQ(watcher.boxes[0].iDepth, 0);
    EXPECT_TRUE(bServedDuringBox);
    EXPECT_EQ(waitLines(a, 3).back(), "451 Error opening Mail file. Try to re-send later.");
}

// Each box raises the next report from inside its loop, as reset peers do while nobody clicks:
// eight boxes stand open at most, and the reports beyond them are stamped log lines.
TEST_F(LogTest, OpenBoxesAreCappedAndFurtherReportsAreLogLines) {
    static constexpr UINT kRaise = WM_USER + 31, kDismissAll = WM_USER + 32;
    struct Stacker : platform::win::Observer {
        HWND hRaiser = 0;
        std::vector<HWND> open;
        void boxOpened(const platform::win::Window& w) override {
            open.push_back(w.handle);
            if (open.size() < 8) return (void)PostMessage(hRaiser, kRaise, 0, 0);
            for (int i = 0; i < 3; ++i)
                PostMessage(hRaiser, kRaise, 0, 0);
            PostMessage(hRaiser, kDismissAll, 0, 0);
        }
    };
    static Stacker stacker;
    stacker = Stacker{};
    watcher.bAutoDismiss = false;
    WNDCLASS wc{};
    wc.lpszClassName = "Raiser";
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == kRaise) smtpError(405);
        if (m == kDismissAll)
            for (HWND box : stacker.open)
                platform::win::dismissBox(box);
        return m == kRaise || m == kDismissAll ? 0 : DefWindowProc(h, m, w, l);
    };
    RegisterClass(&wc);
    stacker.hRaiser = CreateWindow("Raiser", "", 0, 0, 0, 0, 0, 0, 0, hInst, nullptr);
    platform::win::subscribe(&stacker);
    smtpError(405);
    platform::win::unsubscribe(&stacker);
    DestroyWindow(stacker.hRaiser);
    EXPECT_EQ(watcher.boxes.size(), 8u);
    std::vector<std::string> got = logLines();
    ASSERT_EQ(got.size(), 3u);
    for (const std::string& line : got)
        EXPECT_TRUE(std::regex_match(line, std::regex(STAMP + "> WSAECONNRESET: .*"))) << line;
    watcher.bAutoDismiss = true;
    smtpError(405);
    EXPECT_EQ(watcher.boxes.size(), 9u) << "once they are closed, boxes open again";
}

// An 8BITMIME body is logged block by block, and a block is what one read of the socket (at
// most 2048 bytes) left in the ring: a body that arrives at once shows the same lines as ever.
TEST_F(LogTest, EightBitBodyArrivingAtOnceIsLoggedInBlocksOfEachRead) {
    iLogLevel = 0;
    int p = connectPeer();
    feed(p, "EHLO pc7\r\nMAIL FROM:<anna> BODY=8BITMIME\r\nRCPT TO:<otto>\r\nDATA\r\n");
    waitLines(p, 12);
    std::string body;
    for (int i = 0; body.size() < 6000; ++i)
        body += std::to_string(100000 + i) + " ";
    body.resize(6000);
    SendDlgItemMessage(hWndDlg, IDC_LOGLIST, LB_RESETCONTENT, 0, 0);
    feed(p, body + "\r\n.\r\n");
    waitLines(p, 13);
    // The block that holds the end is logged once the message it ends has been answered.
    std::vector<std::string> want;
    for (auto [iAt, iCount] : {std::pair{0, 2047}, {2047, 1}, {2048, 2047}, {4095, 1}})
        want.push_back((">" + body.substr(iAt, iCount)).substr(0, 127));
    want.push_back("<250 Ok");
    want.push_back((">" + body.substr(4096) + "\r\n").substr(0, 127));
    EXPECT_EQ(logLines(), want);
    hangUp(p);
}

// TZ set for one test, and put back as it was.
class ZoneFor {
  public:
    explicit ZoneFor(const char* lpZone) {
        const char* saved = std::getenv("TZ");
        bSaved = saved != nullptr;
        if (bSaved) szSaved = saved;
        ::setenv("TZ", lpZone, 1);
        ::tzset();
    }
    ~ZoneFor() {
        if (bSaved)
            ::setenv("TZ", szSaved.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

  private:
    bool bSaved = false;
    std::string szSaved;
};

TEST(DateStamp, ZoneNameFormAndCut) {
    ZoneFor zone("EST5"); // a zone without daylight saving time
    char szTime[30];
    char szShort[10];
    EXPECT_EQ(netGetTimeAndDate(szTime, sizeof szTime), 0);
    EXPECT_EQ(netGetTimeAndDate(szShort, sizeof szShort), 0);
    char szAfter[30];
    netGetTimeAndDate(szAfter, sizeof szAfter);
    EXPECT_TRUE(
        std::regex_match(szTime, std::regex("[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{2} "
                                            "[0-9]{2}:[0-9]{2}:[0-9]{2} EST")))
        << szTime;
    EXPECT_EQ(std::string(szShort).size(), 9u);
    // The day may turn between the calls.
    EXPECT_TRUE(std::string(szTime, 9) == szShort || std::string(szAfter, 9) == szShort);
}

// Takes the date stamp before and after the call, again until both fall in one second, so that
// the call's date is of the stamp's moment; the stamp into szStamp.
template <class Call>
void stampAround(char (&szStamp)[30], Call call) {
    char szAfter[30];
    for (int i = 0; i < 5; i++) {
        netGetTimeAndDate(szStamp, sizeof szStamp);
        call();
        netGetTimeAndDate(szAfter, sizeof szAfter);
        if (std::strcmp(szStamp, szAfter) == 0) return;
    }
}

// The LF mailbox form's separator date: ctime's form, the day padded with a blank, in the zone
// of the date stamp and at the same moment.
TEST(DateStamp, MailboxDateIsTheCtimeFormOfTheSameMoment) {
    ZoneFor zone("EST5");
    char szStamp[30], szDate[30], szShort[8];
    stampAround(szStamp, [&] { netGetMailboxDate(szDate, sizeof szDate); });
    std::cmatch date, stamp;
    ASSERT_TRUE(std::regex_match(szDate, date,
                                 std::regex("([A-Z][a-z]{2}) ([A-Z][a-z]{2}) ([ 1-3][0-9]) "
                                            "([0-9]{2}:[0-9]{2}:[0-9]{2}) ([0-9]{4})")))
        << szDate;
    ASSERT_TRUE(std::regex_match(szStamp, stamp,
                                 std::regex("([A-Z][a-z]{2}), ([0-9]{2}) ([A-Z][a-z]{2}) "
                                            "([0-9]{2}) ([0-9:]{8}) EST")));
    EXPECT_EQ(date[1], stamp[1]); // weekday
    EXPECT_EQ(date[2], stamp[3]); // month
    EXPECT_EQ(std::stoi(date[3]), std::stoi(stamp[2]));
    EXPECT_EQ(date[3].str()[0] == ' ', stamp[2].str()[0] == '0');
    EXPECT_EQ(date[4], stamp[5]);
    EXPECT_EQ(date[5].str().substr(2), stamp[4]);
    EXPECT_EQ(netGetMailboxDate(szShort, sizeof szShort), 0);
    EXPECT_EQ(std::string(szShort), std::string(szDate, 7));
}

// The LF form's trace header date: RFC 5322's form, the year in full and the zone as its offset,
// at the moment of the date stamp.
TEST(DateStamp, HeaderDateIsTheRfc5322FormOfTheSameMoment) {
    struct Case {
        const char* label;
        const char* zone;
        const char* offset;
        const char* name;
    } cases[] = {
        {"west of Greenwich", "EST5", "-0500", "EST"},
        {"half an hour east", "IST-5:30", "+0530", "IST"},
        {"universal time", "UTC0", "+0000", "UTC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ZoneFor zone(c.zone);
        char szStamp[30], szDate[40], szShort[8];
        stampAround(szStamp, [&] { netGetHeaderDate(szDate, sizeof szDate); });
        std::cmatch date;
        ASSERT_TRUE(std::regex_match(szDate, date,
                                     std::regex("([A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2}) [0-9]{2}"
                                                "([0-9]{2}) ([0-9:]{8}) ([+-][0-9]{4})")))
            << szDate;
        EXPECT_EQ(date[1].str() + " " + date[2].str() + " " + date[3].str() + " " + c.name,
                  szStamp);
        EXPECT_EQ(date[4], c.offset);
        EXPECT_EQ(netGetHeaderDate(szShort, sizeof szShort), 0);
        EXPECT_EQ(std::string(szShort), std::string(szDate, 7));
    }
}

} // namespace
} // namespace sessiontest
