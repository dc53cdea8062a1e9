// The monotonic clock for the Linux layer and the programs around the engine:
// nanoseconds on CLOCK_MONOTONIC, counted from an arbitrary start and never set
// back. The engine itself reads time only through platform/clock.h.
#pragma once
#include <time.h>

#include <cstdint>

namespace posix {

constexpr int64_t kNsPerS = 1000000000;

inline int64_t MonotonicNowNs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * kNsPerS + now.tv_nsec;
}

}  // namespace posix
