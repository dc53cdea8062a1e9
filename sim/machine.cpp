// The simulated control. One object per run: the line (a MachinePort), what
// the control does with each row that arrives, the paced queue of rows it
// punches, and the answers it gives at once (XOFF, XON, ACK, NAK, DC1).
//
// The loop: look at the clock, do what is due (start, release the next paced
// row, XON once the buffer has drained to its low mark), then ppoll until the
// next of those times or until a row arrives, the line is written again or the
// other side hangs up. Nothing spins: every wait has a reason and a deadline.
#include "sim/machine.h"

#include <errno.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>

#include "sim/block.h"
#include "sim/control_buffer.h"
#include "sim/line_out.h"
#include "sim/punch.h"
#include "sim/report.h"

namespace sim {

namespace {

constexpr uint8_t SOH = 0x01, STX = 0x02, ETX = 0x03, EOT = 0x04, ACK = 0x06;
constexpr uint8_t DC1 = 0x11, DC2 = 0x12, DC3 = 0x13, DC4 = 0x14, NAK = 0x15, ETB = 0x17;
constexpr uint8_t CTRL_Z = 0x1A;

constexpr int64_t NS_PER_MS = 1000000;
// A reader that has asked for data with DC1 and got nothing asks again, as an
// operator presses READ again. So does a block-mode control whose XON after the
// opening frame brought no frame: the other side may have taken that XON while
// it still looked at the line after its ACK, and then waits for one.
constexpr int64_t READER_NUDGE_NS = 2000 * NS_PER_MS;
// The feed run that the transfer program punches after a dot-punched header.
constexpr size_t HEADER_FEED_ROWS = 45;
// The most rows taken as one batch, so that a sender faster than the machine
// reads cannot keep it from answering.
constexpr size_t BATCH_ROWS_MAX = 65536;

int64_t NowNs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

enum class Phase { WaitPeer, WaitStart, Opening, Running, Done };

class Machine {
 public:
  Machine(const MachineOptions& o, MachineReport& r, std::vector<std::string> program)
      : o_(o), r_(r), tell_(o, r), line_out_(o, r, tell_), buffer_(o, r, tell_), block_(o, r, tell_),
        punch_(o, r, tell_, std::move(program)) {}
  void Run();

 private:
  // --- telling
  void Alarm(const std::string& kind, const std::string& text) { tell_.Alarm(kind, text); }

  // --- the line out
  void Answer(uint8_t control);
  void FlushOut();

  // --- reading
  void ReadLine(int64_t now);
  void OnRow(uint8_t row, int64_t now);
  void OnPunchCode(uint8_t c7);
  void BlockRow(uint8_t row, int64_t now);
  void DataRow(uint8_t row);
  void StoreChar(int ch);
  void EndLine();
  void FinishLabel();

  void Start(int64_t now);

  int64_t NextWake(int64_t now) const;
  void Finish();

  const MachineOptions& o_;
  MachineReport& r_;
  Reporter tell_;
  LineOut line_out_;
  MachinePort port_;
  FILE* out_ = nullptr;

  Phase phase_ = Phase::WaitPeer;
  int64_t startAt_ = 0;

  std::deque<uint8_t> outBuf_;

  // receiving
  ControlBuffer buffer_;
  std::vector<uint8_t> batchRows_;
  int64_t nudgeAt_ = -1;
  bool anyData_ = false;
  bool punchOn_ = false;
  bool inLabel_ = false;
  std::vector<uint8_t> labelRows_;
  std::string line_;
  bool lastCr_ = false;
  bool lastEnd_ = false;
  BlockReader block_;

  Punch punch_;
};

// ---------------------------------------------------------------- the line out

void Machine::Answer(uint8_t control) {
  if (line_out_.Answer(control)) FlushOut();
}

void Machine::FlushOut() {
  for (uint8_t row : line_out_.Take()) outBuf_.push_back(row);
  while (!outBuf_.empty()) {
    uint8_t chunk[512];
    size_t n = std::min(outBuf_.size(), sizeof chunk);
    std::copy(outBuf_.begin(), outBuf_.begin() + long(n), chunk);
    ssize_t w = write(port_.master(), chunk, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) return;  // the other side is not reading: POLLOUT
    if (w <= 0) {
      outBuf_.clear();  // the line is gone
      return;
    }
    outBuf_.erase(outBuf_.begin(), outBuf_.begin() + w);
  }
}

// ---------------------------------------------------------------- reading

// Everything waiting is one batch. A read of a pseudo-terminal may return
// part of what the other side has written while the rest is still on its way
// through the kernel; only a read that finds nothing waits for that, so the
// batch ends there.
void Machine::ReadLine(int64_t now) {
  batchRows_.clear();
  for (;;) {
    uint8_t buf[4096];
    ssize_t n = read(port_.master(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    batchRows_.insert(batchRows_.end(), buf, buf + n);
    if (batchRows_.size() >= BATCH_ROWS_MAX) break;
  }
  if (batchRows_.empty()) return;
  if (!o_.send && o_.mode != MODE_BLOCK) buffer_.Batch(batchRows_.size(), now);
  for (uint8_t row : batchRows_) OnRow(row, now);
}

void Machine::OnRow(uint8_t row, int64_t now) {
  ++r_.rowsIn;
  if (o_.keepRows) r_.rows.push_back(row);
  uint8_t c7 = row & 0x7F;
  if (o_.send) {
    punch_.OnRow(row);
    return;
  }
  if (o_.mode == MODE_BLOCK) {
    if (phase_ == Phase::Running) anyData_ = true;  // the XON was heard
    BlockRow(row, now);
    return;
  }
  if (inLabel_) {
    // Punched text is any row at all, DC codes included: the label runs to
    // the program's first %.
    anyData_ = true;
    buffer_.In(now, line_out_);
    FlushOut();
    labelRows_.push_back(row);
    Decoded d = Decode(o_.code, row, o_.line.dataBits == 8);
    if (d.parityOk && d.ch == '%') {
      tell_.Event("label of %zu rows skipped up to the first %%", labelRows_.size() - 1);
      labelRows_.clear();
      inLabel_ = false;
      DataRow(row);
    }
    return;
  }
  // The reader and punch control codes. In EIA, DC3's byte is the digit 3.
  if (c7 == DC1 || c7 == DC2 || c7 == DC4 || (c7 == DC3 && o_.code != CodeSet::Eia)) {
    OnPunchCode(c7);
    return;
  }
  if (o_.mode == MODE_PUNCH && !punchOn_) {
    if (row != 0) tell_.Event("row 0x%02X before DC2: the punch is off, not punched", row);
    return;
  }
  anyData_ = true;
  buffer_.In(now, line_out_);
  FlushOut();
  DataRow(row);
}

void Machine::OnPunchCode(uint8_t c7) {
  if (c7 == DC2) {
    tell_.Event("DC2: punch on");
    if (o_.mode == MODE_PUNCH) {
      punchOn_ = true;
      inLabel_ = true;
      labelRows_.clear();
    }
  } else if (c7 == DC4) {
    tell_.Event("DC4: punch off");
    if (o_.mode == MODE_PUNCH && punchOn_) {
      FinishLabel();
      if (!line_.empty()) EndLine();
      punchOn_ = false;
      r_.completed = true;
    }
  } else {
    tell_.Event("%s from the other side", c7 == DC1 ? "DC1" : "DC3");
  }
}

// A punched tape that never reached a %: the label is taken to end with the
// feed run that follows a dot-punched header, if there is one; the rest is
// read as program, up to the DC4 that switched the punch off.
void Machine::FinishLabel() {
  if (!inLabel_) return;
  inLabel_ = false;
  size_t last = labelRows_.size();
  while (last > 0 && labelRows_[last - 1] == 0) --last;
  if (last > 0 && (labelRows_[last - 1] & 0x7F) == DC4) {
    labelRows_.resize(last - 1);
    punchOn_ = false;
    r_.completed = true;
  }
  size_t start = 0;
  bool seenText = false;
  size_t run = 0;
  for (size_t i = 0; i < labelRows_.size(); ++i) {
    if (labelRows_[i] != 0) {
      seenText = true;
      run = 0;
      continue;
    }
    if (seenText && ++run == HEADER_FEED_ROWS) {
      start = i + 1;
      break;
    }
  }
  std::vector<uint8_t> rows;
  rows.swap(labelRows_);
  for (size_t i = start; i < rows.size(); ++i) DataRow(rows[i]);
}

void Machine::BlockRow(uint8_t row, int64_t now) {
  BlockReader::Step step = block_.Row(row, phase_ == Phase::Opening, line_out_);
  FlushOut();
  switch (step) {
    case BlockReader::Step::OpeningTaken:
      phase_ = Phase::Running;
      nudgeAt_ = now + READER_NUDGE_NS;
      return;
    case BlockReader::Step::OpeningRefused:
      punch_.QueueOpening();
      return;
    case BlockReader::Step::Frame:
      for (uint8_t b : block_.frame()) DataRow(b);
      if (!line_.empty()) EndLine();
      return;
    default:
      return;
  }
}

void Machine::DataRow(uint8_t row) {
  Decoded d = Decode(o_.code, row, o_.line.dataBits == 8);
  char text[160];
  if (!d.parityOk) {
    ++r_.parityErrors;
    snprintf(text, sizeof text, "row 0x%02X (row %llu received) has %s parity, wrong for %s", row,
             static_cast<unsigned long long>(r_.rowsIn), o_.code == CodeSet::Eia ? "even" : "odd",
             CodeName(o_.code));
    Alarm("parity", text);
    return;
  }
  if (d.ch < 0) {
    snprintf(text, sizeof text, "row 0x%02X (row %llu received) is no %s code", row,
             static_cast<unsigned long long>(r_.rowsIn), CodeName(o_.code));
    Alarm("code", text);
    return;
  }
  StoreChar(d.ch);
}

// CR, LF and the EIA end of block end a line; CR LF counts once, and so do
// EIA end-of-block rows in a row (EIA has one code for both). Feed, rubout and
// other control characters are no part of a program.
void Machine::StoreChar(int ch) {
  if (ch == 0 || ch == 0x7F) return;
  if (ch == '\r' || ch == '\n') {
    bool skip = (ch == '\n' && lastCr_) || (o_.code == CodeSet::Eia && lastEnd_ && line_.empty());
    lastCr_ = ch == '\r';
    if (!skip) EndLine();
    lastEnd_ = true;
    return;
  }
  lastCr_ = false;
  lastEnd_ = false;
  if (ch < 0x20 && ch != '\t') return;
  line_ += char(ch);
}

void Machine::EndLine() {
  r_.lines.push_back(line_);
  if (out_ != nullptr) {
    fputs(line_.c_str(), out_);
    fputc('\n', out_);
  }
  if (o_.onLine) o_.onLine(line_);
  line_.clear();
}

// ---------------------------------------------------------------- sending

// The operator's start: the reader asks for data, the punch starts, or the
// block mode opens; or, when sending in punch mode, the machine waits for the
// other side's DC1 (see NextWake).
void Machine::Start(int64_t now) {
  phase_ = Phase::Running;
  if (o_.mode == MODE_BLOCK) {
    phase_ = Phase::Opening;
    punch_.Start(now);
    return;
  }
  if (!o_.send) {
    if (o_.mode == MODE_READER) {
      tell_.Event("DC1: reader on");
      Answer(DC1);
      nudgeAt_ = now + READER_NUDGE_NS;
    }
    return;
  }
  punch_.Start(now);
}

// ---------------------------------------------------------------- the loop

int64_t Machine::NextWake(int64_t now) const {
  int64_t wake = -1;
  auto consider = [&wake](int64_t t) {
    if (t >= 0 && (wake < 0 || t < wake)) wake = t;
  };
  if (phase_ == Phase::WaitStart) consider(startAt_);
  consider(punch_.NextDeadlineNs());
  consider(buffer_.NextDeadlineNs());
  if (nudgeAt_ >= 0) consider(nudgeAt_);
  if (wake >= 0 && wake < now) wake = now;
  return wake;
}

void Machine::Run() {

  if (!o_.send && !o_.outPath.empty() && o_.outPath != "-") {
    out_ = fopen(o_.outPath.c_str(), "w");
    if (out_ == nullptr) {
      r_.setupFailed = true;
      r_.setupError = "cannot write " + o_.outPath;
      return;
    }
  }
  std::string why;
  if (!port_.Open(o_.line, o_.link, &why)) {
    r_.setupFailed = true;
    r_.setupError = why;
    if (out_ != nullptr) fclose(out_);
    return;
  }
  r_.portName = port_.name();
  static const char* const modeNames[] = {"plain", "reader", "punch", "block"};
  std::string where = port_.name() == port_.slavePath() ? port_.name() : port_.name() + " (" + port_.slavePath() + ")";
  tell_.Log("machine on %s, %u baud %d%c%d, %s code, %s mode, %s", where.c_str(), o_.line.baud, o_.line.dataBits, o_.line.parity, o_.line.stopBits,
      CodeName(o_.code), modeNames[o_.mode & 3],
      o_.send ? ("punches " + o_.sendFile).c_str() : "reads a program");
  if (o_.onReady) o_.onReady(port_.name());

  for (;;) {
    int64_t now = NowNs();
    if ((o_.stopFlag != nullptr && *o_.stopFlag) ) {
      r_.interrupted = true;
      break;
    }
    if (phase_ == Phase::WaitPeer && port_.CheckOpened()) {
      r_.peerOpened = true;
      phase_ = Phase::WaitStart;
      startAt_ = now + int64_t(o_.startDelayMs) * NS_PER_MS;
      tell_.Event("the other side has opened the line");
    }
    if (phase_ == Phase::WaitStart && now >= startAt_) {
      if (!(o_.send && o_.mode == MODE_PUNCH) || punch_.readerOn()) Start(now);
    }
    if (nudgeAt_ >= 0 && now >= nudgeAt_) {
      if (anyData_ || phase_ != Phase::Running) {
        nudgeAt_ = -1;
      } else {
        tell_.Event("nothing came: DC1 again");
        Answer(DC1);
        nudgeAt_ = now + READER_NUDGE_NS;
      }
    }
    buffer_.Due(now, line_out_);
    FlushOut();
    punch_.Release(now, line_out_);
    FlushOut();

    struct pollfd fds[3];
    nfds_t count = 0;
    fds[count++] = {port_.master(), short(POLLIN | (outBuf_.empty() ? 0 : POLLOUT)), 0};
    int watchIndex = -1, stopIndex = -1;
    if (!port_.opened()) {
      watchIndex = int(count);
      fds[count++] = {port_.watch(), POLLIN, 0};
    }
    if (o_.stopFd >= 0) {
      stopIndex = int(count);
      fds[count++] = {o_.stopFd, POLLIN, 0};
    }
    int64_t wake = NextWake(now);
    // A punch that waits for DC1 before it may start needs no timer.
    if (phase_ == Phase::WaitStart && o_.send && o_.mode == MODE_PUNCH && !punch_.readerOn()) wake = -1;
    struct timespec ts {};
    if (wake >= 0) {
      int64_t d = wake - now;
      ts.tv_sec = d / 1000000000;
      ts.tv_nsec = d % 1000000000;
    }
    int n = ppoll(fds, count, wake >= 0 ? &ts : nullptr, o_.waitMask);
    if (n < 0 && errno != EINTR) {
      Alarm("line", std::string("ppoll failed: ") + strerror(errno));
      break;
    }
    now = NowNs();
    if (n <= 0) continue;
    if (stopIndex >= 0 && fds[stopIndex].revents != 0) {
      ReadLine(now);
      r_.interrupted = true;
      break;
    }
    if (watchIndex >= 0 && fds[watchIndex].revents != 0) continue;  // CheckOpened above
    short ev = fds[0].revents;
    if (ev & POLLIN) ReadLine(now);
    if (ev & POLLOUT) FlushOut();
    if ((ev & (POLLHUP | POLLERR)) && port_.opened()) {
      ReadLine(now);
      tell_.Event("the other side has closed the line");
      break;
    }
  }
  Finish();
}

void Machine::Finish() {
  if (!o_.send) {
    FinishLabel();
    if (!line_.empty()) EndLine();
    if (o_.mode == MODE_PLAIN || o_.mode == MODE_READER) r_.completed = anyData_;
  }
  if (out_ != nullptr) fclose(out_);
  out_ = nullptr;
  tell_.Log("%s", tell_.Summary(punch_.programLines()).c_str());
  port_.Close();
}

}  // namespace

MachineReport RunMachine(const MachineOptions& options) {
  MachineReport report;
  std::vector<std::string> program;
  if (options.send) {
    std::ifstream in(options.sendFile, std::ios::binary);
    if (!in) {
      report.setupFailed = true;
      report.setupError = "cannot read " + options.sendFile;
      return report;
    }
    std::ostringstream all;
    all << in.rdbuf();
    program = ProgramLines(all.str());
  }
  Machine machine(options, report, std::move(program));
  machine.Run();
  return report;
}

}  // namespace sim
