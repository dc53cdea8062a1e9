// The report of a receive line error: where in the received data it happened
// and what it was, then a wait for a key; the transfer ends afterwards.
#pragma once
#include <cstdint>

// errors: the port's error word masked with 0x1FF. Prints one prefixed line per
// set bit, host text 1168, beeps, waits for a key and sets abortRequested.
void ReportLineError(uint16_t errors);
