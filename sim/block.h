// The block protocol as the control speaks it. A frame is a start code (SOH
// for the opening frame, STX for a line), the body, ETB and a check row; the
// check makes the XOR of everything after the start code, taken with the start
// code's own value, come to zero in its low 7 bits. Whoever sends frames
// waits for ACK or NAK after each and sends a refused one again; the
// program ends with ETX or EOT. Either way the control first sends its
// opening frame and, when it reads, an XON once that is taken.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/line_out.h"
#include "sim/machine.h"
#include "sim/report.h"

namespace sim {

// The rows of one frame, check included, in the code set's control rows.
std::vector<uint8_t> FrameRows(CodeSet code, uint8_t start, const std::vector<uint8_t>& body);
// The body of the control's opening frame.
std::vector<uint8_t> OpeningBody(CodeSet code);

// The control reading frames: it answers each check row at once, ACK for a
// good frame and NAK for a wrong check (or every Nth frame, a fault option).
class BlockReader {
 public:
  enum class Step {
    None,            // a row inside a frame, or passed over
    Frame,           // a frame was taken: frame() holds its body
    Refused,         // a frame was refused
    End,             // ETX or EOT: the program is complete
    OpeningTaken,    // the other side took the opening frame; XON has gone out
    OpeningRefused,  // the other side refused it: it is to be sent again
  };

  BlockReader(const MachineOptions& options, MachineReport& report, Reporter& tell)
      : o_(options), r_(report), tell_(tell) {}

  // One row from the line. While opening, the control's opening frame waits
  // for its answer and only ACK and NAK count.
  Step Row(uint8_t row, bool opening, LineOut& out);
  const std::vector<uint8_t>& frame() const { return frame_; }

 private:
  enum class State { Outside, InFrame, WantCheck };

  const MachineOptions& o_;
  MachineReport& r_;
  Reporter& tell_;
  State state_ = State::Outside;
  uint8_t check_ = 0;
  std::vector<uint8_t> frame_;
};

}  // namespace sim
