// The test doubles, all at once. Each area has a header of its own:
//   fake_clock.h  the clock the test advances, and the idle hook (what happens
//                 when the engine waits with nothing to do)
//   fake_host.h   the host window and the program's message queue
//   fake_comm.h   the serial devices: queues, modem lines, XOFF state, line errors
//   fake_files.h  files in memory with a disk that can fill up; memory
//   fake_calendar.h  the local date and time the test sets
#pragma once

namespace fake {
// Puts every double back to its start state; call at the start of each test.
void ResetAll();

// Each area's own reset, called by ResetAll.
void ResetClock();
void ResetHost();
void ResetComm();
void ResetFiles();
void ResetCalendar();
}  // namespace fake
