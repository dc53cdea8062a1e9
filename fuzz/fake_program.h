// Shared by the fuzz targets that run the engine on the test doubles. Each
// input starts from a fresh program (doubles, tables, transfer state), every
// wait is kept short by the run-away guard of the fake clock, and a wait that
// outlives the guard's Ctrl-C is reported as a hang with its stack.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "control/driver.h"
#include "control/entry.h"
#include "control/reset.h"
#include "control/state.h"
#include "events/pump.h"
#include "events/timers.h"
#include "filestore/slots.h"
#include "platform/fake/fake.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_comm.h"
#include "platform/fake/fake_files.h"
#include "platform/fake/fake_host.h"
#include "port/ports.h"

namespace fuzz {

// A fault the sanitizers cannot see: a broken contract. Ends the run so that
// libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "\n==fuzz== %s\n", what);
  std::abort();
}

inline void Check(bool holds, const char* what) {
  if (!holds) Fail(what);
}

// Idle passes a wait may take after the guard's first Ctrl-C before it counts
// as a hang: the Ctrl-C is posted again on every pass, so any wait that pumps
// messages ends within a few.
constexpr uint64_t kGraceIdlePasses = 100000;

// Fresh doubles and program state, as at the start of a program run.
// idleLimit: idle passes after which the fake posts Ctrl-C (the run-away guard).
inline void FreshProgram(uint64_t idleLimit) {
  fake::ResetAll();
  ResetEngine();
  fake::idleLimit = idleLimit;
  fake::AddIdleHook([] {
    if (fake::IdleCount() > fake::idleLimit + kGraceIdlePasses) {
      Fail("hang: a wait went on after the run-away guard's Ctrl-C");
    }
  });
}

// A user who presses a plain key (no abort key) every `every` idle passes:
// the wait for a key after a fatal report ends soon, and nothing else cares.
inline void PressKeysEvery(uint64_t every) {
  fake::AddIdleHook([every] {
    if (fake::IdleCount() % every == 0) fake::PostChar('k', 0x25);
  });
}

// Every file the engine opened is closed again and its window freed.
inline void CheckNothingLeftOpen() {
  for (const BufferedFile& slot : fileSlots) {
    Check(slot.memHandle == 0, "a file slot is still in use at the end");
  }
  Check(fake::OpenFileCount() == 0, "a file handle is still open at the end");
  Check(fake::LiveBlocks() == 0, "a memory block is still allocated at the end");
}

}  // namespace fuzz
