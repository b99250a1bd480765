// text_test.cpp - string resources, bounded formatting and the lstr/Ansi helpers.
#include "platform/text/text.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// The return value counts the characters stored without the terminator, so "Hello %s" gives 8,
// with its %s left as it is.
TEST(LoadString, CopiesCutsAndReportsMissingTexts) {
    char buf[64];
    EXPECT_EQ(LoadString(1, 100, buf, sizeof buf), 8);
    EXPECT_STREQ(buf, "Hello %s");

    EXPECT_EQ(LoadString(1, 101, buf, 6), 5); // cut to nBufferMax - 1
    EXPECT_STREQ(buf, "Could");

    // The fill makes the next check mean something: a missing text must still put a terminator at
    // buf[0], or the comparison would run into the x's.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(LoadString(1, 999, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");

    EXPECT_EQ(LoadString(1, 102, buf, sizeof buf), 0); // an empty text loads as nothing too
    // Size 1 has room for the terminator alone, so even an eight-character text answers 0, just as
    // a missing one does.
    EXPECT_EQ(LoadString(1, 100, buf, 1), 0);
    EXPECT_STREQ(buf, "");
}

// The loop passes s and then d to every format, so a new fmt has to take them in that order; cbOut
// has to stay below the 80 bytes of buf to leave guard bytes behind it.
struct FormatCase {
    const char* label;
    int cbOut;
    const char* fmt; // takes one string, then one int
    const char* s;
    int d;
    const char* expect;
};

// Unlike snprintf, the result is the length stored and not the length wanted: "key=42" needs 6
// characters, but size 5 keeps "key=" and returns 4.
TEST(Wsprintf, NeverWritesPastTheBufferAndReturnsWhatItStored) {
    const std::string longArg(300, 'x');
    // In the long case, size 16 keeps 15 characters, the "<" and 14 x's. In the width case, %5.2s
    // takes "ab" from "abc" and pads it on the left to five.
    const FormatCase cases[] = {
        {"fits", 64, "%s=%d", "key", 42, "key=42"},
        {"cut at the size", 5, "%s=%d", "key", 42, "key="},
        {"long %s argument", 16, "<%s>%d", longArg.c_str(), 1, "<xxxxxxxxxxxxxx"},
        {"negative %d", 32, "%s%d", "", -32768, "-32768"},
        {"width and precision", 32, "[%5.2s][%-4d]", "abc", 7, "[   ab][7   ]"},
        {"percent sign", 32, "%s%%%d", "a", 5, "a%5"},
        {"size 1", 1, "%s%d", "abc", 9, ""},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.label);
        char buf[80];
        std::memset(buf, '#', sizeof buf);
        int n = wsprintf(buf, c.cbOut, c.fmt, c.s, c.d);
        EXPECT_STREQ(buf, c.expect);
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.expect)));
        for (std::size_t i = static_cast<std::size_t>(c.cbOut); i < sizeof buf; ++i)
            ASSERT_EQ(buf[i], '#') << "byte " << i << " written past the end";
    }
}

// At every buffer size, stores exactly what snprintf stores, nothing past the end, and says
// how much it stored.
template <class... Args>
void expectWhatTheCLibraryStores(const char* fmt, Args... args) {
    // The largest size is below 300, so guard bytes remain at every size. The 200-character
    // argument is cut at sizes up to 128 and fits at 256.
    for (int size : {1, 2, 5, 17, 64, 128, 256}) {
        SCOPED_TRACE(size);
        char want[300], got[300];
        std::memset(want, '#', sizeof want);
        std::memset(got, '#', sizeof got);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
        int full = std::snprintf(want, static_cast<std::size_t>(size), fmt, args...);
        int n = wsprintf(got, size, fmt, args...);
#pragma GCC diagnostic pop
        // All 300 bytes are compared, so the bytes between the terminator and the end of the
        // buffer must be left alone too, not zero-filled.
        EXPECT_EQ(std::string(got, sizeof got), std::string(want, sizeof want));
        // "250 Ok" has a full length of 6: size 5 stores 4 characters, size 17 stores all 6.
        EXPECT_EQ(n, full < size ? full : size - 1);
    }
}

// Formats of text, plain %s and plain %d take a short cut past the C library.
TEST(Wsprintf, PlainFormatsStoreWhatTheCLibraryWould) {
    // Both a and b are passed whatever the format takes; C evaluates surplus arguments and ignores
    // them. A null for %s must come out as the C library prints it.
    struct Case {
        const char* label;
        const char* fmt;
        const char* a;
        const char* b;
    };
    const std::string longArg(200, 'y');
    const Case cases[] = {
        {"one argument", ">%s", "MAIL FROM:<a@b>", nullptr},
        {"two arguments", "%s> %s", "Fri, 18 Dec 26 10:00:00 UTC", "Connection from x"},
        {"text only", "Reset Log", nullptr, nullptr},
        {"percent signs", "100%% of %s%%", "it", nullptr},
        {"empty argument", "[%s]", "", nullptr},
        {"null argument", "<%s>", nullptr, nullptr},
        {"long argument", "%s!", longArg.c_str(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        expectWhatTheCLibraryStores(c.fmt, c.a, c.b);
    }
    // A table of its own because the int comes before the string here. INT_MIN matters since its
    // positive counterpart does not fit in an int, so digits cannot be made by simply negating it.
    struct NumberCase {
        const char* label;
        const char* fmt;
        int d;
        const char* s;
    };
    const NumberCase numbers[] = {
        {"reply line", "%d %s", 250, "Ok"},
        {"continued reply line", "%d-%s", 250, "8BITMIME"},
        {"zero", "[%d]", 0, ""},
        {"negative", "%d%s", -32768, "x"},
        {"smallest", "%d %s", INT_MIN, "end"},
        {"largest", "%d %s", INT_MAX, longArg.c_str()},
    };
    for (const NumberCase& c : numbers) {
        SCOPED_TRACE(c.label);
        expectWhatTheCLibraryStores(c.fmt, c.d, c.s);
    }
}

TEST(Wsprintf, OtherConversionsAndAZeroSizeBuffer) {
    char buf[64];
    int n = wsprintf(buf, sizeof buf, "%c%i %u %x %X %ld %lu %lx", 'A', -3, 65535u, 255u, 255u,
                     -70000L, 70000UL, 0xABCDEFUL);
    EXPECT_STREQ(buf, "A-3 65535 ff FF -70000 70000 abcdef");
    EXPECT_EQ(n, static_cast<int>(std::strlen(buf)));

    // With size 0 not even a terminator is stored, so the marker byte survives; size 1 would have
    // overwritten it.
    buf[0] = '#';
    EXPECT_EQ(wsprintf(buf, 0, "%s", "abc"), 0);
    EXPECT_EQ(buf[0], '#');
}

// The size given to lstrcpyn includes the terminator: 8 bytes keep seven of the ten letters.
TEST(Lstr, CopyCompareAndLength) {
    char buf[8];
    EXPECT_STREQ(lstrcpyn(buf, "abcdefghij", sizeof buf), "abcdefg");
    EXPECT_STREQ(lstrcpyn(buf, "ab", sizeof buf), "ab");
    EXPECT_STREQ(lstrcpy(buf, "TARNWI"), "TARNWI");
    EXPECT_EQ(lstrlen(buf), 6);
    EXPECT_EQ(lstrlen(nullptr), 0);

    // The results are compared for equality, so they must be exactly -1, 0 or 1. Bytes count as
    // unsigned: 0xE4 (228) sorts above "a" (97), where a signed char would put it below.
    struct Cmp {
        const char* label;
        const char* a;
        const char* b;
        int exact;    // sign of lstrcmp
        int caseless; // sign of lstrcmpi
    };
    const Cmp cases[] = {
        {"equal", "helo", "helo", 0, 0},
        {"case differs", "HELO", "helo", -1, 0},
        {"prefix", "mail", "mailx", -1, -1},
        {"8-bit bytes compare as themselves", "\xC4", "\xE4", -1, -1},
        {"8-bit above ASCII", "\xE4", "a", 1, 1},
        {"mixed", "Pc7.Example", "pc7.example", -1, 0},
    };
    for (const Cmp& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(lstrcmp(c.a, c.b), c.exact);
        EXPECT_EQ(lstrcmpi(c.a, c.b), c.caseless);
        EXPECT_EQ(lstrcmpi(c.b, c.a), -c.caseless);
    }
}

// The text is an array because the change is made in place, and the pointer passed in comes back.
// Bytes above ASCII stay as they are in both directions.
TEST(Ansi, ChangesAsciiLettersOnlyInPlace) {
    char line[] = "MAIL FROM:<Anna@Example.ORG> \xC4\xD6\xDC\xE4";
    EXPECT_EQ(AnsiLower(line), line);
    EXPECT_STREQ(line, "mail from:<anna@example.org> \xC4\xD6\xDC\xE4");
    EXPECT_STREQ(AnsiUpper(line), "MAIL FROM:<ANNA@EXAMPLE.ORG> \xC4\xD6\xDC\xE4");
}

} // namespace
