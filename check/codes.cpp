// The control's code tables: EIA from the RS-244 assignment, ISO by its rule
// (the character with an even parity bit in channel 8). Decoding takes the
// lowest character whose code matches, so shared codes read as upper case.
#include "check/codes.h"

#include <array>
#include <bit>

namespace check {

namespace {

struct EiaPair {
  char ch;
  uint8_t code;
};

constexpr EiaPair eiaPairs[] = {
    {'0', 0x20}, {'1', 0x01},  {'2', 0x02},  {'3', 0x13}, {'4', 0x04},  {'5', 0x15},  {'6', 0x16},
    {'7', 0x07}, {'8', 0x08},  {'9', 0x19},  {'A', 0x61}, {'B', 0x62},  {'C', 0x73},  {'D', 0x64},
    {'E', 0x75}, {'F', 0x76},  {'G', 0x67},  {'H', 0x68}, {'I', 0x79},  {'J', 0x51},  {'K', 0x52},
    {'L', 0x43}, {'M', 0x54},  {'N', 0x45},  {'O', 0x46}, {'P', 0x57},  {'Q', 0x58},  {'R', 0x49},
    {'S', 0x32}, {'T', 0x23},  {'U', 0x34},  {'V', 0x25}, {'W', 0x26},  {'X', 0x37},  {'Y', 0x38},
    {'Z', 0x29}, {'\n', 0x80}, {'\r', 0x80}, {' ', 0x10}, {'\b', 0x2A}, {'\t', 0x3E}, {'%', 0x0B},
    {'&', 0x0E}, {'(', 0x1A},  {')', 0x4A},  {'+', 0x70}, {',', 0x3B},  {'-', 0x40},  {'.', 0x6B},
    {'/', 0x31}, {0x7F, 0x7F},
};

struct Tables {
  std::array<int16_t, 128> encode[2];  // per set: character -> code, -1 none
  std::array<int16_t, 256> decode[2];  // per set: code -> lowest character, -1 none
};

Tables BuildTables() {
  Tables t{};
  for (auto& e : t.encode) e.fill(-1);
  for (auto& d : t.decode) d.fill(-1);
  for (const EiaPair& p : eiaPairs) {
    t.encode[0][uint8_t(p.ch)] = p.code;
    if (p.ch >= 'A' && p.ch <= 'Z') t.encode[0][uint8_t(p.ch - 'A' + 'a')] = p.code;
  }
  for (int ch = 1; ch < 128; ++ch) {
    int base = (ch >= 'a' && ch <= 'z') ? ch - 'a' + 'A' : ch == '{' ? '[' : ch == '}' ? ']' : ch;
    t.encode[1][ch] = int16_t(base | (std::popcount(unsigned(base)) % 2 ? 0x80 : 0));
  }
  for (int set = 0; set < 2; ++set)
    for (int ch = 127; ch >= 0; --ch)
      if (t.encode[set][ch] >= 0) t.decode[set][t.encode[set][ch]] = int16_t(ch);
  return t;
}

const Tables& TheTables() {
  static const Tables tables = BuildTables();
  return tables;
}

}  // namespace

int Encode(CodeSet set, uint8_t ch) {
  if (set == CodeSet::None) return ch;
  return TheTables().encode[int(set)][ch & 0x7F];
}

Decoded Decode(CodeSet set, uint8_t row, bool eightBits) {
  Decoded d;
  if (row == 0) {
    d.ch = 0;
    return d;
  }
  if (set == CodeSet::None) {
    d.ch = row & 0x7F;
    return d;
  }
  if (!eightBits) {
    // The line has no channel 8; for ISO the UART checked the parity instead.
    row &= 0x7F;
    if (set == CodeSet::Iso) {
      d.ch = TheTables().decode[1][row | (std::popcount(unsigned(row)) % 2 ? 0x80 : 0)];
      return d;
    }
  }
  if (set == CodeSet::Eia) {
    d.parityOk = std::popcount(unsigned(row)) % 2 == 1 || row == 0x7F;
  } else {
    d.parityOk = std::popcount(unsigned(row)) % 2 == 0;
  }
  d.ch = TheTables().decode[int(set)][row];
  return d;
}

uint8_t ControlRow(CodeSet set, uint8_t control) {
  control &= 0x7F;
  if (set == CodeSet::Iso && std::popcount(unsigned(control)) % 2) return uint8_t(control | 0x80);
  return control;
}

uint8_t ParityChannelBit(CodeSet set) { return set == CodeSet::Eia ? 0x10 : 0x80; }

uint8_t EndOfBlockRow(CodeSet set) { return set == CodeSet::Eia ? 0x80 : ControlRow(set, '\n'); }

}  // namespace check
