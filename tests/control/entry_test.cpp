// The entry point: the command line grammar, the hidden window's life, and
// names too long for their buffers, which are never cut and never opened.
#include <cstring>
#include <string>

#include "tests/control/transfer_fixture.h"

namespace {
class Entry : public TransferTest {
 protected:
  // Runs the program with a settings file that does not exist, so that a
  // transfer, when one starts, ends at once with its report.
  int16_t Run(const char* commandLine) {
    AnswerReports();
    return WinMain(1, 0, commandLine, 1);
  }
  static bool Ran() { return !fake::host.messages.empty(); }
};

TEST_F(Entry, CommandLineGrammar) {
  struct Case {
    const char* line;
    bool runs;
    int16_t direction;
    int16_t hostLines;
    const char* settings;
    const char* data;
  };
  const Case cases[] = {
      {"1 1A2B D:\\SET\\MILL.SET D:\\NC\\PART7.NC", true, 1, 0, "D:\\SET\\MILL.SET", "D:\\NC\\PART7.NC"},
      {"0 1A2B D:\\SET\\MILL.SET", true, 0, 1, "D:\\SET\\MILL.SET", ""},
      {"3 1A2B X.SET", true, 1, 1, "X.SET", ""},
      {"2 1A2B X.SET", true, 0, 1, "X.SET", ""},
      {"-1 1A2B X.SET", true, 1, 1, "X.SET", ""},
      {"1 1a2b X.SET", true, 1, 1, "X.SET", ""},
      {"1 1A2B X.SET   ", true, 1, 1, "X.SET", ""},
      {"1 1A2B X.SET A B.NC", true, 1, 0, "X.SET", "A B.NC"},
      {"1 1A2B X.SET \t D.NC \t", true, 1, 0, "X.SET", "D.NC \t"},
      {"1 1A2B X.SET\tD.NC", true, 1, 1, "X.SET\tD.NC", ""},
      {" \t1\t1A2BX.SET", true, 1, 1, "X.SET", ""},  // the hex number stops at X
      {"1 1A2B", true, 1, 1, "", ""},
      {"1A2B", false, 0, 0, "", ""},  // reads as command 1, host 0xA2B
      {"1 0x1A2B X.SET", false, 0, 0, "x1A2B", "X.SET"},
      {"1 1A2C X.SET", false, 0, 0, "X.SET", ""},
      {"   ", false, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    Fresh();
    EXPECT_EQ(Run(c.line), 0) << c.line;
    EXPECT_EQ(Ran(), c.runs) << c.line;
    EXPECT_STREQ(settingsName, c.settings) << c.line;
    EXPECT_STREQ(dataName, c.data) << c.line;
    if (c.runs) {
      EXPECT_EQ(fake::host.messages[0].message, HM_HELLO);
      EXPECT_EQ(transferState.direction, c.direction) << c.line;
      EXPECT_EQ(transferState.hostLines, c.hostLines) << c.line;
      EXPECT_EQ(Last().message, HM_TRANSFER_END);
      EXPECT_NE(fake::host.Printed().find(std::string("#14") + c.settings + "\n"), std::string::npos)
          << c.line;
    }
    // The window was made, destroyed, and its queue drained to the quit message.
    EXPECT_NE(hiddenWnd, 0) << c.line;
    EXPECT_FALSE(IsWindow(hiddenWnd));
    EXPECT_EQ(fake::QueueLength(), 0u);
  }
}

TEST_F(Entry, EmptyCommandLineMakesNoWindow) {
  for (const char* line : {static_cast<const char*>(nullptr), ""}) {
    Fresh();
    EXPECT_EQ(WinMain(1, 0, line, 1), 0);
    EXPECT_EQ(hiddenWnd, 0);
    EXPECT_TRUE(fake::host.messages.empty());
  }
}

TEST_F(Entry, HelloNamesTheHiddenWindowAndItsMessagesAreServed) {
  fake::Post(WM_PAINT, 0, 0);
  fake::Post(WM_CLOSE, 0, 0);
  EXPECT_EQ(Run("0 1A2B X.SET"), 0);
  EXPECT_EQ(fake::host.messages[0].wParam, hiddenWnd);
  ASSERT_FALSE(fake::dispatched.empty());
  EXPECT_EQ(fake::dispatched[0].message, WM_PAINT);
  EXPECT_EQ(fake::dispatched[0].hwnd, hiddenWnd);
  EXPECT_EQ(fake::host.beeps.size(), 2u);  // the report, and the refused WM_CLOSE
}

TEST_F(Entry, SettingsNameTooLongIsReportedWholeAndNeverOpened) {
  const std::string fits(127, 's');
  const std::string tooLong(300, 't');
  WriteSettings(Settings(), fits.c_str());
  WriteSettings(Settings(), tooLong.c_str());
  WriteSettings(Settings(), tooLong.substr(0, 127).c_str());  // what a cut would open

  std::string line = "0 1A2B " + tooLong;
  EXPECT_EQ(Run(line.c_str()), 0);
  EXPECT_EQ(fake::host.Printed(), "\n#14" + tooLong + "\n#1168");
  EXPECT_EQ(Frame(), (std::vector<UINT>{HM_HELLO, HM_TRANSFER_END}));
  EXPECT_EQ(Last().wParam, 1);

  Fresh();
  WriteSettings(Settings(), fits.c_str());
  line = "0 1A2B " + fits;
  EXPECT_EQ(Run(line.c_str()), 0);
  EXPECT_STREQ(settingsName, fits.c_str());
  EXPECT_EQ(Frame()[1], HM_TRANSFER_START);  // the longest name that fits is used
}

TEST_F(Entry, DataNameTooLongIsAFileThatCannotBeOpened) {
  const std::string tooLong(128, 'd');
  for (const char* command : {"0", "1"}) {
    Fresh();
    WriteSettings(Settings());
    fake::SetFile(tooLong.substr(0, 127), "CUT\n");
    if (command[0] == '0') fake::SetFile(tooLong, "WHOLE\n");
    std::string line = std::string(command) + " 1A2B " + kSettingsFile + " " + tooLong;
    EXPECT_EQ(Run(line.c_str()), 0);
    EXPECT_EQ(fake::host.Sequence(), std::vector<UINT>{HM_HELLO}) << command;
    EXPECT_EQ(transferState.hostLines, 0);  // a data file was named: not host lines
    EXPECT_EQ(fake::Com(1).openCount, 0);
    EXPECT_EQ(fake::FileContents(tooLong.substr(0, 127)), "CUT\n");
    EXPECT_EQ(fake::FileExists(tooLong), command[0] == '0');
  }
}

TEST_F(Entry, CommandLineLongerThan255IsReadWhole) {
  WriteSettings(Settings());
  fake::SetFile(kDataFile, "G01\n");
  std::string line = std::string("0 1A2B ") + kSettingsFile + " " + std::string(300, ' ') + kDataFile;
  EXPECT_EQ(Run(line.c_str()), 0);
  EXPECT_STREQ(dataName, kDataFile);
  EXPECT_NE(fake::Com(1).Sent().find("G01"), std::string::npos);
  EXPECT_EQ(Last().message, HM_TRANSFER_END);
  EXPECT_EQ(Last().wParam, 0);
}
}  // namespace
