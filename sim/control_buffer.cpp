// The control's buffer and its XOFF and XON; see control_buffer.h.
#include "sim/control_buffer.h"

#include <algorithm>
#include <string>

namespace sim {

namespace {

constexpr uint8_t DC1 = 0x11, DC3 = 0x13;

}  // namespace

ControlBuffer::ControlBuffer(const MachineOptions& o, MachineReport& r, Reporter& tell)
    : o_(o), r_(r), tell_(tell) {
  high_ = o.highMark != 0 ? o.highMark : std::max<uint32_t>(1, o.bufferBytes * 3 / 4);
  low_ = o.lowMark != 0 ? o.lowMark : o.bufferBytes / 4;
  if (low_ >= high_) low_ = high_ - 1;
  lineCharNs_ = o.line.CharNs(o.line.baud);
  drainCharNs_ = o.line.CharNs(o.machineBaud != 0 ? o.machineBaud : o.line.baud);
}

void ControlBuffer::Settle(int64_t nowNs) {
  if (!xoffWriteOpen_ || nowNs <= xoffReadNs_) return;
  xoffWriteOpen_ = false;
  graceRows_ = uint32_t((nowNs - xoffReadNs_ + lineCharNs_ - 1) / lineCharNs_);
}

void ControlBuffer::Batch(size_t rows, int64_t nowNs) {
  Settle(nowNs);
  ++batch_;
  batchNs_ = nowNs;
  // A sender on the line's pace needs a character time per row: this many
  // waiting means the machine was away longer than its XOFF tolerance.
  if (o_.bufferBytes > 0 && rows > o_.xoffTolerance + 1) ++r_.lateReads;
}

void ControlBuffer::In(int64_t nowNs, LineOut& out) {
  if (o_.bufferBytes == 0) return;
  Settle(nowNs);
  Drain(nowNs);
  if (xoff_ && batch_ > xoffBatch_ && graceRows_ > 0) {
    --graceRows_;
    return;
  }
  if (xoff_ && batch_ > xoffBatch_) {
    ++afterXoff_;
    r_.mostAfterXoff = std::max(r_.mostAfterXoff, afterXoff_);
    if (afterXoff_ > o_.xoffTolerance && !xoffAlarmed_) {
      xoffAlarmed_ = true;
      tell_.Alarm("xoff", std::to_string(afterXoff_) + " characters arrived after XOFF, more than the " +
                              std::to_string(o_.xoffTolerance) + " the control allows");
    }
  }
  // The rest of the batch that set off the XOFF came only because the machine
  // was late to read it; on time, the XOFF would have kept it off the line.
  if (xoff_ && batch_ == xoffBatch_) return;
  if (level_ >= o_.bufferBytes) {
    if (!overflowAlarmed_) {
      overflowAlarmed_ = true;
      tell_.Alarm("overflow", "the buffer of " + std::to_string(o_.bufferBytes) +
                                  " characters ran over; characters lost");
    }
    return;
  }
  ++level_;
  if (!xoff_ && level_ >= high_) SendXoff(out);
}

void ControlBuffer::Due(int64_t nowNs, LineOut& out) {
  Settle(nowNs);
  if (!xoff_) return;
  Drain(nowNs);
  if (level_ <= low_) SendXon(out);
}

int64_t ControlBuffer::NextDeadlineNs() const {
  int64_t wake = -1;
  if (xoffWriteOpen_) wake = xoffReadNs_;
  if (xoff_) {
    int64_t xon = drainBaseNs_ + int64_t(level_ - std::min(level_, low_)) * drainCharNs_;
    if (wake < 0 || xon < wake) wake = xon;
  }
  return wake;
}

void ControlBuffer::Drain(int64_t nowNs) {
  if (level_ == 0) {
    drainBaseNs_ = nowNs;
    return;
  }
  int64_t gone = (nowNs - drainBaseNs_) / drainCharNs_;
  if (gone >= int64_t(level_)) {
    level_ = 0;
    drainBaseNs_ = nowNs;
  } else {
    level_ -= uint32_t(gone);
    drainBaseNs_ += gone * drainCharNs_;
  }
  if (level_ < high_) overflowAlarmed_ = false;
}

void ControlBuffer::SendXoff(LineOut& out) {
  if (!out.Answer(DC3)) return;
  ++r_.xoffsSent;
  xoff_ = true;
  xoffBatch_ = batch_;
  xoffReadNs_ = batchNs_;
  xoffWriteOpen_ = true;
  graceRows_ = 0;
  afterXoff_ = 0;
  xoffAlarmed_ = false;
  tell_.Event("XOFF at %u of %u characters", level_, o_.bufferBytes);
}

void ControlBuffer::SendXon(LineOut& out) {
  xoff_ = false;
  if (++xonCount_ == o_.dropXon) {
    ++r_.xonsDropped;
    tell_.Log("XON number %lld is lost on the line (fault option)", static_cast<long long>(xonCount_));
    return;
  }
  if (!out.Answer(DC1)) return;
  ++r_.xonsSent;
  tell_.Event("XON at %u of %u characters", level_, o_.bufferBytes);
}

}  // namespace sim
