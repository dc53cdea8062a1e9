// What the program's texts look like on the screen: attributes as colours
// (or none), control characters made visible, tape rows in Unicode, and the
// status line kept on the bottom row of a terminal.
#include "frontend/screen.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

Screen Plain() { return Screen(ScreenOptions{-1, false, false, true, 0, 0}); }

TEST(Screen, ProgramTextShowsControlsAndKeepsUtf8WholeAcrossMessages) {
  Screen s = Plain();
  s.Program("G1\r\n", Style::Echo);
  s.Program(std::string("\x12"
                        "A\x7f"),
            Style::Plain);
  // An echo comes one byte per message: a UTF-8 letter must survive that.
  s.Program("\xC3", Style::Echo);
  s.Program("\xA4", Style::Echo);
  s.Program("\xC3", Style::Echo);
  s.Program("Z\xFF", Style::Echo);
  EXPECT_EQ(s.Take(), "G1\n[DC2]A[DEL]\xC3\xA4<C3>Z<FF>");
}

TEST(Screen, TapeRowsUseUnicodeGlyphsAndAsciiWithoutUtf8) {
  const std::string row = std::string("\n\xB3") + "\x09" + " " + "." + "\xB3" + " A";
  Screen u = Plain();
  u.Tape(row, Style::TapeFrame);
  EXPECT_EQ(u.Take(), "\n\u2502\u25CF .\u2502 A");
  Screen a(ScreenOptions{-1, false, false, false, 0, 0});
  a.Tape(row, Style::TapeFrame);
  EXPECT_EQ(a.Take(), "\n|o .| A");
}

TEST(Screen, ColourOnlyWhenAskedAndNeverAcrossALineBreak) {
  Screen plain = Plain();
  plain.Program("12", Style::LineNumber);
  plain.Program("x\n", Style::Incoming);
  EXPECT_EQ(plain.Take().find('\x1b'), std::string::npos);
  Screen color(ScreenOptions{-1, true, true, true, 24, 80});
  color.Program("   1", Style::LineNumber);
  color.Program("x\ny", Style::Incoming);
  std::string out = color.Take();
  EXPECT_NE(out.find("\x1b[36m   1"), std::string::npos);
  EXPECT_NE(out.find("\x1b[33mx\x1b[0m\n\x1b[33my"), std::string::npos) << out;
}

TEST(Screen, StatusLineLivesOnTheBottomRowOfATerminalOnly) {
  Screen t(ScreenOptions{-1, true, false, true, 24, 80});
  t.Own("header\n", Style::Note);
  t.SetStatus(std::string(200, 'x'));
  t.Flush();
  std::string out = t.Take();
  EXPECT_NE(out.find("\x1b[1;23r"), std::string::npos);  // the region above it
  EXPECT_NE(out.find("\x1b[24;1H\x1b[2K" + std::string(79, 'x') +
                     "\x1b"
                     "8"),
            std::string::npos);
  t.End();
  EXPECT_NE(t.Take().find("\x1b[r"), std::string::npos);  // whole height back
  Screen pipe = Plain();
  pipe.SetStatus("line 1 of 3");
  pipe.Flush();
  EXPECT_EQ(pipe.Take(), "");
}

}  // namespace
}  // namespace vx
