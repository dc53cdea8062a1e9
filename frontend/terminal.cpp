// Raw mode and signals; see terminal.h. Everything a handler touches is a
// plain global written before the handler is installed.
#include "frontend/terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>

namespace vx {

namespace {

// Read by EnterRawMode; ApplyRaw derives the raw modes from it and RestoreTerminal writes it back,
// so it must be filled before either runs.
termios savedModes;
// sig_atomic_t because the handlers read and write these; rawActive is set only once raw modes are
// applied, so RestoreTerminal leaves a terminal that never went raw untouched.
volatile sig_atomic_t rawFd = -1;
volatile sig_atomic_t rawActive = 0;
volatile sig_atomic_t screenFd = -1;
// Read end first, write end second; -1 until InstallSignalPipe, and OnRequest drops the signal
// while the write end is -1.
int pipeFds[2] = {-1, -1};

const int requestSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGCHLD};
const int fatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void ApplyRaw() {
  termios raw = savedModes;
  raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~tcflag_t(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
  // A read returns as soon as one byte is there, with no timer.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(rawFd, TCSANOW, &raw);
  rawActive = 1;
}

// errno is saved and put back so the interrupted code never sees the handler's write change it.
void OnRequest(int sig) {
  int saved = errno;
  char b = char(sig);
  if (pipeFds[1] >= 0) (void)!write(pipeFds[1], &b, 1);
  errno = saved;
}

// The default action is put back and the signal raised again, so the process ends by the same
// signal once the terminal is restored.
void OnFatal(int sig) {
  RestoreTerminal();
  signal(sig, SIG_DFL);
  raise(sig);
}

void OnStop(int) {
  int saved = errno;
  // RestoreTerminal clears rawActive; the copy survives the stop so OnContinue can tell whether to
  // go raw again.
  bool wasRaw = rawActive;
  RestoreTerminal();
  rawActive = wasRaw;  // so that SIGCONT puts it back
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  errno = saved;
}

void OnContinue(int) {
  int saved = errno;
  // Reinstalled because OnStop set SIGTSTP to its default before stopping.
  signal(SIGTSTP, OnStop);
  if (rawActive && rawFd >= 0) ApplyRaw();
  OnRequest(SIGWINCH);  // redraw: the screen may have changed meanwhile
  errno = saved;
}

}  // namespace

bool EnterRawMode(int fd) {
  if (!isatty(fd) || tcgetattr(fd, &savedModes) != 0) return false;
  rawFd = fd;
  // The static flag registers RestoreTerminal with atexit only once, however often raw mode is
  // entered.
  static bool registered = false;
  if (!registered) {
    atexit(RestoreTerminal);
    registered = true;
  }
  ApplyRaw();
  return true;
}

void RestoreTerminal() {
  if (screenFd >= 0) {
    static const char reset[] =
        "\x1b[0m\x1b"
        "7\x1b[r\x1b"
        "8";
    (void)!write(screenFd, reset, sizeof reset - 1);
    // Cleared after the write so a second call sends the reset only once.
    screenFd = -1;
  }
  if (rawActive && rawFd >= 0) tcsetattr(rawFd, TCSANOW, &savedModes);
  rawActive = 0;
}

void SetScreenFdForReset(int fd) { screenFd = fd; }

int InstallSignalPipe() {
  // A second call installs nothing more and returns the same read end.
  if (pipeFds[0] >= 0) return pipeFds[0];
  // Non-blocking: a full pipe drops a byte instead of blocking a handler, and an empty one makes
  // TakeSignal return 0.
  if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnRequest;
  sa.sa_flags = SA_RESTART;
  for (int s : requestSignals) sigaction(s, &sa, nullptr);
  sa.sa_handler = OnFatal;
  // SA_RESETHAND sets the default action as the handler starts, so a fault inside OnFatal ends the
  // process.
  sa.sa_flags = SA_RESETHAND;
  for (int s : fatalSignals) sigaction(s, &sa, nullptr);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = OnStop;
  sigaction(SIGTSTP, &sa, nullptr);
  sa.sa_handler = OnContinue;
  sigaction(SIGCONT, &sa, nullptr);
  // Writes to a closed pipe or socket then fail with EPIPE instead of ending vx.
  signal(SIGPIPE, SIG_IGN);
  return pipeFds[0];
}

int TakeSignal() {
  char b;
  // One byte per call: 0 when the pipe is empty or the read fails.
  return read(pipeFds[0], &b, 1) == 1 ? int(uint8_t(b)) : 0;
}

void ResetSignalsForChild() {
  for (int s : requestSignals) signal(s, SIG_DFL);
  for (int s : fatalSignals) signal(s, SIG_DFL);
  signal(SIGTSTP, SIG_DFL);
  signal(SIGCONT, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  // The signal mask survives exec, so it is emptied as well as the handlers reset.
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace vx
