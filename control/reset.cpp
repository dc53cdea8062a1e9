// The engine's one reset (see reset.h).
#include "control/reset.h"

#include "control/driver.h"
#include "control/entry.h"
#include "control/host.h"
#include "control/state.h"
#include "events/pump.h"
#include "events/timers.h"
#include "filestore/slots.h"
#include "port/ports.h"

void ResetEngine() {
  ClearTransfer();
  // echoFlags lies outside the block that ClearTransfer zeroes, so it has to be cleared here on
  // its own.
  echoFlags = 0;
  PortReset();
  FileSlotsReset();
  PumpClear();
  StopwatchClear();
  openFlags = kOpenFlagsDefault;
  appInstance = 0;
  hiddenWnd = 0;
  // Writing the first character is enough to make each name read as empty.
  settingsName[0] = '\0';
  dataName[0] = '\0';
  longSettingsName = LongName{nullptr, 0};
  longDataName = LongName{nullptr, 0};
}
