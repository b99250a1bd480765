// profile_test.cpp - INI files: look-ups, defaults, and writes that keep the rest of the file.
#include "platform/profile/profile.h"

#include "root_fixture.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Drives the INI calls against a file in the root's WINDOWS folder and checks them from both
// sides. Tests write raw text and read it through the calls, or write through the calls and
// compare the file byte for byte, so that a change to a line that should stay is noticed. A bare
// file name given to the calls means the file in that folder, the same one that ini() names.
class Profile : public RootTest {
  protected:
    std::string ini() const { return platform::host::windowsDir() + "/tarnwick.ini"; }
    // Each look-up also checks that the returned count equals the string's length, which holds
    // only for values without a zero byte. The size passed must not exceed the 512 bytes of the
    // buffer.
    std::string get(const char* section, const char* key, const char* def = "DEF", int size = 144) {
        char buf[512];
        int n = GetPrivateProfileString(section, key, def, buf, size, "tarnwick.ini");
        EXPECT_EQ(n, static_cast<int>(std::string(buf).size()));
        return buf;
    }
};

// Mail appears in two sections, and there are comments, blank lines and spaces around one equals
// sign, so an edit in the wrong place or a reformatted line shows.
const char kOriginal[] = "; settings of the daemon\r\n"
                         "[Other]\r\n"
                         "Mail=elsewhere\r\n"
                         "\r\n"
                         "[Pellandrix]\r\n"
                         "; the log threshold\r\n"
                         "Debug = 0\r\n"
                         "Mail=c:\\old.txt\r\n"
                         "\r\n"
                         "[Last]\r\n"
                         "x=1\r\n";

TEST_F(Profile, WritingOneKeyKeepsEveryOtherLine) {
    spit(ini(), kOriginal);
    ASSERT_EQ(WritePrivateProfileString("Pellandrix", "Mail", "c:\\new.txt", "tarnwick.ini"), TRUE);
    std::string expect = kOriginal;
    // 15 is the length of the old line without its line end: 5 for "Mail=" and 10 for the path.
    expect.replace(expect.find("Mail=c:\\old.txt"), 15, "Mail=c:\\new.txt");
    EXPECT_EQ(slurp(ini()), expect);

    ASSERT_EQ(WritePrivateProfileString("pellandrix", "Added", "yes", "tarnwick.ini"), TRUE);
    // The 2 steps over the line end of the section's last key, so the new line lands before the
    // blank line that separates the sections. The lower-case name has to find the existing section
    // rather than add one.
    expect.insert(expect.find("\r\n\r\n[Last]") + 2, "Added=yes\r\n");
    EXPECT_EQ(slurp(ini()), expect) << "a new key goes at the end of its section";

    ASSERT_EQ(WritePrivateProfileString("Fresh", "k", "v", "tarnwick.ini"), TRUE);
    expect += "\r\n[Fresh]\r\nk=v\r\n";
    EXPECT_EQ(slurp(ini()), expect);
    EXPECT_EQ(get("Pellandrix", "Mail"), "c:\\new.txt");
    EXPECT_EQ(get("Other", "Mail"), "elsewhere");
}

TEST_F(Profile, WritesACreatedFileAndLeavesNoTemporaryBehind) {
    ASSERT_EQ(WritePrivateProfileString("Pellandrix", "Mail", "/var/mail/anna", "tarnwick.ini"),
              TRUE);
    EXPECT_EQ(slurp(ini()), "[Pellandrix]\r\nMail=/var/mail/anna\r\n");
    int entries = 0;
    for ([[maybe_unused]] auto& e :
         std::filesystem::directory_iterator(platform::host::windowsDir()))
        ++entries;
    // The one entry is the INI file itself.
    EXPECT_EQ(entries, 1);

    spit(path("own.ini"), "[a]\nb=c\n"); // a file with Unix line ends keeps them
    ASSERT_EQ(WritePrivateProfileString("a", "d", "e", path("own.ini").c_str()), TRUE);
    EXPECT_EQ(slurp(path("own.ini")), "[a]\nb=c\nd=e\n");
}

TEST_F(Profile, LooksUpSectionsAndKeysWithoutCase) {
    // Blanks around the equals sign and after the value are dropped, and so is a pair of quotes
    // around the value.
    spit(ini(), "[PELLANDRIX]\nMAIL = c:\\mail.txt  \ndebug=5\n[other]\nquoted=\"a b\"\n");
    EXPECT_EQ(get("Pellandrix", "Mail"), "c:\\mail.txt");
    EXPECT_EQ(GetPrivateProfileInt("pellandrix", "DEBUG", 2, "tarnwick.ini"), 5);
    EXPECT_EQ(get("Other", "Quoted"), "a b");
}

TEST_F(Profile, MissingKeysGiveTheDefault) {
    EXPECT_EQ(get("Pellandrix", "Mail", "c:\\mail.txt"), "c:\\mail.txt") << "no file";
    EXPECT_EQ(GetPrivateProfileInt("Pellandrix", "Debug", 2, "tarnwick.ini"), 2);
    // The default stands in for a missing key only: Mail is present but empty and gives an empty
    // string.
    spit(ini(), "[Pellandrix]\nMail=\n; Debug=0\n[Other]\nDebug=0\n");
    EXPECT_EQ(get("Pellandrix", "Mail"), "") << "an empty value is a value";
    EXPECT_EQ(GetPrivateProfileInt("Pellandrix", "Debug", 2, "tarnwick.ini"), 2)
        << "a commented key and another section's key do not count";
    EXPECT_EQ(get("Nowhere", "Mail"), "DEF");
}

TEST_F(Profile, IntegersTakeLeadingDigits) {
    struct IntCase {
        const char* label;
        const char* value;
        UINT expect;
    };
    // Without leading digits the result is the default, 7, but a negative number gives 0. Only the
    // low 16 bits are kept, so 65536 becomes 0.
    const IntCase cases[] = {
        {"plain", "5", 5}, {"digits then text", "12abc", 12}, {"no digits", "abc", 7},
        {"empty", "", 7},  {"blanks around", "  3  ", 3},     {"negative", "-3", 0},
        {"zero", "0", 0},  {"16-bit wrap", "65536", 0},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The line is written raw, so the blanks and odd values reach the reader exactly as
        // listed.
        spit(ini(), std::string("[s]\nk=") + c.value + "\n");
        EXPECT_EQ(GetPrivateProfileInt("s", "k", 7, "tarnwick.ini"), c.expect);
    }
}

TEST_F(Profile, LongValuesAreCutToTheBuffer) {
    std::string longPath = "c:\\" + std::string(200, 'm');
    ASSERT_EQ(WritePrivateProfileString("Pellandrix", "Mail", longPath.c_str(), "tarnwick.ini"),
              TRUE);
    // One byte of the buffer goes to the closing zero: 144 leaves room for 143 characters of the
    // 203, and a size of 1 for none.
    EXPECT_EQ(get("Pellandrix", "Mail", "", 144), longPath.substr(0, 143));
    EXPECT_EQ(get("Pellandrix", "Mail", "", 1), "");
}

// The count is of the bytes copied, so a caller sees a value with a zero byte in it.
TEST_F(Profile, ValuesWithAZeroByteAreCopiedWhole) {
    // The length is given because a plain C string would end at the zero byte. The 12 bytes are 4
    // for the section line, 2 for "k=", 5 for the value and 1 for the line end.
    spit(ini(), std::string("[s]\nk=3\0 00\n", 12));
    char buf[16];
    ASSERT_EQ(GetPrivateProfileString("s", "k", "", buf, sizeof buf, "tarnwick.ini"), 5);
    // The sixth byte is the closing zero, which the count of 5 leaves out.
    EXPECT_EQ(std::string(buf, 6), std::string("3\0 00\0", 6));
    EXPECT_EQ(GetPrivateProfileString("s", "k", "", buf, 3, "tarnwick.ini"), 2);
}

TEST_F(Profile, RefusesLineBreaksThatWouldForgeLines) {
    spit(ini(), kOriginal);
    // Written as it is, this value would add a section and a key of its own; the whole write is
    // refused and the file stays untouched.
    EXPECT_EQ(
        WritePrivateProfileString("Pellandrix", "Mail", "x\r\n[Evil]\r\nDebug=9", "tarnwick.ini"),
        FALSE);
    EXPECT_EQ(slurp(ini()), kOriginal);
}

TEST_F(Profile, RemovesKeysAndSections) {
    spit(ini(), kOriginal);
    // A null value removes the key, and a null key, as below, removes the whole section.
    ASSERT_EQ(WritePrivateProfileString("Pellandrix", "Debug", nullptr, "tarnwick.ini"), TRUE);
    EXPECT_EQ(GetPrivateProfileInt("Pellandrix", "Debug", 2, "tarnwick.ini"), 2);
    ASSERT_EQ(WritePrivateProfileString("Other", nullptr, nullptr, "tarnwick.ini"), TRUE);
    EXPECT_EQ(get("Other", "Mail"), "DEF");
    EXPECT_EQ(get("Pellandrix", "Mail"), "c:\\old.txt");
    EXPECT_EQ(get("Last", "x"), "1");
}

TEST_F(Profile, AnUnreadableProfileIsNeverReplaced) {
    // Permission bits do not stop root from reading, so the failure could not be produced.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    spit(ini(), kOriginal);
    ASSERT_EQ(chmod(ini().c_str(), 0), 0);
    EXPECT_EQ(WritePrivateProfileString("Pellandrix", "Mail", "x", "tarnwick.ini"), FALSE);
    // Access is given back so that the test can read the file and compare it.
    ASSERT_EQ(chmod(ini().c_str(), 0600), 0);
    EXPECT_EQ(slurp(ini()), kOriginal);
}

} // namespace
