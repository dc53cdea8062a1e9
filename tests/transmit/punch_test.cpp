// Punched text: the glyph columns, the field codes of the text walker, the
// leader escape, and the punching of fields while the line talks back.
#include "transmit/punch.h"

#include "tests/transmit/transmit_fixture.h"

namespace transmit_test {
namespace {

class PunchTest : public TransmitTest {
 protected:
  void Fresh() override {
    TransmitTest::Fresh();
    expanded.clear();
    // Friday 8 March 2024, 14:05:09.37
    fake::SetDateTime(DosDate{2024, 3, 8, 5}, DosTime{14, 5, 9, 37});
  }
  static std::string expanded;
  static void Collect(uint16_t ch) { expanded.push_back(char(ch)); }
};
std::string PunchTest::expanded;

// The six rows of each character, as they go on the line.
std::string Columns(std::string_view text) {
  std::string out;
  for (char ch : text) {
    uint8_t columns[6];
    uint16_t n = GlyphFetch(uint8_t(ch), columns);
    out.append(reinterpret_cast<const char*>(columns), n);
  }
  return out;
}

TEST_F(PunchTest, GlyphColumns) {
  struct Case {
    uint16_t ch;
    std::string columns;  // "" = no glyph
  };
  const Case cases[] = {
      {'A', Bytes({0x1F, 0x24, 0x44, 0x24, 0x1F, 0x00})},
      {0xC1, Bytes({0x1F, 0x24, 0x44, 0x24, 0x1F, 0x00})},  // high bit dropped
      {'&', Bytes({0x06, 0x29, 0x51, 0x59, 0x26, 0x01})},
      {' ', Feed(6)},
      {0x7F, Bytes({0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F})},
      {'z', Bytes({0x11, 0x13, 0x15, 0x19, 0x11, 0x00})},
      {'\t', ""},
      {'\r', ""},
      {0x1F, ""},
      {0x9B, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ch);
    uint8_t columns[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    uint16_t n = GlyphFetch(c.ch, columns);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(columns), n), c.columns);
    if (n == 0) {
      EXPECT_EQ(columns[0], 0xEE);  // nothing copied
    }
  }
  // The dots use channels 1 to 7 only; the gap column is blank but for & and DEL.
  for (int i = 0; i < 96; ++i) {
    for (int col = 0; col < 6; ++col) EXPECT_EQ(GlyphTable[i][col] & 0x80, 0) << i;
    if (i != '&' - 0x20 && i != 0x7F - 0x20) {
      EXPECT_EQ(GlyphTable[i][5], 0) << i;
    }
  }
}

TEST_F(PunchTest, TextPunchSendsTheColumnsAsTheyAreInEveryCodeSet) {
  for (int16_t codeSet : {0, 1, 2}) {
    SCOPED_TRACE(codeSet);
    Fresh();
    transferState.codeSet = codeSet;
    TextPunch("AB\t");
    EXPECT_EQ(Sent(), Bytes({0x1F, 0x24, 0x44, 0x24, 0x1F, 0x00, 0x7F, 0x49, 0x49, 0x49, 0x36, 0x00}));
    EXPECT_EQ(fake::host.Echoed(), "");
  }
}

TEST_F(PunchTest, FieldCodes) {
  struct Case {
    const char* text;
    std::string result;
  };
  const Case cases[] = {
      {"?d", "2024/03/08 "}, {"?t", "14:05: "}, {"?T", "14:05: "}, {"?D", "Fri Mar 08, 2024 "},
      {"P?x", "Px"},         {"??", "?"},       {"AB?", "AB"},     {"?d?t", "2024/03/08 14:05: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Fresh();
    ExpandText(c.text, Collect);
    EXPECT_EQ(expanded, c.result);
  }
  Fresh();
  fake::SetDateTime(DosDate{987, 11, 5, 3}, DosTime{0, 0, 0, 0});
  ExpandText("?d", Collect);
  EXPECT_EQ(expanded, "987/11/05 ");  // the year without leading zeros
}

TEST_F(PunchTest, FieldPunchedWhileTheLineTalksBackKeepsItsDigits) {
  // The echo of a received code formats hex and the hold report reads the
  // time, both into static texts that the field is being punched from.
  transferSettings.softFlow[0] = 1;
  machine.AfterCodes(1, [&] { Line().Feed("\x0D"); });
  machine.AfterCodes(2, [&] { Line().cts = false; });
  machine.At(100, [&] {
    fake::SetDateTime(DosDate{2024, 3, 8, 5}, DosTime{23, 59, 59, 0});
    Line().cts = true;
  });
  TextPunch("?d");
  EXPECT_EQ(Sent(), Columns("2024/03/08 "));
  Fresh();
  transferSettings.softFlow[0] = 1;
  machine.AfterCodes(1, [&] { Line().cts = false; });
  machine.At(100, [&] {
    fake::SetDateTime(DosDate{2024, 3, 8, 5}, DosTime{23, 59, 59, 0});
    Line().cts = true;
  });
  TextPunch("?t");
  EXPECT_EQ(Sent(), Columns("14:05: "));
}

TEST_F(PunchTest, LeaderEscape) {
  struct Case {
    const char* text;
    std::string line;
  };
  const std::string label = Columns("X1");
  const Case cases[] = {
      {"20$X1", Feed(20) + label + Feed(20)},
      {"$X1", Feed(7) + label + Feed(7)},  // the default count
      {"20", Feed(20)},
      {"", Feed(7)},
      {"ABC", Feed(7)},
      {"3X$1", Feed(3)},  // anything but $ after the count ends it
      {"0$X1", label},
      {"40000$X1", label},  // 16 bits: negative, no feed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Fresh();
    LeaderEscape(c.text, 7);
    EXPECT_EQ(Sent(), c.line);
  }
}

TEST_F(PunchTest, AbortStopsThePunching) {
  machine.AfterCodes(3, [] { transferState.abortRequested = 1; });
  TextPunch("ABC");
  EXPECT_EQ(Sent().size(), 3u);
}

}  // namespace
}  // namespace transmit_test
