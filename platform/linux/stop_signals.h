// SIGINT, SIGTERM and SIGHUP do not end the program: each is taken as a Ctrl-C
// from the host. The handler only counts the signal and writes a byte into a
// pipe whose read end sits in every ppoll of the layer, so a wait wakes at once
// whichever thread the signal lands on.
#pragma once

// Installs the handlers (without SA_RESTART, so blocking calls end with EINTR)
// and the wake-up pipe. Calling it again does nothing.
void StopSignalsInstall();
// Puts the default handlers back and closes the pipe.
void StopSignalsRestore();
// The pipe's read end for a ppoll set (POLLIN); -1 before StopSignalsInstall.
int StopSignalsFd();
// True when a signal came since the last call (no system call otherwise).
bool StopSignalsTake();
// Empties the pipe; for a wait that saw its read end ready.
void StopSignalsDrain();
