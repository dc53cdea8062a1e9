// Millisecond clocks on the monotonic clock (posix/clock.h). Both readings are
// the same count of milliseconds since the system started, cut to 32 bits so
// that they wrap at 2^32 ms (about 49.7 days) exactly as the engine's unsigned
// differences expect.
#include "platform/clock.h"

#include <cstdint>

#include "posix/clock.h"

namespace {
// The caller states the record's size; any other size is refused.
constexpr DWORD kTimerInfoSize = 12;
static_assert(sizeof(TIMERINFO) == kTimerInfoSize);

constexpr int64_t kNsPerMs = 1000000;

DWORD MonotonicMs() { return static_cast<DWORD>(static_cast<uint64_t>(posix::MonotonicNowNs() / kNsPerMs)); }
}  // namespace

DWORD GetTickCount() { return MonotonicMs(); }

BOOL TimerCount(TIMERINFO* info) {
  if (info == nullptr || info->dwSize != kTimerInfoSize) return FALSE;
  info->dwmsSinceStart = MonotonicMs();
  info->dwmsThisVM = info->dwmsSinceStart;
  return TRUE;
}
