// The fake clock behind GetTickCount and TimerCount, and the idle pass that the
// window double runs whenever the program finds its message queue empty.
#include <vector>

#include "platform/clock.h"
#include "platform/fake/fake.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_comm.h"
#include "platform/fake/fake_host.h"
#include "platform/window.h"

namespace fake {
uint32_t clockMs = 0;
uint32_t idleStepMs = 1;
uint64_t idleLimit = 20'000'000;
bool ranAway = false;
uint32_t timerSpinLimit = 1000;
bool sleepsToDeadline = false;
uint32_t wakeCeilingMs = 2000;
bool wakeArmed = false;
uint32_t wakeMs = 0;

namespace {
std::vector<std::function<void()>> idleHooks;
uint64_t idlePasses = 0;
uint32_t spinReadings = 0;  // TimerCount readings since the clock last moved
bool wakeReached = false;
uint32_t wakeReachedMs = 0;

// How far one idle pass moves the clock; uses up the announcement.
uint32_t IdleStepMs() {
  const bool armed = wakeArmed;
  wakeArmed = false;
  if (!sleepsToDeadline || !armed) return idleStepMs;
  if (InputWaiting()) return 0;  // the device wakes the wait
  const int32_t leftMs = int32_t(wakeMs - clockMs);
  if (leftMs > 0) return uint32_t(leftMs) < wakeCeilingMs ? uint32_t(leftMs) : wakeCeilingMs;
  wakeReached = true;
  wakeReachedMs = wakeMs;
  return 0;
}
}  // namespace

void AdvanceMs(uint32_t ms) {
  clockMs += ms;
  spinReadings = 0;
}

void AddIdleHook(std::function<void()> hook) { idleHooks.push_back(std::move(hook)); }

uint64_t IdleCount() { return idlePasses; }

void IdlePass() {
  ++idlePasses;
  AdvanceMs(IdleStepMs());
  // By index: a hook may add another hook.
  for (size_t i = 0; i < idleHooks.size(); ++i) {
    auto hook = idleHooks[i];
    hook();
  }
  if (idlePasses >= idleLimit) {
    ranAway = true;
  }
  if (ranAway) {
    PostChar(0x03);
  }
}

void ResetClock() {
  clockMs = 0;
  idleStepMs = 1;
  idleLimit = 20'000'000;
  ranAway = false;
  timerSpinLimit = 1000;
  idleHooks.clear();
  idlePasses = 0;
  spinReadings = 0;
  sleepsToDeadline = false;
  wakeCeilingMs = 2000;
  wakeArmed = false;
  wakeMs = 0;
  wakeReached = false;
  wakeReachedMs = 0;
}
}  // namespace fake

void WakeBy(DWORD tickMs) {
  if (fake::wakeReached && tickMs == fake::wakeReachedMs) {
    fake::wakeArmed = false;
    return;
  }
  fake::wakeReached = false;
  fake::wakeArmed = true;
  fake::wakeMs = tickMs;
}

DWORD GetTickCount() { return fake::clockMs; }

BOOL TimerCount(TIMERINFO* info) {
  if (info == nullptr || info->dwSize != 12) {
    return FALSE;
  }
  if (fake::timerSpinLimit != 0 && ++fake::spinReadings >= fake::timerSpinLimit) {
    fake::AdvanceMs(fake::idleStepMs);
  }
  info->dwmsSinceStart = fake::clockMs;
  info->dwmsThisVM = fake::clockMs;
  return TRUE;
}
