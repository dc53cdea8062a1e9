// The ten formatters: one table per family over (value, fieldSpec, text).
#include "text/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using Formatter = char* (*)(uint32_t value, int16_t fieldSpec);

struct FormatCase {
  const char* name;
  Formatter format;
  uint32_t value;
  int16_t fieldSpec;
  const char* expected;
};

// The 16-bit members take their value cut to 16 bits, the signed ones as signed.
char* Dec16(uint32_t v, int16_t s) { return FormatDec16(static_cast<uint16_t>(v), s); }
char* SDec16(uint32_t v, int16_t s) { return FormatSDec16(static_cast<int16_t>(v), s); }
char* Dec32(uint32_t v, int16_t s) { return FormatDec32(v, s); }
char* SDec32(uint32_t v, int16_t s) { return FormatSDec32(static_cast<int32_t>(v), s); }
char* Oct16(uint32_t v, int16_t s) { return FormatOct16(static_cast<uint16_t>(v), s); }
char* Oct32(uint32_t v, int16_t s) { return FormatOct32(v, s); }
char* Hex16(uint32_t v, int16_t s) { return FormatHex16(static_cast<uint16_t>(v), s); }
char* Hex32(uint32_t v, int16_t s) { return FormatHex32(v, s); }
char* Bin16(uint32_t v, int16_t s) { return FormatBin16(static_cast<uint16_t>(v), s); }
char* Bin32(uint32_t v, int16_t s) { return FormatBin32(v, s); }

void CheckAll(const FormatCase* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const FormatCase& c = cases[i];
    EXPECT_EQ(std::string(c.format(c.value, c.fieldSpec)), c.expected)
        << c.name << "(" << c.value << ", " << c.fieldSpec << ")";
  }
}

constexpr uint32_t Neg(int32_t v) { return static_cast<uint32_t>(v); }

TEST(FormatNumber, UnsignedDecimal) {
  const FormatCase cases[] = {
      {"Dec16", Dec16, 0, 0, "0"},
      {"Dec16", Dec16, 0, 5, "    0"},
      {"Dec16", Dec16, 0, -3, "000"},
      {"Dec16", Dec16, 7, -2, "07"},
      {"Dec16", Dec16, 123, -2, "123"},  // never cut to the width
      {"Dec16", Dec16, 65535, 0, "65535"},
      {"Dec16", Dec16, 65535, 0x4000, "65,535"},
      {"Dec16", Dec16, 5, 0x0025, "    5"},  // bits 5 to 13 do not widen the field
      {"Dec16", Dec16, 5, INT16_MIN, "5"},   // -(-32768) & 0x1F is width 0
      {"Dec32", Dec32, 42, 5, "   42"},
      {"Dec32", Dec32, 123456, 5, "123456"},
      {"Dec32", Dec32, 999, 0x4000, "999"},  // no separator in front
      {"Dec32", Dec32, 1000, 0x4000, "1,000"},
      {"Dec32", Dec32, 1234567, 0x4000, "1,234,567"},
      {"Dec32", Dec32, 1234567, 0x400C, "   1,234,567"},  // separators count towards the width
      {"Dec32", Dec32, 1234567, -12, "000001234567"},
      {"Dec32", Dec32, 1234, -0x4006, "001234"},  // zero fill ignores the separator bit
      {"Dec32", Dec32, 4294967295u, 0, "4294967295"},
      {"Dec32", Dec32, 4294967295u, 0x4000, "4,294,967,295"},
      {"Dec32", Dec32, 1, 31, "                              1"},
  };
  CheckAll(cases, std::size(cases));
}

TEST(FormatNumber, SignedDecimal) {
  const FormatCase cases[] = {
      {"SDec16", SDec16, Neg(-5), 4, "  -5"},   // sign after the space fill
      {"SDec16", SDec16, Neg(-5), -4, "-005"},  // sign before the zero fill, counted in the width
      {"SDec16", SDec16, Neg(-5), -2, "-5"},    // already wide enough: no fill
      {"SDec16", SDec16, Neg(-5), -1, "-5"},
      {"SDec16", SDec16, 0, -3, "000"},
      {"SDec16", SDec16, 32767, 0x4000, "32,767"},
      {"SDec16", SDec16, Neg(-32768), 0, "-32768"},
      {"SDec16", SDec16, Neg(-1234), 0x4000, "-1,234"},
      {"SDec16", SDec16, Neg(-1), 0, "-1"},
      {"SDec32", SDec32, Neg(INT32_MIN), 0, "-2147483648"},
      {"SDec32", SDec32, Neg(INT32_MIN), 0x4000, "-2,147,483,648"},
      {"SDec32", SDec32, Neg(INT32_MIN), -12, "-02147483648"},
      {"SDec32", SDec32, Neg(-1234567), 0x400C, "  -1,234,567"},
      {"SDec32", SDec32, 2147483647, 0, "2147483647"},
  };
  CheckAll(cases, std::size(cases));
}

TEST(FormatNumber, Octal) {
  const FormatCase cases[] = {
      {"Oct16", Oct16, 8, 0, "10"},
      {"Oct16", Oct16, 8, -4, "0010"},
      {"Oct16", Oct16, 0, 0, "0"},
      {"Oct16", Oct16, 0xFFFF, 0, "177777"},
      {"Oct32", Oct32, 01234567, 0x4000, "1,234,567"},
      {"Oct32", Oct32, 0xFFFFFFFF, 0, "37777777777"},
  };
  CheckAll(cases, std::size(cases));
}

TEST(FormatNumber, Hexadecimal) {
  const FormatCase cases[] = {
      {"Hex16", Hex16, 0x0A, -2, "0A"},
      {"Hex16", Hex16, 0x1F3, -4, "01F3"},
      {"Hex16", Hex16, 0xFFFF, 0, "FFFF"},
      {"Hex16", Hex16, 0xFFFF, -2, "FFFF"},
      {"Hex16", Hex16, 0xabc, 0, "ABC"},
      {"Hex16", Hex16, 0x7F, 4, "  7F"},
      {"Hex16", Hex16, 0, -2, "00"},
      {"Hex32", Hex32, 0xDEADBEEF, 0, "DEADBEEF"},
      {"Hex32", Hex32, 0x1A2B3C, 0x4000, "1A2,B3C"},
      {"Hex32", Hex32, 0xFFFFFFFF, -10, "00FFFFFFFF"},
  };
  CheckAll(cases, std::size(cases));
}

TEST(FormatNumber, Binary) {
  const FormatCase cases[] = {
      {"Bin16", Bin16, 5, -8, "00000101"},
      {"Bin16", Bin16, 0, 0, "0"},
      {"Bin16", Bin16, 0xFFFF, 0, "1111111111111111"},
      {"Bin32", Bin32, 0x80000000, 0, "10000000000000000000000000000000"},
      // The longest text of all: 32 digits and only four separators.
      {"Bin32", Bin32, 0xFFFFFFFF, 0x4000, "11111111111111111111,111,111,111,111"},
      {"Bin32", Bin32, 0xFFFFFFFF, 0x401F, "11111111111111111111,111,111,111,111"},
  };
  CheckAll(cases, std::size(cases));
}

TEST(FormatNumber, AllMembersShareOneResultBuffer) {
  char* first = FormatDec32(12345, 0);
  EXPECT_STREQ(first, "12345");
  char* second = FormatHex16(0xAB, 0);
  EXPECT_STREQ(second, "AB");
  // Both texts end at the same place, and the earlier one now shows the later digits.
  EXPECT_EQ(first + 5, second + 2);
  EXPECT_STREQ(first, "123AB");
}

}  // namespace
