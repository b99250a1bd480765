// mailbox_test.cpp - the view's reading of a mailbox file: message boundaries in both forms,
// also where a separator straddles the reader's blocks, the message as it came, the envelope,
// and IDs that do not depend on where a message lies.
#include "mailview/mailbox.h"

#include "platform/file/reader.h"
#include "tests/mailview/mailbox_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace {

using mailview::Form;
using mailview::Span;

constexpr std::size_t kBlock = 1 << 20; // the scanner's block

class MailboxFile : public MailboxDir {
  protected:
    std::vector<Span> split(const std::string& data, Form form, std::uint64_t from = 0) {
        std::ofstream(path_, std::ios::binary) << data;
        platform::file::Reader file(path_);
        std::vector<Span> spans;
        EXPECT_TRUE(mailview::splitMailbox(file, form, from, data.size(), spans));
        return spans;
    }
};

std::string crlfMessage(const std::string& body) {
    return "\r\nFrom <a@x> Sun, 05 Jan 97 14:03:09 PST\r\nX-Envelope-To: <b@y>\r\n"
           "Return-Path: <a@x>\r\nReceived: from pc [10.0.0.7] by h (1.61/PELLANDRIX)\r\n"
           "Subject: s\r\n\r\n" +
           body;
}

std::string lfMessage(const std::string& body) {
    return "From a@x Fri Dec 18 17:55:38 2026\nX-Envelope-To: <b@y>, <c@y>,\n <d@y>\n"
           "Return-Path: <a@x> SIZE=10\nReceived: from pc [10.0.0.7] by h (1.61/PELLANDRIX)\n"
           "Subject: s\n\n" +
           body + "\n";
}

TEST_F(MailboxFile, MessagesAreFoundWhereverTheBlocksEnd) {
    struct Case {
        const char* name;
        Form form;
        std::string (*message)(const std::string&);
    };
    for (const Case& c :
         {Case{"CR LF form", Form::CrLf, crlfMessage}, Case{"LF form", Form::Lf, lfMessage}}) {
        std::string eol = c.form == Form::Lf ? "\n" : "\r\n";
        // Body text that looks like a boundary but is not one: quoted, or not after an empty line.
        std::string tricky = ">From quoted" + eol + "text From inside" + eol;
        std::string first = c.message(tricky);
        std::string second = c.message("two" + eol);
        // The second message's "From " lands on every position around the first block's end.
        for (int shift = -12; shift <= 12; ++shift) {
            SCOPED_TRACE(std::string(c.name) + " shift " + std::to_string(shift));
            std::size_t fromAt = kBlock + shift; // where the second's "From " is to begin
            std::size_t lead = c.form == Form::Lf ? 0 : 2;
            std::size_t pad = fromAt - lead - first.size() - (c.form == Form::Lf ? 1 : 0);
            std::string a = c.message(std::string(pad, 'x') + eol + tricky);
            std::string data = a + second + a;
            std::vector<Span> spans = split(data, c.form);
            ASSERT_EQ(spans.size(), 3u);
            EXPECT_EQ(spans[1].offset, a.size());
            EXPECT_EQ(spans[2].offset, a.size() + second.size());
            std::size_t closing = c.form == Form::Lf ? 1 : 0; // the LF form's empty line
            // The last message ends where the others do: its ID stays when one comes after it.
            EXPECT_EQ(spans[2].offset + spans[2].length, data.size() - closing);
            EXPECT_EQ(spans[0].length, a.size() - closing);
            EXPECT_EQ(spans[0].extent, a.size());
            // Read again from the second message on, as after a delivery.
            std::vector<Span> tail = split(data, c.form, spans[1].offset);
            ASSERT_EQ(tail.size(), 2u);
            EXPECT_EQ(tail[0].offset, spans[1].offset);
        }
    }
}

TEST(MessageOf, TheSeparatorGoesAndQuotingIsUndone) {
    struct Case {
        const char* name;
        std::string stored, message;
    } cases[] = {
        {"CR LF form", "\r\nFrom <a> date\r\nA: 1\r\n\r\n>From x\r\n>>From y\r\n>Fromage\r\n",
         "A: 1\r\n\r\nFrom x\r\n>From y\r\n>Fromage\r\n"},
        {"LF form", "From a date\nA: 1\n\n>From x\n> From y\n", "A: 1\n\nFrom x\n> From y\n"},
        {"no line end at the end", "From a date\nA: 1\n\n>From", "A: 1\n\n>From"},
        {"the separator alone", "From a date", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mailview::messageOf(c.stored), c.message) << c.name;
}

TEST(EnvelopeOf, TraceHeadersGiveSenderAndRecipients) {
    std::string stored = lfMessage("x");
    mailview::Envelope e = mailview::envelopeOf(stored, mailview::messageOf(stored));
    EXPECT_EQ(e.separator, "From a@x Fri Dec 18 17:55:38 2026");
    EXPECT_EQ(e.sender, "a@x");
    EXPECT_EQ(e.to, (std::vector<std::string>{"b@y", "c@y", "d@y"}));
    ASSERT_EQ(e.received.size(), 1u);
    EXPECT_EQ(e.received[0], "from pc [10.0.0.7] by h (1.61/PELLANDRIX)");
}

TEST(IdOf, TheSameMessageAnywhereHasTheSameId) {
    std::string a = crlfMessage("one\r\n"), b = crlfMessage("two\r\n");
    EXPECT_EQ(mailview::idOf(a), mailview::idOf(std::string(a)));
    EXPECT_NE(mailview::idOf(a), mailview::idOf(b)); // the same but for the body
    EXPECT_NE(mailview::idOf(crlfMessage("one\r\n")), mailview::idOf(lfMessage("one")));
    EXPECT_EQ(mailview::idOf(a).size(), 16u);
}

} // namespace
