// The EIA and ISO code tables: parity, the characters each set can carry,
// decoding after encoding, and the lookups' documented exceptions.
#include "transmit/codes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

namespace {

bool EiaHasNoCode(int ch) {
  return ch == 0x00 || (ch >= 0x01 && ch <= 0x07) || ch == 0x0B || ch == 0x0C || (ch >= 0x0E && ch <= 0x1F) ||
         (ch >= 0x21 && ch <= 0x24) || ch == 0x27 || ch == 0x2A || (ch >= 0x3A && ch <= 0x40) ||
         (ch >= 0x5B && ch <= 0x60) || (ch >= 0x7B && ch <= 0x7E);
}

TEST(CodeTables, ParityOfEveryCode) {
  for (int ch = 0; ch < 128; ++ch) {
    if (EiaTable[ch] != 0) {
      EXPECT_EQ(std::popcount(EiaTable[ch]) % 2, 1) << "EIA of " << ch;
    }
    if (IsoTable[ch] != 0) {
      EXPECT_EQ(std::popcount(IsoTable[ch]) % 2, 0) << "ISO of " << ch;
    }
  }
}

TEST(CodeTables, WhichCharactersHaveACode) {
  for (int ch = 0; ch < 128; ++ch) {
    EXPECT_EQ(EiaTable[ch] == 0, EiaHasNoCode(ch)) << "EIA of " << ch;
    EXPECT_EQ(IsoTable[ch] == 0, ch == 0) << "ISO of " << ch;
  }
}

TEST(CodeTables, IsoCodeIsTheCharacterWithEvenParity) {
  for (int ch = 1; ch < 128; ++ch) {
    int expected = ch;
    if (ch >= 'a' && ch <= 'z') expected = ch - 0x20;
    if (ch == '{') expected = '[';
    if (ch == '}') expected = ']';
    if (std::popcount(static_cast<unsigned>(expected)) % 2 == 1) expected |= 0x80;
    EXPECT_EQ(IsoTable[ch], expected) << "ISO of " << ch;
  }
}

// The character a code decodes to: the lowest of those that share it.
int Canonical(int ch, bool eia) {
  if (ch >= 'a' && ch <= 'z') return ch - 0x20;
  if (eia && ch == '\r') return '\n';
  if (!eia && ch == '{') return '[';
  if (!eia && ch == '}') return ']';
  return ch;
}

TEST(CodeTables, DecodeAfterEncodeGivesTheCharacterBack) {
  for (int ch = 0; ch < 128; ++ch) {
    const uint16_t c = static_cast<uint16_t>(ch);
    if (EiaTable[ch] != 0) {
      EXPECT_EQ(EiaDecode(EiaEncode(c)), Canonical(ch, true)) << "EIA " << ch;
    }
    if (IsoTable[ch] != 0) {
      EXPECT_EQ(IsoDecode(IsoEncode(c)), Canonical(ch, false)) << "ISO " << ch;
    }
  }
}

TEST(CodeTables, LookupExceptions) {
  struct Case {
    const char* what;
    uint16_t (*lookup)(uint16_t);
    uint16_t argument;
    uint16_t result;
  };
  const Case cases[] = {
      {"EiaEncode", EiaEncode, '5', 0x15},
      {"EiaEncode", EiaEncode, 'e', 0x75},
      {"EiaEncode", EiaEncode, 'E', 0x75},
      {"EiaEncode", EiaEncode, '\r', 0x80},
      {"EiaEncode", EiaEncode, '\n', 0x80},
      {"EiaEncode", EiaEncode, '$', 0x8024},  // no code: its own byte goes on the line
      {"EiaEncode", EiaEncode, 0x02, 0x8002},
      {"EiaEncode", EiaEncode, 0xE9, 0x79},    // high bit dropped: the code of i
      {"EiaEncode", EiaEncode, 0xA4, 0x80A4},  // as $, but the argument keeps its byte
      {"EiaDecode", EiaDecode, 0x02, '2'},     // a plain control byte reads as the character with that code
      {"EiaDecode", EiaDecode, 0x13, '3'},
      {"EiaDecode", EiaDecode, 0x0B, '%'},
      {"EiaDecode", EiaDecode, 0x80, '\n'},  // never CR
      {"EiaDecode", EiaDecode, 0x75, 'E'},
      {"EiaDecode", EiaDecode, 0x00, 0x00},  // the empty NUL entry is found first
      {"EiaDecode", EiaDecode, 0x11, 0x8011},
      {"EiaDecode", EiaDecode, 0x0175, 'E'},  // only the low byte is looked up
      {"EiaDecode", EiaDecode, 0x0111, 0x8111},
      {"IsoEncode", IsoEncode, '\r', 0x8D},
      {"IsoEncode", IsoEncode, 0x02, 0x82},
      {"IsoEncode", IsoEncode, 0x17, 0x17},
      {"IsoEncode", IsoEncode, 'a', 0x41},
      {"IsoEncode", IsoEncode, 'c', 0xC3},
      {"IsoEncode", IsoEncode, 0x00, 0x8000},
      {"IsoEncode", IsoEncode, 0x80, 0x8080},
      {"IsoEncode", IsoEncode, '`', 0x60},
      {"IsoEncode", IsoEncode, '|', 0xFC},
      {"IsoEncode", IsoEncode, '~', 0x7E},
      {"IsoEncode", IsoEncode, 0x7F, 0xFF},
      {"IsoDecode", IsoDecode, 0x8D, '\r'},
      {"IsoDecode", IsoDecode, 0x0D, 0x800D},  // a CR that lost its parity bit
      {"IsoDecode", IsoDecode, 0xDB, '['},
      {"IsoDecode", IsoDecode, 0xDD, ']'},
      {"IsoDecode", IsoDecode, 0xC3, 'C'},
      {"IsoDecode", IsoDecode, 0x00, 0x00},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.lookup(c.argument), c.result) << c.what << "(0x" << std::hex << c.argument << ")";
  }
}

}  // namespace
