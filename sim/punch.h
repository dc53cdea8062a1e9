// The machine's paced output: the program it punches to the other side, and
// in block mode its opening frame, whichever way the program goes. A queue of
// rows goes out one character time apart on an absolute schedule; XOFF from
// the other side holds it, and after a hold the schedule starts again from
// the time it goes on, so nothing goes out in a burst.
//
// Time comes in: Release takes the loop's nowNs (a monotonic clock in
// nanoseconds) and puts the rows due by then into a LineOut; NextDeadlineNs
// names when the next one is.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "sim/line_out.h"
#include "sim/machine.h"
#include "sim/report.h"

namespace sim {

// The lines of a program file: LF, CR LF or a lone CR end a line; Ctrl-Z
// ends the data.
std::vector<std::string> ProgramLines(const std::string& bytes);

class Punch {
 public:
  // program: the lines to punch when the machine sends (see ProgramLines).
  Punch(const MachineOptions& options, MachineReport& report, Reporter& tell,
        std::vector<std::string> program);

  // The operator's start at nowNs, the first row due then. Block mode: the
  // opening frame. Sending in the other modes: DC2 (reader and punch mode),
  // leader, the program ending in a % line, trailer, DC4.
  void Start(int64_t nowNs);
  // The opening frame again, after the other side refused it.
  void QueueOpening();
  // A row from the other side while the machine sends: DC3 holds, DC1 goes on
  // (and is the start a punch-mode send waits for), ACK and NAK answer frames.
  void OnRow(uint8_t row);
  // Puts the rows due by nowNs, unless held. Counts lines sent, and carries
  // out the faults: the Nth program code with its parity channel flipped, and
  // a stop after N lines.
  void Release(int64_t nowNs, LineOut& out);
  // When the next row is due; -1 when none is waiting or the line is held.
  int64_t NextDeadlineNs() const;

  bool readerOn() const { return readerOn_; }
  bool held() const { return held_; }
  // The lines to punch, with the % line that Start adds when it is missing.
  size_t programLines() const { return program_.size(); }

 private:
  // What a queued row is, for the counts and faults that follow it out.
  enum RowKind : uint8_t { ROW_FRAMING, ROW_CODE, ROW_LINE_END, ROW_FRAME_END };
  struct Row {
    uint8_t byte;
    RowKind kind;
  };
  enum class State { Idle, Opening, Running, Done };

  void QueueCode(uint8_t ch, RowKind kind);
  void QueueFrame(uint8_t start, const std::vector<uint8_t>& body);
  void QueueProgramFrame();
  void OnAnswer(bool ack);
  void Uncodable(uint8_t ch);

  const MachineOptions& o_;
  MachineReport& r_;
  Reporter& tell_;
  std::vector<std::string> program_;
  int64_t rowNs_;  // one row on the line at the rate the machine sends

  State state_ = State::Idle;
  std::deque<Row> paced_;
  int64_t nextDueNs_ = 0;
  bool held_ = false;      // the other side sent XOFF
  bool readerOn_ = false;  // the other side sent DC1
  int64_t codeRowsSent_ = 0;
  size_t frameIndex_ = 0;  // block mode: the line in the frame on its way
  bool awaitingAnswer_ = false;
  std::map<uint8_t, int> uncodable_;
};

}  // namespace sim
