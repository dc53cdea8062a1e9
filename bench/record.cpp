// The settings record of the benchmarks; see record.h. Offsets and values are
// those of the record's current layout.
#include "bench/record.h"

#include <array>
#include <cstdio>

namespace bench {

namespace {

constexpr size_t kRecordBytes = 276;
constexpr uint32_t kLayoutMagic = 0x22158089;
constexpr uint16_t kTxTimeoutTicks = 2000;  // 110 s: longer than any hold a benchmark makes
constexpr uint16_t kXoffTimeoutS = 3600;

void Put16(std::array<uint8_t, kRecordBytes>& r, size_t at, uint16_t v) {
  r[at] = uint8_t(v);
  r[at + 1] = uint8_t(v >> 8);
}

}  // namespace

std::string LineSetup::Name() const {
  std::string name = std::to_string(baud) + (sevenE2 ? " 7E2" : " 8N1");
  if (tapeRows) name += " tape rows";
  if (!echo) name += " echo off";
  return name;
}

bool WriteSettingsRecord(const std::string& path, const LineSetup& s) {
  std::array<uint8_t, kRecordBytes> r{};
  Put16(r, 0x1C, 1);  // watch for XOFF/XON while sending
  Put16(r, 0x1E, 1);  // and while receiving
  Put16(r, 0x88, kTxTimeoutTicks);
  Put16(r, 0x8A, s.tapeRows ? 0x0001 : 0x0000);  // displayFlags
  for (int i = 0; i < 4; ++i) r[0x8E + i] = uint8_t(kLayoutMagic >> (8 * i));
  Put16(r, 0x92, 0);  // COM1
  Put16(r, 0x94, uint16_t(s.baud));
  r[0x96] = s.sevenE2 ? 0 : 2;  // even / none
  r[0x97] = s.sevenE2 ? 2 : 1;  // stop bits
  r[0x98] = s.sevenE2 ? 3 : 4;  // data bits - 4
  r[0x99] = s.sevenE2 ? 1 : 2;  // ISO / plain bytes
  r[0x9A] = 0x03;               // no CTS or DSR handshake
  Put16(r, 0x9C, kXoffTimeoutS);
  Put16(r, 0x9E, 0);  // plain receive
  Put16(r, 0xC2, s.idleTimeoutS);
  Put16(r, 0xC4, 0);                          // plain send
  Put16(r, 0x110, s.echo ? 0x0000 : 0x000C);  // echoOptions
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(r.data(), 1, r.size(), f) == r.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace bench
