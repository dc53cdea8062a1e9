// The fake clock: one millisecond counter that the test moves. GetTickCount and
// TimerCount both read it. The engine never sleeps; it polls the message queue,
// and each time it finds the queue empty the fake counts one idle pass: the
// clock steps by idleStepMs and the idle hooks run. Idle hooks are the scripted
// peers of a test: a machine that answers on the line, a user who presses a key
// after a while.
#pragma once
#include <cstdint>
#include <functional>

namespace fake {
extern uint32_t clockMs;      // what GetTickCount and TimerCount.dwmsSinceStart report
void AdvanceMs(uint32_t ms);  // moves the clock (wrapping at 2^32); runs no hooks

extern uint32_t idleStepMs;                    // ms added per idle pass; 1 after ResetClock
void AddIdleHook(std::function<void()> hook);  // runs on every idle pass, in the order added
uint64_t IdleCount();                          // idle passes since ResetClock

// Guard against endless loops: after idleLimit idle passes (20'000'000 after
// ResetClock) the fake posts WM_CHAR 0x03, as the Linux layer does when the host
// link is lost, and sets ranAway. From then on every idle pass posts it again,
// so a broken wait ends the test instead of hanging it.
extern uint64_t idleLimit;
extern bool ranAway;

// A program that spins on TimerCount without polling the queue still sees time
// move: after timerSpinLimit readings in a row with no change of the clock
// (1000 after ResetClock), the clock steps by idleStepMs. Hooks do not run.
extern uint32_t timerSpinLimit;

// The wait as the Linux layer does it: with sleepsToDeadline on (off after
// ResetClock), an idle pass that the engine announced with WakeBy moves the
// clock straight to the deadline, at most wakeCeilingMs (2000) ahead; one for
// a deadline already reached, or bytes waiting on an open COM port, move it by
// 0 ms (a reached deadline announced again counts as none). An unannounced pass still steps idleStepMs, so a
// loop that forgets to announce shows as many idle passes. Each announcement is for one pass.
extern bool sleepsToDeadline;
extern uint32_t wakeCeilingMs;
extern bool wakeArmed;  // announced for the next idle pass
extern uint32_t wakeMs;

// Called by the window double for each idle pass.
void IdlePass();
}  // namespace fake
