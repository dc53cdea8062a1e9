// The settings record the benchmarks hand to varnolix and vx: the 276-byte
// current layout, written field by field, so a benchmark depends on no
// settings code of the programs it measures.
#pragma once
#include <cstdint>
#include <string>

namespace bench {

struct LineSetup {
  uint32_t baud = 9600;       // the rate itself (the record holds at most 65535)
  bool sevenE2 = false;       // 7 data bits, even parity, 2 stop bits, ISO code; else 8N1 plain bytes
  bool echo = true;           // the host is shown every code sent and every character received
  bool tapeRows = false;      // a tape row picture for every code sent
  uint16_t idleTimeoutS = 3;  // a receive ends this long after the last character

  int BitsPerChar() const { return sevenE2 ? 11 : 10; }
  double CharsPerSecond() const { return double(baud) / BitsPerChar(); }
  std::string Name() const;  // "9600 8N1", "38400 8N1 tape rows", ...
};

// Writes the record to path; false when it cannot be written.
bool WriteSettingsRecord(const std::string& path, const LineSetup& setup);

}  // namespace bench
