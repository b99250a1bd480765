// spool_test.cpp - the spool writer: mbox quoting of body lines that begin ">*From ", streamed
// across calls, the LF form's line ends, and failed writes; the header lines at the head of a
// spool file in both forms.
#include "tests/mailstore/mailstore_fixture.h"

#include "net/net.h"

#include <regex>

using namespace mailtest;

namespace {

// One message body as the successive smtpWriteSpool calls that deliver it, and the exact bytes the
// spool file must hold after the flush. The label only names the case in a failure message.
struct QuoteCase {
    const char* label;
    std::vector<std::string> chunks;
    std::string expected;
};

class SpoolTest : public MailstoreTest {
  protected:
    // Writes the chunks as one message body and returns what reached the spool file.
    std::string spoolBody(const std::vector<std::string>& chunks) {
        // Each call opens a new empty spool file but reuses the fixture's record, so the writer's
        // state has to be set by hand below, before the first write.
        std::string path = makeSpool("");
        OFSTRUCT of;
        rec.client.hfFile = static_cast<short>(OpenFile(path.c_str(), &of, OF_WRITE));
        EXPECT_NE(rec.client.hfFile, -1);
        // A body begins at a line start, so a "From " in its very first bytes is quoted too. A
        // state left at mid-line by the previous body would let it through unquoted.
        rec.client.iQuoteState = QUOTE_LINE_START;
        rec.client.iQuoteHeld = 0;
        rec.client.bSpoolError = 0;
        rec.client.bSpoolCR = 0;
        // The body counts as following a line end. In the LF form an empty body therefore gets
        // just the closing empty line ("\n"), while an unended "last" gets its own line end first
        // ("last\n\n").
        rec.client.bSpoolLast = '\n';
        for (const std::string& chunk : chunks)
            smtpWriteSpool(&rec.client, chunk.data(), static_cast<UINT>(chunk.size()));
        // Has to come before the close: a body ending in "Fro" still has these bytes held back as
        // a possible "From ", and the flush writes them out. In the LF form it also settles a CR
        // still waiting at the end and adds the closing empty line.
        smtpFlushSpool(&rec.client);
        (void)_lclose(rec.client.hfFile);
        // The record outlives this call, and -1 is its mark for having no spool file, so the
        // closed handle must not stay in it.
        rec.client.hfFile = -1;
        return readFile(platform::host::mapPath(path.c_str()));
    }
    // Each case as its chunks, and again one byte at a time: the same file either way.
    template <std::size_t N>
    void expectChunked(const QuoteCase (&cases)[N]);
    TestRecord rec;
};

// The rule the cases pin down: a line of any number of ">" (also none) followed by "From " with
// its blank gets one more ">". Only an LF, alone or after a CR, starts a new line; a lone CR does
// not. Line ends pass through unchanged.
const QuoteCase quoteCases[] = {
    {"From at body start", {"From x\r\n"}, ">From x\r\n"},
    {"quoted From gets one more", {">From x\r\n"}, ">>From x\r\n"},
    {"twice quoted From", {">>From x\r\n"}, ">>>From x\r\n"},
    {"From after an empty line", {"a\r\n\r\nFrom x y\r\n"}, "a\r\n\r\n>From x y\r\n"},
    {"every From line", {"From a\r\nFrom b\r\n"}, ">From a\r\n>From b\r\n"},
    {"Fro then m split across calls", {"a\r\nFro", "m x\r\n"}, "a\r\n>From x\r\n"},
    {"split before the blank", {"From", " x\r\n"}, ">From x\r\n"},
    {"split after the quote", {">", "From x\r\n"}, ">>From x\r\n"},
    {"line mode: text then line end",
     {"From x", "\r\n", "From y", "\r\n"},
     ">From x\r\n>From y\r\n"},
    {"From without blank", {"From\r\nFromage\r\n"}, "From\r\nFromage\r\n"},
    {"From at the end of a line", {"a\r\nFrom"}, "a\r\nFrom"},
    {"held prefix then line end", {"Fro", "\r\nFrom x\r\n"}, "Fro\r\n>From x\r\n"},
    {"XFrom", {"XFrom x\r\n"}, "XFrom x\r\n"},
    {"FFrom", {"FFrom x\r\n"}, "FFrom x\r\n"},
    {"From mid-line", {"a From x\r\n"}, "a From x\r\n"},
    {"blank before From", {" From x\r\n"}, " From x\r\n"},
    {"lower-case from", {"from x\r\n"}, "from x\r\n"},
    {"bare line feeds", {"a\nFrom x\n>From y\n"}, "a\n>From x\n>>From y\n"},
    {"lone CR starts no line", {"a\rFrom x\r\n"}, "a\rFrom x\r\n"},
    {"From after the CR of CR LF", {"a\r", "\nFrom x\r\n"}, "a\r\n>From x\r\n"},
    {"empty body", {}, ""},
};

// The LF form: CR LF becomes LF, a lone CR stays, and the message ends in a line end and an
// empty line.
const QuoteCase lfCases[] = {
    {"CR LF lines", {"a\r\nb\r\n"}, "a\nb\n\n"},
    {"CR LF split across calls", {"a\r", "\nb\r\n"}, "a\nb\n\n"},
    {"line mode: text then line end", {"a", "\r\n", "b", "\r\n"}, "a\nb\n\n"},
    {"lone CR is text", {"a\rb\r\n"}, "a\rb\n\n"},
    {"lone CR before CR LF", {"a\r\r\n"}, "a\r\n\n"},
    {"lone CR at a call's end", {"a\r", "b\r\n"}, "a\rb\n\n"},
    {"CR at the very end", {"a\r"}, "a\r\n\n"},
    {"bare LF kept", {"a\nb\n"}, "a\nb\n\n"},
    {"unended last line", {"a\r\nlast"}, "a\nlast\n\n"},
    {"From quoted", {"From x\r\n>From y\r\n"}, ">From x\n>>From y\n\n"},
    {"From after a split CR LF", {"a\r", "\nFrom x\r\n"}, "a\n>From x\n\n"},
    {"held From prefix at the end", {"a\r\nFro"}, "a\nFro\n\n"},
    {"From after a lone CR", {"a\rFrom x\r\n"}, "a\rFrom x\n\n"},
    {"NUL and 8-bit bytes", {std::string("\0\xff\xe4\r\n", 5)}, std::string("\0\xff\xe4\n\n", 5)},
    {"empty body", {}, "\n"},
};

template <std::size_t N>
void SpoolTest::expectChunked(const QuoteCase (&cases)[N]) {
    // Runs every case twice through spoolBody, which sets the writer's state anew each time, so
    // the second run owes nothing to the first.
    for (const QuoteCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(spoolBody(c.chunks), c.expected);
        std::string all;
        for (const std::string& chunk : c.chunks)
            all += chunk;
        // One string per byte forces every possible split: "From " arrives in five calls and CR LF
        // in two, so the result can only be right if the writer carries its state from call to
        // call. An empty body gives an empty list, and again no write at all.
        std::vector<std::string> bytes;
        for (char ch : all)
            bytes.emplace_back(1, ch);
        EXPECT_EQ(spoolBody(bytes), c.expected);
    }
}

} // namespace

TEST_F(SpoolTest, QuotesFromLinesWhateverTheChunks) {
    expectChunked(quoteCases);
}

TEST_F(SpoolTest, LfFormEndsLinesWithLfWhateverTheChunks) {
    // Must be set before the first spoolBody call, as the writer takes the form from this global
    // and not from the record.
    iMailFormat = MAIL_FORMAT_LF;
    expectChunked(lfCases);
}

TEST_F(SpoolTest, FailedWriteStopsTheMessageAndIsRemembered) {
    struct Case {
        const char* label;
        // Each plain line here is one write. With 2, "one" and "two" land and the third write, the
        // single ">" put before "From x", fails; the line itself and "four" must then stay out as
        // well, though the calls for them still come.
        int writesBefore; // successful writes before the disk fills
        std::string expected;
    } cases[] = {
        {"first write fails", 0, ""},
        {"second line fails", 1, "one\r\n"},
        // The quote and the quoted line are separate writes: nothing after the failure lands.
        {"quoted From fails", 2, "one\r\ntwo\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        platform::file::failWriteAfter(c.writesBefore);
        std::string got = spoolBody({"one\r\n", "two\r\n", "From x\r\n", "four\r\n"});
        // Turns the failure off again before anything else is written, so it does not reach into
        // the next case.
        platform::file::failWriteAfter(-1);
        EXPECT_EQ(got, c.expected);
        // spoolBody clears the flag only at its start, so a 1 here has outlasted the later writes
        // and the flush.
        EXPECT_EQ(rec.client.bSpoolError, 1);
    }
}

TEST_F(SpoolTest, NothingIsWrittenWithoutSpoolFile) {
    TestRecord none; // hfFile -1
    // The length is that of the text without its NUL. A record with no file skips the write, and
    // that does not count as a spool error.
    smtpWriteSpool(&none.client, "From x\r\n", 8);
    smtpFlushSpool(&none.client);
    EXPECT_EQ(none.client.bSpoolError, 0);
    smtpWriteSpool(nullptr, "x", 1); // no record: nothing to do, nothing to crash on
    smtpFlushSpool(nullptr);
}

namespace {

// Runs smtpMakeHeader on a new spool file, with host name, peer name and peer address fixed so
// that the Received line is predictable. Only the date has to be taken out before comparing.
class HeaderTest : public MailstoreTest {
  protected:
    void SetUp() override {
        MailstoreTest::SetUp();
        lstrcpy(szLocalHostName, "mailhost");
        lstrcpy(rec.client.szPeer, "pc7");
        rec.client.saPeer.sin_addr.s_addr = inet_addr("10.0.0.7");
    }
    // Makes the header of a fresh spool file; returns the file with its date stamp taken out.
    std::string header(LPCSTR lpFrom, LPCSTR lpTo, std::string& stamp) {
        std::string path = makeSpool("");
        OFSTRUCT of;
        short hf = static_cast<short>(OpenFile(path.c_str(), &of, OF_WRITE));
        EXPECT_NE(hf, -1);
        // The handle goes both into the record and to smtpMakeHeader as an argument; both are the
        // same file.
        rec.client.hfFile = hf;
        smtpMakeHeader(&rec.client, hf, rec.client.szPeer, lpFrom, lpTo);
        (void)_lclose(hf);
        rec.client.hfFile = -1;
        std::string bytes = readFile(platform::host::mapPath(path.c_str()));
        // With an empty sender this ends in two blanks, "From" plus its own and the one before the
        // date, just as the file has it.
        std::string lead = std::string("\r\nFrom ") + lpFrom + " ";
        EXPECT_EQ(bytes.compare(0, lead.size(), lead), 0) << bytes;
        // The search starts behind the lead because the file itself begins with CR LF, which would
        // otherwise be found at 0. What lies between is the stamp; if no line end follows, the
        // bytes go back unchanged and stamp keeps its old value.
        std::size_t end = bytes.find("\r\n", lead.size());
        if (end == std::string::npos) return bytes;
        stamp = bytes.substr(lead.size(), end - lead.size());
        return bytes.substr(0, lead.size()) + "<stamp>" + bytes.substr(end);
    }
    TestRecord rec;
};

} // namespace

TEST_F(HeaderTest, WritesSeparatorAndTraceHeaders) {
    struct Case {
        const char* label;
        // Stored as the record's iExtendedFlags. With EHLO and 8BITMIME both set, the version text
        // at the end of the Received line changes; the other lines stay the same.
        short flags;
        const char* from;
        const char* to;
        std::string expected;
        std::string announcement;
    } cases[] = {
        {"plain body", 0, "<anna>", "<otto>",
         "\r\nFrom <anna> <stamp>\r\nX-Envelope-To: <otto>\r\nReturn-Path: <anna>\r\n"
         "Received: from pc7 [10.0.0.7] by mailhost (1.61/PELLANDRIX)\r\n",
         "Message from: <anna>  to: <otto>"},
        {"8BITMIME body", ESMTP_EHLO | ESMTP_8BITMIME, "<anna>", "<otto>",
         "\r\nFrom <anna> <stamp>\r\nX-Envelope-To: <otto>\r\nReturn-Path: <anna>\r\n"
         "Received: from pc7 [10.0.0.7] by mailhost (1.0/PELLANDRIX/8BITMIME)\r\n",
         "Message from: <anna>  to: <otto>"},
        {"no recipient", 0, "<anna>", "",
         "\r\nFrom <anna> <stamp>\r\nX-Envelope-To: \r\nReturn-Path: <anna>\r\n"
         "Received: from pc7 [10.0.0.7] by mailhost (1.61/PELLANDRIX)\r\n",
         "Message from: <anna>  to: "},
        {"empty sender", 0, "", "<otto>",
         "\r\nFrom  <stamp>\r\nX-Envelope-To: <otto>\r\nReturn-Path: \r\n"
         "Received: from pc7 [10.0.0.7] by mailhost (1.61/PELLANDRIX)\r\n",
         "Message from:   to: <otto>"},
    };
    // Checks the form and not the time, so the test does not depend on the clock: "Sun, 05 Jan 97
    // 14:03:09 PST" fits, with any word without blanks as the zone.
    const std::regex stampForm(
        R"([A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \S+)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new window for each case, so that the one line counted below is this case's
        // announcement.
        StatusWindow window;
        rec.client.iExtendedFlags = c.flags;
        std::string stamp;
        EXPECT_EQ(header(c.from, c.to, stamp), c.expected);
        EXPECT_TRUE(std::regex_match(stamp, stampForm)) << stamp;
        // Added straight to the list: no stamp in front.
        ASSERT_EQ(window.lines().size(), 1u);
        EXPECT_EQ(window.lines()[0], c.announcement);
    }
}

TEST_F(HeaderTest, StartsTheBodyAfreshAndRemembersFailedWrites) {
    std::string stamp;
    // What an earlier message left behind does not carry over.
    rec.client.iQuoteState = QUOTE_MID_LINE;
    // Both values are the opposite of what a new message needs: the error would condemn it from
    // the start, and the mid-line state would leave a leading "From " unquoted.
    rec.client.bSpoolError = 1;
    header("<anna>", "<otto>", stamp);
    EXPECT_EQ(rec.client.bSpoolError, 0);
    EXPECT_EQ(rec.client.iQuoteState, QUOTE_LINE_START);

    // The header takes more than two writes, so one of them fails. The flag was 0 just before, so
    // the 1 below comes from this header.
    platform::file::failWriteAfter(2);
    header("<anna>", "<otto>", stamp);
    platform::file::failWriteAfter(-1);
    EXPECT_EQ(rec.client.bSpoolError, 1);
}

TEST_F(HeaderTest, LfFormNamesEveryRecipientFoldedAndTheSenderAsOneWord) {
    // 100 characters with its brackets, more than a whole line may have. It is not broken up but
    // gets a folded line to itself.
    const std::string longOne = "<" + std::string(98, 'l') + ">";
    std::vector<std::string> eight;
    // Each address has 24 characters. The first line holds two, 15 + 24 + 2 + 24 + 1 = 66 columns,
    // as a third would pass 78. A folded line holds three, each with a blank before and a comma
    // after: 3 * 26 = 78.
    for (int i = 1; i <= 8; i++)
        eight.push_back("<recipient" + std::to_string(i) + "@example.org>");
    const std::string received =
        "Received: from pc7 [10.0.0.7] by mailhost (1.61/PELLANDRIX); <date>\n";
    struct Case {
        const char* label;
        // The separator line takes just the first word of the sender, or MAILER-DAEMON if it is
        // empty, while Return-Path repeats it in full.
        const char* from;
        std::vector<std::string> to;
        std::string expected;
    } cases[] = {
        {"one recipient",
         "<anna>",
         {"<otto>"},
         "From <anna> <ctime>\nX-Envelope-To: <otto>\nReturn-Path: <anna>\n" + received},
        {"no recipient",
         "<anna>",
         {},
         "From <anna> <ctime>\nX-Envelope-To: \nReturn-Path: <anna>\n" + received},
        // Lines of at most 78 columns; the second is exactly 78.
        {"eight recipients folded", "<anna>", eight,
         "From <anna> <ctime>\nX-Envelope-To: <recipient1@example.org>, "
         "<recipient2@example.org>,\n <recipient3@example.org>, <recipient4@example.org>, "
         "<recipient5@example.org>,\n <recipient6@example.org>, <recipient7@example.org>, "
         "<recipient8@example.org>\nReturn-Path: <anna>\n" +
             received},
        {"recipient longer than a line",
         "<anna>",
         {"<a>", longOne, "<b>"},
         "From <anna> <ctime>\nX-Envelope-To: <a>,\n " + longOne +
             ",\n <b>\nReturn-Path: <anna>\n" + received},
        {"empty sender",
         "",
         {"<otto>"},
         "From MAILER-DAEMON <ctime>\nX-Envelope-To: <otto>\nReturn-Path: \n" + received},
        {"sender with a parameter",
         "<anna> size=100",
         {"<otto>"},
         "From <anna> <ctime>\nX-Envelope-To: <otto>\nReturn-Path: <anna> size=100\n" + received},
    };
    // The day of the month is padded with a blank, not a zero, so its first place may be a blank
    // or 1 to 3.
    const std::regex ctimeForm(
        R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4})");
    iMailFormat = MAIL_FORMAT_LF;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const std::string& to : c.to)
            ASSERT_EQ(smtpAddRecipient(&rec.client, to.c_str()), 0);
        std::string path = makeSpool("");
        OFSTRUCT of;
        short hf = static_cast<short>(OpenFile(path.c_str(), &of, OF_WRITE));
        // The last argument is "<otto>" for any list that isn't empty, yet the expected header
        // names the recipients added above: the LF form takes them from the record.
        smtpMakeHeader(&rec.client, hf, rec.client.szPeer, c.from, c.to.empty() ? "" : "<otto>");
        (void)_lclose(hf);
        // The record serves all cases, so without this the next header would also name this case's
        // recipients.
        smtpClearRecipients(&rec.client);
        std::string got = readFile(platform::host::mapPath(path.c_str()));
        // Only the first match is replaced, which is the separator line's date; the one in the
        // Received line is left to undated.
        EXPECT_EQ(undated(std::regex_replace(got, ctimeForm, "<ctime>",
                                             std::regex_constants::format_first_only)),
                  c.expected);
    }
}
