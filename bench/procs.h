// Processes of a benchmark and the kernel's accounting of them: starting a
// program with its own environment and standard streams, CPU time from
// /proc/PID/task/*/schedstat (the scheduler's exact run time of every
// thread), peak resident size from /proc/PID/status, and ending a process.
#pragma once
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct SpawnRequest {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> env;  // added to the driver's environment
  int stdinFd = -1;                                      // -1: /dev/null
  int stdoutFd = -1;                                     // -1: /dev/null
  int stderrFd = -1;                                     // -1: /dev/null
  int realTimePriority = 0;  // > 0: run under SCHED_FIFO at this priority (children inherit it)
  bool ownGroup = false;     // a process group of its own, to end it with its children
};

// Starts the program; -1 when fork fails. A program that cannot be started
// exits with 127. The child dies with the driver.
pid_t Spawn(const SpawnRequest& setup);

// Runs fn in a child process that dies with the driver; fn does not return.
template <typename Fn>
pid_t Fork(Fn fn);

// CPU time the process has used so far, in ns; -1 when it is gone.
int64_t CpuNs(pid_t pid);
// Its peak resident size so far, in kB; -1 when it is gone, or when it is
// still the driver's copy that has not yet started its program.
long PeakRssKb(pid_t pid);
// How often the process has gone to sleep of its own accord (its wake-ups);
// -1 when it is gone.
long long Sleeps(pid_t pid);
// The first child process of pid, or -1.
pid_t FirstChild(pid_t pid);
// True when pid has ended (it is reaped here; status given when asked).
bool Reaped(pid_t pid, int* status = nullptr);
// SIGTERM, up to graceMs for it to end, then SIGKILL; reaps it.
void EndProcess(pid_t pid, int graceMs);

// EndProcess for the process group that pid leads (SpawnRequest::ownGroup).
void EndGroup(pid_t pid, int graceMs);

// For Fork: makes the calling child die when the driver does.
void DieWithParent();

template <typename Fn>
pid_t Fork(Fn fn) {
  const pid_t pid = fork();
  if (pid == 0) {
    DieWithParent();
    fn();
  }
  return pid;
}

}  // namespace bench
