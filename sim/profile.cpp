// Settings record fields to the machine's options; see profile.h.
#include "sim/profile.h"

namespace sim {

void ApplyRecord(const vx::RecordBytes& record, bool send, MachineOptions* o) {
  o->line.baud = BaudRateOf(uint16_t(vx::GetField(record, "baud")));
  // A dataBitsCode of 1 to 4 gives 5 to 8 data bits; any other code gives 8.
  uint32_t bits = vx::GetField(record, "dataBitsCode") + 4;
  o->line.dataBits = bits >= 5 && bits <= 8 ? int(bits) : 8;
  uint32_t parity = vx::GetField(record, "parity");
  // Parity code 0 is even, 1 is odd, and anything else is none.
  o->line.parity = parity == 0 ? 'E' : parity == 1 ? 'O' : 'N';
  o->line.stopBits = vx::GetField(record, "stopBits") == 2 ? 2 : 1;
  uint32_t code = vx::GetField(record, "lineCodeSet");
  o->code = code == 0 ? CodeSet::Eia : code == 1 ? CodeSet::Iso : CodeSet::None;
  uint32_t mode = vx::GetField(record, send ? "receiveMode" : "sendMode");
  // A mode number above 3 falls back to plain.
  o->mode = mode <= 3 ? int(mode) : MODE_PLAIN;
  // The feed is read as a signed 16-bit count, and a negative one means no leader or trailer.
  o->feedCount = int16_t(vx::GetField(record, "feedCount"));
  if (o->feedCount < 0) o->feedCount = 0;
  o->send = send;
}

}  // namespace sim
