// Frames and the reading side of the block protocol; see block.h.
#include "sim/block.h"

namespace sim {

namespace {

// Each incoming row is compared with these codes in its low 7 bits, so a row's parity channel does
// not change which code it is.
constexpr uint8_t STX = 0x02, ETX = 0x03, EOT = 0x04, ACK = 0x06, DC1 = 0x11, NAK = 0x15, ETB = 0x17;
constexpr const char* OPENING_TEXT = "READY";

}  // namespace

// The check starts from the bare start value, not its encoded control row, then XORs each body row
// and the encoded ETB row; its low 7 bits become the check row. A reader that starts from the
// start value and XORs every row after the start, check included, ends at zero in those bits.
std::vector<uint8_t> FrameRows(CodeSet code, uint8_t start, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> rows;
  rows.reserve(body.size() + 3);
  rows.push_back(ControlRow(code, start));
  uint8_t check = start;
  for (uint8_t b : body) {
    rows.push_back(b);
    check ^= b;
  }
  uint8_t etb = ControlRow(code, ETB);
  rows.push_back(etb);
  check ^= etb;
  rows.push_back(ControlRow(code, uint8_t(check & 0x7F)));
  return rows;
}

std::vector<uint8_t> OpeningBody(CodeSet code) {
  std::vector<uint8_t> body;
  for (const char* p = OPENING_TEXT; *p; ++p) body.push_back(uint8_t(Encode(code, uint8_t(*p))));
  return body;
}

BlockReader::Step BlockReader::Row(uint8_t row, bool opening, LineOut& out) {
  uint8_t c7 = row & 0x7F;
  switch (state_) {
    case State::Outside:
      // While the opening frame waits for its answer, only ACK and NAK count; any other row
      // returns None and leaves the state unchanged.
      if (opening) {
        if (c7 == ACK) {
          tell_.Event("opening frame acknowledged; XON: ready to read");
          out.Answer(DC1);
          return Step::OpeningTaken;
        }
        if (c7 == NAK) {
          tell_.Event("opening frame refused; sent again");
          return Step::OpeningRefused;
        }
        return Step::None;
      }
      if (c7 == STX) {
        // The start row itself is never XORed in: the check begins at STX's value, as FrameRows
        // does.
        check_ = STX;
        frame_.clear();
        state_ = State::InFrame;
      } else if (c7 == ETX || c7 == EOT) {
        tell_.Event("%s: end of the program", c7 == ETX ? "ETX" : "EOT");
        r_.completed = true;
        return Step::End;
      } else if (row != 0) {
        tell_.Event("row 0x%02X outside a frame, passed over", row);
      }
      return Step::None;
    case State::InFrame:
      // Every raw row is XORed in, ETB included, so the check covers the same rows FrameRows did.
      check_ ^= row;
      if (c7 == ETB) {
        state_ = State::WantCheck;
      } else if (c7 == STX) {
        // A new start: what came before it was no frame.
        check_ = STX;
        frame_.clear();
      } else {
        frame_.push_back(row);
      }
      return Step::None;
    case State::WantCheck: break;
  }
  // This row is the check: for a good frame the XOR now comes to zero in its low 7 bits.
  check_ ^= row;
  state_ = State::Outside;
  uint32_t n = ++r_.framesReceived;
  bool good = (check_ & 0x7F) == 0;
  // The count includes refused frames, so with nakEvery 3, frames 3, 6 and 9 get NAK even when
  // good, and a frame sent again after a NAK counts as a new frame.
  if (!good || (o_.nakEvery > 0 && n % o_.nakEvery == 0)) {
    tell_.Event("frame %u %s: NAK", n, good ? "refused (fault option)" : "has a wrong check");
    ++r_.naksSent;
    out.Answer(NAK);
    return Step::Refused;
  }
  out.Answer(ACK);
  return Step::Frame;
}

}  // namespace sim
