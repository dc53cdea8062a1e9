// The current date and time of day as fixed-layout English texts, for reports
// and punched headers. Each routine returns its own static buffer, which the
// next call of the same routine overwrites; a caller may change the text in
// place (the next call starts again from the template).
#pragma once
#include <cstdint>

struct DateRecord {
  uint16_t year;       // for example 1985
  uint16_t month;      // 1 to 12
  uint16_t day;        // 1 to 31
  uint16_t dayOfWeek;  // 0 = Sunday to 6 = Saturday
};

struct TimeRecord {
  uint16_t hour;        // 0 to 23
  uint16_t minute;      // 0 to 59
  uint16_t second;      // 0 to 59
  uint16_t hundredths;  // 0 to 99
};

// "Mon Mar 04, 1996": today's local date (16 characters). When record is not
// null it receives the date as read.
char* DateText(DateRecord* record);
// "09:05:03.07": the local time of day (11 characters). When record is not
// null it receives the time as read.
char* TimeText(TimeRecord* record);
