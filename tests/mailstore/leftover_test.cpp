// leftover_test.cpp - start-up removal of spool files an earlier run left: only spool files
// go, each with its log line.
#include "tests/mailstore/mailstore_fixture.h"

#include <algorithm>

using namespace mailtest;

namespace {

class LeftoverTest : public MailstoreTest {};

} // namespace

TEST_F(LeftoverTest, RemovesEverySpoolFileAndNothingElse) {
    const std::string temp = platform::host::tempDir() + "/";
    const std::vector<std::string> spools = {"TRUMB0001.TMP", "TRUMB1A2B.TMP", "TRUMBFFFF.TMP"};
    // A kept partial message, a viewer's copy, names of another form: not spool files.
    const std::vector<std::string> others = {"PART0001.TMP", "VIEW0001.TMP", "TRUMB.TMP",
                                             "TRUMB12345.TMP", "notes.txt"};
    for (const std::string& name : spools)
        writeFile(temp + name, "\r\nFrom <anna> half a message\r\n");
    for (const std::string& name : others)
        writeFile(temp + name, "keep");
    StatusWindow window;

    smtpRemoveOldSpools();

    for (const std::string& name : spools) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(fileExists(temp + name));
        EXPECT_TRUE(window.logged("Removed C:\\TEMP\\" + name + ", left by an earlier run"));
    }
    for (const std::string& name : others)
        EXPECT_EQ(readFile(temp + name), "keep") << name;
    EXPECT_EQ(window.lines().size(), spools.size());
}
