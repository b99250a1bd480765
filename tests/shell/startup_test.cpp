// startup_test.cpp - smtpInit on the status window: the profile's keys, what the window shows
// before and after, the chooser record, and a start-up whose port is taken.
#include "shell_fixture.h"
#include "loopback.h"
#include "net/net.h"
#include "platform/host/kept.h"
#include "session/session.h"
#include "resources/dialogs.h"
#include "shell/host.h"
#include "shell/shell.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace shelltest {
namespace {

// Runs smtpInit against profiles written into the temporary root and compares the globals,
// controls, boxes and log lines it leaves. Many tests loop over a table, so one StartupTest may
// start the program several times on the same port; each round therefore ends with netClose and a
// new WSAStartup. Complaints about settings are shown only when the message loop runs, so
// drainQueue has to come between the start and the check of the boxes. Several settings globals
// are not reset by the fixture, so tests preset them before a start and put them back afterwards.
class StartupTest : public ShellTest {
  protected:
    // Starts with the profile's keys and stops the network again; returns the boxes shown.
    std::vector<std::string> startWith(const std::string& keys) {
        // The section header is added here, so callers pass bare key lines, or an empty string for
        // a section without keys.
        writeProfile("[Pellandrix]\n" + keys);
        user.boxes.clear();
        EXPECT_EQ(smtpInit("tarnwick.ini"), 0);
        drainQueue();
        // Copied before the network is closed, so the result holds only what the start itself
        // showed.
        std::vector<std::string> boxes = user.boxes;
        netClose();
        WSADATA wsaData{};
        // Puts the socket layer back as the fixture's SetUp left it, ready for another start.
        // 0x0101 asks for WinSock 1.1.
        EXPECT_EQ(WSAStartup(0x0101, &wsaData), 0);
        return boxes;
    }
};

// A literal's bytes, zero bytes inside it included.
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
    // N counts the closing zero, hence N - 1. A plain conversion would stop at the first zero
    // byte: "a\0b" has N = 4 and gives 3 bytes here, but only "a" that way.
    return std::string(literal, N - 1);
}

// smtpInit is not called here, so this is the window as CreateDialog leaves it, with the level 0
// and the empty texts that SetUp put into the globals.
TEST_F(StartupTest, BeforeConfigurationWindowShowsNormalLoggingAndEmptyTexts) {
    EXPECT_EQ(window().text, "VOSKER v1.61");
    EXPECT_EQ(IsDlgButtonChecked(hWndDlg(), IDC_NORMALLOG), 1u);
    EXPECT_EQ(IsDlgButtonChecked(hWndDlg(), IDC_DEBUGLOG), 0u);
    EXPECT_EQ(controlText(IDC_MAILPATH), "");
    EXPECT_EQ(controlText(IDC_HOSTNAME), "");
}

TEST_F(StartupTest, ProfileKeysSetLevelButtonsAndMailbox) {
    // 203 characters long. The table cuts it to 143, the longest path that fits with its closing
    // zero into the 144 bytes given in the chooser record.
    const std::string longPath = "c:\\" + std::string(200, 'm');
    // Level 0 checks the Normal button, and 2 and 5 both check Debug. Without a Debug key in the
    // program's own section the level is 2, so a key in another section has no effect.
    struct Case {
        const char* label;
        std::string profile; // empty: no profile file
        short iLevel;
        int iChecked;
        std::string mail;
    } cases[] = {
        {"no profile", "", 2, IDC_DEBUGLOG, "c:\\mail.txt"},
        {"Debug 0", "[Pellandrix]\nDebug=0\n", 0, IDC_NORMALLOG, "c:\\mail.txt"},
        {"Debug 5", "[Pellandrix]\nDebug=5\n", 5, IDC_DEBUGLOG, "c:\\mail.txt"},
        {"keys in any case", "[PELLANDRIX]\ndebug=0\nMAIL=/var/mail/me\n", 0, IDC_NORMALLOG,
         "/var/mail/me"},
        {"other section only", "[Other]\nDebug=0\n", 2, IDC_DEBUGLOG, "c:\\mail.txt"},
        {"Mail of 143 characters", "[Pellandrix]\nMail=" + longPath.substr(0, 143) + "\n", 2,
         IDC_DEBUGLOG, longPath.substr(0, 143)},
        {"relative Mail kept as written", "[Pellandrix]\nMail=box\\in.txt\n", 2, IDC_DEBUGLOG,
         "box\\in.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // An empty profile means no file at all, so one left by an earlier round has to be
        // deleted. It does not matter if there was none.
        if (!c.profile.empty())
            writeProfile(c.profile);
        else
            std::remove((platform::host::windowsDir() + "/tarnwick.ini").c_str());

        ASSERT_EQ(smtpInit("tarnwick.ini"), 0);
        EXPECT_EQ(iLogLevel, c.iLevel);
        EXPECT_EQ(IsDlgButtonChecked(hWndDlg(), c.iChecked), 1u);
        // The sum of both ids less the checked one is the id of the other button, which must be
        // off.
        EXPECT_EQ(IsDlgButtonChecked(hWndDlg(), IDC_NORMALLOG + IDC_DEBUGLOG - c.iChecked), 0u);
        EXPECT_EQ(std::string(szLocalMailPath), c.mail);
        EXPECT_EQ(controlText(IDC_MAILPATH), c.mail);
        // The name depends on the machine, so the test asks only that the start filled it in and
        // that the window shows the same.
        EXPECT_NE(std::string(szLocalHostName), "");
        EXPECT_EQ(controlText(IDC_HOSTNAME), szLocalHostName);
        // The next round listens on the same port, so this listener has to go first.
        netClose();
        WSADATA wsaData{};
        ASSERT_EQ(WSAStartup(0x0101, &wsaData), 0);
    }
}

// An unknown form is told in a box, and the mailbox keeps the form it has without the key.
TEST_F(StartupTest, FormatKeyChoosesTheMailboxForm) {
    struct Case {
        const char* label;
        std::string profile;
        short iFormat;
        const char* box; // null: none
    } cases[] = {
        {"no key", "[Pellandrix]\nDebug=2\n", MAIL_FORMAT_CRLF, nullptr},
        {"mbox", "[Pellandrix]\nFormat=mbox\n", MAIL_FORMAT_LF, nullptr},
        {"any case", "[pellandrix]\nFORMAT=MBox\n", MAIL_FORMAT_LF, nullptr},
        {"empty value", "[Pellandrix]\nFormat=\n", MAIL_FORMAT_CRLF, nullptr},
        {"unknown value", "[Pellandrix]\nFormat=maildir\n", MAIL_FORMAT_CRLF,
         "Unknown mailbox format maildir: the mailbox keeps CR LF lines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        writeProfile(c.profile);
        user.boxes.clear();
        iMailFormat = MAIL_FORMAT_LF - c.iFormat; // whatever the last start left
        ASSERT_EQ(smtpInit("tarnwick.ini"), 0);
        drainQueue(); // the boxes of the settings wait for the message loop
        EXPECT_EQ(iMailFormat, c.iFormat);
        // A null box becomes an empty list, so a box for a known, missing or empty value fails the
        // round.
        EXPECT_EQ(user.boxes,
                  c.box != nullptr ? std::vector<std::string>{c.box} : std::vector<std::string>{});
        netClose();
        WSADATA wsaData{};
        ASSERT_EQ(WSAStartup(0x0101, &wsaData), 0);
    }
    // The global outlives this test, so the form used without a key is put back for those that
    // follow.
    iMailFormat = MAIL_FORMAT_CRLF;
}

// A value the program cannot use is told once the loop runs (a log line when minimised), and
// the key's default is used; a path is never cut, as a cut one names another file.
TEST_F(StartupTest, BadValuesAreToldAndTheDefaultUsed) {
    // 3 + 141 = 144 characters, one more than the longest path accepted.
    const std::string tooLong = "c:\\" + std::string(141, 'm');
    const char kTimeout[] =
        " in tarnwick.ini is not a whole number of seconds from 0 to 65535: 300 is used";
    const std::string command = std::string("CommandTimeout") + kTimeout;
    const std::string data = std::string("DataTimeout") + kTimeout;
    // The rows probe the edges of the number reader. Spaces around 65535 and leading zeros are
    // accepted, but a sign or trailing text is not. 65538 would become 2 if cut to 16 bits, so it
    // must be refused and not wrapped. An empty timeout silently means the default, while an empty
    // Mail is told in a box. A value made of a zero byte is not taken for an empty one, so the
    // zero byte row expects a box for both keys.
    struct Case {
        const char* label;
        std::string keys;
        WORD wCommand, wData;
        std::string mail;
        std::vector<std::string> boxes;
    } cases[] = {
        {"no keys", "", 300, 300, "c:\\mail.txt", {}},
        {"empty values", "CommandTimeout=\nDataTimeout=\n", 300, 300, "c:\\mail.txt", {}},
        {"valid", "CommandTimeout=0\nDataTimeout= 65535 \n", 0, 65535, "c:\\mail.txt", {}},
        {"leading zeros", "CommandTimeout=0000000000000000007\n", 7, 300, "c:\\mail.txt", {}},
        {"past 16 bits", "CommandTimeout=65538\n", 300, 300, "c:\\mail.txt", {command}},
        {"negative", "DataTimeout=-1\n", 300, 300, "c:\\mail.txt", {data}},
        {"not a number", "CommandTimeout=abc\n", 300, 300, "c:\\mail.txt", {command}},
        {"digits then text", "DataTimeout=2abc\n", 300, 300, "c:\\mail.txt", {data}},
        {"a sign", "DataTimeout=+5\n", 300, 300, "c:\\mail.txt", {data}},
        {"past 32 bits", "CommandTimeout=99999999999\n", 300, 300, "c:\\mail.txt", {command}},
        {"longer than the read",
         "CommandTimeout=" + std::string(40, '1') + "\n",
         300,
         300,
         "c:\\mail.txt",
         {command}},
        {"zero byte",
         bytes("CommandTimeout=3\0 00\nDataTimeout=\0\n"),
         300,
         300,
         "c:\\mail.txt",
         {command, data}},
        {"Mail of 144 characters",
         "Mail=" + tooLong + "\n",
         300,
         300,
         "c:\\mail.txt",
         {"The Mail path in tarnwick.ini is longer than 143 characters: c:\\mail.txt is used"}},
        {"Mail of 10 MB",
         "Mail=" + std::string(10 << 20, 'A') + "\n",
         300,
         300,
         "c:\\mail.txt",
         {"The Mail path in tarnwick.ini is longer than 143 characters: c:\\mail.txt is used"}},
        {"empty Mail",
         "Mail=\n",
         300,
         300,
         "c:\\mail.txt",
         {"The Mail path in tarnwick.ini is empty or holds a zero byte: c:\\mail.txt is used"}},
        {"Mail with a zero byte",
         bytes("Mail=c:\\a.txt\0.bak\n"),
         300,
         300,
         "c:\\mail.txt",
         {"The Mail path in tarnwick.ini is empty or holds a zero byte: c:\\mail.txt is used"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        writeProfile("[Pellandrix]\n" + c.keys);
        user.boxes.clear();
        // No round expects 1, so a start that failed to set a timeout would show.
        wCommandTimeout = wDataTimeout = 1; // whatever the last start left
        ASSERT_EQ(smtpInit("tarnwick.ini"), 0);
        // Checked before the queue is drained: smtpInit may only queue its complaints, not open a
        // box itself.
        EXPECT_EQ(user.boxes, std::vector<std::string>{}) << "no box inside the start-up";
        drainQueue();
        EXPECT_EQ(wCommandTimeout, c.wCommand);
        EXPECT_EQ(wDataTimeout, c.wData);
        // The whole default path is expected, never the first 143 characters of the refused one.
        EXPECT_EQ(std::string(szLocalMailPath), c.mail);
        EXPECT_EQ(controlText(IDC_MAILPATH), c.mail);
        // The order counts too: the command timeout is told before the data timeout.
        EXPECT_EQ(user.boxes, c.boxes);
        netClose();
        WSADATA wsaData{};
        ASSERT_EQ(WSAStartup(0x0101, &wsaData), 0);
    }
}

// The size limit and durable mode are off without their keys, and a value that cannot be used
// leaves them off.
TEST_F(StartupTest, MaxMessageSizeIsAWholeNumberOfBytesAndSyncZeroOrOne) {
    const std::string bad = "MaxMessageSize in tarnwick.ini is not a whole number of bytes from 0 "
                            "to 2147483647: no limit is used";
    const std::string badSync = "Sync in tarnwick.ini is neither 0 nor 1: 0 is used";
    // 2147483648 would still fit a DWORD, so its refusal comes from the stated range and not from
    // the type. A refused size gives 0, which means no limit, and a refused Sync gives 0 as well.
    struct Case {
        const char* label;
        std::string keys;
        DWORD dwLimit;
        short bSync;
        std::vector<std::string> boxes;
    } cases[] = {
        {"no key", "", 0, 0, {}},
        {"empty", "MaxMessageSize=\nSync=\n", 0, 0, {}},
        {"bytes", "MaxMessageSize=10485760\n", 10485760, 0, {}},
        {"the largest", "MaxMessageSize=2147483647\n", 2147483647, 0, {}},
        {"one past the largest", "MaxMessageSize=2147483648\n", 0, 0, {bad}},
        {"with a unit", "MaxMessageSize=10MB\n", 0, 0, {bad}},
        {"negative", "MaxMessageSize=-1\n", 0, 0, {bad}},
        {"sync on", "Sync=1\n", 0, 1, {}},
        {"sync off", "Sync=0\n", 0, 0, {}},
        {"sync two", "Sync=2\n", 0, 0, {badSync}},
        {"sync a word", "Sync=yes\n", 0, 0, {badSync}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // No round expects a limit of 1, so a start that left the old value in place would show.
        dwMaxMessageSize = 1; // whatever the last start left
        bSyncMailbox = 1;
        // startWith has already closed the network when it returns; the two globals checked next
        // keep what the start set.
        EXPECT_EQ(startWith(c.keys), c.boxes);
        EXPECT_EQ(dwMaxMessageSize, c.dwLimit);
        EXPECT_EQ(bSyncMailbox, c.bSync);
    }
    // Both globals outlive the test, so limit and sync are switched off again for later ones.
    dwMaxMessageSize = 0;
    bSyncMailbox = 0;
}

TEST_F(StartupTest, MinimisedTheBadValuesAreLogLines) {
    // Two unusable values in one profile: a timeout that is no number and a path of 200
    // characters.
    writeProfile("[Pellandrix]\nCommandTimeout=abc\nMail=" + std::string(200, 'm') + "\n");
    // Minimised before the start, so that the window is already an icon when the queued complaints
    // are taken from the queue.
    ShowWindow(hWndDlg(), SW_MINIMIZE);
    ASSERT_EQ(smtpInit("tarnwick.ini"), 0);
    drainQueue();
    EXPECT_EQ(user.boxes, std::vector<std::string>{});
    // Read after the drain, as the lines are added only while the queue is worked off.
    const std::vector<std::string>& lines =
        platform::win::find(GetDlgItem(hWndDlg(), IDC_LOGLIST))->lines();
    auto logged = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            // A log line must end in "> " and the text, with at least one character before that.
            // For a text of 10 characters the line needs 13 or more.
            return line.size() > text.size() + 2 && line.ends_with("> " + text);
        });
    };
    EXPECT_TRUE(logged("CommandTimeout in tarnwick.ini is not a whole number of seconds from 0 to "
                       "65535: 300 is used"));
    EXPECT_TRUE(logged("The Mail path in tarnwick.ini is longer than 143 characters: c:\\mail.txt "
                       "is used"));
    // The default is used just as when the complaint is shown in a box.
    EXPECT_EQ(wCommandTimeout, 300);
}

TEST_F(StartupTest, ChooserRecordStartsFromTheMailbox) {
    ASSERT_EQ(smtpInit("tarnwick.ini"), 0);
    // Compares addresses, not text: the record points at the program's own path buffer, so the
    // chooser opens on the current mailbox and writes the pick straight into it.
    EXPECT_EQ(ofnMailPath.lpstrFile, szLocalMailPath);
    // 143 characters and the closing zero, the same limit as for the Mail key.
    EXPECT_EQ(ofnMailPath.nMaxFile, 144u);
    EXPECT_EQ(ofnMailPath.nFilterIndex, 2u);
    EXPECT_EQ(ofnMailPath.lpstrTitle, szAppName);
    // With these flags the chooser asks before accepting a file that does not exist, and does not
    // return a read-only one.
    EXPECT_EQ(ofnMailPath.Flags, OFN_CREATEPROMPT | OFN_NOREADONLYRETURN);
    // one entry, its label text 600, its pattern empty: the list ends in two zero bytes
    const char* lpFilter = ofnMailPath.lpstrFilter;
    ASSERT_NE(lpFilter, nullptr);
    // This comparison stops at the first zero byte, so it covers the label alone.
    EXPECT_STREQ(lpFilter, "SMTP Mail files(*.DAT;*.SMT)");
    // The byte after the label's zero is where the pattern starts; a zero there means that the
    // pattern is empty.
    EXPECT_EQ(lpFilter[std::strlen(lpFilter) + 1], 0);
}

// The start marks the program's own files for the mailbox chooser to refuse, also those of
// TLS while it is off: the root's pair stays there for the next start that asks for TLS.
TEST_F(StartupTest, TheProgramsOwnFilesAreKept) {
    // The marks are not part of the fixture, so those of earlier starts are dropped first and only
    // this start can satisfy the table.
    platform::host::forgetKeptFiles();
    std::filesystem::create_directories(root + "/certs");
    // The certificate is given as a DOS path and the key as a host path. Both must be found under
    // the root's certs folder, so the two spellings have to lead to the same place.
    startWith("TlsCert=c:\\certs\\own.crt\nTlsKey=" + root + "/certs/own.key\n");
    // TARNWICK.KEY shows that case is ignored. The mailbox itself is listed with an empty reason,
    // meaning that the chooser may pick it.
    struct Case {
        std::string folder;
        const char* name;
        const char* what;
    } cases[] = {
        {root, "tarnwick.crt", "its TLS certificate"},
        {root, "TARNWICK.KEY", "its TLS key"},
        {root + "/certs", "own.crt", "its TLS certificate"},
        {root + "/certs", "own.key", "its TLS key"},
        {root, "tarnwick.users", "its logins"},
        {root, "tarnwick.users.new", "its logins"},
        {root + "/WINDOWS", "tarnwick.ini", "its settings"},
        {root, "mail.txt", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::host::keptFor(c.folder, c.name), c.what);
    }
}

// A profile read would have moved the level from the fixture's 0 to 2 even without a file, which
// is why the last check can tell that none took place.
TEST_F(StartupTest, TakenPortFailsWithText408AndLeavesNothing) {
    // Taken before the start, on the very port the fixture gave to the program.
    int fd = holdPort(port);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(smtpInit("tarnwick.ini"), NET_PORT_IN_USE);
    // Released before the checks, so the port is free again whatever they find.
    releasePort(fd);
    // No drainQueue is needed: this box opens inside smtpInit, unlike those about settings.
    EXPECT_EQ(user.boxes, std::vector<std::string>{
                              "WSAEADDRINUSE: Something else is already using the SMTP port!"});
    EXPECT_EQ(user.captions, std::vector<std::string>{"TARNWICK"});
    EXPECT_FALSE(IsWindow(hWndMain));
    EXPECT_EQ(smtpClientsHead, nullptr);
    // the profile is not read on this path
    EXPECT_EQ(iLogLevel, 0);
}

TEST_F(StartupTest, SecondCopyIsRefusedWithText601) {
    // Remembered so that a dialog made by the second copy, which would replace the global handle,
    // is noticed.
    HWND hRunning = hWndDlg();
    // A nonzero previous instance is how Win16 tells a program that another copy is running; the 1
    // only has to be nonzero. WinMain must return at once here, as entering its message loop would
    // hang the test.
    EXPECT_EQ(WinMain(hInst, static_cast<HINSTANCE>(1), const_cast<LPSTR>(""), SW_SHOW),
              EXIT_PREVIOUS_INSTANCE);
    EXPECT_EQ(user.boxes, std::vector<std::string>{
                              "There is a previous instance of TARNWICK already running!"});
    EXPECT_EQ(user.captions, std::vector<std::string>{"TARNWICK"});
    // Nothing of the running copy is touched: its window stays, no listener was made.
    EXPECT_EQ(hWndDlg(), hRunning);
    EXPECT_TRUE(IsWindow(hRunning));
    EXPECT_EQ(smtpClientsHead, nullptr);
}

} // namespace
} // namespace shelltest
