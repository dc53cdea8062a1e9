// The simulated control without its line: the parts of one run together. It
// waits for the other side to open the line and for the start delay, then
// reads a program (the buffer with its XOFF and XON, the reader, the block
// frames) or punches one (the paced output), asking for data again with DC1
// when a reader or a block-mode control hears nothing.
//
// The loop drives it in passes, each at one time read from a monotonic clock
// (nowNs, nanoseconds): the rows read from the line, then what is due; it
// writes the rows TakeOut gives back and sleeps until NextDeadlineNs or until
// the line has something. Nothing here reads a clock or touches a descriptor,
// so a test can drive it with a fake time and the bytes of its choice.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/block.h"
#include "sim/control_buffer.h"
#include "sim/line_out.h"
#include "sim/machine.h"
#include "sim/punch.h"
#include "sim/reader.h"
#include "sim/report.h"

namespace sim {

class Control {
 public:
  // program: the lines to punch when sending; file: where a reading control
  // stores the lines too, or nullptr.
  Control(const MachineOptions& options, MachineReport& report, std::vector<std::string> program, FILE* file);

  // The other side has opened the line: the start comes after the start delay.
  void PeerOpened(int64_t nowNs);
  // The other side closed the line. true: nothing of a program came, so the
  // control waits for the next open as at the start; false: the run ends.
  bool PeerClosed();
  // A batch of rows: everything that was waiting on the line at nowNs.
  void Rows(const std::vector<uint8_t>& rows, int64_t nowNs);
  // The start, DC1 again, the XON, the paced rows: whatever is due at nowNs.
  void Due(int64_t nowNs);
  // The rows to write, in order, since the last call.
  std::vector<uint8_t> TakeOut() { return out_.Take(); }
  // When Due next has something to do, never before nowNs; -1 when only a row
  // from the line can bring something.
  int64_t NextDeadlineNs(int64_t nowNs) const;
  // The end of the run: the line still open is stored, completion is judged,
  // and the summary is told.
  void Finish();

  Reporter& tell() { return tell_; }

 private:
  enum class Phase { WaitPeer, WaitStart, Opening, Running };

  void Start(int64_t nowNs);
  void OnRow(uint8_t row, int64_t nowNs);
  void BlockRow(uint8_t row, int64_t nowNs);

  const MachineOptions& o_;
  MachineReport& r_;
  Reporter tell_;
  LineOut out_;
  ControlBuffer buffer_;
  ProgramReader reader_;
  BlockReader block_;
  Punch punch_;

  Phase phase_ = Phase::WaitPeer;
  int64_t startAtNs_ = 0;
  int64_t nudgeAtNs_ = -1;  // when the reading control says DC1 again; -1 never
  bool anyData_ = false;    // a row of program has come (or, in block mode, a row after the XON)
};

}  // namespace sim
