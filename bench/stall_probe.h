// The machine's own stalls: a probe that does nothing but read the monotonic
// clock in a loop and counts the gaps between two readings that are longer
// than a threshold. A one-code-in-flight sender loses every such stall that
// is longer than its slack, and a measuring machine that stalls decides its
// XOFF late, so each benchmark run prints them beside its figures.
#pragma once
#include <cstdint>

namespace bench {

struct StallReport {
  double seconds = 0;     // how long the probe ran
  uint64_t stalls = 0;    // gaps longer than the threshold
  int64_t longestNs = 0;  // the longest gap
  double PerSecond() const { return seconds > 0 ? double(stalls) / seconds : 0; }
};

// Spins on one CPU for `seconds` (as a process of its own would) and counts
// the gaps between readings longer than thresholdNs.
StallReport ProbeStalls(double seconds, int64_t thresholdNs);

}  // namespace bench
