// The rows out and the answer budget; see line_out.h.
#include "sim/line_out.h"

namespace sim {

// The mask keeps the low dataBits bits of every row: 7 data bits give 0x7F, 8 give 0xFF.
LineOut::LineOut(const MachineOptions& options, MachineReport& report, Reporter& tell)
    : o_(options), r_(report), tell_(tell), dataMask_(uint8_t((1u << options.line.dataBits) - 1)) {}

void LineOut::Put(uint8_t row) {
  rows_.push_back(uint8_t(row & dataMask_));
  ++r_.rowsOut;
}

bool LineOut::Answer(uint8_t control) {
  // A negative stopAnsweringAfter keeps answering; 0 refuses the first answer. The log line is
  // written once, however many answers are refused after it.
  if (o_.stopAnsweringAfter >= 0 && answers_ >= o_.stopAnsweringAfter) {
    if (!silentTold_) tell_.Log("the machine stops answering (fault option)");
    silentTold_ = true;
    return false;
  }
  ++answers_;
  Put(ControlRow(o_.code, control));
  return true;
}

std::vector<uint8_t> LineOut::Take() {
  std::vector<uint8_t> rows;
  // The swap hands the rows over and leaves rows_ empty for the next pass.
  rows.swap(rows_);
  return rows;
}

}  // namespace sim
