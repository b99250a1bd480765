// mailstore_fixture.cpp - the shared helpers of the mail store's tests.
#include "tests/mailstore/mailstore_fixture.h"

#include "resources/dialogs.h"
#include "shell/shell.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mailtest {

// Sets up and inspects a mail store test's surroundings using two kinds of path: the program's
// own, such as c:\mail.txt, and host paths, which platform::host::mapPath derives from them. SetUp
// configures a new root first, and makeSpool and mailboxHost depend on that mapping. StatusWindow
// and SetUp write the program's globals, so two status windows cannot be used side by side.
// readFile returns an empty string for a missing file as well as for an empty one; fileExists
// tells them apart.
std::string readFile(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& hostPath, const std::string& bytes) {
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool fileExists(const std::string& hostPath) {
    return std::filesystem::exists(hostPath);
}

std::string undated(const std::string& bytes) {
    static const std::regex date("; [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                                 "[0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}\n");
    return std::regex_replace(bytes, date, "; <date>\n");
}

std::string makeSpool(const std::string& bytes) {
    char szFile[144];
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and cannot be
    // used in a function returning a string.
    EXPECT_NE(GetTempFileName(0, "TRUMB", 0, szFile), 0u);
    writeFile(platform::host::mapPath(szFile), bytes);
    return szFile;
}

ForeignLock::ForeignLock(const std::string& hostPath, Kind kind) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    iPid = fork();
    if (iPid == 0) {
        // The child: lock, say so, hold until the parent lets go (or 30 s pass).
        alarm(30);
        // Only the pipe ends: an inherited descriptor would keep the parent's locks alive.
        for (int fd = 3; fd < 1024; fd++)
            if (fd != ready[1] && fd != release[0]) close(fd);
        // The loop above also closed the child's copy of release[1]. Were it left open, the
        // child's read would never see end of file when the parent closes its end.
        int fd = open(hostPath.c_str(), O_RDWR | O_CREAT, 0600);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        bool ok = fd >= 0 && (kind == Fcntl ? fcntl(fd, F_SETLK, &fl) == 0
                                            : flock(fd, LOCK_EX | LOCK_NB) == 0);
        char c = ok ? '1' : '0';
        (void)!write(ready[1], &c, 1);
        (void)!read(release[0], &c, 1);
        // _exit skips the exit handlers and stdio buffers copied from the parent, so the test
        // program's output is not flushed twice.
        _exit(0);
    }
    // With the parent's copy of the write end closed, a child that dies before reporting gives end
    // of file here instead of a read that blocks for good.
    close(ready[1]);
    close(release[0]);
    iRelease = release[1];
    char c = '0';
    // Blocks until the child has tried the lock, so held() is settled once the constructor
    // returns. A failed fork or a missing byte leaves it false.
    bHeld = iPid > 0 && read(ready[0], &c, 1) == 1 && c == '1';
    close(ready[0]);
}

ForeignLock::~ForeignLock() {
    // Closing comes before waiting: it ends the child's read, while the other order would wait
    // until the child's alarm. After waitpid the lock is gone.
    if (iRelease >= 0) close(iRelease);
    if (iPid > 0) waitpid(iPid, nullptr, 0);
}

TestRecord::TestRecord() {
    client.sSocket = INVALID_SOCKET;
    client.hfFile = -1;
    // Points into this same object, so a copied record would still queue its replies in the first
    // one's ring.
    client.lpOutputBuffer = outputRing;
    client.iMessageType = CMDMAIL;
}

std::string TestRecord::replies() const {
    std::string text;
    // Reads without consuming, so it can be called repeatedly. The index wraps: from start
    // OUTPUT_RING_SIZE - 1 to stop 2 it takes the last slot, then 0 and 1.
    for (int i = client.fifoOutputStart; i != client.fifoOutputStop; i = (i + 1) % OUTPUT_RING_SIZE)
        text += static_cast<char>(outputRing[i]);
    return text;
}

StatusWindow::StatusWindow() {
    hWndDlg = CreateWindow("static", "VOSKER v1.61", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, 0, 0,
                           hInst, nullptr);
    hList = CreateWindow("listbox", "", WS_CHILD | WS_VISIBLE, 0, 0, 200, 100, hWndDlg,
                         static_cast<HMENU>(IDC_LOGLIST), hInst, nullptr);
    ShowWindow(hWndDlg, SW_SHOWMINIMIZED);
    iLogLevel = 0;
}

StatusWindow::~StatusWindow() {
    // Destroys the child list box too. Clearing the global afterwards gives the next test its
    // state without a window.
    DestroyWindow(hWndDlg);
    hWndDlg = 0;
}

std::vector<std::string> StatusWindow::lines() const {
    const platform::win::Window* w = platform::win::find(hList);
    return w ? w->lines() : std::vector<std::string>{};
}

bool StatusWindow::logged(const std::string& text) const {
    for (const std::string& line : lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

HANDLE StatusWindow::iconProp() const {
    return GetProp(hWndDlg, "icon");
}

std::string StatusWindow::caption() const {
    char szText[128];
    GetWindowText(hWndDlg, szText, sizeof szText);
    return szText;
}

void MailstoreTest::SetUp() {
    char szTemplate[] = "/tmp/tarnwick-mailstore-XXXXXX";
    ASSERT_NE(mkdtemp(szTemplate), nullptr);
    root = szTemplate;
    platform::host::Options options;
    options.root = root;
    ASSERT_TRUE(platform::host::configure(options));
    lstrcpy(szLocalMailPath, "c:\\mail.txt");
    bMailArrived = 0;
    iMailFormat = MAIL_FORMAT_CRLF;
    platform::file::failWriteAfter(-1);
}

void MailstoreTest::TearDown() {
    // Reset here as well as in SetUp, so a test's write failure setting does not reach tests that
    // use another fixture.
    platform::file::failWriteAfter(-1);
    iMailFormat = MAIL_FORMAT_CRLF;
    std::filesystem::remove_all(root);
}

std::string MailstoreTest::mailboxHost() const {
    return platform::host::mapPath(szLocalMailPath);
}

} // namespace mailtest
