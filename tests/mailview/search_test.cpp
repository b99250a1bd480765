// search_test.cpp - the body search against the text a parse gives: messages of both mailbox
// forms, transfer encodings, charsets, parts that are not the text, quoting; searched first,
// again once the search has learned them, and with the file no longer as the index saw it.
#include "mailview/search.h"

#include "mailview/filter.h"
#include "mailview/mime.h"
#include "tests/mailview/mailbox_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using mailview::Entry;
using mailview::Form;
using mailview::Listed;
using mailview::Span;

// Messages as stored after their separator line, with LF line ends ("From " lines quoted).
struct Message {
    const char* name;
    std::string text;
};

const std::vector<Message>& messages() {
    static const std::vector<Message> all = {
        {"plain", "Subject: a\n\nHello World, a Needle here.\n"},
        {"upper case", "Subject: b\n\nNEEDLE AND THREAD\n"},
        {"quoted-printable soft break",
         "Subject: c\nContent-Transfer-Encoding: quoted-printable\n\nnee=\ndle caf=C3=A9\n"},
        {"base64", "Subject: d\nContent-Transfer-Encoding: base64\n\nYSBuZWVkbGUgaGlkZGVu\n"},
        {"only in a header", "Subject: e\nX-Note: needle\n\nnothing\n"},
        {"only in the HTML", "Subject: f\nContent-Type: multipart/alternative; boundary=b\n\n"
                             "--b\nContent-Type: text/plain\n\nhay\n--b\nContent-Type: text/html\n"
                             "\n<p>needle</p>\n--b--\n"},
        {"only in an attachment", "Subject: g\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
                                  "Content-Type: text/plain\n\nhay\n--b\nContent-Type: "
                                  "text/plain\nContent-Disposition: attachment\n\nneedle\n--b--\n"},
        {"Shift_JIS",
         "Subject: h\nContent-Type: text/plain; charset=Shift_JIS\n\n\x93\xfa\x96\x7b\n"},
        {"ISO-8859-1",
         "Subject: i\nContent-Type: text/plain; charset=iso-8859-1\n\ncaf\xe9 needle\n"},
        {"quoted From line", "Subject: j\n\nsee\n>From needle\n>>From two\n"},
        {"a NUL before the word", std::string("Subject: k\n\nabc\0 needle\n", 24)},
        {"no body", "Subject: needle\n"},
        {"no headers", "\nneedle alone\n"},
        {"8 bit without a charset", "Subject: l\n\ncaf\xc3\xa9 needle\n"},
        {"the word split over lines", "Subject: m\n\nnee\ndle\n"},
    };
    return all;
}

const char* const kQueries[] = {"needle",
                                "nee",
                                "e",
                                "hello world",
                                "from needle",
                                ">from",
                                "caf\xc3\xa9",
                                "\xe6\x97\xa5\xe6\x9c\xac",
                                "nee\ndle",
                                "zzz",
                                "needle here.\n"};

std::string crlf(const std::string& lf) {
    std::string out;
    out.reserve(lf.size());
    for (char c : lf) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string stored(Form form, const std::string& text) {
    return form == Form::Lf ? "From a@x Fri Dec 18 17:55:38 2026\n" + text
                            : "\r\nFrom <a@x> Sun, 05 Jan 97 14:03:09 PST\r\n" + crlf(text);
}

class SearchFile : public MailboxDir {
  protected:
    static void SetUpTestSuite() { mailview::startMime(); }

    // The mailbox of the texts in that form, and a candidate for each message.
    void write(Form form, const std::vector<std::string>& texts) {
        std::string data;
        for (const std::string& t : texts)
            data += stored(form, t) + (form == Form::Lf ? "\n" : "");
        std::ofstream(path_, std::ios::binary) << data;
        platform::file::Reader file(path_);
        known_ = file.identity();
        std::vector<Span> spans;
        ASSERT_TRUE(mailview::splitMailbox(file, form, 0, data.size(), spans));
        ASSERT_EQ(spans.size(), texts.size());
        candidates_.clear();
        stored_.clear();
        for (const Span& s : spans) {
            std::string bytes;
            ASSERT_TRUE(mailview::readSpan(file, s, bytes));
            auto e = std::make_shared<Entry>();
            e->id = mailview::idOf(bytes);
            e->span = s;
            candidates_.push_back(e);
            stored_.push_back(bytes);
        }
    }
    // Each message whose parsed text and HTML hold q, by a parse of every one.
    std::vector<std::size_t> parsedHits(const std::string& q) const {
        std::vector<std::size_t> hits;
        for (std::size_t i = 0; i < stored_.size(); ++i) {
            std::string text = mailview::lower(mailview::bodyText(mailview::messageOf(stored_[i])));
            if (text.find(q) != std::string::npos) hits.push_back(i);
        }
        return hits;
    }
    std::vector<std::size_t> find(const std::string& q) const {
        return mailview::findInBodies(path_, known_, candidates_, q);
    }
    platform::file::Identity known_;
    std::vector<Listed> candidates_;
    std::vector<std::string> stored_;
};

std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const Message& m : messages())
        out.push_back(m.text);
    return out;
}

TEST_F(SearchFile, FindsWhatTheParsedTextHolds) {
    for (Form form : {Form::CrLf, Form::Lf}) {
        SCOPED_TRACE(form == Form::Lf ? "LF form" : "CR LF form");
        write(form, texts());
        std::vector<std::string> named;
        for (std::size_t i : find("needle"))
            named.push_back(messages()[i].name);
        EXPECT_EQ(named, (std::vector<std::string>{
                             "plain", "upper case", "quoted-printable soft break", "base64",
                             "only in the HTML", "ISO-8859-1", "quoted From line", "no headers",
                             "8 bit without a charset"}));
        for (const char* pass : {"first", "learned"})
            for (const char* q : kQueries) {
                SCOPED_TRACE(std::string(pass) + " q=" + q);
                EXPECT_EQ(find(q), parsedHits(q));
            }
        // Another copy of the file (a new identity) has each message checked against its ID.
        known_.modifiedNs = -1;
        for (const char* q : kQueries) {
            SCOPED_TRACE(std::string("checked q=") + q);
            EXPECT_EQ(find(q), parsedHits(q));
        }
    }
}

TEST_F(SearchFile, TheWordIsFoundWhereverItLies) {
    // Around the sifter's blocks of 64 bytes, at the body's very end, in many cases, and after
    // a run of near matches long enough to have the rest searched another way.
    std::vector<std::string> bodies;
    for (std::size_t lead = 0; lead <= 140; ++lead)
        bodies.push_back("Subject: s\n\n" + std::string(lead, 'x') + "NeEdLe\n");
    std::string q = std::string(299, 'a') + "ba";
    bodies.push_back("Subject: s\n\n" + std::string(20000, 'A') + "ba tail\n");
    bodies.push_back("Subject: s\n\n" + std::string(20000, 'a') + "ca\n");
    bodies.push_back("Subject: s\n\nn\n");
    write(Form::Lf, bodies);
    std::vector<std::size_t> all(141);
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    for (const char* pass : {"first", "learned"}) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(find("needle"), all);
        EXPECT_EQ(find(q), std::vector<std::size_t>{141});
        EXPECT_EQ(find("n"), parsedHits("n"));
    }
}

TEST_F(SearchFile, FiftyMegabytesOnOneLine) {
    // A body of one line, and a message that is nothing but that line.
    std::string line = std::string(50 << 20, 'y') + " Needle";
    write(Form::Lf, {"Subject: long\n\n" + line + "\n", line});
    std::vector<std::size_t> parsed = parsedHits("needle");
    ASSERT_FALSE(parsed.empty());
    EXPECT_EQ(parsed[0], 0u);
    for (const char* pass : {"first", "learned"}) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(find("needle"), parsed);
        EXPECT_EQ(find("needles"), std::vector<std::size_t>{});
    }
    mailview::Detail d = mailview::parse(mailview::messageOf(stored_[0]));
    EXPECT_EQ(d.summary.subject, "long");
    EXPECT_TRUE(d.text == line + "\n") << d.text.size();
}

TEST_F(SearchFile, AHeadHitNeedsNoBodyAndAChangedMessageIsPassedOver) {
    write(Form::Lf, {"Subject: a\n\nneedle\n", "Subject: b\n\nhay\n", "Subject: c\n\nhaystack\n"});
    auto inHead = std::make_shared<Entry>(*candidates_[1]);
    inHead->head = "anne@example.com\nneedle in the subject";
    candidates_[1] = inHead;
    EXPECT_EQ(find("needle"), (std::vector<std::size_t>{0, 1}));
    // The third message rewritten at the same size, which the index has not seen yet: its
    // bytes no longer make its ID.
    std::string data;
    for (const std::string& s : stored_)
        data += s + "\n";
    data.replace(data.rfind("haystack"), 8, "needle!!");
    std::ofstream(path_, std::ios::binary) << data;
    known_.modifiedNs = -1;
    EXPECT_EQ(find("needle"), (std::vector<std::size_t>{0, 1}));
}

} // namespace
