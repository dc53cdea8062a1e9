// Local date and time of day, as the DOS date (2Ah) and time (2Ch) queries gave them.
#pragma once
#include "platform/wintypes.h"

struct DosDate {
  WORD year;       // 1980 to 2099
  BYTE month;      // 1 to 12
  BYTE day;        // 1 to 31
  BYTE dayOfWeek;  // 0 = Sunday
};

struct DosTime {
  BYTE hour;  // 0 to 23
  BYTE minute;
  BYTE second;
  BYTE hundredths;  // 0 to 99
};

void DosGetDate(DosDate* date);
void DosGetTime(DosTime* time);
