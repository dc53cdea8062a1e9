// The fake clock behind GetTickCount and TimerCount, and the idle pass that the
// window double runs whenever the program finds its message queue empty.
#include <vector>

#include "platform/clock.h"
#include "platform/fake/fake.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_host.h"
#include "platform/window.h"

namespace fake {
uint32_t clockMs = 0;
uint32_t idleStepMs = 1;
uint64_t idleLimit = 20'000'000;
bool ranAway = false;
uint32_t timerSpinLimit = 1000;

namespace {
std::vector<std::function<void()>> idleHooks;
uint64_t idlePasses = 0;
uint32_t spinReadings = 0;  // TimerCount readings since the clock last moved
}  // namespace

void AdvanceMs(uint32_t ms) {
  clockMs += ms;
  spinReadings = 0;
}

void AddIdleHook(std::function<void()> hook) { idleHooks.push_back(std::move(hook)); }

uint64_t IdleCount() { return idlePasses; }

void IdlePass() {
  ++idlePasses;
  AdvanceMs(idleStepMs);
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
}
}  // namespace fake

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
