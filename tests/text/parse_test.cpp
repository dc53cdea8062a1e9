// Number readers, SkipBlanks and CharIndex.
#include "text/parse.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using Reader = const char* (*)(const char* text, uint16_t* result);

struct ParseCase {
  const char* name;
  Reader read;
  const char* text;
  uint16_t value;
  int rest;  // offset of the character the reader stops at
};

TEST(ParseNumber, ValueAndStopPosition) {
  const ParseCase cases[] = {
      {"ParseDecimal", ParseDecimal, "123", 123, 3},
      {"ParseDecimal", ParseDecimal, "  -12abc", 65524, 5},
      {"ParseDecimal", ParseDecimal, "\t +7 x", 7, 4},
      {"ParseDecimal", ParseDecimal, "70000", 4464, 5},     // modulo 65536
      {"ParseDecimal", ParseDecimal, "4294967297", 1, 10},  // wraps in 32 bits first
      {"ParseDecimal", ParseDecimal, "-0", 0, 2},
      {"ParseDecimal", ParseDecimal, "x", 0, 0},
      {"ParseDecimal", ParseDecimal, "", 0, 0},
      {"ParseDecimal", ParseDecimal, "  -", 0, 3},   // past the blanks and the sign
      {"ParseDecimal", ParseDecimal, "- 5", 0, 1},   // no blanks after the sign
      {"ParseDecimal", ParseDecimal, "12a", 12, 2},  // hex digits end a decimal number
      {"ParseHex", ParseHex, "1a2B X", 0x1A2B, 4},
      {"ParseHex", ParseHex, "0x1A2B", 0, 1},  // no prefix
      {"ParseHex", ParseHex, "0x10", 0, 1},
      {"ParseHex", ParseHex, "+fF", 255, 3},
      {"ParseHex", ParseHex, "-1", 0xFFFF, 2},
      {"ParseHex", ParseHex, " 12345", 0x2345, 6},
      {"ParseHex", ParseHex, "fg", 15, 1},
  };
  for (const ParseCase& c : cases) {
    uint16_t value = 0xBEEF;
    const char* rest = c.read(c.text, &value);
    EXPECT_EQ(value, c.value) << c.name << " \"" << c.text << "\"";
    EXPECT_EQ(rest - c.text, c.rest) << c.name << " \"" << c.text << "\"";
  }
}

TEST(ParseNumber, WritableTextGivesWritableRest) {
  char text[] = "1A 2";
  uint16_t value = 0;
  char* rest = ParseHex(text, &value);
  EXPECT_EQ(value, 0x1A);
  *rest = '\0';  // the command line cuts the text where a number ends
  EXPECT_STREQ(text, "1A");
  EXPECT_EQ(ParseDecimal(SkipBlanks(rest + 1), &value), text + 4);
  EXPECT_EQ(value, 2);
}

TEST(SkipBlanks, StopsAtFirstOtherCharacterOrEnd) {
  const char* texts[] = {"abc", " \t abc", "\t\t", "", "\nabc"};
  const int offsets[] = {0, 3, 2, 0, 0};  // a line feed is not a blank
  for (size_t i = 0; i < std::size(texts); ++i) {
    EXPECT_EQ(SkipBlanks(texts[i]) - texts[i], offsets[i]) << i;
  }
}

TEST(CharIndex, FirstOccurrenceCountedFromOne) {
  EXPECT_EQ(CharIndex("AB CD", ' '), 3);
  EXPECT_EQ(CharIndex("ABCD", ' '), 0);
  EXPECT_EQ(CharIndex("A B C", ' '), 2);
  EXPECT_EQ(CharIndex("ABCD", 'A'), 1);
  EXPECT_EQ(CharIndex("ABCD", 'D'), 4);
  EXPECT_EQ(CharIndex("ABCD", '\0'), 0);
  EXPECT_EQ(CharIndex("", 'A'), 0);
}

}  // namespace
