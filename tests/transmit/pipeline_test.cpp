// The send pipeline: encoding and echo, configured strings in caret notation,
// feed, line fetch from file and host, and line numbers.
#include "transmit/pipeline.h"

#include "tests/transmit/transmit_fixture.h"

namespace transmit_test {
namespace {

class PipelineTest : public TransmitTest {};

// Each case goes through Fresh() first, so the line, the host echo and the code set start empty.
// The result is the encoded code: EIA '$' has no code, so it returns 0x8024 and puts its own byte
// on the line, and ISO 'a' returns 0x41, which is "A".
TEST_F(PipelineTest, SendEncodedUsesTheCodeSetAndEchoesThePlainCharacter) {
  struct Case {
    int16_t codeSet;
    uint16_t ch;
    uint16_t result;
    std::string line;
  };
  const Case cases[] = {
      {0, '5', 0x15, Bytes({0x15})},  {0, 'e', 0x75, Bytes({0x75})}, {0, '\n', 0x80, Bytes({0x80})},
      {0, '$', 0x8024, "$"},  // no EIA code: its own byte
      {1, '\r', 0x8D, Bytes({0x8D})}, {1, 'a', 0x41, "A"},           {2, 0xC1, 0xC1, Bytes({0xC1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "set " << c.codeSet << " ch " << c.ch);
    Fresh();
    transferState.codeSet = c.codeSet;
    transferSettings.displayFlags = 0x0001;
    EXPECT_EQ(SendEncoded(c.ch), c.result);
    EXPECT_EQ(Sent(), c.line);
    // The echo is always the character that was passed in, never the code that went on the line.
    EXPECT_EQ(fake::host.Echoed(), std::string(1, char(c.ch)));
  }
}

TEST_F(PipelineTest, SendEncodedWithoutEchoAndAfterAbort) {
  // With this echo flag no host message is posted at all.
  echoFlags = 0x0004;
  EXPECT_EQ(SendEncoded('A'), 'A');
  EXPECT_EQ(Sent(), "A");
  EXPECT_TRUE(fake::host.messages.empty());
  // Once an abort is requested, SendEncoded returns 0 and adds nothing to the line.
  transferState.abortRequested = 1;
  EXPECT_EQ(SendEncoded('B'), 0);
  EXPECT_EQ(Sent(), "A");
}

TEST_F(PipelineTest, SendStringReadsCaretNotationAndReturnsTheXorOfItsCodes) {
  struct Case {
    const char* text;
    int16_t codeSet;
    std::string line;
    uint16_t result;
  };
  // A caret takes the low 5 bits of the next character: ^M is 0x4D & 0x1F = 0x0D, and ^& is 0x26 &
  // 0x1F = 0x06. A trailing caret is dropped. The result XORs the encoded codes, so in ISO "A^M"
  // gives 0x41 ^ 0x8D = 0xCC.
  const Case cases[] = {
      {"^M^J", 2, "\r\n", 0x0D ^ 0x0A},      {"^^", 2, Bytes({0x1E}), 0x1E},
      {"AB^", 2, "AB", 'A' ^ 'B'},           {"^&", 2, Bytes({0x06}), 0x06},
      {"^@X", 2, Bytes({0x00, 'X'}), 'X'},   {"", 2, "", 0},
      {"A^M", 1, Bytes({0x41, 0x8D}), 0xCC}, {"%^J", 0, Bytes({0x0B, 0x80}), 0x0B ^ 0x80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Fresh();
    transferState.codeSet = c.codeSet;
    EXPECT_EQ(SendString(c.text), c.result);
    EXPECT_EQ(Sent(), c.line);
  }
}

TEST_F(PipelineTest, SendStringStopsAtAnAbort) {
  // The abort is set after the second code, so the third character is never sent.
  machine.AfterCodes(2, [] { transferState.abortRequested = 1; });
  SendString("ABCD");
  EXPECT_EQ(Sent(), "AB");
}

TEST_F(PipelineTest, FeedIsBlankTapeInEveryCodeSetWithoutEcho) {
  for (int16_t codeSet : {0, 1, 2}) {
    SCOPED_TRACE(codeSet);
    Fresh();
    transferState.codeSet = codeSet;
    // Zero and negative counts both send nothing.
    SendFeed(0);
    SendFeed(-5);
    EXPECT_EQ(Sent(), "");
    SendFeed(3);
    EXPECT_EQ(Sent(), Feed(3));
    EXPECT_EQ(fake::host.Echoed(), "");
  }
}

TEST_F(PipelineTest, FetchLineFromTheDataFile) {
  // CR LF, an empty line, a lone CR, a 300-character line, Ctrl-Z padding.
  UseDataFile("G1\r\n\r\n  \rX2\r" + std::string(300, 'Y') + "\n\x1A\x1A");
  // The buffer holds the 256 characters that FetchLine is allowed, plus the terminating NUL.
  char buffer[257];
  std::vector<std::pair<int32_t, std::string>> got;
  for (uint32_t n = 1; n < 10; ++n) {
    // A lone CR ends a line, the empty line is dropped, and the 300 Y's come back as 256 and 44.
    // Ctrl-Z ends the data with -1.
    int32_t r = FetchLine(n, buffer, 256, 0x80);
    got.push_back({r, r < 0 ? "" : buffer});
    if (r < 0) break;
  }
  const std::vector<std::pair<int32_t, std::string>> expected = {
      {1, "G1"}, {2, "  "}, {3, "X2"}, {4, std::string(256, 'Y')}, {5, std::string(44, 'Y')}, {-1, ""}};
  EXPECT_EQ(got, expected);
}

TEST_F(PipelineTest, FetchLineFromTheHostSkipsBlankLinesOnlyWhenAsked) {
  // hostLines makes FetchLine ask the host with HM_GET_LINE instead of reading the data file.
  transferState.hostLines = 1;
  fake::host.lines = {"   ", "\t", "G1", ""};
  char buffer[257];
  EXPECT_GT(FetchLine(1, buffer, 256, 0x80), 0);
  EXPECT_STREQ(buffer, "G1");
  EXPECT_EQ(FetchLine(2, buffer, 256, 0x80), -1);  // "" is blank too, then no more lines
  for (const auto& m : fake::host.messages) {
    if (m.message == HM_GET_LINE) {
      // The host is told the buffer limit, not the buffer's full size.
      EXPECT_EQ(m.wParam, 256);
    }
  }

  Fresh();
  transferState.hostLines = 1;
  fake::host.lines = {"   "};
  // With flag 0 a blank host line is returned as it is.
  EXPECT_GT(FetchLine(1, buffer, 256, 0), 0);
  EXPECT_STREQ(buffer, "   ");

  Fresh();
  transferState.hostLines = 1;
  fake::host.answer = [](const fake::HostMessage& m, LRESULT* result, std::string* fill) {
    if (m.message != HM_GET_LINE) return false;
    *fill = "G1";
    *result = int32_t(0x80000000u);  // bit 31 ends the lines
    return true;
  };
  EXPECT_LT(FetchLine(1, buffer, 256, 0), 0);
}

// A stop signal or a lost link ends the host's answer with 0 and leaves a
// Ctrl-C in the queue: the send must end as aborted, not as out of lines.
TEST_F(PipelineTest, HostAnswerCutShortByAStopEndsTheSendAsAborted) {
  transferState.hostLines = 1;
  fake::host.answer = [](const fake::HostMessage& m, LRESULT* result, std::string*) {
    if (m.message != HM_GET_LINE) return false;
    // The queued Ctrl-C is what turns the host's 0 into an abort.
    fake::PostChar(0x03);
    *result = 0;
    return true;
  };
  char buffer[257];
  EXPECT_EQ(FetchLine(1, buffer, 256, 0), -1);
  EXPECT_EQ(transferState.abortRequested, 1);

  Fresh();
  transferState.hostLines = 1;
  // The default fake host has no lines, so this is a plain end of lines.
  EXPECT_EQ(FetchLine(1, buffer, 256, 0), -1);  // a plain end of lines is no abort
  EXPECT_EQ(transferState.abortRequested, 0);
}

TEST_F(PipelineTest, LineNumbersRightAlignedWithTheRepetition) {
  struct Case {
    uint32_t line;
    uint16_t retry;
    uint16_t flags;
    std::vector<std::string> pieces;
  };
  // Numbers are right-aligned to five places, and wider numbers are printed whole. A repetition
  // adds "-" and its count, and echo flag 0x0004 suppresses every piece.
  const Case cases[] = {
      {12, 0, 0, {"   12", ": "}},
      {12, 2, 0, {"   12", "-", "2", ": "}},
      {123456, 0, 0, {"123456", ": "}},
      {12, 0, 0x0004, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Fresh();
    echoFlags = c.flags;
    ShowLineNumber(c.line, c.retry);
    EXPECT_EQ(Pieces(HM_PRINT_ATTR, 0xF2), c.pieces);
    EXPECT_EQ(fake::host.messages.size(), c.pieces.size());
  }
}

}  // namespace
}  // namespace transmit_test
