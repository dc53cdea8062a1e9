// The control reading a program: each row decoded in the code set, checked
// for its parity, and stored in lines (into the report, the output file and
// the line callback). In punch mode the control punches only between DC2 and
// DC4, and passes over the label up to the program's first %. Block frames
// come here once they have been taken.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "sim/report.h"

namespace sim {

class ProgramReader {
 public:
  // file: where stored lines are written, or nullptr.
  ProgramReader(const MachineOptions& options, MachineReport& report, Reporter& tell, FILE* file)
      : o_(options), r_(report), tell_(tell), file_(file) {}

  // Whether a row in the plain, reader or punch mode goes into the control's
  // buffer: it is program or label, not a reader or punch code, and not a row
  // the punch passes over before DC2.
  bool Counts(uint8_t row) const;
  // One row in the plain, reader or punch mode.
  void OnRow(uint8_t row);
  // The body of a block frame that was taken; it ends the line it holds.
  void TakeFrame(const std::vector<uint8_t>& rows);
  // The end of the reading: the rest of an unfinished label, and the line
  // still open, are stored.
  void Finish();

 private:
  bool IsReaderCode(uint8_t c7) const;
  void OnReaderCode(uint8_t c7);
  void DataRow(uint8_t row);
  void StoreChar(int ch);
  void EndLine();
  void FinishLabel();

  const MachineOptions& o_;
  MachineReport& r_;
  Reporter& tell_;
  FILE* file_;
  bool punchOn_ = false;
  bool inLabel_ = false;
  std::vector<uint8_t> labelRows_;
  std::string line_;
  bool lastCr_ = false;
  bool lastEnd_ = false;
};

}  // namespace sim
