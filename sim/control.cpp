// The parts of the control together; see control.h.
#include "sim/control.h"

namespace sim {

namespace {

constexpr uint8_t DC1 = 0x11;
constexpr int64_t NS_PER_MS = 1000000;
// A reader that has asked for data with DC1 and got nothing asks again, as an
// operator presses READ again. So does a block-mode control whose XON after the
// opening frame brought no frame: the other side may have taken that XON while
// it still looked at the line after its ACK, and then waits for one.
constexpr int64_t READER_NUDGE_NS = 2000 * NS_PER_MS;

}  // namespace

Control::Control(const MachineOptions& o, MachineReport& r, std::vector<std::string> program, FILE* file)
    : o_(o),
      r_(r),
      tell_(o, r),
      out_(o, r, tell_),
      buffer_(o, r, tell_),
      reader_(o, r, tell_, file),
      block_(o, r, tell_),
      punch_(o, r, tell_, std::move(program)) {}

void Control::PeerOpened(int64_t nowNs) {
  if (phase_ != Phase::WaitPeer) return;
  r_.peerOpened = true;
  phase_ = Phase::WaitStart;
  startAtNs_ = nowNs + int64_t(o_.startDelayMs) * NS_PER_MS;
  tell_.Event("the other side has opened the line");
}

bool Control::PeerClosed() {
  if (anyData_ || !o_.stay || o_.send) return false;
  phase_ = Phase::WaitPeer;
  nudgeAtNs_ = -1;
  r_.peerOpened = false;
  tell_.Event("the other side closed the line before a program came; waiting for it to open again");
  return true;
}

// The operator's start: the reader asks for data, the punch starts, or the
// block mode opens.
void Control::Start(int64_t nowNs) {
  phase_ = Phase::Running;
  if (o_.mode == MODE_BLOCK) {
    phase_ = Phase::Opening;
    punch_.Start(nowNs);
    return;
  }
  if (!o_.send) {
    if (o_.mode == MODE_READER) {
      tell_.Event("DC1: reader on");
      out_.Answer(DC1);
      nudgeAtNs_ = nowNs + READER_NUDGE_NS;
    }
    return;
  }
  punch_.Start(nowNs);
}

void Control::Rows(const std::vector<uint8_t>& rows, int64_t nowNs) {
  if (rows.empty()) return;
  if (!o_.send && o_.mode != MODE_BLOCK) buffer_.Batch(rows.size(), nowNs);
  for (uint8_t row : rows) OnRow(row, nowNs);
}

void Control::OnRow(uint8_t row, int64_t nowNs) {
  ++r_.rowsIn;
  if (o_.keepRows) r_.rows.push_back(row);
  if (o_.send) {
    punch_.OnRow(row);
    return;
  }
  if (o_.mode == MODE_BLOCK) {
    if (phase_ == Phase::Running) anyData_ = true;  // the XON was heard
    BlockRow(row, nowNs);
    return;
  }
  if (reader_.Counts(row)) {
    anyData_ = true;
    buffer_.In(nowNs, out_);
  }
  reader_.OnRow(row);
}

void Control::BlockRow(uint8_t row, int64_t nowNs) {
  switch (block_.Row(row, phase_ == Phase::Opening, out_)) {
    case BlockReader::Step::OpeningTaken:
      phase_ = Phase::Running;
      nudgeAtNs_ = nowNs + READER_NUDGE_NS;
      break;
    case BlockReader::Step::OpeningRefused: punch_.QueueOpening(); break;
    case BlockReader::Step::Frame: reader_.TakeFrame(block_.frame()); break;
    default: break;
  }
}

void Control::Due(int64_t nowNs) {
  // Sending in punch mode, the machine starts on the other side's DC1.
  if (phase_ == Phase::WaitStart && nowNs >= startAtNs_ &&
      (!(o_.send && o_.mode == MODE_PUNCH) || punch_.readerOn()))
    Start(nowNs);
  if (nudgeAtNs_ >= 0 && nowNs >= nudgeAtNs_) {
    if (anyData_ || phase_ != Phase::Running) {
      nudgeAtNs_ = -1;
    } else {
      tell_.Event("nothing came: DC1 again");
      out_.Answer(DC1);
      nudgeAtNs_ = nowNs + READER_NUDGE_NS;
    }
  }
  buffer_.Due(nowNs, out_);
  punch_.Release(nowNs, out_);
}

int64_t Control::NextDeadlineNs(int64_t nowNs) const {
  // A punch that waits for DC1 before it may start needs no timer.
  if (phase_ == Phase::WaitStart && o_.send && o_.mode == MODE_PUNCH && !punch_.readerOn()) return -1;
  int64_t wake = -1;
  auto consider = [&wake](int64_t t) {
    if (t >= 0 && (wake < 0 || t < wake)) wake = t;
  };
  if (phase_ == Phase::WaitStart) consider(startAtNs_);
  consider(punch_.NextDeadlineNs());
  consider(buffer_.NextDeadlineNs());
  consider(nudgeAtNs_);
  return wake >= 0 && wake < nowNs ? nowNs : wake;
}

void Control::Finish() {
  if (!o_.send) {
    reader_.Finish();
    if (o_.mode == MODE_PLAIN || o_.mode == MODE_READER) r_.completed = anyData_;
  }
  tell_.Log("%s", tell_.Summary(punch_.programLines()).c_str());
}

}  // namespace sim
