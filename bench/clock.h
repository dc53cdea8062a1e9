// Monotonic time for the benchmark tools: nanoseconds since an arbitrary
// start, and a sleep until an absolute moment, so that a schedule kept by
// adding fixed steps does not drift with every late wake-up.
#pragma once
#include <time.h>

#include <cstdint>

namespace bench {

constexpr int64_t kNsPerS = 1000000000;

inline int64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * kNsPerS + t.tv_nsec;
}

inline void SleepUntilNs(int64_t at) {
  timespec t{};
  t.tv_sec = time_t(at / kNsPerS);
  t.tv_nsec = long(at % kNsPerS);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) != 0) {
  }
}

inline void SleepMs(int64_t ms) { SleepUntilNs(NowNs() + ms * 1000000); }

}  // namespace bench
