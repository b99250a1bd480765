// host_test.cpp - the root and its folders, DOS path mapping, the single-instance lock and
// WinExec with its limit of programs at once.
#include "platform/host/exec.h"
#include "platform/host/root.h"
#include "platform/host/startup.h"

#include "root_fixture.h"

#include <arpa/inet.h>
#include <fstream>
#include <chrono>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The command line "tarnwick ARGS...", parsed into options; what was wrong into error.
platform::host::CommandLine parse(const std::vector<const char*>& args,
                                  platform::host::Options& options, std::string& error) {
    // parseCommandLine takes a main-style array of writable strings, so the literals are cast, and
    // the program's own name fills argv[0].
    std::vector<char*> argv{const_cast<char*>("tarnwick")};
    for (const char* a : args)
        argv.push_back(const_cast<char*>(a));
    // The closing null is part of the main() convention but not of the count: for {"--port", "25"}
    // the vector holds four pointers and argc is 3.
    argv.push_back(nullptr);
    return platform::host::parseCommandLine(static_cast<int>(argv.size() - 1), argv.data(), options,
                                            error);
}

// For tests that look only at the outcome and the options; the message is dropped here.
platform::host::CommandLine parse(const std::vector<const char*>& args,
                                  platform::host::Options& options) {
    std::string error;
    return parse(args, options, error);
}

// Parses each case's arguments, expects its outcome, and checks the options of one that runs.
template <class Case, std::size_t N, class Check>
void parseEach(const Case (&cases)[N], Check check) {
    // Options are built anew for each case, so a value set by one row cannot satisfy the check of
    // the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        platform::host::Options options;
        platform::host::CommandLine got = parse(c.args, options);
        EXPECT_EQ(got, c.expect);
        // Options count only when the program would run. In rows that expect Help, Version or Bad,
        // the option columns are fillers that are not compared.
        if (got == platform::host::CommandLine::Run) check(options, c);
    }
}

// RootTest supplies root_ and has it configured before a test body starts: the first test reads
// rootDir() before it calls configure itself.
class Host : public RootTest {};

TEST_F(Host, ConfigureMakesTheRootsFolders) {
    EXPECT_EQ(platform::host::rootDir(), root_);
    EXPECT_EQ(platform::host::windowsDir(), root_ + "/WINDOWS");
    EXPECT_EQ(platform::host::tempDir(), root_ + "/TEMP");
    EXPECT_TRUE(std::filesystem::is_directory(root_ + "/WINDOWS"));
    EXPECT_TRUE(std::filesystem::is_directory(root_ + "/TEMP"));

    // The new root lies two levels below the old one, so configure has to create missing parents
    // as well as WINDOWS and TEMP.
    ASSERT_TRUE(platform::host::configure({root_ + "/new/deeper", 2525, true}));
    EXPECT_TRUE(std::filesystem::is_directory(root_ + "/new/deeper/TEMP"));
}

TEST_F(Host, MapsDosPathsOntoTheRoot) {
    // The expected path is a std::string, not a literal, because root_ is known only at run time.
    struct MapCase {
        const char* label;
        const char* in;
        std::string expect;
    };
    // Drive c: is the root itself and another drive is a folder in it named by its capital letter.
    // Dot dot drops the part before it but stops at the top of its own drive: "c:\a\b\..\c" gives
    // root_/a/c, and "d:\..\mail.txt" gives root_/D/mail.txt, not root_/mail.txt. A leading
    // backslash means the root, while a leading forward slash marks a POSIX path that passes
    // through unchanged.
    const MapCase cases[] = {
        {"backslashes", "c:\\mail.txt", root_ + "/mail.txt"},
        {"upper drive, forward slashes", "C:/x/y", root_ + "/x/y"},
        {"no separator after the drive", "c:x", root_ + "/x"},
        {"case kept", "c:\\Mail\\Inbox.TXT", root_ + "/Mail/Inbox.TXT"},
        {"runs of separators", "c:\\\\a//b\\", root_ + "/a/b"},
        {"rooted without a drive", "\\TEMP\\a.tmp", root_ + "/TEMP/a.tmp"},
        {"another drive", "d:\\data\\f", root_ + "/D/data/f"},
        {"POSIX absolute", "/var/mail/anna", "/var/mail/anna"},
        {"relative: from the root", "mail.txt", root_ + "/mail.txt"},
        {"relative with folders", "box\\in.txt", root_ + "/box/in.txt"},
        {"dot parts", "c:\\.\\a\\.\\b", root_ + "/a/b"},
        {"dot dot goes up", "c:\\a\\b\\..\\c", root_ + "/a/c"},
        {"dot dot stops at the root", "c:\\..\\..\\etc\\passwd", root_ + "/etc/passwd"},
        {"relative dot dot stops at the root", "../../x", root_ + "/x"},
        {"dot dot stops at another drive's root", "d:\\..\\mail.txt", root_ + "/D/mail.txt"},
        {"dots in a name kept", "c:\\a..b\\...", root_ + "/a..b/..."},
        {"POSIX absolute with dot dot as it is", "/var/../etc", "/var/../etc"},
        {"empty", "", ""},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(platform::host::mapPath(c.in), c.expect);
    }
}

// true when a fresh process on `root` gets the instance lock.
bool otherCopyGetsLock(const std::string& root) {
    // A second process is needed because asking twice within one process succeeds. The child
    // begins as a copy of this one, so it configures the given root again before it asks for the
    // lock.
    pid_t pid = fork();
    if (pid == 0) {
        bool ok =
            platform::host::configure({root, 0, false}) && platform::host::acquireInstanceLock();
        // _exit ends the child without running the exit handlers and buffered output it inherited
        // from the test runner. Status 0 stands for a lock obtained.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The exit status has meaning only after a normal exit, so a child ended by a signal counts as
    // one that did not get the lock.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The order matters: the first child must have ended before this process asks, and the refusal can
// be seen only while this process holds the lock.
TEST_F(Host, OnlyOneCopyHoldsARoot) {
    EXPECT_TRUE(otherCopyGetsLock(root_)) << "a copy that has ended leaves the root free";
    ASSERT_TRUE(platform::host::acquireInstanceLock());
    EXPECT_TRUE(platform::host::acquireInstanceLock()) << "asking again keeps it";
    EXPECT_FALSE(otherCopyGetsLock(root_));
    EXPECT_TRUE(otherCopyGetsLock(root_ + "/elsewhere")) << "another root is another machine";
}

TEST(CommandLine, TakesTheHostsOptionsAndRefusesEverythingElse) {
    using platform::host::CommandLine;
    // An empty root and port 0 are what Options holds when the argument is not given, which the
    // first row checks.
    struct Case {
        const char* label;
        std::vector<const char*> args;
        CommandLine expect;
        std::string root;
        int port;
        bool minimized;
    };
    // The port rows sit on the edges of the range: 65535 is taken, while 0 and 65536 are refused.
    // "25x" shows that the whole value must be a number, not just its start.
    const Case cases[] = {
        {"nothing", {}, CommandLine::Run, "", 0, false},
        {"all three",
         {"--root", "/srv/mail", "--port", "2525", "--minimized"},
         CommandLine::Run,
         "/srv/mail",
         2525,
         true},
        {"joined values", {"--root=/r", "--port=65535"}, CommandLine::Run, "/r", 65535, false},
        {"help", {"--help"}, CommandLine::Help, "", 0, false},
        {"unknown option", {"--verbose"}, CommandLine::Bad, "", 0, false},
        {"stray word", {"mail.txt"}, CommandLine::Bad, "", 0, false},
        {"root without a value", {"--root"}, CommandLine::Bad, "", 0, false},
        {"empty root", {"--root="}, CommandLine::Bad, "", 0, false},
        {"port 0", {"--port", "0"}, CommandLine::Bad, "", 0, false},
        {"port too large", {"--port", "65536"}, CommandLine::Bad, "", 0, false},
        {"port not a number", {"--port", "25x"}, CommandLine::Bad, "", 0, false},
        {"negative port", {"--port=-1"}, CommandLine::Bad, "", 0, false},
    };
    // Three rows reach this check, those that expect Run; for the others the outcome alone is
    // compared.
    parseEach(cases, [](const platform::host::Options& options, const Case& c) {
        EXPECT_EQ(options.root, c.root);
        EXPECT_EQ(options.port, c.port);
        EXPECT_EQ(options.minimized, c.minimized);
    });
}

// --listen takes one dotted IPv4 address; --version stops the parse like --help.
TEST(CommandLine, ListenAddressAndVersion) {
    using platform::host::CommandLine;
    // Exactly four decimal parts are wanted, so "127.1" is refused although inet_aton would read
    // it as 127.0.0.1. In the last row a valid --port comes first and --version still decides the
    // outcome.
    struct Case {
        const char* label;
        std::vector<const char*> args;
        CommandLine expect;
        const char* listen; // dotted form of what is stored
    } cases[] = {
        {"no listen address", {}, CommandLine::Run, "0.0.0.0"},
        {"loopback", {"--listen", "127.0.0.1"}, CommandLine::Run, "127.0.0.1"},
        {"joined value", {"--listen=192.168.1.20"}, CommandLine::Run, "192.168.1.20"},
        {"every address said outright", {"--listen", "0.0.0.0"}, CommandLine::Run, "0.0.0.0"},
        {"missing value", {"--listen"}, CommandLine::Bad, nullptr},
        {"host name", {"--listen", "localhost"}, CommandLine::Bad, nullptr},
        {"short form", {"--listen", "127.1"}, CommandLine::Bad, nullptr},
        {"part too large", {"--listen", "127.0.0.256"}, CommandLine::Bad, nullptr},
        {"IPv6", {"--listen", "::1"}, CommandLine::Bad, nullptr},
        {"version", {"--port", "25", "--version"}, CommandLine::Version, nullptr},
    };
    parseEach(cases, [](const platform::host::Options& options, const Case& c) {
        // The option is kept in network byte order, the form s_addr holds, so it goes in without
        // conversion. inet_ntoa returns a static buffer that its next call overwrites, hence the
        // comparison at once.
        in_addr in{};
        in.s_addr = options.listen;
        EXPECT_STREQ(inet_ntoa(in), c.listen);
    });
}

// --web takes a literal address and a port (0: any free one); --no-web turns the page off.
TEST(CommandLine, WebDisplayAddress) {
    using platform::host::CommandLine;
    // Brackets keep the colons of an IPv6 address apart from the one before the port: "[::1]:8026"
    // is stored as address ::1 and port 8026, without brackets. --no-web clears the flag alone and
    // leaves the default address and port in place.
    struct Case {
        const char* label;
        std::vector<const char*> args;
        CommandLine expect;
        bool web;
        const char* address;
        int port;
    } cases[] = {
        {"default", {}, CommandLine::Run, true, "127.0.0.1", 8025},
        {"off", {"--no-web"}, CommandLine::Run, false, "127.0.0.1", 8025},
        {"another port", {"--web", "127.0.0.1:9000"}, CommandLine::Run, true, "127.0.0.1", 9000},
        {"any free port", {"--web=127.0.0.1:0"}, CommandLine::Run, true, "127.0.0.1", 0},
        {"IPv6", {"--web", "[::1]:8026"}, CommandLine::Run, true, "::1", 8026},
        {"no port", {"--web", "127.0.0.1"}, CommandLine::Bad, false, nullptr, 0},
        {"empty port", {"--web", "127.0.0.1:"}, CommandLine::Bad, false, nullptr, 0},
        {"host name", {"--web", "localhost:8025"}, CommandLine::Bad, false, nullptr, 0},
        {"port too large", {"--web", "127.0.0.1:65536"}, CommandLine::Bad, false, nullptr, 0},
        {"missing value", {"--web"}, CommandLine::Bad, false, nullptr, 0},
    };
    parseEach(cases, [](const platform::host::Options& options, const Case& c) {
        EXPECT_EQ(options.web, c.web);
        EXPECT_EQ(options.webAddress, c.address);
        EXPECT_EQ(options.webPort, c.port);
    });
}

// --console chooses what of the log the console prints.
TEST(CommandLine, ConsoleLog) {
    using platform::display::ConsoleLog;
    using platform::host::CommandLine;
    // When the option is repeated the last one wins: events followed by all ends as All. The mode
    // names are matched with their case, so "Events" is refused.
    struct Case {
        const char* label;
        std::vector<const char*> args;
        CommandLine expect;
        ConsoleLog log;
    } cases[] = {
        {"default", {}, CommandLine::Run, ConsoleLog::All},
        {"events", {"--console=events"}, CommandLine::Run, ConsoleLog::Events},
        {"off, separate value", {"--console", "off"}, CommandLine::Run, ConsoleLog::Off},
        {"all after events",
         {"--console=events", "--console=all"},
         CommandLine::Run,
         ConsoleLog::All},
        {"unknown mode", {"--console=quiet"}, CommandLine::Bad, ConsoleLog::All},
        {"case matters", {"--console=Events"}, CommandLine::Bad, ConsoleLog::All},
    };
    parseEach(cases, [](const platform::host::Options& options, const Case& c) {
        EXPECT_EQ(options.console, c.log);
    });
}

// A refused command line says what was wrong, in one line naming the argument.
TEST(CommandLine, RefusalsSayWhatWasWrong) {
    // The message is about the first bad argument: in the last row --bogus is reported and the
    // later bad port is not. An empty value is shown as '' so that the reader can see it. The port
    // range starts at 1 for --port but at 0 for --web, where 0 is a legal choice.
    struct Case {
        std::vector<const char*> args;
        const char* error;
    } cases[] = {
        {{"--prot", "25"}, "unknown option --prot"},
        {{"--prot=25"}, "unknown option --prot=25"},
        {{"-p"}, "unknown option -p"},
        {{"mail.txt"}, "unexpected argument mail.txt"},
        {{"--port"}, "--port needs a value"},
        {{"--root", "/r", "--web"}, "--web needs a value"},
        {{"--root="}, "--root needs a directory"},
        {{"--port", "0"}, "--port 0: not a port number (1 to 65535)"},
        {{"--port=70000"}, "--port 70000: not a port number (1 to 65535)"},
        {{"--port", ""}, "--port '': not a port number (1 to 65535)"},
        {{"--listen", "localhost"},
         "--listen localhost: not a dotted IPv4 address (e.g. 127.0.0.1)"},
        {{"--web", "127.0.0.1"}, "--web 127.0.0.1: no port (ADDR:PORT, e.g. 127.0.0.1:8025)"},
        {{"--web", "localhost:8025"},
         "--web localhost:8025: not a numeric address (127.0.0.1:8025, [::1]:8025)"},
        {{"--web=[::1]:65536"}, "--web [::1]:65536: not a port number (0 to 65535)"},
        {{"--console=loud"}, "--console loud: not all, events or off"},
        {{"--minimized=yes"}, "--minimized takes no value"},
        {{"--no-web="}, "--no-web takes no value"},
        {{"--port", "25", "--bogus", "--port", "x"}, "unknown option --bogus"},
    };
    for (const Case& c : cases) {
        // These cases have no label, so the expected message identifies the row in a failure
        // report.
        SCOPED_TRACE(c.error);
        platform::host::Options options;
        std::string error;
        EXPECT_EQ(parse(c.args, options, error), platform::host::CommandLine::Bad);
        EXPECT_EQ(error, c.error);
    }
}

// WinExec returns while the program it started is still running, so its results have to be polled
// for. The file's existence says nothing of its contents, which may still be on their way.
bool waitForFile(const std::string& p) {
    for (int i = 0; i < 500; ++i) { // at most 5 s
        if (std::filesystem::exists(p)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(Host, WinExecStartsProgramsFoundOnThePath) {
    // WinExec reports success with a value above 31 and failure with a small code; 2 is the
    // Windows code for a file not found. An empty command line gets the same code as an unknown
    // program.
    EXPECT_EQ(WinExec("tarnwick-no-such-editor c:\\x.txt", 5), 2u);
    EXPECT_EQ(WinExec("", 5), 2u);
    // The line is cut at the first space only. Cutting at each space would have touched three
    // files, c:\TEMP\made, by and touch.TMP, instead of the one waited for below.
    EXPECT_EQ(WinExec("touch c:\\TEMP\\made by touch.TMP", 5), 33u)
        << "the rest of the line is one argument, its DOS path mapped";
    EXPECT_TRUE(waitForFile(root_ + "/TEMP/made by touch.TMP"));
}

// The program the viewer stands for hands its file to the text viewer, titled by the file's
// name; a declined file, or any other program, is started as usual.
TEST_F(Host, WinExecHandsTheViewerProgramsFileToTheTextViewer) {
    // Static variables can be used in the lambda below without being captured. They outlive the
    // test body, so both are set again before use.
    static std::string seen;
    static bool accept;
    seen.clear();
    accept = true;
    // The return value decides what happens next: true means the viewer took the file, false lets
    // WinExec go on and start the program.
    platform::host::setTextViewer([](const std::string& path, const std::string& title) {
        seen = path + "|" + title;
        return accept;
    });
    platform::host::setViewerProgram("tarnwick-no-such-viewer", " - Viewer");
    EXPECT_EQ(WinExec("tarnwick-no-such-viewer c:\\TEMP\\A.TMP", 5), 33u);
    // The viewer gets the mapped path, and the title is the bare file name followed by the suffix:
    // "A.TMP" and " - Viewer" give "A.TMP - Viewer".
    EXPECT_EQ(seen, root_ + "/TEMP/A.TMP|A.TMP - Viewer");
    accept = false;
    // The program name exists nowhere, so code 2 proves that a start was tried after the viewer
    // declined.
    EXPECT_EQ(WinExec("tarnwick-no-such-viewer c:\\TEMP\\B.TMP", 5), 2u)
        << "declined: started, and not found";
    // The declined call has left B.TMP's path here; without clearing it the next check could not
    // tell whether the viewer was asked again.
    seen.clear();
    EXPECT_EQ(WinExec("tarnwick-no-such-editor c:\\TEMP\\C.TMP", 5), 2u);
    EXPECT_EQ(seen, "") << "another program's file is not the viewer's";
    // The viewer and its program name are set for the whole process, so they are taken back before
    // other tests call WinExec.
    platform::host::setTextViewer(nullptr);
    platform::host::setViewerProgram("", "");
}

TEST_F(Host, WinExecHandsATemporaryFileOverAsACopyThatOutlivesTheOriginal) {
    spit(root_ + "/TEMP/TRUMB0001.TMP", "Subject: for the screen\r\n");
    // The started program copies whatever it was given to a fixed place.
    std::string script = root_ + "/viewer";
    // The script's first argument is the path WinExec handed over, quoted so that it stays one
    // word. The target is absolute, so it does not depend on the folder the program starts in.
    spit(script, "#!/bin/sh\nexec cp \"$1\" " + root_ + "/seen\n");
    // The system will not execute a script without its execute bit.
    ASSERT_EQ(chmod(script.c_str(), 0700), 0);
    EXPECT_EQ(WinExec((script + " C:\\TEMP\\TRUMB0001.TMP").c_str(), 5), 33u);
    // This works only if the copy is complete when WinExec returns. A copy made later, or the
    // original's path handed over, could leave cp with nothing to read.
    ASSERT_EQ(unlink((root_ + "/TEMP/TRUMB0001.TMP").c_str()), 0)
        << "deleted at once, as the viewer does";
    ASSERT_TRUE(waitForFile(root_ + "/seen"));
    std::string seen;
    for (int i = 0; i < 500 && seen.empty(); ++i) { // cp may still be writing: at most 5 s
        seen = slurp(root_ + "/seen");
        if (seen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(seen, "Subject: for the screen\r\n");
}

// The programs this process has started and not yet reaped (zombies included).
std::string childrenOfThisThread() {
    // Linux lists here the process ids of the children this thread started, zombies included, on
    // one line. WinExec is called on the test's own thread, so its programs appear under this
    // thread id.
    std::ifstream in("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/children");
    std::string text;
    std::getline(in, text);
    return text;
}

// Reaps until every program WinExec started has ended and been reaped (at most 30 s).
bool reapAll() {
    // Reaping is repeated in each round because a program that has ended stays in the list as a
    // zombie until it is waited for.
    for (int i = 0; i < 3000; ++i) {
        platform::host::reapPrograms();
        if (childrenOfThisThread().empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A search from position 0 finds the prefix at the very start of a name or not at all, so
// TRUMB0001.TMP is not counted. Each match adds 1.
std::size_t viewerCopies(const std::string& temp) {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(temp))
        n += e.path().filename().string().rfind("VIEW", 0) == 0;
    return n;
}

TEST_F(Host, WinExecRunsAtMostFourProgramsReapsThemAndDeletesTheirCopies) {
    // A program left over from another test would take one of the four places and make a start
    // below fail.
    ASSERT_TRUE(reapAll()) << "programs of earlier tests still run";
    spit(root_ + "/TEMP/TRUMB0001.TMP", "Subject: for the screen\r\n");
    // Notes its start, then holds until released (at most 30 s).
    std::string script = root_ + "/holder";
    // The shell replaces $$ with its own process id, so each program leaves a start file of its
    // own that can be counted later. 600 rounds of 0.05 s give the 30 s limit.
    spit(script, "#!/bin/sh\ntouch " + root_ + "/started.$$\ni=0\nwhile [ ! -e " + root_ +
                     "/release ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n");
    ASSERT_EQ(chmod(script.c_str(), 0700), 0);
    // The argument is a temporary file, so each successful start also makes a copy for
    // viewerCopies to count.
    const std::string line = script + " C:\\TEMP\\TRUMB0001.TMP";
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(WinExec(line.c_str(), 5), 33u) << i;
    // The four holders cannot end before the release file exists, so all the places are surely
    // taken at this point.
    EXPECT_LT(WinExec(line.c_str(), 5), 32u) << "a fifth is refused like one that cannot start";
    // All four starts name the same file, yet each has a copy of its own, so one program's end
    // cannot take the file from another.
    EXPECT_EQ(viewerCopies(root_ + "/TEMP"), 4u) << "the refused one made no copy";

    // The scripts test only that this file exists, so it can be empty.
    spit(root_ + "/release", "");
    ASSERT_TRUE(reapAll());
    // The copies disappear with the reaping of their programs, not when WinExec returns.
    EXPECT_EQ(viewerCopies(root_ + "/TEMP"), 0u);
    std::size_t started = 0;
    for (const auto& e : std::filesystem::directory_iterator(root_))
        started += e.path().filename().string().rfind("started.", 0) == 0;
    // Counted before the next start, which would add a fifth file. Four shows that the refused
    // program did not run at all.
    EXPECT_EQ(started, 4u);
    // The release file is still there, so this program ends almost at once and the last reaping
    // leaves nothing running for other tests.
    EXPECT_EQ(WinExec(line.c_str(), 5), 33u) << "the places are free again";
    EXPECT_TRUE(reapAll());
}

} // namespace
