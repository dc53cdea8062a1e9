// The send modes as byte streams on the line: plain lines with their end of
// line, pad, space and blank-line rules, feed marks and caret notation; the
// punch mode with control codes, leader, header and leader escapes; the XON
// start of mode 1; the block mode with its opening frame, check characters and
// NAK repetition.
#include "transmit/modes.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/transmit/transmit_fixture.h"
#include "transmit/punch.h"

namespace transmit_test {
namespace {

constexpr int DC2 = 0x12, DC4 = 0x14, SOH = 0x01, ETB = 0x17, ACK = 0x06, NAK = 0x15;

std::string Columns(std::string_view text) {
  std::string out;
  for (char ch : text) {
    uint8_t columns[6];
    out.append(reinterpret_cast<const char*>(columns), GlyphFetch(uint8_t(ch), columns));
  }
  return out;
}

// An opening frame as the machine sends it: SOH, text, ETB and the check that
// makes the XOR of everything after SOH come out 0 in its low 7 bits.
std::string OpeningFrame(int soh, std::string_view text) {
  uint8_t check = 0x01 ^ ETB;
  for (char ch : text) check ^= uint8_t(ch);
  return Bytes({soh}) + std::string(text) + Bytes({ETB, check & 0x7F});
}

class ModesTest : public TransmitTest {};

struct LineCase {
  const char* name;
  int16_t mode;
  int16_t codeSet;
  std::string data;
  std::string expected;
  const char* eol = "";
  uint16_t pad = 0;
  uint16_t sendFlags = 0;
  uint8_t mark[2] = {0, 0};
  int16_t feedCount = 0;
};

TEST_F(ModesTest, PlainLinesOnTheLine) {
  const LineCase cases[] = {
      {.name = "pad not needed",
       .mode = 0,
       .codeSet = 2,
       .data = "G1X10\n",
       .expected = "G1X10\n",
       .pad = ' '},
      {.name = "pad makes it even",
       .mode = 0,
       .codeSet = 2,
       .data = "G1X1\n",
       .expected = "G1X1 \n",
       .pad = ' '},
      {.name = "pad counts the stored eol",
       .mode = 0,
       .codeSet = 2,
       .data = "G1X1\nG1X\n",
       .expected = "G1X1\r\nG1X \r\n",
       .eol = "^M^J",
       .pad = ' '},
      {.name = "drop every space",
       .mode = 0,
       .codeSet = 2,
       .data = " G1 X10\n",
       .expected = "G1X10\n",
       .pad = ' ',
       .sendFlags = 0x02},
      {.name = "skip leading blanks",
       .mode = 0,
       .codeSet = 2,
       .data = " \tG1 X10\n",
       .expected = "G1 X10 \n",
       .pad = ' ',
       .sendFlags = 0x01},
      {.name = "skip blank lines",
       .mode = 0,
       .codeSet = 2,
       .data = "A\n\n  \nB\n",
       .expected = "A\n  \nB\n",
       .sendFlags = 0x80},
      {.name = "blank lines kept", .mode = 0, .codeSet = 2, .data = "A\n\nB\n", .expected = "A\n\nB\n"},
      {.name = "one-character feed mark",
       .mode = 0,
       .codeSet = 2,
       .data = "%\nG1\n",
       .expected = Feed(4) + "%\nG1\n",
       .mark = {'%', 0},
       .feedCount = 4},
      {.name = "leader escape sends nothing in mode 0",
       .mode = 0,
       .codeSet = 2,
       .data = "%%30$JOB 7\nG1%%X\nG%2\n",
       .expected = "G1G%2\n",
       .mark = {'%', '%'},
       .feedCount = 4},
      {.name = "leader escape sends nothing in mode 1",
       .mode = 1,
       .codeSet = 2,
       .data = "%%30$JOB 7\nG1%%X\n",
       .expected = "G1",
       .mark = {'%', '%'},
       .feedCount = 4},
      {.name = "caret notation in data lines",
       .mode = 0,
       .codeSet = 2,
       .data = "AB^&\nCD^\n^^\n^M^[\n",
       .expected = "ABCD\n^\n\r\x1B\n"},
      {.name = "EIA with pad",
       .mode = 0,
       .codeSet = 0,
       .data = "G1\nG12\n",
       .expected = Bytes({0x67, 0x01, 0x10, 0x80, 0x67, 0x01, 0x02, 0x80}),
       .pad = ' '},
      {.name = "ISO with eol string",
       .mode = 0,
       .codeSet = 1,
       .data = "G1\n",
       .expected = Bytes({0x47, 0xB1, 0x8D, 0x0A}),
       .eol = "^M^J"},
      {.name = "unknown mode sends like mode 0", .mode = 5, .codeSet = 2, .data = "G1\n", .expected = "G1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    transferState.lineMode = c.mode;
    transferState.codeSet = c.codeSet;
    SetText(transferSettings.eolString, c.eol);
    transferSettings.padChar = c.pad;
    transferSettings.sendFlags = c.sendFlags;
    transferSettings.feedMark[0] = c.mark[0];
    transferSettings.feedMark[1] = c.mark[1];
    transferSettings.feedCount = c.feedCount;
    UseDataFile(c.data);
    if (c.mode == 1) Line().Feed("\x11");
    SendLines();
    EXPECT_EQ(Sent(), c.expected);
    EXPECT_EQ(transferState.sentCount, c.expected.size());
  }
}

TEST_F(ModesTest, PlainSendFramesTheLinesWithStartAndEndStringsAndNumbersThem) {
  SetText(transferSettings.txStartString, "%^J");
  SetText(transferSettings.txEndString, "M30^J");
  transferState.hostLines = 1;
  fake::host.lines = {"G1", "G2"};
  size_t getLinesBeforeBegin = 99;
  machine.AfterCodes(2, [&] {
    getLinesBeforeBegin = 0;
    for (const auto& m : fake::host.messages) getLinesBeforeBegin += m.message == HM_GET_LINE;
  });
  SendLines();
  EXPECT_EQ(Sent(), "%\nG1\nG2\nM30\n");
  EXPECT_EQ(getLinesBeforeBegin, 0u);
  auto sequence = fake::host.Sequence();
  auto begin = std::find(sequence.begin(), sequence.end(), HM_SEND_BEGIN);
  auto firstGet = std::find(sequence.begin(), sequence.end(), HM_GET_LINE);
  EXPECT_TRUE(begin < firstGet);
  EXPECT_EQ(Pieces(HM_PRINT_ATTR, 0xF2), (std::vector<std::string>{"    1", ": ", "    2", ": "}));

  // A host with no lines at all still gets the closing string.
  Fresh();
  SetText(transferSettings.txEndString, "M30");
  transferState.hostLines = 1;
  SendLines();
  EXPECT_EQ(Sent(), "M30");

  // A string field without its NUL counts its first 15 characters, as the
  // settings loader leaves it.
  Fresh();
  std::memset(transferSettings.txEndString, 'E', sizeof transferSettings.txEndString);
  transferState.hostLines = 1;
  SendLines();
  EXPECT_EQ(Sent(), std::string(15, 'E'));
}

TEST_F(ModesTest, ModeOneStartsOnXonOrAfterTheXoffTimeout) {
  for (bool xon : {true, false}) {
    SCOPED_TRACE(xon ? "xon" : "timeout");
    Fresh();
    transferState.lineMode = 1;
    transferSettings.xoffTimeout = 40;  // ticks
    UseDataFile("G1\n");
    if (xon) machine.At(500, [&] { Line().Feed("\x11"); });
    SendLines();
    EXPECT_EQ(Sent(), "G1\n");
    ASSERT_FALSE(machine.SentAt().empty());
    if (xon) {
      EXPECT_GE(machine.SentAt()[0], 500u);
      EXPECT_LT(machine.SentAt()[0], 40u * 55);
    } else {
      EXPECT_GE(machine.SentAt()[0], 39u * 55);
    }
    EXPECT_EQ(fake::host.Printed().substr(0, 5), "#1164");
  }
}

TEST_F(ModesTest, PunchModeWithLeaderHeaderEscapesAndTrailer) {
  transferState.lineMode = 2;
  transferSettings.feedCount = 5;
  transferSettings.feedMark[0] = '%';
  transferSettings.feedMark[1] = '%';
  SetText(transferSettings.txStartString, "%^J");
  SetText(transferSettings.txEndString, "M30^J");
  UseDataFile("G1\n%%3$JOB 7\nG1%%X\n");

  // Without header first.
  SendLines();
  const std::string lines = "G1\n" + Feed(3) + Columns("JOB 7") + Feed(3) + "G1" + Feed(5);
  EXPECT_EQ(Sent(), Bytes({DC2}) + Feed(5) + "%\n" + lines + "M30\n" + Feed(5) + Bytes({DC4}));
  ASSERT_FALSE(machine.SentAt().empty());
  EXPECT_GE(machine.SentAt()[0], 100u);  // the punch gets a moment before DC2
  Fresh();
  transferState.lineMode = 2;
  transferSettings.feedCount = 5;
  transferSettings.feedMark[0] = '%';
  transferSettings.feedMark[1] = '%';
  SetText(transferSettings.headerText, "O1");
  UseDataFile("G1\n");
  SendLines();
  EXPECT_EQ(Sent(), Bytes({DC2}) + Feed(5) + Columns("O1") + Feed(45) + "G1\n" + Feed(5) + Bytes({DC4}));

  // In EIA only the text is converted: control codes, feed and dot columns go as they are.
  Fresh();
  transferState.lineMode = 2;
  transferState.codeSet = 0;
  transferSettings.feedCount = 1;
  transferSettings.feedMark[0] = '%';
  transferSettings.feedMark[1] = '%';
  UseDataFile("G1\n%%2$A\n");
  SendLines();
  EXPECT_EQ(Sent(),
            Bytes({DC2, 0x00, 0x67, 0x01, 0x80, 0x00, 0x00}) + Columns("A") + Bytes({0x00, 0x00, 0x00, DC4}));
}

TEST_F(ModesTest, SampleCaptureSendsItsLinesWithoutBlankLinesOrPadding) {
  // A program captured from a control: an empty line after every line, blank
  // lines before %, and Ctrl-Z padding at the end.
  std::ifstream file(VARNOLIX_SAMPLES "/haas-capture-01234.nc", std::ios::binary);
  ASSERT_TRUE(file);
  std::stringstream contents;
  contents << file.rdbuf();
  std::string expected;
  size_t lines = 0;
  std::istringstream in(contents.str().substr(0, contents.str().find('\x1A')));
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    expected += line + "\n";
    ++lines;
  }
  transferSettings.sendFlags = 0x80;
  UseDataFile(contents.str());
  SendLines();
  EXPECT_EQ(Sent(), expected);
  EXPECT_EQ(Pieces(HM_PRINT_ATTR, 0xF2).size(), 2 * lines);
  EXPECT_EQ(Sent().find('\x1A'), std::string::npos);
}

class BlockTest : public TransmitTest {
 protected:
  void Fresh() override {
    TransmitTest::Fresh();
    transferState.lineMode = 3;
  }
};

TEST_F(BlockTest, OpeningFrameIsAnsweredWhateverItsCheckDecodesTo) {
  struct Case {
    const char* name;
    int16_t codeSet;
    std::string frame;
  };
  const Case cases[] = {
      {"check 0x41", 2, OpeningFrame(SOH, "HELLO")},
      // V @ makes the check 0: the byte after ETB is still the check.
      {"check 0x00", 2, Bytes({SOH, 'V', '@', ETB, 0x00})},
      {"ISO check 0x80", 1, Bytes({0x81, 0x56, 0xC0, ETB, 0x80})},
      {"ISO check 0x00", 1, Bytes({0x81, 0x56, 0xC0, ETB, 0x00})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    transferState.codeSet = c.codeSet;
    Line().Feed(c.frame);
    BlockHandshake();
    EXPECT_EQ(Sent(), Bytes({ACK}));
    EXPECT_EQ(transferState.abortRequested, 0);
    EXPECT_TRUE(fake::host.beeps.empty());
  }
}

TEST_F(BlockTest, BadOpeningFrameGetsNakAndABeepThenTheNextIsJudged) {
  struct Case {
    const char* name;
    std::string input;
    std::string answers;
    std::string printed;
  };
  const Case cases[] = {
      {"bad then good", Bytes({SOH, 'A', ETB, 'X'}) + OpeningFrame(SOH, "A"), Bytes({NAK, ACK}),
       "#1171A#1171A\n"},
      // Each SOH starts the check again: only what follows the last one counts.
      {"several SOH", Bytes({SOH, 'Z', SOH}) + OpeningFrame(SOH, "A").substr(1), Bytes({ACK}), "#1171ZA\n"},
      // Without SOH the check runs from the start of the transfer.
      {"no SOH", std::string("A") + Bytes({ETB, 'A' ^ ETB}), Bytes({ACK}), "#1171A\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Line().Feed(c.input);
    BlockHandshake();
    EXPECT_EQ(Sent(), c.answers);
    EXPECT_EQ(fake::host.Printed(), c.printed);
    EXPECT_EQ(fake::host.beeps.size(), c.answers.size() - 1);
  }
}

TEST_F(BlockTest, FrameRepeatedAfterNakUntilAck) {
  transferState.codeSet = 1;  // ISO
  UseDataFile("A\n");
  // The machine opens (SOH, text, ETB, check in ISO codes) and releases the send with XON.
  Line().Feed(Bytes({0x81, 0x41, ETB, 0x41 ^ ETB ^ 0x01, 0x11}));
  machine.AfterCodes(1 + 5, [&] { Line().Feed(Bytes({0x95})); });  // NAK, with its parity bit
  machine.AfterCodes(1 + 10, [&] { Line().Feed(Bytes({ACK})); });
  SendLines();
  const std::string frame = Bytes({0x82, 0x41, 0x0A, 0x17, 0x5E});
  EXPECT_EQ(Sent(), Bytes({ACK}) + frame + frame + Bytes({0x03}));
  EXPECT_EQ(Pieces(HM_PRINT_ATTR, 0xF2), (std::vector<std::string>{"    1", ": ", "    1", "-", "1", ": "}));
  EXPECT_EQ(fake::host.Printed(), "#1171A\n#1172<11>[OK!]\n\n[WAIT ACK]\n[WAIT ACK]\n");
}

TEST_F(BlockTest, BlockLinesGoAsTheyAreWithTheEolStringInTheCheck) {
  SetText(transferSettings.eolString, "^M^J");
  transferSettings.padChar = ' ';
  transferSettings.feedMark[0] = '%';
  transferSettings.sendFlags = 0x03;
  UseDataFile(" ^A%\n");
  Line().Feed(OpeningFrame(SOH, "") + Bytes({0x11}));
  machine.AfterCodes(1 + 9, [&] { Line().Feed(Bytes({ACK})); });
  SendLines();
  const uint8_t check = 0x02 ^ ' ' ^ '^' ^ 'A' ^ '%' ^ '\r' ^ '\n' ^ ETB;
  EXPECT_EQ(Sent(), Bytes({ACK, 0x02, ' ', '^', 'A', '%', '\r', '\n', ETB, check, 0x03}));
}

TEST_F(BlockTest, EndlessNakEndsOnlyByAbort) {
  UseDataFile("A\nB\n");
  Line().Feed(OpeningFrame(SOH, "") + Bytes({0x11}));
  Line().onTransmit = [&](uint8_t) {
    // Every check character is answered with NAK; the user gives up on the third.
    size_t frameCodes = Line().output.size() - 1;  // after the opening ACK
    if (frameCodes > 0 && frameCodes % 5 == 0) {
      Line().Feed(Bytes({NAK}));
      if (Line().output.size() == 1 + 3 * 5) fake::PostChar(0x03);
    }
  };
  SendLines();
  EXPECT_EQ(transferState.abortRequested, 1);
  EXPECT_FALSE(fake::ranAway);
  EXPECT_EQ(Sent().size(), 1u + 3 * 5);  // no frame of line 2, no ETX
}

}  // namespace
}  // namespace transmit_test
