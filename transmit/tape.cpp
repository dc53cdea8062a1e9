// The tape row picture: a frame, the eight channels (bit 0 = channel 1 on the
// left) with the sprocket between channels 3 and 4, and the character beside
// the row, drawn piece by piece with HM_PRINT_TAPE so the host can colour each.
#include "transmit/tape.h"

#include "control/host.h"
#include "control/state.h"
#include "text/format.h"

namespace {
// The host's character set: 0xB3 a vertical bar, 0x09 the hole glyph.
const char rowStart[] = "\x0A\xB3";
const char rowEnd[] = "\xB3";
const char hole[] = "\x09";
}  // namespace

void TapeRowDisplay(uint16_t code, uint16_t displayChar) {
  if (transferState.abortRequested) return;
  HostPrintTape(rowStart, ATTR_TAPE_FRAME);
  for (int bit = 0; bit < 8; ++bit) {
    if (bit == 3) HostPrintTape(".", ATTR_TAPE_FRAME);
    if ((code >> bit) & 1)
      HostPrintTape(hole, ATTR_TAPE_HOLE);
    else
      HostPrintTape(" ", ATTR_TAPE_FRAME);
  }
  HostPrintTape(rowEnd, ATTR_TAPE_FRAME);
  HostPrintTape(" ", ATTR_TAPE_FRAME);
  if (displayChar == 0) return;
  uint8_t ch = uint8_t(displayChar & 0xFF);
  if (ch > 0x20) {
    char text[2] = {char(ch), 0};
    HostPrintTape(text, ATTR_TAPE_HOLE);
  } else {
    HostPrintTape(FormatHex16(ch, -2), ATTR_TAPE_CODE);
  }
}
