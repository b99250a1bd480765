// delivery_test.cpp - mailbox delivery on real files: appending whole messages, who keeps the
// spool file, and every failure leaving the mailbox as it was, answered and reported.
#include "tests/mailstore/mailstore_fixture.h"

#include <fcntl.h>
#include <unistd.h>

using namespace mailtest;

namespace {

// Numbers each line, so a block that is lost, repeated or out of place changes the text and a
// plain comparison finds it. The cut to exactly n bytes can fall inside a line: the first line is
// 20 bytes long, so pattern(25) is that line and then "line ", with no line end.
std::string pattern(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; s.size() < n; i++)
        s += "line " + std::to_string(i) + " of the text\r\n";
    s.resize(n);
    return s;
}

const std::string message =
    "\r\nFrom <anna> Sun, 05 Jan 97 14:03:09 PST\r\nX-Envelope-To: <otto>\r\n"
    "Return-Path: <anna>\r\nReceived: from pc7 [10.0.0.7] by mailhost "
    "(1.61/PELLANDRIX)\r\nSubject: hi\r\n\r\nbody\r\n";

class DeliveryTest : public MailstoreTest {};

} // namespace

// Calls smtpAppendToFile directly, without a socket or a conversation, and compares the whole
// mailbox afterwards, so a byte added or lost at the seam between old mail and new would show.
TEST_F(DeliveryTest, AppendsTheSpoolFileWhole) {
    enum Owner { NoRecord, Mail, Saml };
    struct Case {
        const char* label;
        // Tells a missing mailbox from an empty one: with before "" in both, false makes the
        // delivery create the file and true makes it append at offset 0.
        bool mailboxBefore;
        std::string before;
        std::string spool;
        Owner owner;
        bool spoolKept;
    } cases[] = {
        {"creates the mailbox", false, "", message, Mail, false},
        {"appends behind earlier mail", true, message, message, Mail, false},
        {"larger than the copy buffer", true, "old\r\n", pattern(5 * COPY_BUFFER_SIZE + 17), Mail,
         false},
        {"exactly the copy buffer", true, "", pattern(COPY_BUFFER_SIZE), Mail, false},
        {"SAML spool file stays for the viewer", true, message, message, Saml, true},
        {"partial message without record", true, message, "\r\nFrom x", NoRecord, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The cases share one fixture and so one mailbox path; each has to set the file up or
        // remove it, or it would start with the previous case's mail. Removing a file that isn't
        // there is no error.
        if (c.mailboxBefore)
            writeFile(mailboxHost(), c.before);
        else
            std::filesystem::remove(mailboxHost());
        std::string spool = makeSpool(c.spool);
        TestRecord rec;
        // The message type in the record decides who keeps the spool file: after CMDSAML it must
        // still exist, after CMDMAIL it must be gone.
        rec.client.iMessageType = c.owner == Saml ? CMDSAML : CMDMAIL;
        // Cleared for each case, since a 1 left by the delivery before would pass the check below.
        bMailArrived = 0;

        short r = smtpAppendToFile(c.owner == NoRecord ? nullptr : &rec.client, szLocalMailPath,
                                   spool.c_str());
        EXPECT_EQ(r, 0);
        EXPECT_EQ(readFile(mailboxHost()), c.before + c.spool);
        // The spool path is in the daemon's own form; mapPath turns it into the host path that the
        // file check needs.
        EXPECT_EQ(fileExists(platform::host::mapPath(spool.c_str())), c.spoolKept);
        EXPECT_EQ(rec.replies(), ""); // success is the caller's to confirm
        EXPECT_EQ(bMailArrived, 1);
    }
}

TEST_F(DeliveryTest, FailureLeavesMailboxAsItWasAndAnswers451) {
    enum Fault {
        MissingSpool,
        FcntlLock,
        FlockLock,
        DiskFullFirstBlock,
        DiskFullLaterBlock,
        SpoolWriteFailed
    };
    struct Case {
        const char* label;
        Fault fault;
        const char* reply;
        const char* report; // the report's text before its path
        // Chooses the path the log line must end with: the spool file's when reading or recording
        // the message failed, the mailbox's when the mailbox did.
        bool reportsSpoolPath;
    } cases[] = {
        {"spool file missing", MissingSpool,
         "451 Error opening the mail I recorded from you. Try to re-send later.\r\n",
         "Couldn't open file ", true},
        {"mailbox locked with fcntl", FcntlLock,
         "451 Error opening Mail file. Try to re-send later.\r\n", "Couldn't open file ", false},
        {"mailbox locked with flock", FlockLock,
         "451 Error opening Mail file. Try to re-send later.\r\n", "Couldn't open file ", false},
        {"disk full at the first block", DiskFullFirstBlock,
         "451 Error writing to the Mail file. Try to re-send later.\r\n", "File error on ", false},
        {"disk full after two blocks", DiskFullLaterBlock,
         "451 Error writing to the Mail file. Try to re-send later.\r\n", "File error on ", false},
        {"spool write failed during the message", SpoolWriteFailed,
         "451 Error writing the mail I recorded from you. Try to re-send later.\r\n",
         "File error on ", true},
    };
    // Two messages of earlier mail, so that a failed copy which emptied the mailbox, or left part
    // of the new text behind it, can't pass for an unchanged one.
    const std::string before = message + message;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        StatusWindow window;
        writeFile(mailboxHost(), before);
        // Longer than four copy buffers, so a failure after two blocks comes in mid-copy, with new
        // text already written and more to come.
        std::string spool = makeSpool(pattern(4 * COPY_BUFFER_SIZE + 5));
        std::string spoolHost = platform::host::mapPath(spool.c_str());
        if (c.fault == MissingSpool) std::filesystem::remove(spoolHost);
        TestRecord rec;
        // The spool file itself is whole here; the flag alone says that a write failed while the
        // message came in, and it must be enough to refuse the delivery.
        rec.client.bSpoolError = c.fault == SpoolWriteFailed;
        bMailArrived = 0;
        short r;
        {
            // The lock lives only to the end of this block, so it is gone before the mailbox is
            // read back and before the next case.
            std::unique_ptr<ForeignLock> lock;
            if (c.fault == FcntlLock || c.fault == FlockLock) {
                lock = std::make_unique<ForeignLock>(
                    mailboxHost(), c.fault == FcntlLock ? ForeignLock::Fcntl : ForeignLock::Flock);
                ASSERT_TRUE(lock->held());
            }
            // Set just before the call, so that the count covers the delivery's writes: 0 fails
            // the first one, 2 lets two through.
            if (c.fault == DiskFullFirstBlock) platform::file::failWriteAfter(0);
            if (c.fault == DiskFullLaterBlock) platform::file::failWriteAfter(2);
            r = smtpAppendToFile(&rec.client, szLocalMailPath, spool.c_str());
            // Switches the fault off again; the setting is global and would otherwise reach into
            // later cases and tests.
            platform::file::failWriteAfter(-1);
        }
        EXPECT_EQ(r, 1);
        EXPECT_EQ(readFile(mailboxHost()), before);
        // Compares everything the peer was sent, so a second reply after the 451 would fail too.
        EXPECT_EQ(rec.replies(), c.reply);
        EXPECT_TRUE(
            window.logged(c.report + (c.reportsSpoolPath ? spool : std::string(szLocalMailPath))))
            << (window.lines().empty() ? "" : window.lines().back());
        // The peer was told to send again: nobody needs the spool file any more.
        EXPECT_FALSE(fileExists(spoolHost));
        EXPECT_EQ(bMailArrived, 0); // no indicator for a failed delivery
    }
}

// Writes wait in the mailbox's handle: a device that refuses them only on the way out must
// still fail the delivery, and the peer must not hear 250.
TEST_F(DeliveryTest, AMailboxThatRefusesTheCopysTailFailsTheDelivery) {
    StatusWindow window;
    std::string spool = makeSpool(pattern(1500));
    TestRecord rec;
    bMailArrived = 0;
    // On Linux /dev/full opens like an ordinary file but fails writes with "no space left", so
    // this error comes from the system and not from failWriteAfter.
    EXPECT_EQ(smtpAppendToFile(&rec.client, "/dev/full", spool.c_str()), 1);
    EXPECT_EQ(rec.replies(), "451 Error writing to the Mail file. Try to re-send later.\r\n");
    EXPECT_TRUE(window.logged("File error on /dev/full"));
    EXPECT_EQ(bMailArrived, 0);
}

// A dropped peer's partial message that cannot get in is the only copy: it is kept under a
// name of its own, which the log gives; no spool file is left for start-up to remove.
TEST_F(DeliveryTest, WithoutRecordAFailureKeepsTheOnlyCopyAndSaysWhere) {
    StatusWindow window;
    writeFile(mailboxHost(), message);
    // More than one copy buffer: the first write gets through and the second fails, so the mailbox
    // has already grown and must be cut back.
    const std::string text = pattern(COPY_BUFFER_SIZE + 952);
    std::string spool = makeSpool(text);
    platform::file::failWriteAfter(1);
    short r = smtpAppendToFile(nullptr, szLocalMailPath, spool.c_str());
    platform::file::failWriteAfter(-1);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(readFile(mailboxHost()), message);
    EXPECT_TRUE(window.logged(std::string("File error on ") + szLocalMailPath));
    EXPECT_FALSE(fileExists(platform::host::mapPath(spool.c_str())));
    std::vector<std::string> kept;
    for (const auto& e : std::filesystem::directory_iterator(platform::host::tempDir()))
        kept.push_back(e.path().filename().string());
    // Stops the test here if there is no file, because the checks below use kept[0].
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].rfind("PART", 0), 0u) << kept[0];
    // The kept file must hold the whole text, including the block that had already reached the
    // mailbox before it was cut back.
    EXPECT_EQ(readFile(platform::host::tempDir() + "/" + kept[0]), text);
    EXPECT_TRUE(window.logged("Partial message kept in C:\\TEMP\\" + kept[0]))
        << window.lines().back();
}

// Sparse mailboxes past 2 GB and past 4 GB: a message lands at the true end, and a copy that
// fails is cut back to exactly that end.
TEST_F(DeliveryTest, MailboxPastTwoAndFourGigabytes) {
    struct Case {
        const char* label;
        // The sizes lie just past what 32 bits hold: 2^31 + 3 is negative as a signed 32-bit
        // offset, and 2^32 + 3 shrinks to 3, which would put the message, or the cut after a
        // failure, near the start of the file. The shift is done in off_t because an int would
        // overflow.
        off_t size;
        int writesBeforeFailure; // -1: the copy succeeds
    } cases[] = {
        {"past 2 GB", (off_t{1} << 31) + 3, -1},
        {"past 4 GB", (off_t{1} << 32) + 3, -1},
        {"failed copy past 2 GB", (off_t{1} << 31) + 3, 2},
        {"failed copy past 4 GB", (off_t{1} << 32) + 3, 2},
    };
    const std::string text = pattern(5 * COPY_BUFFER_SIZE + 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        StatusWindow window;
        writeFile(mailboxHost(), "");
        // Growing the empty file this way leaves a hole that reads as zeros, so on a file system
        // with sparse files gigabytes of mailbox take up almost no disk space.
        ASSERT_EQ(truncate(mailboxHost().c_str(), c.size), 0);
        std::string spool = makeSpool(text);
        TestRecord rec;
        platform::file::failWriteAfter(c.writesBeforeFailure);
        short r = smtpAppendToFile(&rec.client, szLocalMailPath, spool.c_str());
        platform::file::failWriteAfter(-1);

        bool fails = c.writesBeforeFailure >= 0;
        EXPECT_EQ(r, fails ? 1 : 0) << rec.replies();
        // Only the size is compared, as reading gigabytes back would be slow: a failed copy must
        // end at exactly the old size, a good one at the old size plus the text.
        EXPECT_EQ(std::filesystem::file_size(mailboxHost()),
                  static_cast<std::uintmax_t>(c.size) + (fails ? 0 : text.size()));
        if (!fails) {
            std::string tail(text.size(), '\0');
            int fd = open(mailboxHost().c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            // Reads just the new text, from the old end on; a message written anywhere else would
            // leave zeros or a short read here.
            EXPECT_EQ(pread(fd, tail.data(), tail.size(), c.size),
                      static_cast<ssize_t>(tail.size()));
            close(fd);
            EXPECT_EQ(tail, text);
        }
        std::filesystem::remove(mailboxHost());
    }
}
