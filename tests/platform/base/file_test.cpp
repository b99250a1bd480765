// file_test.cpp - OpenFile share modes against this program and other processes, OF_EXIST,
// truncation, the write seam, GetTempFileName and the directory search.
#include "platform/file/closer.h"
#include "platform/file/file.h"
#include "platform/file/find.h"

#include "root_fixture.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Another process holding a lock on a file the way mail tools do, until destroyed.
class ForeignLock {
  public:
    enum Kind { FcntlWrite, FcntlRead, FlockExclusive };

    ForeignLock(const std::string& path, Kind kind) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            alarm(20); // never outlives a stuck test
            close(ready[0]);
            close(release[1]);
            int fd = open(path.c_str(), kind == FcntlRead ? O_RDONLY : O_RDWR);
            bool ok = fd >= 0;
            if (ok && kind == FlockExclusive) ok = flock(fd, LOCK_EX) == 0;
            if (ok && kind != FlockExclusive) {
                struct flock l {};
                l.l_type = kind == FcntlWrite ? F_WRLCK : F_RDLCK;
                l.l_whence = SEEK_SET;
                ok = fcntl(fd, F_SETLK, &l) == 0; // a classic per-process lock
            }
            char c = ok ? 'y' : 'n';
            (void)!write(ready[1], &c, 1);
            (void)!read(release[0], &c, 1); // returns when the parent closes its end
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char c = 'n';
        held_ = read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
    }
    ~ForeignLock() {
        if (release_ >= 0) close(release_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    bool held() const { return held_; }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

// Runs `probe` in another process; true when it returned true there.
template <class F>
bool inOtherProcess(F probe) {
    pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        _exit(probe() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class Files : public RootTest {
  protected:
    void TearDown() override {
        platform::file::failWriteAfter(-1);
        RootTest::TearDown();
    }
    HFILE open(const char* name, UINT style) { return OpenFile(name, &of_, style); }
    OFSTRUCT of_{};
};

constexpr UINT kMailboxMode = OF_WRITE | OF_SHARE_EXCLUSIVE;

TEST_F(Files, WritesReadsAndSeeksThroughDosPaths) {
    HFILE h = open("c:\\mail.txt", OF_CREATE | OF_WRITE | OF_SHARE_EXCLUSIVE);
    ASSERT_NE(h, HFILE_ERROR);
    EXPECT_GE(h, 0);
    EXPECT_LE(h, 32767) << "handles fit a signed 16-bit number";
    EXPECT_EQ(_lwrite(h, "From anna\r\n", 11), 11u);
    EXPECT_EQ(_lclose(h), 0);
    EXPECT_EQ(slurp(path("mail.txt")), "From anna\r\n") << "in the file once closed";
    EXPECT_EQ(_lclose(h), HFILE_ERROR);

    h = open("C:/mail.txt", OF_READWRITE);
    ASSERT_NE(h, HFILE_ERROR);
    EXPECT_EQ(_llseek(h, 0, 2), 11);
    EXPECT_EQ(_lwrite(h, "body\r\n", 6), 6u);
    EXPECT_EQ(_llseek(h, 5, 0), 5);
    char buf[64] = {};
    EXPECT_EQ(_lread(h, buf, sizeof buf), 12u);
    EXPECT_STREQ(buf, "anna\r\nbody\r\n");
    EXPECT_EQ(_lread(h, buf, sizeof buf), 0u) << "end of file";
    EXPECT_EQ(_lclose(h), 0);

    EXPECT_EQ(open("c:\\absent.txt", OF_READ), HFILE_ERROR);
    EXPECT_EQ(of_.nErrCode, 2u);
}

// Creating empties a file, whatever it held: also what another descriptor wrote into a fresh
// temporary file after it was made.
TEST_F(Files, CreatingLeavesTheFileEmpty) {
    struct Case {
        const char* label;
        std::string before; // written through a descriptor of its own, still open
    } cases[] = {
        {"fresh temporary file", ""},
        {"temporary file written after it was made", "left by another descriptor\r\n"},
        {"a large file", std::string(70000, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        char name[144];
        ASSERT_NE(GetTempFileName(0, "TRUMB", 0, name), 0u);
        std::string host = platform::host::mapPath(name);
        int other = ::open(host.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        ASSERT_EQ(write(other, c.before.data(), c.before.size()),
                  static_cast<ssize_t>(c.before.size()));
        HFILE h = open(name, OF_CREATE | kMailboxMode);
        ASSERT_NE(h, HFILE_ERROR);
        EXPECT_EQ(slurp(host), "") << "empty once opened";
        EXPECT_EQ(_lwrite(h, "new", 3), 3u);
        EXPECT_EQ(_lclose(h), 0);
        EXPECT_EQ(slurp(host), "new");
        close(other);
    }
}

// A regular file is read in one call per _lread; every byte still comes back, a short read
// at the end is not taken for the end for good.
TEST_F(Files, ReadsReturnEveryByteInBlocks) {
    std::string text;
    for (int i = 0; text.size() < 150000; ++i)
        text += "line " + std::to_string(i) + "\r\n";
    spit(path("spool.tmp"), text);
    HFILE h = open("c:\\spool.tmp", OF_READ);
    ASSERT_NE(h, HFILE_ERROR);
    std::string back;
    std::vector<char> block(60000);
    for (int i = 0; i < 10; ++i) {
        UINT n = _lread(h, block.data(), static_cast<UINT>(block.size()));
        ASSERT_NE(n, static_cast<UINT>(-1));
        if (n == 0) break;
        EXPECT_TRUE(n == block.size() || back.size() + n == text.size()) << "short only at the end";
        back.append(block.data(), n);
    }
    EXPECT_EQ(back, text);
    { std::ofstream(path("spool.tmp"), std::ios::binary | std::ios::app) << "more"; }
    EXPECT_EQ(_lread(h, block.data(), static_cast<UINT>(block.size())), 4u) << "grown since";
    EXPECT_EQ(std::string(block.data(), 4), "more");
    EXPECT_EQ(_lclose(h), 0);
}

TEST_F(Files, AZeroByteWriteTruncatesAtThePosition) {
    spit(path("mail.txt"), "first message\r\nsecond, half");
    HFILE h = open("c:\\mail.txt", kMailboxMode);
    ASSERT_NE(h, HFILE_ERROR);
    ASSERT_EQ(_llseek(h, 15, 0), 15);
    EXPECT_EQ(_lwrite(h, "", 0), 0u);
    EXPECT_EQ(_llseek(h, 0, 2), 15);
    EXPECT_EQ(_lclose(h), 0);
    EXPECT_EQ(slurp(path("mail.txt")), "first message\r\n");
}

// A sparse file of 4 GB and a little: positions past both 2 GB and 4 GB.
TEST_F(Files, PositionsPastTwoAndFourGigabytes) {
    constexpr LONGLONG kSize = (LONGLONG{1} << 32) + 11;
    spit(path("mail.txt"), "");
    ASSERT_EQ(truncate(path("mail.txt").c_str(), kSize), 0);
    HFILE h = open("c:\\mail.txt", OF_READWRITE | OF_SHARE_EXCLUSIVE);
    ASSERT_NE(h, HFILE_ERROR);
    ASSERT_EQ(_llseek(h, 7, 0), 7);
    EXPECT_EQ(_llseek(h, 0, 2), -1) << "a LONG cannot tell the end";
    EXPECT_EQ(_llseek(h, 0, 1), 7) << "the refused seek left the position alone";
    EXPECT_EQ(_llseeki64(h, 0, 2), kSize);
    EXPECT_EQ(_lwrite(h, "tail", 4), 4u);
    EXPECT_EQ(_llseeki64(h, -4, 1), kSize);
    char buf[8] = {};
    EXPECT_EQ(_lread(h, buf, sizeof buf), 4u);
    EXPECT_STREQ(buf, "tail");
    ASSERT_EQ(_llseeki64(h, kSize - (LONGLONG{1} << 31), 0), kSize - (LONGLONG{1} << 31));
    EXPECT_EQ(_lwrite(h, "", 0), 0u) << "truncation past 2 GB";
    EXPECT_EQ(_llseeki64(h, 0, 2), kSize - (LONGLONG{1} << 31));
    EXPECT_EQ(_llseeki64(h, -1, 0), -1);
    EXPECT_EQ(_lclose(h), 0);
}

// Writes wait in the handle; whatever the handle does next must see them, as if every byte had
// gone to the file at once.
TEST_F(Files, BufferedWritesAreSeenByTheHandleItselfAndAreInTheFileWhenItCloses) {
    const std::string big(40000, 'b'); // one _lwrite takes at most 65535 bytes
    const std::string mid(12 * 1024, 'm');
    struct Case {
        const char* label;
        std::vector<std::string> writes;
    };
    const Case cases[] = {
        {"a few short lines", {"From anna\r\n", "Subject: x\r\n", "\r\n", "body\r\n"}},
        {"more than the handle holds", {mid, "x", mid, mid, "tail"}},
        {"one write larger than the handle holds", {"head", big, "tail"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string all;
        for (const std::string& w : c.writes)
            all += w;
        HFILE h = open("c:\\spool.tmp", OF_CREATE | OF_READWRITE | OF_SHARE_EXCLUSIVE);
        ASSERT_NE(h, HFILE_ERROR);
        for (const std::string& w : c.writes)
            ASSERT_EQ(_lwrite(h, w.data(), static_cast<UINT>(w.size())), w.size());
        // A seek after the writes: the position and the end count every byte written.
        EXPECT_EQ(_llseeki64(h, 0, 1), static_cast<LONGLONG>(all.size()));
        EXPECT_EQ(slurp(path("spool.tmp")), all) << "in the file after the seek";
        EXPECT_EQ(_lwrite(h, "!", 1), 1u);
        EXPECT_EQ(_llseeki64(h, 0, 2), static_cast<LONGLONG>(all.size() + 1));
        // Read back before the close, from the start.
        EXPECT_EQ(_lwrite(h, "?", 1), 1u);
        ASSERT_EQ(_llseek(h, 0, 0), 0);
        std::string back(all.size() + 8, '\0');
        EXPECT_EQ(_lread(h, back.data(), static_cast<UINT>(back.size())), all.size() + 2);
        EXPECT_EQ(back.substr(0, all.size() + 2), all + "!?");
        // A truncation right after a write cuts at the position the write left.
        ASSERT_EQ(_llseek(h, 0, 2), static_cast<LONG>(all.size() + 2));
        EXPECT_EQ(_lwrite(h, "cut", 3), 3u);
        ASSERT_EQ(_llseeki64(h, -3, 1), static_cast<LONGLONG>(all.size() + 2));
        EXPECT_EQ(_lwrite(h, "", 0), 0u);
        EXPECT_EQ(_lwrite(h, "end", 3), 3u);
        EXPECT_EQ(_lclose(h), 0);
        EXPECT_EQ(slurp(path("spool.tmp")), all + "!?end");
    }
}

// A full device takes a short write into the handle, then refuses it on the way out: the
// failure surfaces at the seek or the close that writes it, and at every write after it.
TEST_F(Files, AWriteThatFailsOnTheWayOutFailsTheSeekOrTheClose) {
    struct Case {
        const char* label;
        bool seekFirst;
    };
    for (const Case& c : {Case{"at the close", false}, Case{"at a seek", true}}) {
        SCOPED_TRACE(c.label);
        HFILE h = open("/dev/full", OF_WRITE);
        ASSERT_NE(h, HFILE_ERROR) << of_.nErrCode;
        EXPECT_EQ(_lwrite(h, "abc", 3), 3u) << "taken into the handle";
        if (c.seekFirst) {
            EXPECT_EQ(_llseeki64(h, 0, 1), -1);
            EXPECT_EQ(_lwrite(h, "def", 3), HFILE_IO_ERROR) << "the handle has failed";
        }
        EXPECT_EQ(_lclose(h), HFILE_ERROR);
    }
}

TEST_F(Files, WriteSeamFailsLikeAFullDiskUntilTurnedOff) {
    HFILE h = open("c:\\spool.tmp", OF_CREATE | OF_WRITE | OF_SHARE_EXCLUSIVE);
    ASSERT_NE(h, HFILE_ERROR);
    platform::file::failWriteAfter(1);
    EXPECT_EQ(_lwrite(h, "abc", 3), 3u);
    EXPECT_EQ(_lwrite(h, "def", 3), HFILE_IO_ERROR);
    EXPECT_EQ(_lwrite(h, "ghi", 3), HFILE_IO_ERROR);
    EXPECT_EQ(_llseek(h, 1, 0), 1);
    EXPECT_EQ(_lwrite(h, "", 0), 0u) << "truncation still works on a full disk";
    platform::file::failWriteAfter(-1);
    EXPECT_EQ(_lwrite(h, "z", 1), 1u);
    EXPECT_EQ(_lclose(h), 0);
    EXPECT_EQ(slurp(path("spool.tmp")), "az");
}

TEST_F(Files, ShareModesAmongThisProgramsOwnHandles) {
    spit(path("mail.txt"), "x");
    HFILE first = open("c:\\mail.txt", kMailboxMode);
    ASSERT_NE(first, HFILE_ERROR);
    struct Second {
        const char* label;
        UINT style;
    };
    const Second refused[] = {
        {"second exclusive writer", kMailboxMode},
        {"exclusive creator", OF_CREATE | kMailboxMode},
        {"deny-write reader", OF_READ | OF_SHARE_DENY_WRITE},
        {"plain reader", OF_READ},
    };
    for (const Second& s : refused) {
        SCOPED_TRACE(s.label);
        EXPECT_EQ(open("c:\\mail.txt", s.style), HFILE_ERROR);
        EXPECT_EQ(of_.nErrCode, 32u);
    }
    EXPECT_EQ(slurp(path("mail.txt")), "x") << "a refused creator truncates nothing";
    EXPECT_EQ(_lclose(first), 0);

    HFILE reader = open("c:\\mail.txt", OF_READ | OF_SHARE_DENY_WRITE);
    ASSERT_NE(reader, HFILE_ERROR);
    EXPECT_EQ(open("c:\\mail.txt", kMailboxMode), HFILE_ERROR) << "deny-write keeps writers out";
    HFILE second = open("c:\\mail.txt", OF_READ | OF_SHARE_DENY_WRITE);
    EXPECT_NE(second, HFILE_ERROR) << "readers may share";
    EXPECT_EQ(_lclose(second), 0);
    EXPECT_EQ(_lclose(reader), 0);

    HFILE again = open("c:\\mail.txt", kMailboxMode);
    EXPECT_NE(again, HFILE_ERROR) << "closing released the file";
    EXPECT_EQ(_lclose(again), 0);
}

TEST_F(Files, ExclusiveOpenFailsWhileAnotherProcessHoldsALock) {
    spit(path("mail.txt"), "kept");
    const struct {
        const char* label;
        ForeignLock::Kind kind;
    } holders[] = {
        {"fcntl write lock", ForeignLock::FcntlWrite},
        {"fcntl read lock", ForeignLock::FcntlRead},
        {"flock", ForeignLock::FlockExclusive},
    };
    for (const auto& holder : holders) {
        SCOPED_TRACE(holder.label);
        {
            ForeignLock lock(path("mail.txt"), holder.kind);
            ASSERT_TRUE(lock.held());
            EXPECT_EQ(open("c:\\mail.txt", kMailboxMode), HFILE_ERROR);
            EXPECT_EQ(of_.nErrCode, 32u);
            EXPECT_EQ(open("c:\\mail.txt", OF_CREATE | kMailboxMode), HFILE_ERROR);
            EXPECT_EQ(slurp(path("mail.txt")), "kept");
        }
        HFILE h = open("c:\\mail.txt", kMailboxMode);
        EXPECT_NE(h, HFILE_ERROR) << "free again once the other process let go";
        EXPECT_EQ(_lclose(h), 0);
    }
}

TEST_F(Files, OtherProcessesSeeOurExclusiveHold) {
    spit(path("mail.txt"), "x");
    HFILE h = open("c:\\mail.txt", kMailboxMode);
    ASSERT_NE(h, HFILE_ERROR);
    std::string p = path("mail.txt");
    EXPECT_FALSE(inOtherProcess([&] {
        int fd = ::open(p.c_str(), O_RDWR);
        struct flock l {};
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        return fcntl(fd, F_SETLK, &l) == 0;
    })) << "a mail reader's fcntl lock";
    EXPECT_FALSE(inOtherProcess([&] {
        return flock(::open(p.c_str(), O_RDONLY), LOCK_SH | LOCK_NB) == 0;
    })) << "a mail reader's flock";
    EXPECT_EQ(_lclose(h), 0);
    EXPECT_TRUE(
        inOtherProcess([&] { return flock(::open(p.c_str(), O_RDONLY), LOCK_EX | LOCK_NB) == 0; }));
}

// A process reading /proc/PID/fd holds a reference to each open file for a moment, and the
// kernel lets go of flock and fcntl locks only with the last reference: a handle closed meanwhile
// must not leave its locks behind for the next open, as a spool file written and then opened for
// delivery, or a mailbox appended to twice in a row.
TEST_F(Files, ClosingLetsGoOfTheLocksWhileAnotherReferenceLivesOn) {
    const struct {
        const char* label;
        UINT closed;
        UINT next;
    } cases[] = {
        {"written, then read", OF_WRITE | OF_SHARE_EXCLUSIVE, OF_READ | OF_SHARE_DENY_WRITE},
        {"appended to, then again", kMailboxMode, kMailboxMode},
        {"read, then written", OF_READ | OF_SHARE_DENY_WRITE, kMailboxMode},
        {"created, then created", OF_CREATE | kMailboxMode, OF_CREATE | kMailboxMode},
    };
    spit(path("mail.txt"), "x");
    const std::filesystem::path file = std::filesystem::canonical(path("mail.txt"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        HFILE h = open("c:\\mail.txt", c.closed);
        ASSERT_NE(h, HFILE_ERROR);
        // Another reference to the handle's open file, as such a process takes.
        int reference = -1;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
            if (std::filesystem::read_symlink(e.path(), ec) == file)
                reference = dup(std::stoi(e.path().filename().string()));
        ASSERT_GE(reference, 0);
        EXPECT_EQ(_lclose(h), 0);
        HFILE next = open("c:\\mail.txt", c.next);
        EXPECT_NE(next, HFILE_ERROR) << "error " << of_.nErrCode;
        if (next != HFILE_ERROR) {
            EXPECT_EQ(_lclose(next), 0);
        }
        close(reference);
    }
}

TEST_F(Files, ExistReportsPresentFilesThatCanBeOpenedAndLeavesNothingOpen) {
    EXPECT_EQ(open("c:\\mail.txt", OF_EXIST), HFILE_ERROR) << "absent";
    spit(path("mail.txt"), "");
    EXPECT_GE(open("c:\\mail.txt", OF_EXIST), 0) << "an empty file exists";
    HFILE h = open("c:\\mail.txt", kMailboxMode);
    EXPECT_NE(h, HFILE_ERROR) << "OF_EXIST left nothing open";
    EXPECT_EQ(open("c:\\mail.txt", OF_EXIST), HFILE_ERROR) << "held exclusively here";
    EXPECT_EQ(_lclose(h), 0);
    {
        ForeignLock lock(path("mail.txt"), ForeignLock::FcntlWrite);
        ASSERT_TRUE(lock.held());
        EXPECT_EQ(open("c:\\mail.txt", OF_EXIST), HFILE_ERROR) << "locked by a mail reader";
    }
    EXPECT_GE(open("c:\\mail.txt", OF_DELETE), 0);
    EXPECT_EQ(open("c:\\mail.txt", OF_EXIST), HFILE_ERROR) << "deleted";
    EXPECT_EQ(open("c:\\mail.txt", OF_DELETE), HFILE_ERROR);
}

TEST_F(Files, NeitherFollowsLinksNorHangsOnFifos) {
    spit(path("target"), "precious");
    ASSERT_EQ(symlink(path("target").c_str(), path("mail.txt").c_str()), 0);
    EXPECT_EQ(open("c:\\mail.txt", OF_CREATE | kMailboxMode), HFILE_ERROR);
    EXPECT_EQ(open("c:\\mail.txt", kMailboxMode), HFILE_ERROR);
    EXPECT_EQ(open("c:\\mail.txt", OF_EXIST), HFILE_ERROR);
    EXPECT_EQ(slurp(path("target")), "precious");

    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    EXPECT_EQ(open("c:\\fifo", kMailboxMode), HFILE_ERROR);
    EXPECT_EQ(open("c:\\fifo", OF_READ), HFILE_ERROR);
    ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);
    EXPECT_EQ(open("c:\\dir", OF_READ), HFILE_ERROR);
}

TEST_F(Files, TempFileNamesAreFreshPrivateFiles) {
    mode_t old = umask(0);
    char name[144];
    UINT n = GetTempFileName(0, "TRUMB", 0, name);
    umask(old);
    ASSERT_NE(n, 0u);
    char expect[32];
    std::snprintf(expect, sizeof expect, "C:\\TEMP\\TRUMB%04X.TMP", n);
    EXPECT_STREQ(name, expect);
    struct stat st {};
    ASSERT_EQ(lstat(platform::host::mapPath(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);

    HFILE h = open(name, OF_CREATE | kMailboxMode);
    EXPECT_NE(h, HFILE_ERROR) << "the caller opens the reserved name afresh";
    EXPECT_EQ(_lclose(h), 0);
}

// Names taken by files and by links planted to a victim: a free name is still found in a
// few tries, never through a link; with every name taken the call fails (after a bounded
// number of tries) instead of walking all of them.
TEST_F(Files, TempFileNamesInACrowdedDirectory) {
    struct Case {
        const char* label;
        unsigned planted; // names 1 .. planted are taken
        bool found;
    } cases[] = {
        {"60 000 names in a row taken", 60000, true},
        {"every name taken", 0xFFFF, false},
    };
    spit(path("victim"), "precious");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (unsigned k = 1; k <= c.planted; ++k) {
            char plant[64];
            std::snprintf(plant, sizeof plant, "TEMP/TRUMB%04X.TMP", k);
            if (k % 7 == 0)
                ASSERT_EQ(symlink(path("victim").c_str(), path(plant).c_str()), 0);
            else
                spit(path(plant), "");
        }
        std::set<UINT> got;
        for (int i = 0; i < 20; ++i) {
            char name[144] = "x";
            UINT n = GetTempFileName(0, "TRUMB", 0, name);
            if (!c.found) {
                EXPECT_EQ(n, 0u);
                EXPECT_STREQ(name, "");
                break;
            }
            ASSERT_NE(n, 0u);
            EXPECT_GT(n, c.planted);
            got.insert(n);
            struct stat st {};
            ASSERT_EQ(lstat(platform::host::mapPath(name).c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << "a fresh file, not a link";
        }
        if (c.found) {
            EXPECT_EQ(got.size(), 20u) << "every name is new";
        }
        EXPECT_EQ(slurp(path("victim")), "precious");
        std::filesystem::remove_all(path("TEMP"));
        std::filesystem::create_directory(path("TEMP"));
    }
}

TEST_F(Files, SearchFindsThePlainFilesThatMatch) {
    for (const char* name :
         {"TRUMB0001.TMP", "trumb00ff.tmp", "TRUMB.TMP", "TRUMB12345.TMP", "VIEW0001.TMP"})
        spit(path(std::string("TEMP/") + name), "12345");
    ASSERT_EQ(mkdir(path("TEMP/TRUMB0002.TMP").c_str(), 0700), 0);
    ASSERT_EQ(symlink(path("TEMP/VIEW0001.TMP").c_str(), path("TEMP/TRUMB0003.TMP").c_str()), 0);
    find_t find;
    std::set<std::string> found;
    for (unsigned r = _dos_findfirst("C:\\TEMP\\TRUMB????.TMP", _A_NORMAL, &find); r == 0;
         r = _dos_findnext(&find)) {
        found.insert(find.name);
        EXPECT_EQ(find.size, 5u);
        EXPECT_NE(find.wr_date, 0u);
    }
    EXPECT_EQ(found, (std::set<std::string>{"TRUMB0001.TMP", "trumb00ff.tmp"}))
        << "any case, never a directory or a link";
    EXPECT_EQ(_dos_findnext(&find), DOS_NO_MORE_FILES) << "an ended search stays ended";
    EXPECT_EQ(_dos_findfirst("C:\\TEMP\\NONE*.TMP", _A_NORMAL, &find), DOS_NO_MORE_FILES);
    EXPECT_EQ(_dos_findfirst("C:\\ABSENT\\*.TMP", _A_NORMAL, &find), 3u);
}

// Short-lived files in memory (a tmpfs where the machine has one): C:\TEMP names them and the
// files on the drive alike; a file kept on the drive is moved there, across file systems, and a
// remade C:\TEMP remakes both.
// The root's temporary files in a memory-backed directory of the test's own (a folder of the
// root where the machine has none), for the life of the object.
struct MemoryTemp {
    explicit MemoryTemp(const std::string& rootDir) : root(rootDir) {
        char tmpl[] = "/dev/shm/tarnwick-base-mem-XXXXXX";
        dir = access("/dev/shm", W_OK) == 0 && mkdtemp(tmpl) != nullptr ? tmpl : rootDir + "/MEM";
        configured = setenv("TARNWICK_TEMP", dir.c_str(), 1) == 0;
        platform::host::Options options{rootDir, 0, false};
        options.memoryTemp = true;
        configured = configured && platform::host::configure(options);
    }
    ~MemoryTemp() {
        unsetenv("TARNWICK_TEMP");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        (void)platform::host::configure({root, 0, false});
    }
    std::string root;
    std::string dir;
    bool configured = false;
};

TEST_F(Files, TempFilesInMemoryBesideTheDrive) {
    MemoryTemp temp(root_);
    ASSERT_TRUE(temp.configured);
    const std::string& memory = temp.dir;
    EXPECT_EQ(platform::host::tempDir(), memory);
    EXPECT_EQ(platform::host::driveTempDir(), path("TEMP"));

    char spool[144];
    UINT n = GetTempFileName(0, "TRUMB", 0, spool);
    ASSERT_NE(n, 0u);
    char expect[32];
    std::snprintf(expect, sizeof expect, "C:\\TEMP\\TRUMB%04X.TMP", n);
    EXPECT_STREQ(spool, expect);
    std::string inMemory = memory + "/" + (spool + 8);
    EXPECT_EQ(platform::host::mapPath(spool), inMemory);
    HFILE h = open(spool, OF_CREATE | kMailboxMode);
    ASSERT_NE(h, HFILE_ERROR);
    EXPECT_EQ(open(spool, OF_READ | OF_SHARE_DENY_WRITE), HFILE_ERROR)
        << "share modes hold among this process's handles, with no locks for others";
    EXPECT_EQ(_lwrite(h, "half a message", 14), 14u);
    EXPECT_EQ(_lclose(h), 0);
    HFILE made = open("C:\\TEMP\\NEW.TXT", OF_CREATE | OF_WRITE);
    EXPECT_NE(made, HFILE_ERROR);
    EXPECT_EQ(_lclose(made), 0);
    EXPECT_TRUE(std::filesystem::exists(path("TEMP/NEW.TXT"))) << "a new name is on the drive";

    spit(path("TEMP/TRUMB0001.TMP"), "old");
    find_t find;
    std::set<std::string> found;
    for (unsigned r = _dos_findfirst("C:\\TEMP\\TRUMB????.TMP", _A_NORMAL, &find); r == 0;
         r = _dos_findnext(&find))
        found.insert(find.name);
    EXPECT_EQ(found, (std::set<std::string>{"TRUMB0001.TMP", spool + 8})) << "both directories";

    char kept[144];
    ASSERT_NE(GetTempFileName(TF_FORCEDRIVE | 'C', "PART", 0, kept), 0u);
    std::string onDrive = path("TEMP/") + (kept + 8);
    EXPECT_EQ(platform::host::mapPath(kept), onDrive);
    EXPECT_EQ(_lrename(spool, kept), 0);
    EXPECT_EQ(slurp(onDrive), "half a message");
    EXPECT_FALSE(std::filesystem::exists(inMemory));

    std::filesystem::remove_all(memory);
    EXPECT_NE(GetTempFileName(0, "TRUMB", 0, spool), 0u) << "the memory-backed one comes back";
    EXPECT_TRUE(std::filesystem::exists(platform::host::mapPath(spool)));
    std::filesystem::remove_all(path("TEMP"));
    std::filesystem::remove_all(memory);
    EXPECT_EQ(GetTempFileName(0, "TRUMB", 0, spool), 0u) << "both are gone";
    EXPECT_EQ(_mkdir("C:\\TEMP"), 0);
    EXPECT_TRUE(std::filesystem::is_directory(path("TEMP")));
    EXPECT_TRUE(std::filesystem::is_directory(memory));
    EXPECT_NE(GetTempFileName(0, "TRUMB", 0, spool), 0u);
}

// A file in memory that is deleted has its name gone at once; the descriptor it kept is closed
// soon after, by the closing thread, so that no descriptor is lost however many come and go.
TEST_F(Files, DeletedMemoryFilesLeaveNoDescriptorOpen) {
    MemoryTemp temp(root_);
    ASSERT_TRUE(temp.configured);
    auto descriptors = [] {
        auto it = std::filesystem::directory_iterator("/proc/self/fd");
        return std::distance(it, std::filesystem::directory_iterator());
    };
    char first[144]; // the first name made opens what every later one uses
    ASSERT_NE(GetTempFileName(0, "TRUMB", 0, first), 0u);
    EXPECT_NE(open(first, OF_DELETE), HFILE_ERROR);
    platform::file::closedAll();
    auto before = descriptors();
    for (int i = 0; i < 100; ++i) {
        char spool[144];
        ASSERT_NE(GetTempFileName(0, "TRUMB", 0, spool), 0u);
        HFILE h = open(spool, OF_CREATE | OF_WRITE);
        ASSERT_NE(h, HFILE_ERROR);
        EXPECT_EQ(_lwrite(h, "text", 4), 4u);
        EXPECT_EQ(_lclose(h), 0);
        std::string inMemory = platform::host::mapPath(spool);
        EXPECT_NE(open(spool, OF_DELETE), HFILE_ERROR);
        EXPECT_FALSE(std::filesystem::exists(inMemory));
    }
    platform::file::closedAll();
    EXPECT_EQ(descriptors(), before);
}

// A name taken on the drive's TEMP is never made in memory, however it got there after the
// first name was made: a file, a link, a directory or a rename into TEMP, more of them than any
// queue of changes holds, and in a TEMP removed and made again.
TEST_F(Files, MemoryTempNamesTakenOnTheDriveStayUnused) {
    MemoryTemp temp(root_);
    ASSERT_TRUE(temp.configured);
    const unsigned kPlanted = 20000; // names 1 .. kPlanted are taken on the drive
    spit(path("victim"), "precious");
    for (bool remade : {false, true}) {
        SCOPED_TRACE(remade ? "TEMP removed and made again" : "TEMP as it was");
        if (remade) {
            std::filesystem::remove_all(path("TEMP"));
            ASSERT_TRUE(std::filesystem::create_directory(path("TEMP")));
        }
        char name[144];
        ASSERT_NE(GetTempFileName(0, "TRUMB", 0, name), 0u) << "TEMP is looked at from here on";
        for (unsigned k = 1; k <= kPlanted; ++k) {
            char plant[64];
            std::snprintf(plant, sizeof plant, "TEMP/TRUMB%04X.TMP", k);
            if (k % 4 == 0) {
                spit(path(plant), "");
            } else if (k % 4 == 1) {
                ASSERT_EQ(symlink(path("victim").c_str(), path(plant).c_str()), 0);
            } else if (k % 4 == 2) {
                ASSERT_EQ(mkdir(path(plant).c_str(), 0700), 0);
            } else {
                spit(path("TEMP/staged"), "");
                ASSERT_EQ(std::rename(path("TEMP/staged").c_str(), path(plant).c_str()), 0);
            }
        }
        for (int i = 0; i < 200; ++i) { // about a third of the numbers tried are taken
            UINT n = GetTempFileName(0, "TRUMB", 0, name);
            ASSERT_NE(n, 0u);
            ASSERT_GT(n, kPlanted);
        }
        for (const auto& e : std::filesystem::directory_iterator(temp.dir))
            std::filesystem::remove(e.path());
    }
    EXPECT_EQ(slurp(path("victim")), "precious");
}

// A file in memory keeps one descriptor from its making to its deletion, handed from handle to
// handle; each handle still does only what it was opened for, and a name renamed, deleted or
// made again by someone else is opened afresh.
TEST_F(Files, MemoryTempFilesKeepTheirDescriptorOnlyWhileTheNameIsTheirs) {
    MemoryTemp temp(root_);
    ASSERT_TRUE(temp.configured);
    char spool[144];
    ASSERT_NE(GetTempFileName(0, "TRUMB", 0, spool), 0u);
    std::string inMemory = platform::host::mapPath(spool);
    HFILE w = open(spool, OF_CREATE | kMailboxMode);
    ASSERT_NE(w, HFILE_ERROR);
    char buf[64];
    EXPECT_EQ(_lread(w, buf, sizeof buf), static_cast<UINT>(-1)) << "a write handle reads nothing";
    EXPECT_EQ(_lwrite(w, "first text", 10), 10u);
    EXPECT_EQ(_lclose(w), 0);
    EXPECT_EQ(slurp(inMemory), "first text");

    HFILE r = open(spool, OF_READ | OF_SHARE_DENY_WRITE);
    ASSERT_NE(r, HFILE_ERROR);
    EXPECT_EQ(_lwrite(r, "x", 1), HFILE_IO_ERROR) << "a read handle writes nothing";
    EXPECT_EQ(_lwrite(r, "", 0), HFILE_IO_ERROR) << "nor truncates";
    EXPECT_EQ(_lread(r, buf, sizeof buf), 10u) << "read from the start";
    EXPECT_EQ(std::string(buf, 10), "first text");
    EXPECT_EQ(_lclose(r), 0);

    HFILE again = open(spool, OF_CREATE | OF_WRITE);
    ASSERT_NE(again, HFILE_ERROR);
    EXPECT_EQ(_lclose(again), 0);
    EXPECT_EQ(slurp(inMemory), "") << "a create empties the file";

    struct Case {
        const char* label;
        bool renamed; // kept on the drive as a partial message, else deleted
    };
    const Case cases[] = {{"renamed onto the drive", true}, {"deleted", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        HFILE h = open(spool, OF_CREATE | OF_WRITE);
        ASSERT_NE(h, HFILE_ERROR);
        EXPECT_EQ(_lwrite(h, "old", 3), 3u);
        EXPECT_EQ(_lclose(h), 0);
        char drive[144];
        ASSERT_NE(GetTempFileName(TF_FORCEDRIVE | 'C', "PART", 0, drive), 0u);
        if (c.renamed) {
            ASSERT_EQ(_lrename(spool, drive), 0);
            EXPECT_EQ(slurp(platform::host::mapPath(drive)), "old");
        } else {
            EXPECT_NE(open(spool, OF_DELETE), HFILE_ERROR);
        }
        EXPECT_FALSE(std::filesystem::exists(inMemory));
        spit(inMemory, "other text"); // a new file of that name: never read as the old one
        HFILE r2 = open(spool, OF_READ);
        ASSERT_NE(r2, HFILE_ERROR);
        EXPECT_EQ(_lread(r2, buf, sizeof buf), 10u);
        EXPECT_EQ(std::string(buf, 10), "other text");
        EXPECT_EQ(_lclose(r2), 0);
    }
}

} // namespace
