// ring_test.cpp - the rings' index rules, the line reader's line ends and editing, and the
// block reader's look-back, on records whose rings are filled by hand.
#include "platform/win16.h"

#include "session/session.h"
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr SOCKET NO_SOCKET = 4000; // no such socket: every send fails and bytes stay queued

// A listed record on a socket that does not exist; released with the fixture.
class RingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lpClient = smtpAddClient(NO_SOCKET);
        ASSERT_NE(lpClient, nullptr);
    }
    void TearDown() override {
        while (smtpClientsHead != nullptr)
            smtpDestroyClient(smtpClientsHead);
    }

    // Queues bytes in the input ring as the receive pump does.
    void receive(std::string_view bytes) {
        for (char c : bytes) {
            lpClient->lpInputBuffer[lpClient->fifoInputStop] = static_cast<BYTE>(c);
            lpClient->fifoInputStop =
                static_cast<short>((lpClient->fifoInputStop + 1) % lpClient->iInputSize);
        }
    }
    void startInputAt(short iIndex) { lpClient->fifoInputStart = lpClient->fifoInputStop = iIndex; }
    // Every line the reader gives, until it has none.
    std::vector<std::string> readLines() {
        std::vector<std::string> out;
        char szBuffer[LINE_BUFFER_SIZE];
        for (int i = 0; i < 100; ++i) {
            short n = clientReceiveLine(lpClient, szBuffer, LINE_BUFFER_SIZE);
            if (n < 0) break;
            out.emplace_back(szBuffer, static_cast<std::size_t>(n));
        }
        return out;
    }
    std::string queuedOutput() const {
        std::string s;
        for (int p = lpClient->fifoOutputStart; p != lpClient->fifoOutputStop;
             p = (p + 1) % OUTPUT_RING_SIZE)
            s += static_cast<char>(lpClient->lpOutputBuffer[p]);
        return s;
    }

    LPSMTPCLIENT lpClient = nullptr;
};

TEST_F(RingTest, LineEndsAndEditing) {
    struct Case {
        const char* label;
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"cr alone", "ab\r", {"ab"}},
        {"lf alone", "ab\n", {"ab"}},
        {"cr lf", "ab\r\n", {"ab"}},
        {"lf then cr", "ab\n\r", {"ab", ""}},
        {"two cr lf", "ab\r\n\r\n", {"ab", ""}},
        {"no line end yet", "ab", {}},
        {"backspace", "ab\bc\r\n", {"ac"}},
        {"backspace at start",
         "\b\x7f"
         "a\r\n",
         {"a"}},
        {"three deletes", "ab\x7f\x7f\x7f\r\n", {""}},
        {"8-bit and nul kept", std::string("a\0\xe9z\r\n", 6), {std::string("a\0\xe9z", 4)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        startInputAt(0);
        lpClient->bSkipLF = 0;
        receive(c.bytes);
        EXPECT_EQ(readLines(), c.lines);
    }
}

TEST_F(RingTest, UnfinishedLineIsLeftQueuedAndBufferUntouched) {
    receive("NOOP");
    char szBuffer[8] = "keep";
    EXPECT_EQ(clientReceiveLine(lpClient, szBuffer, sizeof szBuffer), -1);
    EXPECT_STREQ(szBuffer, "keep");
    EXPECT_EQ(lpClient->fifoInputStart, 0);
    receive("\r\n");
    EXPECT_EQ(readLines(), std::vector<std::string>{"NOOP"});
}

TEST_F(RingTest, LinesAcrossTheRingsEnd) {
    startInputAt(static_cast<short>(lpClient->iInputSize - 3));
    receive("abcdef\r\nxy\n");
    EXPECT_EQ(readLines(), (std::vector<std::string>{"abcdef", "xy"}));
}

// A line longer than the buffer comes in pieces that fill it, the last one at the real end.
TEST_F(RingTest, OverLongLineComesInPieces) {
    receive(std::string(2047, 'a') + "\r\n");
    std::vector<std::string> got = readLines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), 2047u);
    EXPECT_EQ(lpClient->bLongLine, 0);

    receive(std::string(2047, 'b') + "c\r\n");
    char szBuffer[LINE_BUFFER_SIZE];
    EXPECT_EQ(clientReceiveLine(lpClient, szBuffer, LINE_BUFFER_SIZE), 2047);
    EXPECT_EQ(lpClient->bLongLine, 1);
    EXPECT_EQ(clientReceiveLine(lpClient, szBuffer, LINE_BUFFER_SIZE), 1);
    EXPECT_STREQ(szBuffer, "c");
    EXPECT_EQ(lpClient->bLongLine, 0);
}

// The reader searches the ring in spans: wherever its end splits the bytes, in a line, at its
// end, at the buffer's limit, the same lines come out, cut or not.
TEST_F(RingTest, LinesReadTheSameWhereverTheRingEnds) {
    struct Line {
        std::string text;
        short bCut;
        bool operator==(const Line&) const = default;
    };
    struct Case {
        const char* label;
        std::string bytes;
        std::vector<Line> lines;
    };
    const std::string full(2047, 'a'); // as much as the buffer takes, its NUL aside
    const Case cases[] = {
        {"cr lf lines", "ab\r\ncd\r\n", {{"ab", 0}, {"cd", 0}}},
        {"lf then lone cr", "ab\ncd\r", {{"ab", 0}, {"cd", 0}}},
        {"edited line",
         "abc\b\x7f"
         "d\r\n",
         {{"ad", 0}}},
        {"line end at the limit", full + "\r\n", {{full, 0}}},
        {"cut at the limit", full + "bc\r\n", {{full, 1}, {"bc", 0}}},
        {"edit at the limit", full + "\bb\r\n", {{full.substr(1) + "b", 0}}},
        {"edit past a cut", full + "b\bc\r\n", {{full, 1}, {"c", 0}}},
    };
    const int iSize = lpClient->iInputSize;
    const int backs[] = {1, 2, 3, 4, 5, 6, 7, 2045, 2046, 2047, 2048, 2049, 2050, 2051, iSize};
    for (const Case& c : cases) {
        for (int iBack : backs) {
            SCOPED_TRACE(std::string(c.label) + ", ring ends " + std::to_string(iBack) + " in");
            startInputAt(static_cast<short>(iSize - iBack));
            lpClient->bSkipLF = 0;
            lpClient->bLongLine = 0;
            receive(c.bytes);
            std::vector<Line> got;
            char szBuffer[LINE_BUFFER_SIZE];
            for (int i = 0; i < 4; ++i) {
                short n = clientReceiveLine(lpClient, szBuffer, LINE_BUFFER_SIZE);
                if (n < 0) break;
                got.push_back(
                    {std::string(szBuffer, static_cast<std::size_t>(n)), lpClient->bLongLine});
            }
            EXPECT_EQ(got, c.lines);
            EXPECT_EQ(lpClient->fifoInputStart, lpClient->fifoInputStop);
        }
    }
}

// Editing keys can keep a line short while the ring fills: a full ring still gives a line.
TEST_F(RingTest, FullRingWithoutLineEndStillMakesProgress) {
    std::string edits;
    while (static_cast<int>(edits.size()) < lpClient->iInputSize - 1)
        edits += "a\b";
    edits.resize(static_cast<std::size_t>(lpClient->iInputSize - 1));
    receive(edits);
    char szBuffer[LINE_BUFFER_SIZE];
    EXPECT_GE(clientReceiveLine(lpClient, szBuffer, LINE_BUFFER_SIZE), 0);
    EXPECT_EQ(lpClient->fifoInputStart, lpClient->fifoInputStop);
}

TEST_F(RingTest, ReplyLinesFitTheOutputRingOrAreRefusedWhole) {
    struct Case {
        const char* label;
        short iStart, iStop; // output ring indices before the line
        short iLine;
        short iResult;
    };
    const Case cases[] = {
        {"empty ring takes 2045", 0, 0, 2045, 2045},
        {"empty ring refuses 2046", 0, 0, 2046, 0},
        {"wrapped queue, fits the gap", 1000, 900, 97, 97},
        {"wrapped queue, one too many", 1000, 900, 98, 0},
        {"write index wraps", 100, 2040, 50, 50},
        {"empty line", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        lpClient->fifoOutputStart = c.iStart;
        lpClient->fifoOutputStop = c.iStop;
        for (int i = 0; i < OUTPUT_RING_SIZE; ++i)
            lpClient->lpOutputBuffer[i] = 'q';
        std::string before = queuedOutput();
        std::string line(static_cast<std::size_t>(c.iLine), 'r');
        EXPECT_EQ(clientSendLine(lpClient, line.data(), c.iLine), c.iResult);
        EXPECT_EQ(lpClient->fifoOutputStart, c.iStart); // the socket took nothing
        if (c.iResult == 0)
            EXPECT_EQ(queuedOutput(), before);
        else
            EXPECT_EQ(queuedOutput(), before + line + "\r\n");
    }
}

// An echoed name that would make a reply longer than the ring: its line is cut, so that the
// whole reply, down to its last line, still fits an empty ring.
TEST_F(RingTest, LongEchoedArgumentLeavesTheReplyWholeInAnEmptyRing) {
    std::string name(1950, 'n'); // the text still fits the composer's buffer whole
    smtpSendMessage(lpClient, 250, 328, "mailhost", name.c_str());
    std::string out = queuedOutput();
    EXPECT_LE(out.size(), static_cast<std::size_t>(OUTPUT_RING_SIZE - 1));
    EXPECT_EQ(out.substr(0, 22), "250-mailhost Hello nnn");
    EXPECT_NE(out.find("\r\n250-HELP\r\n"), std::string::npos);
    EXPECT_TRUE(out.ends_with("\r\n250 8BITMIME\r\n")) << out.substr(out.size() - 40);
}

TEST_F(RingTest, NullAndEmptyArgumentsReturnTheirFailureValue) {
    char szBuffer[16];
    EXPECT_EQ(clientReceiveLine(nullptr, szBuffer, 16), -1);
    EXPECT_EQ(clientReceiveLine(lpClient, nullptr, 16), -1);
    EXPECT_EQ(clientReceiveLine(lpClient, szBuffer, 0), -1);
    EXPECT_EQ(clientReceiveBlock(nullptr, szBuffer, 16), 0);
    EXPECT_EQ(clientReceiveBlock(lpClient, szBuffer, 16), 0); // nothing queued
    EXPECT_EQ(clientSendLine(nullptr, "x", 1), 0);
    EXPECT_EQ(clientSendLine(lpClient, nullptr, 1), 0);
    EXPECT_EQ(netSendData(nullptr), -1);
    EXPECT_EQ(netSendData(lpClient), 0); // empty ring: no platform call
    EXPECT_EQ(netReceiveData(nullptr), -1);
    EXPECT_EQ(smtpServer(nullptr), 1);
    EXPECT_EQ(smtpDestroyClient(nullptr), 1);
}

// The two bytes before the period were taken long ago and their slots hold newer bytes.
TEST_F(RingTest, BlockLookBackSeesTheBytesReallyTaken) {
    lpClient->iState = STATE_WAIT_FOR_DOT;
    lpClient->iExtendedFlags = ESMTP_8BITMIME;
    startInputAt(100);
    lpClient->bLastTaken[0] = '\r';
    lpClient->bLastTaken[1] = '\n';
    lpClient->lpInputBuffer[98] = 'x';
    lpClient->lpInputBuffer[99] = 'x';
    receive(".\r\nNOOP\r\n");
    char szBuffer[LINE_BUFFER_SIZE];
    EXPECT_EQ(clientReceiveBlock(lpClient, szBuffer, LINE_BUFFER_SIZE), 0);
    EXPECT_EQ(lpClient->iState, STATE_WAIT_FOR_COMMAND);
    EXPECT_EQ(lpClient->fifoInputStart, 103);
    EXPECT_EQ(queuedOutput(), "250 Ok\r\n");
    EXPECT_EQ(readLines(), std::vector<std::string>{"NOOP"});
}

TEST_F(RingTest, BlockReaderKeepsStaleSlotsFromLookingLikeAnEnd) {
    lpClient->iState = STATE_WAIT_FOR_DOT;
    lpClient->iExtendedFlags = ESMTP_8BITMIME;
    startInputAt(100);
    lpClient->bLastTaken[0] = 'a';
    lpClient->bLastTaken[1] = 'b';
    lpClient->lpInputBuffer[98] = '\r';
    lpClient->lpInputBuffer[99] = '\n';
    receive(".\r\nmore");
    char szBuffer[LINE_BUFFER_SIZE];
    EXPECT_EQ(clientReceiveBlock(lpClient, szBuffer, LINE_BUFFER_SIZE), 7);
    EXPECT_STREQ(szBuffer, ".\r\nmore");
    EXPECT_EQ(lpClient->iState, STATE_WAIT_FOR_DOT);
}

} // namespace
