// The line error report: one prefixed line per error bit in table order, the
// closing host text, a beep before the wait for a key, and the abort.
#include "port/lineerror.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/reset.h"
#include "control/state.h"
#include "platform/fake/fake.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_host.h"

namespace {

class LineErrorTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }

  // A program just started, with the host window known; also for each case.
  void Fresh() {
    fake::ResetAll();
    ResetEngine();
    transferState.hostWnd = fake::host.handle;
    fake::host.texts[1168] = "<press a key>";
  }
};

TEST_F(LineErrorTest, PrintsEachErrorWithThePositionThenWaitsForAKey) {
  struct Case {
    uint16_t errors;
    uint32_t line;
    int16_t col;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {0x0004, 12, 7, {"Parity error."}},
      {0x0009, 0, 0, {"Receiving queue overflowed.", "Framing error."}},
      {0x01FF,
       4294967295u,
       255,
       {"Receiving queue overflowed.", "Overrun error.", "Parity error.", "Framing error.", "Break detected.",
        "CTS Timeout.", "DSR Timeout.", "RLSD Timeout.", "Transmission queue full."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errors);
    Fresh();
    transferState.lineCount = c.line;
    transferState.rxLen = c.col;
    // The user presses a key only after a few idle passes; note what had
    // happened by then.
    size_t beepsBeforeKey = 99;
    fake::AddIdleHook([&] {
      if (fake::IdleCount() == 5) {
        beepsBeforeKey = fake::host.beeps.size();
        fake::PostChar('k');
      }
    });

    ReportLineError(c.errors);

    std::string prefix = "\n##line " + std::to_string(c.line) + " Col " + std::to_string(c.col) + " -- ";
    std::string expected;
    for (const std::string& t : c.texts) expected += prefix + t;
    expected += "<press a key>\n";
    EXPECT_EQ(fake::host.Printed(), expected);
    EXPECT_EQ(fake::host.beeps, std::vector<UINT>{0xFFFF});
    EXPECT_EQ(beepsBeforeKey, 1u);
    EXPECT_GE(fake::IdleCount(), 5u);
    EXPECT_EQ(fake::QueueLength(), 0u);
    EXPECT_EQ(transferState.abortRequested, 1);
  }
}

TEST_F(LineErrorTest, WithoutHostWindowStillWaitsAndAborts) {
  transferState.hostWnd = 0;
  fake::PostChar(' ');
  ReportLineError(0x0002);
  EXPECT_TRUE(fake::host.messages.empty());
  EXPECT_EQ(fake::host.beeps.size(), 1u);
  EXPECT_EQ(transferState.abortRequested, 1);
}

}  // namespace
