// Millisecond clocks. Both count from an arbitrary start and wrap at 2^32 ms.
#pragma once
#include "platform/wintypes.h"

// Milliseconds since the system started (monotonic).
DWORD GetTickCount();

struct TIMERINFO {
  DWORD dwSize;          // the caller sets 12 before every call
  DWORD dwmsSinceStart;  // milliseconds since the system started
  DWORD dwmsThisVM;      // not used
};

// Fills info; returns FALSE when dwSize is not 12.
BOOL TimerCount(TIMERINFO* info);
