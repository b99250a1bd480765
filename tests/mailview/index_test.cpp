// index_test.cpp - the index built from the mailbox's end back, a part at a time: once whole it
// holds what one forward read of the file gives (the same spans, the same IDs, copies suffixed
// from the oldest), in both forms, with messages longer than a part and mail delivered during
// the build; and its first part already holds the newest messages. An ID finds its message only
// as listed, byte for byte; the matches of a filter kept between lists follow every change; a
// message caught while it was being appended is taken whole once it is, with no read anew.
#include "mailview/index.h"
#include "mailview/matches.h"
#include "mailview/mime.h"

#include "platform/file/reader.h"
#include "tests/mailview/mailbox_dir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace {

using mailview::Entry;
using mailview::Form;
using mailview::Index;
using mailview::Pace;
using mailview::Scanner;
using mailview::Span;

std::string message(Form form, int n, const std::string& body) {
    std::string eol = form == Form::Lf ? "\n" : "\r\n";
    std::string separator = form == Form::Lf ? "From a@x Fri Dec 18 17:55:38 2026"
                                             : "\r\nFrom <a@x> Sun, 05 Jan 97 14:03:09 PST";
    return separator + eol + "Subject: m" + std::to_string(n) + eol + eol + body + eol +
           (form == Form::Lf ? eol : "");
}

// The messages of a case: n numbers a message, -1 is a copy of the one before, and a body of
// many lines makes one longer than a part.
std::string mailbox(Form form, const std::vector<int>& messages) {
    std::string eol = form == Form::Lf ? "\n" : "\r\n";
    std::string out, last;
    for (int n : messages) {
        if (n < 0) {
            out += last;
            continue;
        }
        std::string body = ">From quoted" + eol + "text From inside";
        if (n % 5 == 4)
            for (int line = 0; line < 40; ++line)
                body += eol + "a long body line to make it longer than a part";
        last = message(form, n, body);
        out += last;
    }
    return out;
}

class IndexBuild : public MailboxDir {
  protected:
    static void SetUpTestSuite() { mailview::startMime(); }
    void write(const std::string& data, bool append = false) {
        std::ofstream(path_, std::ios::binary | (append ? std::ios::app : std::ios::trunc)) << data;
    }
    // The list one forward read of the whole file gives.
    Index forward(Form form, std::uint64_t size) {
        platform::file::Reader file(path_);
        std::vector<Span> spans;
        EXPECT_TRUE(mailview::splitMailbox(file, form, 0, size, spans));
        mailview::Update u{path_, file.identity(), form, 0, {}, false, {}, 0};
        std::string stored;
        for (const Span& s : spans) {
            EXPECT_TRUE(mailview::readSpan(file, s, stored));
            u.entries.push_back(std::make_shared<Entry>(mailview::entryOf(s, stored)));
        }
        Index index;
        index.apply(std::move(u));
        return index;
    }
    static void expectSame(const Index& got, const Index& want) {
        ASSERT_EQ(got.entries().size(), want.entries().size());
        for (std::size_t i = 0; i < want.entries().size(); ++i) {
            const Entry &a = *got.entries()[i], &b = *want.entries()[i];
            SCOPED_TRACE("message " + std::to_string(i));
            EXPECT_EQ(a.id, b.id);
            EXPECT_EQ(a.summary.subject, b.summary.subject);
            EXPECT_EQ(a.span.offset, b.span.offset);
            EXPECT_EQ(a.span.length, b.span.length);
            EXPECT_EQ(a.span.extent, b.span.extent);
            EXPECT_EQ(got.position(a.id), static_cast<long>(i));
        }
    }
};

TEST_F(IndexBuild, WholeItHoldsWhatAForwardReadGives) {
    struct Case {
        const char* name;
        std::vector<int> messages;
    };
    const Case cases[] = {
        {"one message", {0}},
        {"many short ones", {0, 1, 2, 3, 5, 6, 7, 8, 10, 11}},
        {"long ones among them", {0, 4, 1, 9, 2, 14, 3}},
        {"the first one long", {4, 0, 1, 2}},
        {"copies, the oldest found last", {0, -1, 1, 2, -1, -1, 3, 0}},
        {"copies side by side, found late", {0, -1, 1, 2, 3, 5, 6, 7}},
    };
    // Parts of one message, and of a few: copies then come in one part, or in parts apart.
    for (auto [form, chunk] : {std::pair{Form::CrLf, 64}, std::pair{Form::Lf, 64},
                               std::pair{Form::CrLf, 256}, std::pair{Form::Lf, 256}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(form == Form::Lf ? "LF form, " : "CR LF form, ") + c.name +
                         ", parts of " + std::to_string(chunk) + " bytes");
            std::string data = mailbox(form, c.messages);
            write(data);
            Scanner scanner(Pace{2, static_cast<std::uint64_t>(chunk), 0});
            Index index;
            index.apply(scanner.refresh(path_, 0));
            if (c.messages.size() > 2) {
                EXPECT_TRUE(index.building());
                // The first part holds the newest messages.
                EXPECT_GE(index.entries().size(), 2u);
                EXPECT_EQ(index.entries().back()->span.offset + index.entries().back()->span.extent,
                          data.size());
            }
            for (int parts = 0; scanner.building() && parts < 1000; ++parts)
                index.apply(scanner.extend());
            EXPECT_FALSE(index.building());
            EXPECT_EQ(index.indexed(), data.size());
            expectSame(index, forward(form, data.size()));
        }
    }
}

TEST_F(IndexBuild, MailDeliveredDuringTheBuildIsFoundToo) {
    for (Form form : {Form::CrLf, Form::Lf}) {
        SCOPED_TRACE(form == Form::Lf ? "LF form" : "CR LF form");
        write(mailbox(form, {0, 1, 2, 3, 4, 5, 6, 7}));
        Scanner scanner(Pace{2, 64, 0});
        Index index;
        index.apply(scanner.refresh(path_, 0));
        unsigned long newest = index.lastSerial();
        for (int n = 8; scanner.building(); ++n) {
            index.apply(scanner.extend());
            write(mailbox(form, {n}), true);
            index.apply(scanner.refresh(path_, 0));
        }
        std::ifstream in(path_, std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), {});
        Index whole = forward(form, data.size());
        expectSame(index, whole);
        // Only the delivered ones count as new; those found back never do.
        for (const mailview::Listed& e : index.entries())
            EXPECT_EQ(e->serial > newest, std::stoi(e->summary.subject.substr(1)) >= 8)
                << e->summary.subject;
    }
}

} // namespace

TEST_F(IndexBuild, OnlyAListedIdFindsItsMessage) {
    write(mailbox(Form::Lf, {0, -1, 1}));
    Scanner scanner;
    Index index;
    index.apply(scanner.refresh(path_, 0));
    ASSERT_EQ(index.entries().size(), 3u);
    const std::string first = index.entries()[0]->id, copy = index.entries()[1]->id;
    ASSERT_EQ(copy, first + "-2");
    std::string upper = first;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        std::string id;
        long position;
    };
    const Case cases[] = {
        {"the first", first, 0},
        {"its copy", copy, 1},
        {"the last", index.entries()[2]->id, 2},
        {"in upper case", upper, -1},
        {"a copy that is not there", first + "-3", -1},
        {"a digit short", first.substr(1), -1},
        {"a digit more", first + "0", -1},
        {"not hex", std::string(16, 'g'), -1},
        {"empty", "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(index.position(c.id), c.position);
        EXPECT_EQ(index.find(c.id) != nullptr, c.position >= 0);
    }
}

TEST_F(IndexBuild, KeptMatchesFollowTheList) {
    mailview::Filter ones, all, none;
    ones.subject = "1";
    all.search = "m";
    none.from = "nobody";
    mailview::Matches matches;
    Index index;
    // The matches kept are, after each change, what a look at every entry finds.
    auto expectMatches = [&](const std::string& step) {
        for (const mailview::Filter* f : {&ones, &all, &none}) {
            SCOPED_TRACE(step + ", filter " + f->subject + f->search + f->from);
            std::vector<std::string> want, got;
            for (const mailview::Listed& e : index.entries())
                if (mailview::matchesHead(*f, *e)) want.push_back(e->id);
            for (long place : matches.of(index, *f))
                got.push_back(index.entries()[place - index.firstPlace()]->id);
            EXPECT_EQ(got, want);
        }
    };
    write(mailbox(Form::Lf, {0, 1, -1, 2, 3, 4, 10, 11, 5, 6, -1, 7, 12}));
    Scanner scanner(Pace{2, 64, 0});
    index.apply(scanner.refresh(path_, 0));
    expectMatches("the first part");
    for (int n = 13; scanner.building(); ++n) {
        index.apply(scanner.extend());
        expectMatches("a part more");
        write(mailbox(Form::Lf, {n}), true);
        index.apply(scanner.refresh(path_, 0));
        expectMatches("mail delivered");
    }
    write(mailbox(Form::Lf, {21, 1, 31}));
    index.apply(scanner.refresh(path_, 1));
    expectMatches("the file rewritten");
    write("");
    index.apply(scanner.refresh(path_, 1));
    expectMatches("the file emptied");
    // Read anew, the list takes the same places again, with other messages in them.
    write(mailbox(Form::Lf, {1, 2}));
    index.apply(scanner.refresh(path_, 2));
    expectMatches("a small file");
    write(mailbox(Form::Lf, {11, 3, 12, 13}));
    index.apply(scanner.refresh(path_, 3));
    expectMatches("another one in its place");
}

TEST_F(IndexBuild, AMessageCaughtWhileItWasAppendedIsTakenWhole) {
    struct Case {
        const char* name;
        long cut; // the last message's bytes written before the first look; < 0: all but so many
    };
    const Case cases[] = {
        {"in its body", -20},
        {"its last line end", -1},
        {"in its separator line", 10},
        {"in its separator's first bytes", 3},
    };
    for (Form form : {Form::CrLf, Form::Lf}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(form == Form::Lf ? "LF form, " : "CR LF form, ") + c.name);
            std::string before = mailbox(form, {0, 1, 2, 3, 5, 6, 7}), last = mailbox(form, {8});
            std::size_t cut = static_cast<std::size_t>(
                c.cut < 0 ? static_cast<long>(last.size()) + c.cut : c.cut);
            write(before + last.substr(0, cut));
            Scanner scanner(Pace{2, 64, 0});
            Index index;
            index.apply(scanner.refresh(path_, 0));
            index.apply(scanner.extend());
            index.apply(scanner.extend());
            std::size_t listed = index.entries().size();
            write(last.substr(cut), true);
            index.apply(scanner.refresh(path_, 0));
            // The build goes on from where it was, the last message now whole (and the next
            // one listed when its first bytes were there).
            EXPECT_GE(index.entries().size(), listed);
            for (int parts = 0; scanner.building() && parts < 1000; ++parts)
                index.apply(scanner.extend());
            expectSame(index, forward(form, before.size() + last.size()));
        }
    }
}
