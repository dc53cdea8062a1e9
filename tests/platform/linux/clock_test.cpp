// The Linux clocks: the size check of TimerCount and one clock behind both calls.
#include <gtest/gtest.h>

#include "platform/clock.h"

namespace {
TEST(ClockTest, TimerCountChecksTheRecordAndFollowsTheTickCount) {
  TIMERINFO info{};
  info.dwSize = 16;
  EXPECT_EQ(TimerCount(&info), FALSE);
  info.dwSize = 12;
  const DWORD before = GetTickCount();
  ASSERT_EQ(TimerCount(&info), TRUE);
  const DWORD after = GetTickCount();
  // Read between the two tick counts, on the same clock (unsigned, so a wrap is fine).
  EXPECT_LE(info.dwmsSinceStart - before, after - before);
}
}  // namespace
