// Date and time texts: each call copies its template over a static working
// buffer, asks the platform once for the date or the time, and writes the
// fields into fixed columns of the template.
#include "text/datetime.h"

#include <cstring>

#include "platform/datetime.h"

namespace {

const char dateTemplate[] = "Tue Nov 19, 1985";
const char timeTemplate[] = "00:00:00.00";
char dateBuffer[sizeof dateTemplate];
char timeBuffer[sizeof timeTemplate];

const char dayNames[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char monthNames[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Two decimal digits; the callers pass values below 100.
void PutTwoDigits(char* at, unsigned value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

char* DateText(DateRecord* record) {
  std::memcpy(dateBuffer, dateTemplate, sizeof dateBuffer);
  DosDate date{};
  DosGetDate(&date);
  if (record != nullptr) {
    record->year = date.year;
    record->month = date.month;
    record->day = date.day;
    record->dayOfWeek = date.dayOfWeek;
  }
  // A day or month outside its table keeps the template's name rather than
  // reading past the table.
  if (date.dayOfWeek < 7) std::memcpy(dateBuffer, dayNames[date.dayOfWeek], 3);
  if (date.month >= 1 && date.month <= 12) std::memcpy(dateBuffer + 4, monthNames[date.month - 1], 3);
  PutTwoDigits(dateBuffer + 8, date.day);
  PutTwoDigits(dateBuffer + 12, date.year / 100);
  PutTwoDigits(dateBuffer + 14, date.year % 100);
  return dateBuffer;
}

char* TimeText(TimeRecord* record) {
  std::memcpy(timeBuffer, timeTemplate, sizeof timeBuffer);
  DosTime time{};
  DosGetTime(&time);
  if (record != nullptr) {
    record->hour = time.hour;
    record->minute = time.minute;
    record->second = time.second;
    record->hundredths = time.hundredths;
  }
  PutTwoDigits(timeBuffer + 0, time.hour);
  PutTwoDigits(timeBuffer + 3, time.minute);
  PutTwoDigits(timeBuffer + 6, time.second);
  PutTwoDigits(timeBuffer + 9, time.hundredths);
  return timeBuffer;
}
