// The terminal while a transfer runs: raw input (every key reaches vx,
// Ctrl-C and Ctrl-S included) restored on every way out (normal return,
// exit(), a fatal signal, a stop signal), and the signals vx takes as
// requests (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGCHLD) turned
// into bytes on a pipe that the event loop polls.
#pragma once

namespace vx {

// Puts fd into raw input mode; false when it is not a terminal. The output
// side keeps its line ends. The terminal's modes are restored by
// RestoreTerminal, at exit, and by every fatal signal before it kills us.
bool EnterRawMode(int fd);
// Restores the terminal and the whole screen height; safe to call twice and
// from a signal handler.
void RestoreTerminal();
// The screen's fd: a fatal signal also gives the scroll region back there.
void SetScreenFdForReset(int fd);

// Installs the handlers; returns the fd to poll. Each signal arrives as one
// byte holding its number.
int InstallSignalPipe();
// The signal numbers that arrived since the last call, in order.
int TakeSignal();  // 0 when none

// Back to the default handlers (for a child before exec).
void ResetSignalsForChild();

}  // namespace vx
