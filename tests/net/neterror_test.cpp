// neterror_test.cpp - netError and its table: which WinSock numbers become which box, and which
// become nothing at all.
#include "net/net.h"
#include "net/neterror.h"
#include "platform/win/model.h"
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Records every box the program opens and presses its OK at once.
struct BoxRecorder : platform::win::Observer {
    std::vector<std::string> texts;
    void boxOpened(const platform::win::Window& box) override {
        // The text is taken before the box is dismissed, while its window is still there to be
        // asked.
        texts.push_back(box.message());
        platform::win::dismissBox(box.handle);
    }
};

class NetErrorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lstrcpy(szAppName, "TARNWICK");
        hWndDlg = 0; // no status window: every report is a box
        platform::win::subscribe(&boxes);
    }
    void TearDown() override {
        // The observer is a member of the fixture, so it has to be unsubscribed before the fixture
        // is destroyed, or a later box would call into a dead object.
        platform::win::unsubscribe(&boxes);
        // The last error outlives a test, so it goes back to 0 for whatever runs next.
        WSASetLastError(0);
    }
    // The number reaches netError through WSASetLastError, not as an argument. Clearing the texts
    // first means the result holds only the boxes of this one call.
    std::vector<std::string> report(int iError) {
        boxes.texts.clear();
        WSASetLastError(iError);
        netError();
        return boxes.texts;
    }
    BoxRecorder boxes;
};

TEST_F(NetErrorTest, KnownNumbersGiveTheirText) {
    struct Case {
        const char* label;
        int iError;
        const char* text;
    } cases[] = {
        {"first row", 10093, "WSANOTINITIALISED: Windows Sockets API not initialized!"},
        {"address in use maps to 408", 10048,
         "WSAEADDRINUSE: Something else is already using the SMTP port!"},
        {"address not available maps to 407", 10049, "WSAEADDRNOTAVAIL: Address not available"},
        {"connection reset", 10054, "WSAECONNRESET: Connection reset?"},
        {"out of handles", 10024, "WSAEMFILE: Out of file handles?"},
        {"nested blocking call", 10036, "WSAEINPROGRESS: Something is blocking!"},
        {"host not found", 11001, "WSAHOST_NOT_FOUND: Host not found"},
        {"try again", 11002, "WSATRY_AGAIN: Try, try again"},
        {"last reported row", 10046, "WSAEPFNOSUPPORT: Protocol family not supported?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Comparing the whole list also fails on a second box, not just on a wrong text.
        EXPECT_EQ(report(c.iError), std::vector<std::string>{c.text});
    }
}

// Two numbers here guard the look-up itself: 0 is the iError of the table's last row, which must
// not bring up text 443, and 443 is a resource ID, which must not match as an error number.
TEST_F(NetErrorTest, IgnoredAndUnknownNumbersGiveNothing) {
    struct Case {
        const char* label;
        int iError;
    } cases[] = {
        {"would block", 10035}, {"not connected", 10057},    {"no data", 11004},
        {"no error yet", 0},    {"not in the table", 10044}, {"far outside", 12345},
        {"a text number", 443},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_TRUE(report(c.iError).empty());
    }
}

TEST_F(NetErrorTest, StaleErrorIsReportedAgain) {
    WSASetLastError(10053);
    // Called directly because report() would clear the boxes and set the error again. The second
    // box shows that netError leaves the last error as it found it.
    netError();
    netError();
    EXPECT_EQ(boxes.texts.size(), 2u);
}

// Every row before the end is reachable by its own number (numbers are distinct) and names a
// text that exists; together the rows use each text of 400-443 once.
TEST(NetErrorTable, RowsAreDistinctAndCoverTheirTexts) {
    // Sets drop duplicates, so a size equal to the number of rows put in proves that no value came
    // twice.
    std::set<int> numbers, texts;
    for (int i = 0; i < NET_ERROR_ROWS; i++) {
        texts.insert(netErrorTable[i].iResourceID);
        char szText[128];
        // LoadString returns the length copied, and 0 when the string does not exist.
        EXPECT_GT(LoadString(hInst, netErrorTable[i].iResourceID, szText, sizeof(szText)), 0)
            << netErrorTable[i].iResourceID;
        // The last row is kept out of the numbers, as its iError is 0, a value no earlier row may
        // have.
        if (i < NET_ERROR_ROWS - 1) {
            EXPECT_NE(netErrorTable[i].iError, 0) << "row " << i;
            numbers.insert(netErrorTable[i].iError);
        }
    }
    EXPECT_EQ(netErrorTable[NET_ERROR_ROWS - 1].iError, 0);
    EXPECT_EQ(netErrorTable[NET_ERROR_ROWS - 1].iResourceID, 443);
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(NET_ERROR_ROWS - 1));
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(NET_ERROR_ROWS));
    // Distinct texts running from 400 to 443 leave no gap when there are 44 rows (443 - 400 + 1).
    EXPECT_EQ(*texts.begin(), 400);
    EXPECT_EQ(*texts.rbegin(), 443);
}

} // namespace
