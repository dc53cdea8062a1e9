// Processes and their accounting; see procs.h.
#include "bench/procs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/clock.h"

namespace bench {

// The kernel sends the caller SIGKILL when the parent that forked it ends. It is called in the
// child after fork, since fork does not pass the setting on, and it stays set across an ordinary
// execvp.
void DieWithParent() { prctl(PR_SET_PDEATHSIG, SIGKILL); }

pid_t Spawn(const SpawnRequest& setup) {
  const pid_t pid = fork();
  if (pid > 0 && setup.ownGroup) setpgid(pid, pid);  // before anyone may signal the group
  if (pid != 0) return pid;
  DieWithParent();
  // The child sets its group too, because it may run before the parent's setpgid; both calls name
  // the same group, so whichever comes first makes the group exist.
  if (setup.ownGroup) setpgid(0, 0);
  // One /dev/null descriptor stands in for every stream left at -1; the descriptor itself is
  // closed by the loop below.
  const int null = open("/dev/null", O_RDWR);
  dup2(setup.stdinFd >= 0 ? setup.stdinFd : null, 0);
  dup2(setup.stdoutFd >= 0 ? setup.stdoutFd : null, 1);
  dup2(setup.stderrFd >= 0 ? setup.stderrFd : null, 2);
  // Closes every inherited descriptor from 3 to 1023, including the request's own fds and
  // /dev/null. This leaves the program holding only its three standard streams.
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  // SCHED_FIFO needs privilege. On failure the program still runs under the normal scheduler, and
  // the message goes to the request's stderr, which is already in place.
  if (setup.realTimePriority > 0) {
    sched_param priority{};
    priority.sched_priority = setup.realTimePriority;
    if (sched_setscheduler(0, SCHED_FIFO, &priority) != 0) std::perror("bench: sched_setscheduler");
  }
  // The last argument 1 lets a request's value replace the one the driver's environment already
  // holds.
  for (const auto& [name, value] : setup.env) setenv(name.c_str(), value.c_str(), 1);
  std::vector<char*> argv;
  // The strings live in setup, which the child keeps until execvp replaces it. The const_cast only
  // fits execvp's char* const[] signature.
  for (const std::string& a : setup.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  std::fprintf(stderr, "bench: cannot start %s: %s\n", argv[0], std::strerror(errno));
  // The child uses _exit, not exit, because it holds a copy of the driver's stdio buffers and exit
  // handlers, which must not run a second time.
  _exit(127);
}

// Sums the first field of each thread's schedstat, its time on a CPU in ns. Only the threads /proc
// lists at this moment are counted, and a thread that ends between readdir and fopen is skipped.
int64_t CpuNs(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/task", int(pid));
  DIR* tasks = opendir(path);
  if (tasks == nullptr) return -1;
  int64_t total = 0;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    // 384 bytes hold the path with the pid and a 255-byte d_name.
    char file[384];
    std::snprintf(file, sizeof file, "/proc/%d/task/%s/schedstat", int(pid), entry->d_name);
    if (std::FILE* f = std::fopen(file, "r")) {
      long long ns = 0;
      if (std::fscanf(f, "%lld", &ns) == 1) total += ns;
      std::fclose(f);
    }
  }
  closedir(tasks);
  return total;
}

long PeakRssKb(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/exe", int(pid));
  char exe[512];
  // The size leaves one byte for the terminator, which readlink does not write.
  const ssize_t length = readlink(path, exe, sizeof exe - 1);
  if (length <= 0) return -1;
  exe[length] = '\0';
  // Between fork and exec, /proc/PID/exe still names the driver's binary, so VmHWM would be the
  // driver's peak; this test returns -1 during that window.
  if (std::strstr(exe, "varnolix-bench") != nullptr) return -1;
  std::snprintf(path, sizeof path, "/proc/%d/status", int(pid));
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    // atol skips the blanks after the colon: "VmHWM:\t  10240 kB" gives 10240.
    if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atol(line + 6);
  }
  std::fclose(f);
  return kb;
}

long long Sleeps(pid_t pid) {
  // Every thread's, as CpuNs counts: the process's own status shows only its first thread.
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/task", int(pid));
  DIR* tasks = opendir(path);
  if (tasks == nullptr) return -1;
  long long count = 0;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    char file[384];
    std::snprintf(file, sizeof file, "/proc/%d/task/%s/status", int(pid), entry->d_name);
    std::FILE* f = std::fopen(file, "r");
    if (f == nullptr) continue;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr)
      if (std::strncmp(line, "voluntary_ctxt_switches:", 24) == 0) count += std::atoll(line + 24);
    std::fclose(f);
  }
  closedir(tasks);
  return count;
}

// Returns the first match in /proc's directory order, which need not be the oldest child.
pid_t FirstChild(pid_t parent) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  pid_t found = -1;
  while (dirent* entry = readdir(proc)) {
    // Non-numeric entries such as "self" give 0 and are skipped.
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    std::FILE* f = std::fopen(path, "r");
    if (f == nullptr) continue;
    char buffer[512];
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = '\0';
    // pid (comm) state ppid ...: the name may hold spaces, so read after its ')'.
    const char* close = std::strrchr(buffer, ')');
    char state;
    int ppid;
    // "42 (a b) S 17 ..." yields state S and ppid 17, with the scan starting after the last ')'.
    if (close != nullptr && std::sscanf(close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) {
      found = pid;
      break;
    }
  }
  closedir(proc);
  return found;
}

bool Reaped(pid_t pid, int* status) {
  int s = 0;
  const pid_t r = waitpid(pid, &s, WNOHANG);
  if (r == pid && status != nullptr) *status = s;
  // waitpid returns 0 while the process still runs. ECHILD, for a pid already reaped or not ours,
  // also counts as ended so that callers stop waiting; other errors give false.
  return r == pid || (r < 0 && errno == ECHILD);
}

namespace {

// SIGTERM to target (a process, or a group when negative), up to graceMs for
// pid to end, then SIGKILL; reaps pid.
void End(pid_t pid, pid_t target, int graceMs) {
  // Returns at once for pid <= 0, because kill(0) would signal the driver's own group and kill(-1)
  // every process it may signal.
  if (pid <= 0) return;
  if (Reaped(pid)) {
    if (target < 0) kill(target, SIGKILL);  // what the group's leader left behind
    return;
  }
  kill(target, SIGTERM);
  // With graceMs 5000 the deadline lies 5e9 ns ahead; with 0 the loop never runs and SIGKILL
  // follows at once.
  const int64_t until = MonotonicNowNs() + int64_t(graceMs) * 1000000;
  while (MonotonicNowNs() < until) {
    if (Reaped(pid)) {
      if (target < 0) kill(target, SIGKILL);
      return;
    }
    SleepMs(10);
  }
  kill(target, SIGKILL);
  // The blocking wait after SIGKILL reaps pid so it does not stay a zombie.
  waitpid(pid, nullptr, 0);
}

}  // namespace

void EndProcess(pid_t pid, int graceMs) { End(pid, pid, graceMs); }

// The negative target signals every member of group pid, while only the leader pid is waited for.
void EndGroup(pid_t pid, int graceMs) { End(pid, -pid, graceMs); }

}  // namespace bench
