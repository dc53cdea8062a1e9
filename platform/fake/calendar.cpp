// The calendar double: a fixed date and time set by the test. ResetCalendar
// puts back Thursday 1996-03-07, 13:05:09.42.
#include "platform/fake/fake.h"
#include "platform/fake/fake_calendar.h"

namespace {
constexpr DosDate defaultDate{1996, 3, 7, 4};
constexpr DosTime defaultTime{13, 5, 9, 42};
DosDate currentDate = defaultDate;
DosTime currentTime = defaultTime;
}  // namespace

namespace fake {
int dateQueries = 0;
int timeQueries = 0;

void SetDateTime(const DosDate& date, const DosTime& time) {
  currentDate = date;
  currentTime = time;
}

void ResetCalendar() {
  currentDate = defaultDate;
  currentTime = defaultTime;
  dateQueries = 0;
  timeQueries = 0;
}
}  // namespace fake

void DosGetDate(DosDate* date) {
  ++fake::dateQueries;
  *date = currentDate;
}

void DosGetTime(DosTime* time) {
  ++fake::timeQueries;
  *time = currentTime;
}
