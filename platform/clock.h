// Millisecond clocks. Both count from an arbitrary start and wrap at 2^32 ms.
#pragma once
#include "platform/wintypes.h"

// Milliseconds since the system started (monotonic).
DWORD GetTickCount();

// Announces the engine's deadline for its next wait for messages (PeekMessage
// or GetMessage with nothing queued): as the GetTickCount value by which it
// must end even if nothing comes (a key, a host frame, a signal, a line byte
// end it sooner). It holds for that one wait. A wait that was announced
// sleeps until the deadline, but never longer than 2 s; a deadline already
// reached ends it at once (announced again, it counts as none). An
// unannounced wait is a poll that returns at once; only a run of them with
// nothing happening sleeps a little, so a loop that forgets to announce costs
// wake-ups, never accuracy. Each engine loop that waits announces on every
// pass, right before it pumps; one without a clock announces
// GetTickCount() + WAKE_NO_DEADLINE_MS.
constexpr DWORD WAKE_NO_DEADLINE_MS = 0x7FFFFFFF;
void WakeBy(DWORD tickMs);

struct TIMERINFO {
  DWORD dwSize;          // the caller sets 12 before every call
  DWORD dwmsSinceStart;  // milliseconds since the system started
  DWORD dwmsThisVM;      // not used
};

// Fills info; returns FALSE when dwSize is not 12.
BOOL TimerCount(TIMERINFO* info);
