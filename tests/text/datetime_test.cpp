// Date and time texts from the calendar double.
#include "text/datetime.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/fake/fake.h"
#include "platform/fake/fake_calendar.h"

namespace {

class DateTimeText : public ::testing::Test {
 protected:
  // Restores the fake calendar's default reading and zeroes its query counters, which the
  // default-calendar test counts on.
  void SetUp() override { fake::ResetAll(); }
};

TEST_F(DateTimeText, DateTextAndRecord) {
  struct Case {
    DosDate date;
    const char* expected;
  };
  // Day of week 0 prints as Sun and 6 as Sat, so the last field indexes the day names directly;
  // Feb 29, 2000 checks a leap day.
  const Case cases[] = {
      {{2001, 1, 7, 0}, "Sun Jan 07, 2001"},   {{1996, 3, 4, 1}, "Mon Mar 04, 1996"},
      {{1985, 11, 19, 2}, "Tue Nov 19, 1985"}, {{2099, 12, 31, 6}, "Sat Dec 31, 2099"},
      {{2000, 2, 29, 2}, "Tue Feb 29, 2000"},
  };
  for (const Case& c : cases) {
    fake::SetDateTime(c.date, DosTime{});
    DateRecord record{};
    // The record is filled from the same reading that the text is built from.
    EXPECT_STREQ(DateText(&record), c.expected);
    EXPECT_EQ(record.year, c.date.year);
    EXPECT_EQ(record.month, c.date.month);
    EXPECT_EQ(record.day, c.date.day);
    EXPECT_EQ(record.dayOfWeek, c.date.dayOfWeek);
  }
}

TEST_F(DateTimeText, TimeTextAndRecord) {
  fake::SetDateTime(DosDate{2001, 1, 7, 0}, DosTime{9, 5, 3, 7});
  TimeRecord record{};
  // Each field is padded to two digits: 9, 5, 3, 7 gives "09:05:03.07".
  EXPECT_STREQ(TimeText(&record), "09:05:03.07");
  EXPECT_EQ(record.hour, 9);
  EXPECT_EQ(record.minute, 5);
  EXPECT_EQ(record.second, 3);
  EXPECT_EQ(record.hundredths, 7);

  fake::SetDateTime(DosDate{2001, 1, 7, 0}, DosTime{23, 59, 59, 99});
  // A null record is allowed; only the text comes back.
  EXPECT_STREQ(TimeText(nullptr), "23:59:59.99");
}

TEST_F(DateTimeText, DefaultCalendarAndOneQueryPerCall) {
  EXPECT_STREQ(DateText(nullptr), "Thu Mar 07, 1996");
  EXPECT_STREQ(TimeText(nullptr), "13:05:09.42");
  EXPECT_EQ(fake::dateQueries, 1);
  EXPECT_EQ(fake::timeQueries, 1);
}

TEST_F(DateTimeText, EachCallStartsFromTheTemplateInItsOwnBuffer) {
  char* time = TimeText(nullptr);
  // Writing into the returned buffer is allowed, and the next TimeText call returns the same
  // pointer with the whole template written again.
  time[6] = '\0';  // a caller cuts the time after the minutes
  char* date = DateText(nullptr);
  EXPECT_NE(static_cast<void*>(time), static_cast<void*>(date));
  fake::SetDateTime(DosDate{2001, 1, 7, 0}, DosTime{1, 2, 3, 4});
  EXPECT_EQ(TimeText(nullptr), time);
  EXPECT_STREQ(time, "01:02:03.04");
  EXPECT_STREQ(date, "Thu Mar 07, 1996");  // the time call leaves the date text alone
}

TEST_F(DateTimeText, DayOrMonthOutsideTheTablesKeepsTheTemplateName) {
  // Month 13 and day 9 are out of range, so the names stay the template's "Tue Nov" while the day
  // and year are still written.
  fake::SetDateTime(DosDate{1996, 13, 7, 9}, DosTime{});
  EXPECT_STREQ(DateText(nullptr), "Tue Nov 07, 1996");
  fake::SetDateTime(DosDate{1996, 0, 7, 7}, DosTime{});
  EXPECT_STREQ(DateText(nullptr), "Tue Nov 07, 1996");
}

}  // namespace
