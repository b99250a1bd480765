// mime_test.cpp - what the list keeps of a message's headers: a From: or Subject: of megabytes is
// cut for the list at a character's beginning, and so is a To: of very many addresses; a header
// line of megabytes is cut before the parse, a body line is not.
#include "mailview/mime.h"

#include <gtest/gtest.h>

namespace {

class Summarize : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { mailview::startMime(); }
};

TEST_F(Summarize, HugeHeadersAreCutForTheList) {
    const std::string cut = "\u2026";
    // "é" is two bytes: one of them lands on the cut whatever its place.
    for (std::size_t lead : {0u, 1u}) {
        SCOPED_TRACE("lead " + std::to_string(lead));
        std::string words = std::string(lead, 'a');
        while (words.size() < (100u << 10))
            words += "\xc3\xa9";
        mailview::Summary s = mailview::summarize("Subject: " + words + "\r\n\r\nbody\r\n");
        ASSERT_GT(s.subject.size(), cut.size());
        EXPECT_LE(s.subject.size(), (64u << 10) + cut.size());
        EXPECT_EQ(s.subject.substr(s.subject.size() - cut.size()), cut);
        std::string kept = s.subject.substr(0, s.subject.size() - cut.size());
        EXPECT_EQ(kept, words.substr(0, kept.size())); // whole characters only
        EXPECT_NE(static_cast<unsigned char>(words[kept.size()]) & 0xC0, 0x80);
    }
    std::string to = "To: ";
    for (int i = 0; i < 5000; ++i)
        to += "r" + std::to_string(i) + "@example.net, ";
    mailview::Summary s = mailview::summarize(to + "x@example.net\r\nSubject: short\r\n\r\nb\r\n");
    EXPECT_EQ(s.subject, "short");
    EXPECT_EQ(s.headerTo.size(), 1000u);
    EXPECT_EQ(s.headerTo.front(), "r0@example.net");
}

TEST_F(Summarize, HeaderLinesOfMegabytesAreCutAndBodyLinesKept) {
    std::string huge(3u << 20, 'y');
    struct Case {
        const char* name;
        std::string message;
        std::size_t subject; // bytes of Subject:'s value among the headers
        std::string text;
    } cases[] = {
        {"a subject", "Subject: " + huge + "\r\nX-After: 1\r\n\r\nbody\r\n", (1u << 20) - 9,
         "body\r\n"},
        {"folded", "Subject: a\r\n " + huge + "\r\n\r\nbody\r\n", (1u << 20) + 1, "body\r\n"},
        {"at the end, no line end", "Subject: " + huge, (1u << 20) - 9, ""},
        {"a body line", "Subject: s\r\n\r\n" + huge, 1, huge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mailview::Detail d = mailview::parse(c.message);
        std::size_t subject = 0;
        for (const auto& [name, value] : d.headers)
            if (name == "Subject") subject = value.size();
        EXPECT_EQ(subject, c.subject);
        EXPECT_TRUE(d.text == c.text) << d.text.size();
        EXPECT_LE(d.summary.subject.size(), (64u << 10) + 3);
    }
}

} // namespace
