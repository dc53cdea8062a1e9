// The Linux date and time queries agree with the C library's local time.
#include "platform/datetime.h"

#include <gtest/gtest.h>

#include <time.h>

namespace {

TEST(LinuxDateTime, FieldsMatchLocalTime) {
  // Retry when the second changes between the readings. time() may read a
  // coarse clock a tick behind the one the queries read, so read the same one.
  const auto now_seconds = [] {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
  };
  for (int attempt = 0; attempt < 100; ++attempt) {
    const time_t before = now_seconds();
    DosDate date{};
    DosTime clock{};
    DosGetDate(&date);
    DosGetTime(&clock);
    if (now_seconds() != before) continue;
    struct tm local {};
    localtime_r(&before, &local);
    EXPECT_EQ(date.year, local.tm_year + 1900);
    EXPECT_EQ(date.month, local.tm_mon + 1);
    EXPECT_EQ(date.day, local.tm_mday);
    EXPECT_EQ(date.dayOfWeek, local.tm_wday);
    EXPECT_EQ(clock.hour, local.tm_hour);
    EXPECT_EQ(clock.minute, local.tm_min);
    EXPECT_EQ(clock.second, local.tm_sec);
    EXPECT_LT(clock.hundredths, 100);
    return;
  }
  FAIL() << "the clock never stood still for a second";
}

}  // namespace
