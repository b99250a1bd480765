// web_parts_test.cpp - the web display's pieces that need no browser: JSON text from peers'
// bytes, DOS paths on the root's drives, the chooser's checks and the icon files.
#include "platform/display/web/chooser.h"
#include "platform/display/web/files.h"
#include "platform/display/web/json.h"
#include "platform/display/web/token.h"
#include "platform/host/kept.h"
#include "platform/host/root.h"
#include "platform/profile/profile.h"
#include "platform/win/user.h"
#include "tests/platform/base/root_fixture.h"

#include <cctype>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace platform::display::web;

// Checks what the web display sends to a browser and how it judges file names that come back. Most
// tests run labelled rows through one function, and SCOPED_TRACE names the row that failed. The
// chooser tests first parse a DOS path and then give the result to the listing or to the choice
// check, both of which look at real files that the fixture puts under the root. The token and icon
// tests compare the stored or generated bytes themselves.
TEST(WebJson, PeerBytesBecomeSafeStringData) {
    struct Case {
        const char* label;
        // A std::string with a length can hold a NUL: the control-byte row passes 6 so that its
        // last byte, \0, is part of the input. The expected text has that byte escaped, so a plain
        // C string will do there.
        std::string in;
        const char* out;
    } cases[] = {
        {"plain", "250 Ok", "\"250 Ok\""},
        {"quotes and backslashes", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"markup cannot close a script", "</script><b>&",
         "\"\\u003c/script\\u003e\\u003cb\\u003e\\u0026\""},
        {"control bytes", std::string("\x1b[0m\n\0", 6), "\"\\u001b[0m\\u000a\\u0000\""},
        {"valid UTF-8 stays", "gr\xc3\xbc\xc3\x9f", "\"gr\xc3\xbc\xc3\x9f\""},
        {"a cut sequence", "ab\xc3", "\"ab\\ufffd\""},
        {"a stray continuation byte", "\x80x", "\"\\ufffdx\""},
        // Only well-formed sequences pass; each byte of any other becomes U+FFFD.
        {"overlong slash in two bytes", "\xc0\xaf", "\"\\ufffd\\ufffd\""},
        {"overlong in three bytes", "\xe0\x80\xaf", "\"\\ufffd\\ufffd\\ufffd\""},
        {"overlong in four bytes", "\xf0\x8f\xbf\xbf", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"first surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"last surrogate", "\xed\xbf\xbf", "\"\\ufffd\\ufffd\\ufffd\""},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"lead byte past F4", "\xf5\x80\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"cut four-byte sequence", "\xf0\x9f\x98x", "\"\\ufffd\\ufffd\\ufffdx\""},
        {"smallest three-byte", "\xe0\xa0\x80", "\"\xe0\xa0\x80\""},
        {"last before the surrogates", "\xed\x9f\xbf", "\"\xed\x9f\xbf\""},
        {"smallest four-byte", "\xf0\x90\x80\x80", "\"\xf0\x90\x80\x80\""},
        {"U+10FFFF", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
    };
    // Text for people to read is shown as the console shows it.
    const Case shown[] = {
        {"control bytes seen", "\x1b[0m", "\"\\\\x1B[0m\""},
        {"bidi override seen",
         "a\xe2\x80\xae"
         "b",
         "\"a\\\\xE2\\\\x80\\\\xAEb\""},
        {"other UTF-8 stays", "gr\xc3\xbc\xc3\x9f", "\"gr\xc3\xbc\xc3\x9f\""},
    };
    // The writer comes in as a member pointer, so both tables share one loop, and the table is
    // generic because the two arrays differ in length. Each row gets a fresh Json, as text()
    // returns all that was written to the object.
    auto check = [](const auto& table, Json& (Json::*write)(std::string_view)) {
        for (const Case& c : table) {
            SCOPED_TRACE(c.label);
            Json j;
            (j.*write)(c.in);
            EXPECT_EQ(j.text(), c.out);
        }
    };
    check(cases, &Json::str);
    // Two escapes follow each other here: the ESC byte becomes the visible text \x1B, and JSON
    // then doubles its backslash. The bidi override is valid UTF-8, yet its three bytes E2 80 AE
    // are spelled out the same way, while ordinary letters pass.
    check(shown, &Json::shown);
    Json j;
    j.open().key("a").num(1).key("b").openArray().str("x").boolean(true).null();
    // encoded() inserts its argument unchanged, so the caller must pass finished JSON with its own
    // quotes; str() would escape them. The commas between siblings come from the writer, since no
    // call here asks for one.
    j.encoded("\"kept\"").closeArray().key("c").open().close().close();
    EXPECT_EQ(j.text(), "{\"a\":1,\"b\":[\"x\",true,null,\"kept\"],\"c\":{}}");
}

// Adds to the root one example of each permission case: a writable file in a writable folder, a
// read-only file, and a writable file in a folder that may not be written. The folder D is there
// to serve as drive D.
class WebChooser : public RootTest {
  protected:
    void SetUp() override {
        RootTest::SetUp();
        std::filesystem::create_directories(path("POST"));
        std::filesystem::create_directories(path("D/MAIL"));
        spit(path("POST/OLD.DAT"), "x");
        spit(path("RO.DAT"), "x");
        chmod(path("RO.DAT").c_str(), 0444);
        std::filesystem::create_directories(path("LOCKED"));
        spit(path("LOCKED/IN.DAT"), "x");
        // This has to come after IN.DAT is written, because creating a file needs write permission
        // on its folder.
        chmod(path("LOCKED").c_str(), 0555);
    }
    void TearDown() override {
        // Removing a folder's entries needs write permission on that folder, so the bits are
        // restored before the base class takes over.
        chmod(path("LOCKED").c_str(), 0755);
        RootTest::TearDown();
    }
};

TEST_F(WebChooser, DosPathsStayOnTheRootsDrives) {
    struct Case {
        const char* label;
        const char* in;
        bool ok;
        const char* text;
        // Appended to root_ for the comparison. Drive C adds nothing of its own, while D:\MAIL
        // maps to /D/MAIL.
        const char* host; // under the root
    } cases[] = {
        {"the root", "c:\\", true, "C:\\", ""},
        {"a file", "C:\\POST\\NEW.DAT", true, "C:\\POST\\NEW.DAT", "/POST/NEW.DAT"},
        {"doubled separators", "c:\\\\POST\\", true, "C:\\POST", "/POST"},
        {"drive D is the root's folder D", "d:\\MAIL", true, "D:\\MAIL", "/D/MAIL"},
        {"a drive that is not there", "e:\\x", false, nullptr, nullptr},
        {"no drive", "\\POST", false, nullptr, nullptr},
        {"up and out", "C:\\POST\\..\\..\\etc", false, nullptr, nullptr},
        {"a dot", "C:\\.\\x", false, nullptr, nullptr},
        {"a slash inside a name", "C:\\a/../../x", false, nullptr, nullptr},
        {"a control byte", "C:\\a\nb", false, nullptr, nullptr},
        {"wild cards", "C:\\*.DAT", false, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DosPath p;
        ASSERT_EQ(parseDosPath(c.in, p), c.ok);
        // Refused rows hold null in text and host, which must not be compared with a string.
        if (!c.ok) continue;
        EXPECT_EQ(p.text(), c.text);
        EXPECT_EQ(p.host(), root_ + c.host);
    }
}

TEST_F(WebChooser, ListingShowsDrivesFoldersAndReadableFiles) {
    DosPath root;
    ASSERT_TRUE(parseDosPath("C:\\", root));
    std::string listing = listFolder(root);
    // Only fragments are searched for, so the listing may hold other entries in any order. The
    // drives fragment is stricter and fixes the whole list, and the last one ties the read-only
    // mark to its file.
    for (const char* part : {"\"drives\":[\"C:\",\"D:\"]", "\"POST\"", "\"WINDOWS\"",
                             "{\"name\":\"RO.DAT\",\"readOnly\":true}"})
        EXPECT_NE(listing.find(part), std::string::npos) << part << " in " << listing;
    DosPath none;
    // Parsing accepts a folder that does not exist; its absence shows only in the empty listing.
    ASSERT_TRUE(parseDosPath("C:\\NOWHERE", none));
    EXPECT_EQ(listFolder(none), "");
}

TEST_F(WebChooser, ChoiceChecksFollowTheCallersFlags) {
    platform::win::ChooserSetup setup;
    setup.flags = OFN_CREATEPROMPT | OFN_NOREADONLYRETURN;
    // Chosen to lie between the rows: C:\POST\A-MUCH-LONGER-NAME.DAT has 30 characters and is
    // refused, while the longest of the other paths, C:\LOCKED\NEW.DAT, has 17.
    setup.maxPath = 24;
    struct Case {
        const char* label;
        const char* path;
        // Confirmation answers the create prompt but lifts no refusal: RO.DAT is still ReadOnly
        // with it set. A locked folder stops a new name, which would need an entry in it, but not
        // the existing writable IN.DAT.
        bool confirmed;
        Choice expect;
    } cases[] = {
        {"an existing file", "C:\\POST\\OLD.DAT", false, Choice::Ok},
        {"a new name, unconfirmed", "C:\\POST\\NEW.DAT", false, Choice::Confirm},
        {"a new name, confirmed", "C:\\POST\\NEW.DAT", true, Choice::Ok},
        {"read-only", "C:\\RO.DAT", true, Choice::ReadOnly},
        {"a new name in a write-protected folder", "C:\\LOCKED\\NEW.DAT", true,
         Choice::FolderReadOnly},
        {"a writable file in a write-protected folder", "C:\\LOCKED\\IN.DAT", false, Choice::Ok},
        {"a folder", "C:\\POST", true, Choice::Folder},
        {"in no folder", "C:\\NOWHERE\\X.DAT", true, Choice::NoFolder},
        {"longer than the buffer", "C:\\POST\\A-MUCH-LONGER-NAME.DAT", true, Choice::TooLong},
        {"no name at all", "C:\\", true, Choice::Bad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DosPath p;
        ASSERT_TRUE(parseDosPath(c.path, p));
        EXPECT_EQ(checkChoice(setup, p, c.confirmed), c.expect);
    }
    setup.flags = 0; // without the prompt a new name is taken as it is
    DosPath fresh;
    ASSERT_TRUE(parseDosPath("C:\\POST\\NEW.DAT", fresh));
    EXPECT_EQ(checkChoice(setup, fresh, false), Choice::Ok);
}

// Every file the system keeps (the layer's lock, profile and page token, and what the program
// marks: its TLS pair and users file) is neither listed nor returned, by whatever name or way
// it is reached, and the refusal tells what it is kept for.
TEST_F(WebChooser, EveryFileTheSystemKeepsIsNeitherListedNorTaken) {
    // The marks are not held by the fixture, so any left by an earlier test could upset the checks
    // below that a file is still free.
    platform::host::forgetKeptFiles();
    struct Case {
        const char* label;
        const char* folder; // under the root, "" for C:\ itself
        const char* name;
        // Run after the file exists and has been shown to be free. The rows mark it in three ways:
        // by host path, by DOS path through KeepFile, and for the profile merely by writing a
        // setting to it.
        std::function<void()> keep;
        const char* what;
    } cases[] = {
        {"the page's token", "WINDOWS", "tarnwick.tok",
         [&] { platform::host::keepFile(path("WINDOWS/tarnwick.tok"), "its status page"); },
         "its status page"},
        {"a profile once used", "WINDOWS", "tarnwick.ini",
         [] { ASSERT_TRUE(WritePrivateProfileString("Pellandrix", "Debug", "2", "tarnwick.ini")); },
         "its settings"},
        {"the instance lock", "", "tarnwick.lock",
         [&] { platform::host::keepFile(path("tarnwick.lock"), "its instance lock"); },
         "its instance lock"},
        {"the program's TLS key", "", "tarnwick.key",
         [] { ASSERT_TRUE(KeepFile("c:\\tarnwick.key", "its TLS key")); }, "its TLS key"},
        {"the program's certificate", "", "tarnwick.crt",
         [] { ASSERT_TRUE(KeepFile("c:\\tarnwick.crt", "its TLS certificate")); },
         "its TLS certificate"},
        {"the users file", "", "tarnwick.users",
         [] { ASSERT_TRUE(KeepFile("c:\\tarnwick.users", "its logins")); }, "its logins"},
    };
    spit(path("WINDOWS/OTHER.INI"), "x");
    // Two ways back to the kept files from inside POST: one link leads to WINDOWS and the other to
    // the root itself, so C:\POST\TO-ROOT\tarnwick.lock names the same file as C:\tarnwick.lock.
    std::filesystem::create_directory_symlink(path("WINDOWS"), path("POST/TO-WINDOWS"));
    std::filesystem::create_directory_symlink(root_, path("POST/TO-ROOT"));
    platform::win::ChooserSetup setup;
    setup.flags = OFN_NOREADONLYRETURN;
    setup.maxPath = 260;
    // Reduces a check to one string: the refusal text for Reserved, or "taken" for every other
    // result, even another kind of refusal. The parse uses EXPECT because a fatal assertion can't
    // be used in a function that returns a value.
    auto refusal = [&](const std::string& name) {
        DosPath p;
        EXPECT_TRUE(parseDosPath(name, p));
        return checkChoice(setup, p, true) == Choice::Reserved ? choiceText(Choice::Reserved, p)
                                                               : std::string("taken");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string folder = *c.folder ? path(c.folder) : root_, name = c.name;
        std::string dos = *c.folder ? std::string("C:\\") + c.folder + "\\" : "C:\\";
        std::string linked = std::string("C:\\POST\\") + (*c.folder ? "TO-WINDOWS" : "TO-ROOT");
        spit(folder + "/" + name, "x");
        // Must run before keep(): it shows that the later refusal comes from the mark and not from
        // the name or the place.
        EXPECT_EQ(refusal(dos + name), "taken") << "not kept before it is marked";
        c.keep();
        DosPath where;
        ASSERT_TRUE(parseDosPath(dos, where));
        std::string listing = listFolder(where);
        EXPECT_EQ(listing.find(name), std::string::npos) << listing;
        std::filesystem::create_symlink(folder + "/" + name, path("POST/" + name + ".link"));
        // Both links are made after the marking, so they cannot have been recorded with it. A hard
        // link does not point to the other name either, so recognising it takes the identity of
        // the file, not its path.
        std::filesystem::create_hard_link(folder + "/" + name, path("POST/" + name + ".hard"));
        std::string upper = name;
        for (char& ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // The upper-case spelling matters because DOS names ignore case. The test creates no file
        // ending in .new, so that refusal has to follow from the name.
        for (const std::string& chosen :
             {dos + name, dos + upper, linked + "\\" + name, dos + name + ".new",
              "C:\\POST\\" + name + ".link", "C:\\POST\\" + name + ".hard"}) {
            SCOPED_TRACE(chosen);
            EXPECT_EQ(refusal(chosen), std::string("This file is kept by the system for ") +
                                           c.what + ". Use a different file name.");
        }
        DosPath post;
        ASSERT_TRUE(parseDosPath("C:\\POST", post));
        EXPECT_EQ(listFolder(post).find(name), std::string::npos) << "nor its links listed";
    }
    // An unmarked neighbour of two kept files, with the same extension as one of them, stays free
    // and listed, so neither the folder nor the extension is what gets refused.
    EXPECT_EQ(refusal("C:\\WINDOWS\\OTHER.INI"), "taken");
    DosPath windows;
    ASSERT_TRUE(parseDosPath("C:\\WINDOWS", windows));
    EXPECT_NE(listFolder(windows).find("OTHER.INI"), std::string::npos);
    platform::host::forgetKeptFiles();
    // The token file is still on disk and shows up again once the marks are gone, so the mark
    // alone had hidden it. Clearing them also leaves nothing behind for later tests.
    EXPECT_NE(listFolder(windows).find("tarnwick.tok"), std::string::npos);
}

class WebToken : public RootTest {};

// The token a root keeps: the same at each start, new on request, and never taken from a file
// that another user could have read or written.
TEST_F(WebToken, KeptAcrossStartsOnlyInAFileOfThisUserAlone) {
    std::string file = path("WINDOWS/web.tok"), warning;
    std::string first = accessToken(file, false, warning);
    ASSERT_EQ(first.size(), 32u);
    EXPECT_EQ(warning, "");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The file holds the 32 characters and a newline, which the next call must strip to return the
    // same token.
    EXPECT_EQ(slurp(file), first + "\n");
    EXPECT_EQ(accessToken(file, false, warning), first);

    // Asking for renewal replaces the stored token too, so the plain call that follows returns the
    // new one.
    std::string renewed = accessToken(file, true, warning);
    EXPECT_NE(renewed, first);
    EXPECT_EQ(accessToken(file, false, warning), renewed);

    struct Case {
        const char* label;
        // Null leaves the good token in place and changes only the mode. The two rows with wrong
        // characters are 32 long, so a check of the length alone would let them through.
        const char* text;
        mode_t mode;
    } distrusted[] = {
        {"readable by others", nullptr, 0644},
        {"not a token", "not-a-token-at-all-but-32-chars!", 0600},
        {"upper-case hex", "0123456789ABCDEF0123456789ABCDEF", 0600},
        {"empty", "", 0600},
    };
    for (const Case& c : distrusted) {
        SCOPED_TRACE(c.label);
        // Each round starts from a good file, because the round before ended with its replacement.
        std::string before = accessToken(file, false, warning);
        if (c.text) spit(file, c.text);
        // Set in every row, so that a row with 0600 is refused for its text and not for its mode.
        chmod(file.c_str(), c.mode);
        std::string after = accessToken(file, false, warning);
        EXPECT_EQ(after.size(), 32u);
        EXPECT_NE(after, before);
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // The folder is missing, so nothing can be stored; the caller still gets a token to use, along
    // with a warning.
    EXPECT_NE(accessToken(path("NOWHERE/web.tok"), false, warning), "");
    EXPECT_NE(warning.find("could not be kept"), std::string::npos);
    EXPECT_EQ(accessToken("", false, warning).size(), 32u);
}

TEST(WebIcons, ProgramIconsAsIcoFiles) {
    std::string ico = iconFile(105);
    // The parts are the file header, one directory entry, the bitmap header, 16 colours of 4
    // bytes, 32 rows of 16 bytes at 4 bits a pixel, and a mask of 32 rows of 4 bytes: 766 in all.
    ASSERT_EQ(ico.size(), 6u + 16 + 40 + 64 + 512 + 128);
    EXPECT_EQ(ico.substr(0, 6), std::string("\0\0\1\0\1\0", 6));
    EXPECT_EQ(static_cast<unsigned char>(ico[6]), 32u);
    // The first row of the test icon is black (0) and comes last, bottom-up.
    std::size_t pixels = 6 + 16 + 40 + 64;
    EXPECT_EQ(ico[pixels + 31 * 16], '\0');
    // Row 2 from the top is stored at index 30, so it begins 480 bytes into the pixels. Its first
    // two pixels, 0 and F, share one byte with the left one in the high half.
    EXPECT_EQ(static_cast<unsigned char>(ico[pixels + 30 * 16]), 0x0Fu) << "row 2 starts 0F";
    // The black the border reaches shows the desktop through; the white of row 2 does not.
    std::size_t mask = pixels + 512;
    EXPECT_EQ(static_cast<unsigned char>(ico[mask + 31 * 4]), 0xFFu) << "row 1 is clear";
    // A set mask bit means transparent. 0xC0 picks the two leftmost pixels, and 0x80 says that the
    // first is clear and the second opaque.
    EXPECT_EQ(static_cast<unsigned char>(ico[mask + 30 * 4]) & 0xC0u, 0x80u) << "row 2: 0, F";
    EXPECT_EQ(iconFile(999), "");
    ASSERT_NE(pageFile("index.html"), nullptr);
    // The page comes back with its token placeholder still unfilled.
    EXPECT_NE(pageFile("index.html")->data.find("@TOKEN@"), std::string_view::npos);
    EXPECT_EQ(pageFile("../etc/passwd"), nullptr);
}

} // namespace
