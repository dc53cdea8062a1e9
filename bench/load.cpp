// The load of the loaded rows; see load.h.
#include "bench/load.h"

#include <unistd.h>

#include <cmath>

#include "bench/clock.h"
#include "bench/procs.h"

namespace bench {

namespace {

// Only this fixed path is checked. A stress-ng found elsewhere on PATH is not used.
constexpr const char* kStressNg = "/usr/bin/stress-ng";
// The load settles on every processor before the row starts.
constexpr int kSettleMs = 500;
// The grace passed to EndGroup when stress-ng is ended.
constexpr int kGraceMs = 2000;

// Falls back to 1 when sysconf fails (-1) or reports 0.
int Processors() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? int(n) : 1;
}

bool HaveStressNg() { return access(kStressNg, X_OK) == 0; }

}  // namespace

std::string Load::Describe() {
  const std::string n = std::to_string(Processors());
  return HaveStressNg() ? "`stress-ng --cpu " + n + "` (every processor busy, ordinary priority)"
                        : n + " spinning processes (every processor busy, ordinary priority)";
}

// Stop comes first, so a second Start never leaves the earlier load running. The timeout is
// rounded up to whole seconds, so boundS 12.3 gives "13s".
void Load::Start(double boundS, int logFd) {
  Stop();
  if (HaveStressNg()) {
    SpawnRequest request;
    request.argv = {kStressNg,
                    "--cpu",
                    std::to_string(Processors()),
                    "--timeout",
                    std::to_string(long(std::ceil(boundS))) + "s",
                    "--quiet"};
    request.stdoutFd = logFd;
    request.stderrFd = logFd;
    request.ownGroup = true;  // its workers end with it
    stress_ = Spawn(request);
  } else {
    for (int i = 0; i < Processors(); ++i) {
      // spin is volatile so that the loop keeps the processor busy and cannot be dropped by the
      // compiler.
      spinners_.push_back(Fork([] {
        volatile unsigned spin = 0;
        for (;;) spin = spin + 1;
      }));
    }
  }
  // Waits so that the workers are running on every processor before the row's measuring begins.
  SleepMs(kSettleMs);
}

void Load::Stop() {
  // stress_ is -1 when no stress-ng runs, so only a started group is ended.
  if (stress_ > 0) EndGroup(stress_, kGraceMs);
  stress_ = -1;
  for (pid_t p : spinners_) EndProcess(p, 0);
  spinners_.clear();
}

}  // namespace bench
