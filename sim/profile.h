// The machine takes its line from the same settings as vx: a profile or a
// settings file, read by vx's own settings code, so that both ends of the
// line agree on every key.
#pragma once
#include "frontend/record.h"
#include "sim/machine.h"

namespace sim {

// Line format, code set, line mode and feed from a settings record. A machine
// that reads uses the record's send mode (the other side sends with it); one
// that punches uses the receive mode.
void ApplyRecord(const vx::RecordBytes& record, bool send, MachineOptions* options);

}  // namespace sim
