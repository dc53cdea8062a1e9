// How the window layer's wait and the comm layer meet inside the Linux side:
// when the message queue is empty the program sleeps in one ppoll on the host
// socket and every open device, until one of them or the next deadline wants
// attention.
#pragma once
#include <poll.h>

#include <cstddef>
#include <cstdint>

// Fills up to max pollfd entries for the open devices; returns how many.
int CommPollFds(struct pollfd* fds, int max);
// The next monotonic time (ns, CLOCK_MONOTONIC) at which the comm layer needs
// the program awake, as when a code in flight has left the line; -1 for none.
int64_t CommNextDeadlineNs();
// Counts codes the program has handed to a device or taken from one; the wait
// tells a program that is busy on the line from a loop that only looks.
uint32_t CommProgress();
// Moves what the devices have into the layer's own receive queues and updates
// line state. Cheap when nothing is waiting.
void CommService();
// Once for each open device that has gone away (hang-up, I/O error): writes
// what to tell the host, as "COM1 (/dev/ttyUSB0) is gone: read: Input/output
// error", into text and returns true. False when no loss is left to report.
bool CommTakeLoss(char* text, size_t size);
