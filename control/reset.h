// One reset for the whole engine: every table back to the values it holds
// when the program starts (transfer state and settings, ports, file slots,
// pump, stopwatch, the entry's globals). The program's start, every test
// fixture and every fuzz target use it, so that no caller keeps its own list
// of what to clear. It touches no device and no file: what was open belongs
// to a platform side that is started afresh with it.
#pragma once

void ResetEngine();
