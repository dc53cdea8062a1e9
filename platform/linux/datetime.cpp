// Local date and time of day from the real clock, in the fields of the DOS
// date and time queries. The hundredths come from the same clock reading as
// the seconds, so the four time fields always agree.
#include "platform/datetime.h"

#include <time.h>

namespace {
// The local broken-down time now; *nanoseconds gets the fraction of the second.
struct tm LocalNow(long* nanoseconds) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local {};
  localtime_r(&now.tv_sec, &local);
  if (nanoseconds != nullptr) *nanoseconds = now.tv_nsec;
  return local;
}
}  // namespace

void DosGetDate(DosDate* date) {
  const struct tm local = LocalNow(nullptr);
  date->year = static_cast<WORD>(local.tm_year + 1900);
  date->month = static_cast<BYTE>(local.tm_mon + 1);
  date->day = static_cast<BYTE>(local.tm_mday);
  date->dayOfWeek = static_cast<BYTE>(local.tm_wday);
}

void DosGetTime(DosTime* time) {
  long nanoseconds = 0;
  const struct tm local = LocalNow(&nanoseconds);
  time->hour = static_cast<BYTE>(local.tm_hour);
  time->minute = static_cast<BYTE>(local.tm_min);
  // A leap second (60) is shown as 59 so the field stays within 0 to 59.
  time->second = static_cast<BYTE>(local.tm_sec > 59 ? 59 : local.tm_sec);
  time->hundredths = static_cast<BYTE>(nanoseconds / 10000000);
}
