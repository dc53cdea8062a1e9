// The paced output and the sending side of the block protocol; see punch.h.
#include "sim/punch.h"

#include <algorithm>

#include "sim/block.h"

namespace sim {

namespace {

constexpr uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06;
constexpr uint8_t DC1 = 0x11, DC2 = 0x12, DC3 = 0x13, DC4 = 0x14, NAK = 0x15;
constexpr uint8_t CTRL_Z = 0x1A;

}  // namespace

// CR, LF and CRLF each end one line, and Ctrl-Z ends the text. A last line without an end is kept
// only if it has characters, so "G1\n\n" gives G1 and an empty line.
std::vector<std::string> ProgramLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  bool open = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == char(CTRL_Z)) break;
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      open = false;
      // LF followed by CR counts as two line ends.
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      continue;
    }
    line += c;
    open = true;
  }
  if (open) lines.push_back(line);
  return lines;
}

Punch::Punch(const MachineOptions& o, MachineReport& r, Reporter& tell, std::vector<std::string> program)
    : o_(o), r_(r), tell_(tell), program_(std::move(program)) {
  uint32_t own = o.machineBaud != 0 ? o.machineBaud : o.line.baud;
  // The machine's own rate paces only what it punches; reading, its frames go at the line rate. At
  // 9600 baud 8N1, 10 bits give a row every 1,041,666 ns.
  rowNs_ = o.line.CharNs(o.send ? own : o.line.baud);
}

void Punch::Start(int64_t nowNs) {
  nextDueNs_ = nowNs;
  // Block mode opens with the SOH frame whether the machine punches or reads; program frames
  // follow its acknowledgement in OnAnswer.
  if (o_.mode == MODE_BLOCK) {
    state_ = State::Opening;
    QueueOpening();
    return;
  }
  if (!o_.send) return;
  state_ = State::Running;
  // A reader or punch output is bracketed by DC2 and DC4, with leader and
  // trailer feed; the program ends with a % line, as a control punches it.
  bool bracket = o_.mode == MODE_READER || o_.mode == MODE_PUNCH;
  if (bracket) paced_.push_back({ControlRow(o_.code, DC2), ROW_FRAMING});
  for (int i = 0; i < o_.feedCount; ++i) paced_.push_back({0, ROW_FRAMING});
  auto last =
      std::find_if(program_.rbegin(), program_.rend(), [](const std::string& l) { return !l.empty(); });
  // A % is added unless the last non-empty line already is one, so an empty program punches just
  // the %.
  if (last == program_.rend() || *last != "%") program_.push_back("%");
  for (const std::string& l : program_) {
    for (char c : l) QueueCode(uint8_t(c), ROW_CODE);
    if (o_.code == CodeSet::None) paced_.push_back({'\r', ROW_CODE});
    paced_.push_back({EndOfBlockRow(o_.code), ROW_LINE_END});
  }
  for (int i = 0; i < o_.feedCount; ++i) paced_.push_back({0, ROW_FRAMING});
  if (bracket) paced_.push_back({ControlRow(o_.code, DC4), ROW_FRAMING});
}

void Punch::Uncodable(uint8_t ch) {
  // Only the first occurrence of each character raises the alarm; later ones are left out
  // silently.
  if (uncodable_[ch]++ == 0)
    tell_.Alarm("code", std::string("'") + char(ch) + "' has no " + CodeName(o_.code) +
                            " code: the machine leaves it out");
}

void Punch::QueueCode(uint8_t ch, RowKind kind) {
  int code = Encode(o_.code, ch);
  if (code < 0) {
    Uncodable(ch);
    return;
  }
  paced_.push_back({uint8_t(code), kind});
}

// The start code and ETB are framing; the check ends the frame.
void Punch::QueueFrame(uint8_t start, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> rows = FrameRows(o_.code, start, body);
  for (size_t i = 0; i < rows.size(); ++i) {
    // In a frame of 6 rows, rows 0 and 4 are framing, row 5 ends the frame and arms the wait for
    // an answer, and rows 1 to 3 are code that the parity fault may hit.
    RowKind kind = i == 0 || i + 2 == rows.size() ? ROW_FRAMING
                   : i + 1 == rows.size()         ? ROW_FRAME_END
                                                  : ROW_CODE;
    paced_.push_back({rows[i], kind});
  }
}

void Punch::QueueOpening() {
  QueueFrame(SOH, OpeningBody(o_.code));
  // The opening frame is answered like a data frame, but it is no line.
  paced_.back().kind = ROW_FRAMING;
  awaitingAnswer_ = false;
}

void Punch::QueueProgramFrame() {
  std::vector<uint8_t> body;
  for (char c : program_[frameIndex_]) {
    int code = Encode(o_.code, uint8_t(c));
    if (code < 0) {
      Uncodable(uint8_t(c));
      continue;
    }
    body.push_back(uint8_t(code));
  }
  if (o_.code == CodeSet::None) body.push_back('\r');
  body.push_back(EndOfBlockRow(o_.code));
  QueueFrame(STX, body);
}

// A punching machine reads only what steers it.
void Punch::OnRow(uint8_t row) {
  // The top bit is masked so that a row carrying a parity bit still matches its control code.
  uint8_t c7 = row & 0x7F;
  if (c7 == DC3) {
    if (!held_) tell_.Event("XOFF from the other side: sending held");
    held_ = true;
  } else if (c7 == DC1) {
    if (held_) tell_.Event("XON from the other side: sending goes on");
    held_ = false;
    readerOn_ = true;
  } else if (o_.mode == MODE_BLOCK && (c7 == ACK || c7 == NAK)) {
    OnAnswer(c7 == ACK);
  }
}

void Punch::OnAnswer(bool ack) {
  // A refused opening frame is queued again, with no limit on retries.
  if (state_ == State::Opening) {
    if (ack) {
      tell_.Event("opening frame acknowledged");
      state_ = State::Running;
      frameIndex_ = 0;
      if (program_.empty()) {
        paced_.push_back({ControlRow(o_.code, EOT), ROW_FRAMING});
        state_ = State::Done;
        r_.completed = true;
      } else {
        QueueProgramFrame();
      }
    } else {
      tell_.Event("opening frame refused; sent again");
      QueueOpening();
    }
    return;
  }
  // An answer that comes with no frame end sent since the last one is ignored, so a repeated ACK
  // cannot skip a line.
  if (state_ != State::Running || !awaitingAnswer_) return;
  awaitingAnswer_ = false;
  if (!ack) {
    ++r_.naksReceived;
    tell_.Event("line %zu refused: sent again", frameIndex_ + 1);
    QueueProgramFrame();
    return;
  }
  ++r_.linesSent;
  ++frameIndex_;
  // This counts acknowledged lines. With 3, the third ACK ends sending without EOT, and completed
  // stays false.
  if (o_.stopAnsweringAfter >= 0 && int64_t(r_.linesSent) >= o_.stopAnsweringAfter) {
    tell_.Log("the machine stops sending after %u lines (fault option)", r_.linesSent);
    state_ = State::Done;
    return;
  }
  if (frameIndex_ < program_.size()) {
    QueueProgramFrame();
    return;
  }
  paced_.push_back({ControlRow(o_.code, EOT), ROW_FRAMING});
  state_ = State::Done;
  r_.completed = true;
  tell_.Event("the whole program has been sent; EOT");
}

void Punch::Release(int64_t nowNs, LineOut& out) {
  while (!paced_.empty() && !held_ && nowNs >= nextDueNs_) {
    Row row = paced_.front();
    paced_.pop_front();
    uint8_t byte = row.byte;
    if (row.kind == ROW_CODE || row.kind == ROW_LINE_END) {
      // Only program code rows and line ends count toward corruptParity, so leader, DC2, DC4 and
      // frame starts keep their parity.
      if (++codeRowsSent_ == o_.corruptParity) {
        byte ^= ParityChannelBit(o_.code);
        tell_.Log(
            "row %lld goes out with its parity channel flipped: 0x%02X instead of 0x%02X (fault option)",
            static_cast<long long>(codeRowsSent_), byte, row.byte);
      }
    }
    out.Put(byte);
    // The next row is due one row time after the last due time, an absolute schedule. A loop more
    // than a row time late restarts it from now instead of sending a burst. Due 1,000, rowNs 100:
    // at now 1,050 the next is due at 1,100; at 1,250 it is due at 1,350.
    int64_t base = nowNs - nextDueNs_ > rowNs_ ? nowNs : nextDueNs_;
    nextDueNs_ = base + rowNs_;
    if (row.kind == ROW_LINE_END) {
      ++r_.linesSent;
      if (o_.stopAnsweringAfter >= 0 && int64_t(r_.linesSent) >= o_.stopAnsweringAfter) {
        tell_.Log("the machine stops sending after %u lines (fault option)", r_.linesSent);
        // The trailer and DC4 are dropped too, and the state leaves Running, so completed is not
        // set.
        paced_.clear();
        state_ = State::Done;
      }
    }
    if (row.kind == ROW_FRAME_END) awaitingAnswer_ = true;
    // Plain, reader and punch output completes when its last queued row goes out; block mode
    // completes on the final ACK.
    if (paced_.empty() && o_.send && o_.mode != MODE_BLOCK && state_ == State::Running) {
      state_ = State::Done;
      r_.completed = true;
      tell_.Event("the whole program has been sent");
    }
  }
}

// While held, only a DC1 read through OnRow restarts output, so there is no time to wait for.
int64_t Punch::NextDeadlineNs() const { return paced_.empty() || held_ ? -1 : nextDueNs_; }

}  // namespace sim
