// The calendar double: the local date and time that DosGetDate and DosGetTime
// report. It stands still until the test sets it.
#pragma once
#include "platform/datetime.h"

namespace fake {
// What DosGetDate and DosGetTime report from now on.
void SetDateTime(const DosDate& date, const DosTime& time);
// How many times DosGetDate and DosGetTime were called since the last reset.
extern int dateQueries;
extern int timeQueries;
}  // namespace fake
