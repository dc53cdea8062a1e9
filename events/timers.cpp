// The 55 ms tick clock and the millisecond stopwatch. The stopwatch keeps three
// readings of TimerCount (ms since the system started): the reset mark, the lap
// mark and the last reading; all arithmetic is 32-bit unsigned, so differences
// stay right across the 2^32 ms wrap.
#include "events/timers.h"

#include "control/state.h"
#include "events/pump.h"
#include "platform/clock.h"

namespace {
uint32_t resetMark;
uint32_t lapMark;
uint32_t lastReading;

uint32_t ReadTimer() {
  TIMERINFO info{};
  info.dwSize = 12;
  TimerCount(&info);
  return info.dwmsSinceStart;
}
}  // namespace

uint32_t TickCount() { return GetTickCount() / 55; }

// The first millisecond of the tick; the product wraps as GetTickCount does.
void WakeAtTick(uint32_t tick) { WakeBy(DWORD(tick * 55u)); }

void WakeOnEventsOnly() { WakeBy(GetTickCount() + WAKE_NO_DEADLINE_MS); }

void StopwatchReset() {
  uint32_t now = ReadTimer();
  resetMark = now;
  lapMark = now;
  lastReading = now;
}

uint32_t StopwatchRead(int16_t selector) {
  uint32_t now = ReadTimer();
  uint32_t previous = lastReading;
  lastReading = now;
  switch (selector) {
    case -2: {
      // Resolution probe: spin until the timer steps; the probe is no reading.
      uint32_t changed = now;
      while (changed == now) {
        changed = ReadTimer();
      }
      lastReading = previous;
      return (changed - now) * 1000u;
    }
    case -1: lapMark = now; return now;
    case 0: return now - resetMark;
    case 1: return now - lapMark;
    case 2:
    case 3: return now - previous;
    case 4: return (now - resetMark) * 1000u;
    case 5: return (now - lapMark) * 1000u;
    case 6:
    case 7: return (now - previous) * 1000u;
    default: return 0;
  }
}

void DelayMs(uint16_t ms) {
  uint32_t start = StopwatchRead(0);
  const DWORD dueMs = GetTickCount() + ms;  // the stopwatch reads the same clock
  for (;;) {
    WakeBy(dueMs);
    PumpEvents();
    if (transferState.abortRequested != 0) {
      return;
    }
    if (StopwatchRead(0) - start >= ms) {
      return;
    }
  }
}

void StopwatchClear() {
  resetMark = 0;
  lapMark = 0;
  lastReading = 0;
}
