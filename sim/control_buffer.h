// The control's input buffer while it reads a program: every character that
// arrives goes in, and it empties at the machine's own rate. XOFF at the high
// mark, XON back at the low mark; what arrives while XOFF stands is counted
// against the tolerance, and the alarm is raised past it.
//
// Time comes in: every call takes the loop's nowNs (a monotonic clock in
// nanoseconds). The XOFF and XON go to a LineOut; the loop writes them when
// the pass that made them ends.
//
// Rows are read in batches (everything waiting at one read). Those in the
// batch that set off an XOFF were on the line before it, however late the
// machine got to them. So were as many rows as the line carries from that
// read until the XOFF was written (the machine may be held up in between):
// they come in later batches and count neither. The buffer takes the first
// later time it is given as the time the XOFF went out, and until then names
// its deadline at once, so that the loop's next pass comes without a wait.
#pragma once
#include <cstdint>

#include "sim/line_out.h"
#include "sim/machine.h"
#include "sim/report.h"

namespace sim {

class ControlBuffer {
 public:
  // Marks, tolerance, rates and the lost-XON fault come from the options; a
  // buffer of 0 characters takes nothing in and never sends XOFF.
  ControlBuffer(const MachineOptions& options, MachineReport& report, Reporter& tell);

  // A batch of rows characters, read from the line at nowNs. Counts a read
  // that found more rows waiting than the tolerance as late.
  void Batch(size_t rows, int64_t nowNs);
  // One character of the current batch goes into the buffer; XOFF at the mark.
  void In(int64_t nowNs, LineOut& out);
  // The buffer drains up to nowNs; XON once it is down to the low mark.
  void Due(int64_t nowNs, LineOut& out);
  // When Due next has something to do: a time already past when that is at
  // once (an XOFF whose write time is open); -1 when nothing will be.
  int64_t NextDeadlineNs() const;

  uint32_t level() const { return level_; }
  bool xoff() const { return xoff_; }
  uint32_t highMark() const { return high_; }
  uint32_t lowMark() const { return low_; }

 private:
  void Settle(int64_t nowNs);
  void Drain(int64_t nowNs);
  void SendXoff(LineOut& out);
  void SendXon(LineOut& out);

  const MachineOptions& o_;
  MachineReport& r_;
  Reporter& tell_;
  uint32_t high_ = 0, low_ = 0;
  int64_t lineCharNs_ = 0;   // a character on the line, at the line's rate
  int64_t drainCharNs_ = 0;  // a character taken from the buffer, at the machine's rate

  uint32_t level_ = 0;
  int64_t drainBaseNs_ = 0;  // level_ is the fill at this time
  bool xoff_ = false;
  bool xoffAlarmed_ = false;
  bool overflowAlarmed_ = false;
  uint32_t afterXoff_ = 0;  // characters counted against the tolerance since the XOFF
  int64_t xonCount_ = 0;    // XONs the control has made, lost ones included

  uint64_t batch_ = 0;
  int64_t batchNs_ = 0;  // when the current batch was read
  uint64_t xoffBatch_ = 0;
  int64_t xoffReadNs_ = 0;      // when the batch that set off the XOFF was read
  bool xoffWriteOpen_ = false;  // the XOFF's write time is not known yet
  uint32_t graceRows_ = 0;
};

}  // namespace sim
