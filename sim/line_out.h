// The rows the control puts on the line, collected for the loop to write: no
// part of the control writes to a descriptor. Rows are cut to the line's data
// bits and counted. Answers (XOFF, XON, ACK, NAK, DC1) go through one budget,
// so that the fault option that silences the control counts them all.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/machine.h"
#include "sim/report.h"

namespace sim {

class LineOut {
 public:
  LineOut(const MachineOptions& options, MachineReport& report, Reporter& tell);

  // A row as it is, counted in the report's rowsOut.
  void Put(uint8_t row);
  // The control code as the code set sends it; false, with nothing put, once
  // the control has stopped answering.
  bool Answer(uint8_t control);

  const std::vector<uint8_t>& rows() const { return rows_; }
  // Hands over the rows put since the last call, in order.
  std::vector<uint8_t> Take();

 private:
  const MachineOptions& o_;
  MachineReport& r_;
  Reporter& tell_;
  uint8_t dataMask_;
  int64_t answers_ = 0;
  bool silentTold_ = false;
  std::vector<uint8_t> rows_;
};

}  // namespace sim
