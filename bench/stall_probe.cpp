// The spinning stall probe; see stall_probe.h.
#include "bench/stall_probe.h"

#include "posix/clock.h"

namespace bench {

// Gaps are measured between consecutive clock readings: with thresholdNs 1000000, a 3 ms gap
// counts one stall and raises longestNs to 3000000.
StallReport ProbeStalls(double seconds, int64_t thresholdNs) {
  StallReport r;
  const int64_t startNs = posix::MonotonicNowNs();
  const int64_t endNs = startNs + int64_t(seconds * 1e9);
  int64_t lastNs = startNs;
  for (;;) {
    const int64_t nowNs = posix::MonotonicNowNs();
    const int64_t gapNs = nowNs - lastNs;
    if (gapNs > thresholdNs) ++r.stalls;
    if (gapNs > r.longestNs) r.longestNs = gapNs;
    lastNs = nowNs;
    if (nowNs >= endNs) break;
  }
  // The last reading is at or past endNs, so seconds is never below the requested time.
  r.seconds = double(lastNs - startNs) / 1e9;
  return r;
}

}  // namespace bench
