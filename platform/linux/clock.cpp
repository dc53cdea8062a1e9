// Millisecond clocks on CLOCK_MONOTONIC. Both readings are the same count of
// milliseconds since the system started, cut to 32 bits so that they wrap at
// 2^32 ms (about 49.7 days) exactly as the engine's unsigned differences expect.
#include "platform/clock.h"

#include <time.h>

#include <cstdint>

namespace {
// The caller states the record's size; any other size is refused.
constexpr DWORD kTimerInfoSize = 12;
static_assert(sizeof(TIMERINFO) == kTimerInfoSize);

DWORD MonotonicMs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<DWORD>(ms);
}
}  // namespace

DWORD GetTickCount() { return MonotonicMs(); }

BOOL TimerCount(TIMERINFO* info) {
  if (info == nullptr || info->dwSize != kTimerInfoSize) return FALSE;
  info->dwmsSinceStart = MonotonicMs();
  info->dwmsThisVM = info->dwmsSinceStart;
  return TRUE;
}
