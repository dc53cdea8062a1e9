// The two clocks of the program: the 55 ms tick count for line timeouts, and a
// millisecond stopwatch for short waits, with DelayMs, a wait that keeps the
// message queue alive.
#pragma once
#include <cstdint>

// GetTickCount / 55: the 55 ms ticks since the system started, wrapping with it.
uint32_t TickCount();
// Announce the next wait (WakeBy): it ends by the time TickCount reaches tick,
// or only for an event. A loop that waits calls one on every pass before it
// pumps; without an announcement the pump only looks.
void WakeAtTick(uint32_t tick);
void WakeOnEventsOnly();
// Sets the reset mark, the lap mark and the last reading to now.
void StopwatchReset();
// Takes a reading and returns by selector (all ms, or ×1000 for µs, modulo 2^32):
// -2 the timer step in µs (leaves the last reading alone), -1 now (sets the lap
// mark), 0/4 since the reset, 1/5 since the lap mark, 2,3/6,7 since the previous
// reading; any other selector 0.
uint32_t StopwatchRead(int16_t selector);
// Waits `ms` milliseconds of stopwatch time, pumping events on every pass; ends
// early once an abort is requested. Pumps at least once.
void DelayMs(uint16_t ms);

// For tests: the three stopwatch readings back to 0, as at program start.
void StopwatchClear();
