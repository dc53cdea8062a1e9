// The built program at the edges of a transfer on a real pseudo-terminal:
// nothing goes on the line after an abort, and nothing the line delivered
// before a stop is lost.
#include <signal.h>

#include "tests/system/fault_fixture.h"

namespace systest {
namespace {

using testhost::Frame;

// The machine holds a slow send with XOFF and the user aborts during the
// wait: the code that was waiting for the line must not follow the abort.
TEST_F(FaultTest, AbortDuringAnXoffHoldSendsNoFurtherCode) {
  SettingsRecord settings;
  settings.fields.baud = 0;         // 1200
  settings.fields.softFlow[0] = 1;  // watch the line while sending
  machine_.HoldAt(30, 20000);       // XOFF after 30 codes, no XON within the test
  WriteFile("send.nc", NumberedProgram(100, "\n"));
  ASSERT_TRUE(settings.Write(Path("s.set")));
  ASSERT_TRUE(StartProgram("0", "s.set", "send.nc"));
  ASSERT_TRUE(WaitForPrint(kTextWaitXon));
  ASSERT_TRUE(machine_.WaitQuiet(200));  // what was in flight at the XOFF has come
  const size_t beforeAbort = machine_.Received().size();
  ASSERT_TRUE(host_.PostChar(0x03, 0x2E, testhost::kCtrl));
  const Frame end = FinishRun();
  ASSERT_TRUE(machine_.WaitQuiet(200));
  EXPECT_EQ(machine_.Received().size(), beforeAbort);
  EXPECT_EQ(end.wParam, 1);
}

// The machine's last lines reach the port while the program cannot run (as on
// a busy computer), and a stop signal is waiting when it runs again: the
// lines the line delivered before the stop are stored all the same.
TEST_F(FaultTest, StopSignalKeepsWhatTheLineDeliveredBeforeIt) {
  ASSERT_TRUE(StartReceiving());
  ASSERT_TRUE(FeedTwoLines());
  ASSERT_TRUE(run_.Signal(SIGSTOP));
  const std::string more = "\r\nN30 G01 Z-1\r\nN40 M30\r\n";
  machine_.Send(more);
  ASSERT_TRUE(machine_.WaitReadable(more.size()));
  ASSERT_TRUE(run_.Signal(SIGTERM));
  ASSERT_TRUE(run_.Signal(SIGCONT));
  const Frame end = FinishRun();
  EXPECT_EQ(end.wParam, 1);
  EXPECT_EQ(ReadFile("data.nc"), std::string(kTwoLinesStored) + "N30 G01 Z-1\r\nN40 M30\r\n");
}

}  // namespace
}  // namespace systest
