// The picture of a punched tape as SVG: the rows in the order they were
// punched, left to right in strips, eight channels across (channel 8 on top,
// channel 1 at the bottom, so dot-punched text reads upright) and the row of
// sprocket holes between channels 3 and 4. The code set's parity channel is
// shaded; leader, trailer, punched text and the characters of the program are
// named under the tape.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/codes.h"
#include "sim/port.h"

namespace sim {

struct TapeOptions {
  CodeSet code = CodeSet::Iso;
  LineFormat line;  // a line of 7 data bits gets channel 8 from its parity
  std::string title;
  int rowsPerStrip = 120;
};

// Geometry, so that a picture can be read back.
constexpr int kTapeRowPitch = 10;      // between rows, along the tape
constexpr int kTapeTrackPitch = 10;    // between channels, across the tape
constexpr int kTapeLeft = 44;          // where the first row of a strip is
constexpr int kTapeStripHeight = 150;  // from one strip to the next
constexpr int kTapeTop = 40;           // the top edge of the first strip's tape

// The x and y of a hole's centre: row n of the tape, channel 1 to 8 (0 is the
// sprocket).
int TapeHoleX(size_t row, int rowsPerStrip);
int TapeHoleY(size_t row, int channel, int rowsPerStrip);

// The row as punched: on a 7-bit line the UART's parity bit is channel 8.
uint8_t PunchedRow(uint8_t lineByte, const LineFormat& line);

std::string DrawTapeSvg(const std::vector<uint8_t>& lineBytes, const TapeOptions& options);

}  // namespace sim
