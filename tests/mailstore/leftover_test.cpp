// leftover_test.cpp - the spool files' directory: start-up removal of spool files an earlier
// run left (only spool files go, each with its log line), and new temporary files that make the
// directory again when something removed it.
#include "tests/mailstore/mailstore_fixture.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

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

// Only a directory that is gone is made again: any other failure is not one that a second try
// would mend, and says nothing.
TEST_F(LeftoverTest, TemporaryFilesMakeAGoneDirectoryAgain) {
    const std::string temp = platform::host::tempDir();
    struct Case {
        const char* label;
        void (*damage)(const std::string& temp);
        bool made;
        bool logged;
    } cases[] = {
        {"there", [](const std::string&) {}, true, false},
        {"removed", [](const std::string& t) { std::filesystem::remove_all(t); }, true, true},
        {"a file in its place",
         [](const std::string& t) {
             std::filesystem::remove_all(t);
             writeFile(t, "not a directory");
         },
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(temp);
        std::filesystem::create_directory(temp);
        c.damage(temp);
        StatusWindow window;
        char szName[144] = "left";
        UINT uUnique = smtpTempFileName("TRUMB", szName);
        EXPECT_EQ(uUnique != 0, c.made);
        if (c.made) {
            std::string host = platform::host::mapPath(szName);
            EXPECT_EQ(host.substr(0, temp.size() + 1), temp + "/");
            EXPECT_TRUE(fileExists(host));
        }
        if (c.logged) {
            struct stat st {};
            ASSERT_EQ(stat(temp.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u) << "the root holds mail";
        }
        EXPECT_EQ(window.logged("Made the temporary directory C:\\TEMP again"), c.logged);
        EXPECT_EQ(window.lines().size(), c.logged ? 1u : 0u);
    }
    std::filesystem::remove_all(temp);
    std::filesystem::create_directory(temp);
}
