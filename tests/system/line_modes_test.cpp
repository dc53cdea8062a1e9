// Whole transfers in each line mode through the built program, byte for byte
// as the machine on the pseudo-terminal sees them: sends and receives in modes
// 0 to 3, a block-mode round trip against a machine that checks every frame,
// and how far a send runs on after the machine's XOFF.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/system/support/transfer_fixture.h"

namespace systest {
namespace {

using testhost::Frame;

constexpr uint8_t kIso = 1;
constexpr uint8_t kNoConversion = 2;

std::string Feed(size_t count) { return std::string(count, '\0'); }

using LineModeTest = TransferTest;

TEST_F(LineModeTest, PlainSendFramesTheLinesAsConfigured) {
  SettingsRecord settings;
  settings.fields.lineCodeSet = kIso;
  SettingsRecord::Text(settings.fields.txStartString, "%^J");
  SettingsRecord::Text(settings.fields.eolString, "^M^J");
  SettingsRecord::Text(settings.fields.txEndString, "%^J");
  settings.fields.padChar = ' ';
  settings.fields.sendFlags = 0x81;  // skip leading blanks and blank lines
  ASSERT_TRUE(settings.Write(Path("mill.set")));
  WriteFile("part.nc", "G1X10\r\n G1X1\r\n\r\nT1^IM6\r\n");
  ASSERT_TRUE(StartProgram("0", "mill.set", "part.nc"));
  const Frame end = FinishRun();

  // The pad character evens out the odd counts: 5 + 4 and 5 + 4 codes.
  const std::string expected = Iso("%\nG1X10 \r\nG1X1\r\nT1\tM6 \r\n%\n");
  EXPECT_EQ(MachineReceived(expected.size()), expected);
  EXPECT_EQ(end.wParam, 0);
  EXPECT_EQ(end.lParam, expected.size());
}

// Mode 1 sends nothing until the machine's XON, or until the X-Off timeout
// lets it go on its own.
TEST_F(LineModeTest, XonStartedSendWaitsForTheMachine) {
  for (bool machineSendsXon : {true, false}) {
    SCOPED_TRACE(machineSendsXon ? "XON" : "X-Off timeout");
    machine_.Reset();
    SettingsRecord settings;
    settings.fields.sendMode = 1;
    settings.fields.xoffTimeout = machineSendsXon ? 60 : 1;
    ASSERT_TRUE(settings.Write(Path("mill.set")));
    WriteFile("part.nc", "G1X10\nM30\n");
    ASSERT_TRUE(StartProgram("0", "mill.set", "part.nc"));
    ASSERT_TRUE(WaitForPrint(kTextWaitXon));
    if (machineSendsXon) {
      EXPECT_FALSE(machine_.WaitForBytes(1, 200));
      machine_.Send(std::string(1, kXon));
    }
    const Frame end = FinishRun();
    EXPECT_EQ(MachineReceived(10), "G1X10\nM30\n");
    EXPECT_EQ(end.wParam, 0);
    EXPECT_EQ(Printed().find("X-Off Timeout! Auto-Resume...") != std::string::npos, !machineSendsXon);
  }
}

TEST_F(LineModeTest, PunchSendWithLeaderHeaderAndControlCodes) {
  SettingsRecord settings;
  settings.fields.sendMode = 2;
  settings.fields.lineCodeSet = kIso;
  settings.fields.feedCount = 10;
  settings.fields.feedMark[0] = '%';
  settings.fields.feedMark[1] = '%';
  SettingsRecord::Text(settings.fields.headerText, "VX");
  SettingsRecord::Text(settings.fields.txStartString, "%^J");
  SettingsRecord::Text(settings.fields.txEndString, "%^J");
  ASSERT_TRUE(settings.Write(Path("mill.set")));
  WriteFile("part.nc", "O0001\n%%5$I\nM30\n");
  ASSERT_TRUE(StartProgram("0", "mill.set", "part.nc"));
  const Frame end = FinishRun();

  const std::string glyphV("\x7C\x02\x01\x02\x7C\x00", 6);
  const std::string glyphX("\x63\x14\x08\x14\x63\x00", 6);
  const std::string glyphI("\x00\x41\x7F\x41\x00\x00", 6);
  const std::string expected = "\x12" + Feed(10) + glyphV + glyphX + Feed(45) + Iso("%\nO0001\n") + Feed(5) +
                               glyphI + Feed(5) + Iso("M30\n%\n") + Feed(10) + "\x14";
  EXPECT_EQ(MachineReceived(expected.size()), expected);
  EXPECT_EQ(end.wParam, 0);
  EXPECT_EQ(end.lParam, expected.size());
}

TEST_F(LineModeTest, ReceiveInModeZeroKeepsControlCharactersInCaretNotation) {
  SettingsRecord settings;
  settings.fields.lineCodeSet = kIso;
  SettingsRecord::Text(settings.fields.rxEndString, "M30");
  ASSERT_TRUE(settings.Write(Path("mill.set")));
  ASSERT_TRUE(StartProgram("1", "mill.set", "part.nc"));
  ASSERT_TRUE(WaitForPrint("Receiving lines until timeout or string: 'M30'"));
  // "XMM30" holds the end string after a broken start of it.
  machine_.Send(Iso("%\nO1000\tX\x1B(A^B)\x12\r\nXMM30\n%\n"), 100);
  const Frame end = FinishRun();

  EXPECT_EQ(ReadFile("part.nc"), "%\r\nO1000^IX^[(A^B)^R\r\nXMM30\r\n");
  EXPECT_EQ(end.wParam, 0);
  EXPECT_EQ(end.lParam, 3u);
  EXPECT_EQ(MachineReceived(), "");  // mode 0 has no control codes
}

// A data file on a full disk: the warning box once, the reception runs to its
// end, and the host learns that the lines were not kept.
TEST_F(LineModeTest, ReceiveOntoAFullDiskEndsAsFailed) {
  SettingsRecord settings;
  SettingsRecord::Text(settings.fields.rxEndString, "M30");
  ASSERT_TRUE(settings.Write(Path("mill.set")));
  ASSERT_TRUE(StartProgram("1", "mill.set", "/dev/full"));
  ASSERT_TRUE(WaitForPrint("Receiving lines until timeout or string: 'M30'"));
  machine_.Send("G1X10\nG1Y10\nM30\n", 100);
  const Frame end = FinishRun();

  const std::vector<Frame> boxes = host_.FramesOf(0, testhost::kBox);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].wParam, 0x00);  // OK only
  EXPECT_EQ(boxes[0].aux, 1);        // owned by the program's window
  EXPECT_EQ(boxes[0].payload, std::string("DISK I/O Error!") + '\0' + "## DISK FULL!");
  EXPECT_EQ(end.wParam, 1);
  EXPECT_EQ(end.lParam, 3u);
}

// Modes 1 and 2 wait for the start string, drop the control characters of
// their mode, end on a one-character end string (the line holding it is
// stored) and tell the machine with their control codes.
TEST_F(LineModeTest, ReceiveInModesOneAndTwo) {
  struct Case {
    uint16_t mode;
    uint8_t codeSet;
    std::string fromMachine;
    std::string stored;
    std::string toMachine;
  };
  const Case cases[] = {
      {1, kNoConversion, "JUNK\n%\nG1\x12X1\x14\n\x11Y2\n%\n", "G1X1\r\n^QY2\r\n%\r\n", "\x14"},
      {2, kIso, Feed(20) + Iso("%\nG1\tX1\x12\nM30\n%\n"), "G1X1\r\nM30\r\n%\r\n", "\x11\x13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    machine_.Reset();
    SettingsRecord settings;
    settings.fields.receiveMode = c.mode;
    settings.fields.lineCodeSet = c.codeSet;
    SettingsRecord::Text(settings.fields.rxStartString, "%");
    SettingsRecord::Text(settings.fields.rxEndString, "%");
    ASSERT_TRUE(settings.Write(Path("mill.set")));
    ASSERT_TRUE(StartProgram("1", "mill.set", "part.nc"));
    ASSERT_TRUE(WaitForPrint("Waiting for starting string: '%'..."));
    if (c.mode == 2) {
      ASSERT_TRUE(machine_.WaitForBytes(1));  // DC1 first: the reader starts
    }
    machine_.Send(c.fromMachine, 100);
    const Frame end = FinishRun();
    EXPECT_EQ(ReadFile("part.nc"), c.stored);
    EXPECT_EQ(MachineReceived(c.toMachine.size()), c.toMachine);
    EXPECT_EQ(end.wParam, 0);
    EXPECT_EQ(end.lParam, 3u);
  }
}

// The machine takes the frames of a block-mode send apart and checks each
// (the first one it refuses once, to have it repeated); then it sends the
// same program back in frames (the first with a spoiled check) and the file
// that comes of it must equal the one sent. "MILL 2" and "N960 M30" have a
// check character of 0: it must be read like any other.
TEST_F(LineModeTest, BlockModeRoundTrip) {
  const std::vector<std::string> lines = {"%",          "O0042 (BLOCK TEST)", "N940 G90 G54 G0 X0 Y0",
                                          "N950 T1 M6", "N960 M30",           "%"};
  std::string file;
  for (const std::string& line : lines) file += line + "\r\n";
  SettingsRecord settings;
  settings.fields.sendMode = 3;
  settings.fields.receiveMode = 3;
  settings.fields.lineCodeSet = kIso;
  ASSERT_TRUE(settings.Write(Path("mill.set")));
  WriteFile("part.nc", file);

  FrameReader reader;
  bool refused = false;
  machine_.When(std::string(1, kAck), std::string(1, kXon), true);  // the opening frame is taken
  machine_.OnByte([&](uint8_t byte) {
    if (!reader.Feed(byte)) return std::string();
    if (!refused) {
      refused = true;
      return std::string(1, kNak);
    }
    return std::string(1, reader.Last().good ? kAck : kNak);
  });
  ASSERT_TRUE(StartProgram("0", "mill.set", "part.nc"));
  ASSERT_TRUE(WaitForPrint(kTextWaitOpening));
  machine_.Send(OpeningFrame("MILL 2"));
  Frame end = FinishRun();
  EXPECT_EQ(end.wParam, 0);
  EXPECT_EQ(MachineReceived(end.lParam).size(), end.lParam);  // every code reached the line
  machine_.OnByte(nullptr);

  ASSERT_EQ(reader.Frames().size(), lines.size() + 1);
  for (size_t i = 0; i < reader.Frames().size(); ++i) {
    SCOPED_TRACE(i);
    const size_t line = i == 0 ? 0 : i - 1;  // the first frame came twice
    EXPECT_TRUE(reader.Frames()[i].good);
    EXPECT_EQ(reader.Frames()[i].text, lines[line] + "\n");
  }
  EXPECT_TRUE(reader.SawEtx());

  // And back again.
  machine_.Reset();
  size_t next = 0;
  bool opened = false;
  machine_.OnByte([&](uint8_t byte) {
    if (byte == uint8_t(kNak)) return DataFrame(lines[next]);
    if (byte != uint8_t(kAck)) return std::string();
    if (!opened) {
      opened = true;
      return DataFrame(lines[0], true);
    }
    ++next;
    return next < lines.size() ? DataFrame(lines[next]) : std::string(1, kEot);
  });
  ASSERT_TRUE(StartProgram("1", "mill.set", "back.nc"));
  ASSERT_TRUE(WaitForPrint(kTextWaitOpening));
  machine_.Send(OpeningFrame("MILL 2"));
  end = FinishRun();
  machine_.OnByte(nullptr);
  EXPECT_EQ(ReadFile("back.nc"), file);
  EXPECT_EQ(end.wParam, 0);
  EXPECT_EQ(end.lParam, lines.size());
  EXPECT_EQ(MachineReceived(lines.size() + 2), std::string(1, kAck) + kNak + std::string(lines.size(), kAck));
}

// The machine sends XOFF three times in the middle of a send, holds the line
// for 300 ms (more than 500 codes at 19200 baud) and counts what still comes.
// A control takes a few codes after its XOFF; the program sends at most 2.
// The holds come early, so that a machine slowed by a busy computer still
// sends its XOFF while the send runs.
TEST_F(LineModeTest, SendStopsWithinTwoCodesOfXoff) {
  std::string program;
  for (int i = 1; i <= 100; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "N%04d G01 X12.345 Y67.890 F500\n", i * 10);
    program += line;
  }
  for (uint16_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    machine_.Reset();
    SettingsRecord settings;
    settings.fields.sendMode = mode;
    settings.fields.baud = 4;         // 19200
    settings.fields.softFlow[0] = 1;  // watch the line while sending (mode 1 always does)
    ASSERT_TRUE(settings.Write(Path("mill.set")));
    WriteFile("part.nc", program);
    for (size_t at : {200, 700, 1200}) machine_.HoldAt(at, 300);
    ASSERT_TRUE(StartProgram("0", "mill.set", "part.nc"));
    if (mode == 1) {
      ASSERT_TRUE(WaitForPrint(kTextWaitXon));
      machine_.Send(std::string(1, kXon));
    }
    const Frame end = FinishRun();
    EXPECT_EQ(MachineReceived(program.size()), program);  // nothing lost, nothing twice
    ASSERT_TRUE(machine_.WaitIdle());
    const std::vector<size_t> counts = machine_.HoldCounts();
    ASSERT_EQ(counts.size(), 3u) << machine_.Received().size();
    for (size_t count : counts) EXPECT_LE(count, 2u);
    EXPECT_EQ(end.wParam, 0);
  }
}

}  // namespace
}  // namespace systest
