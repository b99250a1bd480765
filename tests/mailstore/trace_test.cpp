// trace_test.cpp - the mail store in the trace build: the mail icon waits for the first mailbox
// check, and each way out of a delivery leaves its own trace line after everything it did.
#include "tests/mailstore/mailstore_fixture.h"

#include "platform/display/console.h"
#include "resources/dialogs.h"

#include <fcntl.h>
#include <unistd.h>

using namespace mailtest;

namespace {

HICON icon(WORD id) {
    return LoadIcon(hInst, MAKEINTRESOURCE(id));
}

// Collects the debugger output of one test through a pipe.
class TraceTest : public MailstoreTest {
  protected:
    void SetUp() override {
        MailstoreTest::SetUp();
        ASSERT_EQ(pipe(iPipe), 0);
        iNull = open("/dev/null", O_WRONLY);
    }
    void TearDown() override {
        platform::display::stopConsole();
        close(iPipe[0]);
        close(iPipe[1]);
        close(iNull);
        MailstoreTest::TearDown();
    }
    // From here on the debugger output goes to the pipe.
    void startTraces() {
        platform::display::ConsoleOptions options;
        options.outFd = iNull;
        options.errFd = iPipe[1];
        platform::display::startConsole(options);
    }
    // The trace lines written since startTraces, without their prefix.
    std::vector<std::string> traces() {
        platform::display::stopConsole(); // flushes what is queued
        std::string all;
        (void)fcntl(iPipe[0], F_SETFL, O_NONBLOCK);
        char szBuf[4096];
        for (ssize_t n; (n = read(iPipe[0], szBuf, sizeof szBuf)) > 0;)
            all.append(szBuf, static_cast<std::size_t>(n));
        std::vector<std::string> lines;
        for (std::size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
            if (all.compare(at, 8, "VOSKER: ") == 0)
                lines.push_back(all.substr(at + 8, end - at - 8));
        return lines;
    }
    int iPipe[2] = {-1, -1};
    int iNull = -1;
};

} // namespace

TEST_F(TraceTest, MailIconWaitsForTheFirstCheck) {
    StatusWindow window;
    SetProp(hWndDlg, "icon", icon(IDI_ICONEMPTY));
    std::string spool = makeSpool("\r\nFrom x\r\n");
    TestRecord rec;
    ASSERT_EQ(smtpAppendToFile(&rec.client, szLocalMailPath, spool.c_str()), 0);
    EXPECT_EQ(bMailArrived, 1);
    EXPECT_EQ(window.iconProp(), icon(IDI_ICONEMPTY));

    smtpMailTimer(hWndDlg, MAIL_CHECK_TIMER);
    EXPECT_EQ(window.iconProp(), icon(IDI_ICONMAIL));
    EXPECT_EQ(window.caption(), "VOSKER v1.61 - Mail!");

    // Every check stores the icon again, whatever was there.
    SetProp(hWndDlg, "icon", 0);
    smtpMailTimer(hWndDlg, MAIL_CHECK_TIMER);
    EXPECT_EQ(window.iconProp(), icon(IDI_ICONMAIL));
}

TEST_F(TraceTest, EachWayOutOfADeliveryTracesLast) {
    enum Fault { None, MailboxLocked, SpoolMissing };
    struct Case {
        const char* label;
        Fault fault;
        const char* exit;
    } cases[] = {
        {"delivered", None, "smtpAppendToFile() End"},
        {"mailbox held by a reader", MailboxLocked, "smtpAppendToFile() End (File error 1)"},
        {"spool file missing", SpoolMissing, "smtpAppendToFile() End (File error 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        StatusWindow window;
        writeFile(mailboxHost(), "");
        std::string spool = makeSpool("\r\nFrom x\r\n");
        if (c.fault == SpoolMissing)
            std::filesystem::remove(platform::host::mapPath(spool.c_str()));
        startTraces();
        TestRecord rec;
        {
            std::unique_ptr<ForeignLock> lock;
            if (c.fault == MailboxLocked) {
                lock = std::make_unique<ForeignLock>(mailboxHost(), ForeignLock::Fcntl);
                ASSERT_TRUE(lock->held());
            }
            (void)smtpAppendToFile(&rec.client, szLocalMailPath, spool.c_str());
        }
        std::vector<std::string> lines = traces();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.front(), "smtpAppendToFile() Begin");
        EXPECT_EQ(lines.back(), c.exit);
        // A failure's reply and report come before the exit trace.
        if (c.fault != None) {
            bool bReplied = false, bReported = false;
            for (const std::string& line : lines) {
                bReplied = bReplied || line.rfind("451 ", 0) == 0;
                bReported = bReported || line.find("Couldn't open file ") != std::string::npos;
            }
            EXPECT_TRUE(bReplied);
            EXPECT_TRUE(bReported);
        }
    }
}
