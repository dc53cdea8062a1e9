// The tick clock, the stopwatch selectors and DelayMs, on the fake clock.
#include <gtest/gtest.h>

#include "control/reset.h"
#include "control/state.h"
#include "events/pump.h"
#include "events/timers.h"
#include "platform/fake/fake.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_host.h"

namespace {
class Timers : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }

  // A program just started, set up for these tests; also the start of each case
  // in a table of cases.
  virtual void Fresh() {
    fake::ResetAll();
    ResetEngine();
  }
};

TEST_F(Timers, TickCountIs55MsTicksOverTheWholeRange) {
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 0}, {54, 0}, {55, 1}, {110, 2}, {0xFFFFFFFF, 78090314}};
  for (auto [ms, ticks] : cases) {
    fake::clockMs = ms;
    EXPECT_EQ(TickCount(), ticks) << ms;
  }
}

TEST_F(Timers, SelectorsMeasureAcrossTheWrap) {
  fake::clockMs = 0xFFFFFF00;  // the reset lies 256 ms before the wrap
  StopwatchReset();
  fake::AdvanceMs(0x100 + 40);
  EXPECT_EQ(StopwatchRead(0), 296u);
  EXPECT_EQ(StopwatchRead(1), 296u);  // lap mark = reset
  EXPECT_EQ(StopwatchRead(-1), 40u);  // now, and the new lap mark
  fake::AdvanceMs(10);
  EXPECT_EQ(StopwatchRead(1), 10u);
  EXPECT_EQ(StopwatchRead(5), 10'000u);
  EXPECT_EQ(StopwatchRead(4), 306'000u);
  fake::AdvanceMs(7);
  EXPECT_EQ(StopwatchRead(2), 7u);  // since the previous reading
  fake::AdvanceMs(3);
  EXPECT_EQ(StopwatchRead(3), 3u);
  fake::AdvanceMs(2);
  EXPECT_EQ(StopwatchRead(6), 2'000u);
  EXPECT_EQ(StopwatchRead(7), 0u);
}

TEST_F(Timers, ProductsKeepTheirLow32Bits) {
  StopwatchReset();
  fake::AdvanceMs(5'000'000);
  EXPECT_EQ(StopwatchRead(4), uint32_t(5'000'000ull * 1000));
}

TEST_F(Timers, UnknownSelectorsGiveZeroButStillTakeAReading) {
  for (int16_t selector : {int16_t(-3), int16_t(8), int16_t(9), int16_t(-32768)}) {
    StopwatchRead(2);
    fake::AdvanceMs(25);
    EXPECT_EQ(StopwatchRead(selector), 0u) << selector;
    fake::AdvanceMs(5);
    EXPECT_EQ(StopwatchRead(2), 5u) << selector;
  }
}

TEST_F(Timers, ResolutionProbeLeavesThePreviousReading) {
  fake::idleStepMs = 1;  // the fake timer steps by this when spun on
  StopwatchRead(2);
  fake::AdvanceMs(20);
  EXPECT_EQ(StopwatchRead(-2), 1000u);  // a step of 1 ms, in µs
  fake::AdvanceMs(4);
  EXPECT_EQ(StopwatchRead(2), 25u);  // measured from before the probe
}

TEST_F(Timers, DelayZeroPumpsOnce) {
  StopwatchReset();
  fake::PostChar('a');
  fake::PostChar('b');
  DelayMs(0);
  EXPECT_EQ(fake::QueueLength(), 1u);
}

TEST_F(Timers, DelayWaitsItsTimeAndKeepsTheQueueServed) {
  fake::clockMs = 5000;
  StopwatchReset();
  fake::AddIdleHook([] {
    if (fake::clockMs == 5040) {
      fake::PostChar('x');
    }
  });
  DelayMs(100);
  EXPECT_GE(fake::clockMs, 5100u);
  EXPECT_LE(fake::clockMs, 5102u);
  EXPECT_EQ(fake::QueueLength(), 0u);  // the key that came during the wait was taken
}

TEST_F(Timers, DelaySleepsToItsEndInOneWait) {
  fake::sleepsToDeadline = true;
  fake::clockMs = 5000;
  StopwatchReset();
  DelayMs(100);
  EXPECT_EQ(fake::clockMs, 5100u);
  EXPECT_EQ(fake::IdleCount(), 1u);
}

TEST_F(Timers, DelayEndsAtOnceOnAbort) {
  StopwatchReset();
  fake::AddIdleHook([] {
    if (fake::clockMs == 30) {
      fake::PostChar(0x03);
    }
  });
  DelayMs(60000);
  EXPECT_EQ(transferState.abortRequested, 1);
  EXPECT_LE(fake::clockMs, 32u);
}
}  // namespace
