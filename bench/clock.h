// Sleeps for the benchmark tools on the monotonic clock of posix/clock.h: until
// an absolute moment, so that a schedule kept by adding fixed steps does not
// drift with every late wake-up.
#pragma once
#include <time.h>

#include <cstdint>

#include "posix/clock.h"

namespace bench {

using posix::kNsPerS;
using posix::MonotonicNowNs;

inline void SleepUntilNs(int64_t at) {
  timespec t{};
  t.tv_sec = time_t(at / kNsPerS);
  t.tv_nsec = long(at % kNsPerS);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) != 0) {
  }
}

inline void SleepMs(int64_t ms) { SleepUntilNs(MonotonicNowNs() + ms * 1000000); }

}  // namespace bench
