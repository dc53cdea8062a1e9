// The round trip a user makes: a program read back from the machine into a
// file, and that file sent to the machine again, must give the machine the
// very codes it sent. The program has what real ones have: %, an O-number,
// comments in parentheses, tabs, and a line of 300 characters that the
// receive stores as a piece marked "^&" and the send joins again.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/system/support/transfer_fixture.h"

namespace systest {
namespace {

using testhost::Frame;

std::string NcProgram(const std::string& eol) {
  std::string longLine = "N50 (";
  while (longLine.size() < 299) longLine += "CHECK CLAMPS AND STOCK LENGTH BEFORE CYCLE START ";
  longLine.resize(299);
  longLine += ")";
  const std::vector<std::string> lines = {
      "%",
      "O1234 (SHAFT - OP1)",
      "(T1 = 80MM FACE MILL)",
      "N10 G21 G40 G49 G80 G90",
      "N20 T1 M6",
      "N30 G0 G54 X-50. Y0 S1200 M3",
      "N40 G43 H1 Z50.\t(CLEARANCE)",
      longLine,
      "N60\tG0 Z100.",
      "N70 M30",
      "%",
  };
  std::string text;
  for (const std::string& line : lines) text += line + eol;
  return text;
}

using RoundTripTest = TransferTest;

TEST_F(RoundTripTest, ReceivedProgramIsSentBackWithTheSameCodes) {
  struct Case {
    const char* name;
    uint8_t codeSet;
    const char* eol;        // as the machine ends its lines
    const char* eolString;  // as the send is configured
  };
  const Case cases[] = {
      {"ISO, LF", 1, "\n", ""},
      {"no conversion, CR LF", 2, "\r\n", "^M^J"},
  };
  KeyOnBeep();  // the idle timeout that ends the receive waits for a key
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = NcProgram(c.eol);
    const std::string codes = c.codeSet == 1 ? Iso(text) : text;

    machine_.Reset();
    SettingsRecord settings;
    settings.fields.lineCodeSet = c.codeSet;
    settings.fields.idleTimeout = 2;  // seconds: the machine has finished
    SettingsRecord::Text(settings.fields.eolString, c.eolString);
    ASSERT_TRUE(settings.Write(Path("mill.set")));
    ASSERT_TRUE(StartProgram("1", "mill.set", "o1234.nc"));
    ASSERT_TRUE(WaitForPrint("Receiving lines until timeout..."));
    machine_.Send(codes, 100);
    Frame end = FinishRun();
    EXPECT_EQ(end.wParam, 1);    // the idle timeout ends a receive as aborted
    EXPECT_EQ(end.lParam, 12u);  // 11 lines, the long one in two pieces
    const std::string stored = ReadFile("o1234.nc");
    EXPECT_NE(stored.find("N40 G43 H1 Z50.^I(CLEARANCE)\r\n"), std::string::npos);
    EXPECT_NE(stored.find("^&\r\n"), std::string::npos);

    machine_.Reset();
    ASSERT_TRUE(StartProgram("0", "mill.set", "o1234.nc"));
    end = FinishRun();
    EXPECT_EQ(end.wParam, 0);
    EXPECT_EQ(MachineReceived(codes.size()), codes);
  }
}

}  // namespace
}  // namespace systest
