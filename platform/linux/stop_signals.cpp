// The stop signals: a counter and a self-pipe. The handler does only what is
// async-signal-safe (a lock-free atomic add and one write), and keeps errno.
#include "platform/linux/stop_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace {
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<unsigned> signalCount{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);
unsigned signalsTaken = 0;
int wakeRead = -1;
std::atomic<int> wakeWrite{-1};
bool installed = false;

void OnStopSignal(int) {
  const int savedErrno = errno;
  signalCount.fetch_add(1, std::memory_order_relaxed);
  const int fd = wakeWrite.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const char byte = 1;
    // A full pipe already wakes the wait; the count carries the signal.
    [[maybe_unused]] ssize_t written = write(fd, &byte, 1);
  }
  errno = savedErrno;
}
}  // namespace

void StopSignalsInstall() {
  if (installed) return;
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    wakeRead = fds[0];
    wakeWrite.store(fds[1]);
  }
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking call must end
  for (int sig : kStopSignals) sigaction(sig, &action, nullptr);
  signalsTaken = signalCount.load();
  installed = true;
}

void StopSignalsRestore() {
  if (!installed) return;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int sig : kStopSignals) sigaction(sig, &action, nullptr);
  const int writeEnd = wakeWrite.exchange(-1);
  if (writeEnd >= 0) close(writeEnd);
  if (wakeRead >= 0) close(wakeRead);
  wakeRead = -1;
  installed = false;
}

int StopSignalsFd() { return wakeRead; }

void StopSignalsDrain() {
  if (wakeRead < 0) return;
  char drain[64];
  while (read(wakeRead, drain, sizeof drain) > 0) {
  }
}

bool StopSignalsTake() {
  const unsigned count = signalCount.load();
  if (count == signalsTaken) return false;
  signalsTaken = count;
  StopSignalsDrain();
  return true;
}
