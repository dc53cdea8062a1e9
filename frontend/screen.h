// What vx shows: the program's texts by attribute byte, the tape rows drawn
// with Unicode glyphs, vx's own notes and prompts, and a status line kept on
// the terminal's bottom row (a scroll region holds everything else). In
// colour on a terminal; plain, without the status line, when the output is
// not a terminal or NO_COLOR is set (colour only).
#pragma once
#include <cstdint>
#include <string>

namespace vx {

enum class Style {
  Plain,
  Echo,        // 0xF0: characters sent or received
  Incoming,    // 0xE1: characters that arrive while sending
  LineNumber,  // 0xF2
  TapeFrame,   // 0x21: frame and unpunched positions
  TapeHole,    // 0x2F: holes and the character beside the row
  TapeCode,    // 0x2E: the hex code beside the row
  Note,        // vx's own remarks
  Warning,
  Error,
  Prompt,
  Control,  // a control code shown by name
};

Style StyleOfAttribute(uint16_t attribute);

// A control code (0x00 to 0x20, 0x7F) as a person reads it: "[XON]",
// "[NAK]", "[SP]". DC1 and DC3 are named for what they do on these lines.
std::string ControlMark(uint8_t code);

struct ScreenOptions {
  int fd = -1;            // -1: keep the output for Take() (tests)
  bool terminal = false;  // status line and prompts that redraw
  bool color = false;
  bool unicode = true;  // UTF-8 glyphs; '|' and 'o' otherwise
  int rows = 0, cols = 0;
};

class Screen {
 public:
  explicit Screen(const ScreenOptions& o) : o_(o) {}

  // A text of the program: LF breaks the line, CR is dropped, other control
  // characters show by name in their own style, bytes that do not form
  // UTF-8 as <XX>.
  void Program(const std::string& bytes, Style style);
  // A piece of a tape row: 0x0A a new row, 0xB3 the bar, 0x09 a hole.
  void Tape(const std::string& bytes, Style style);
  // vx's own text, UTF-8, shown as it is.
  void Own(const std::string& text, Style style);
  // Starts a new line unless the output is at the start of one.
  void NewLine();

  void SetStatus(const std::string& text);
  void Resize(int rows, int cols);
  void Beep();
  // Writes what is pending and redraws the status line when it changed.
  void Flush();
  // Removes the status line for good and gives the terminal its whole
  // height back.
  void End();

  std::string Take();  // the output so far, when fd is -1
  bool terminal() const { return o_.terminal; }
  int cols() const { return o_.cols; }

 private:
  void Emit(const std::string& s);
  void SetStyle(Style s);
  void FlushUtf8();
  void Put(const std::string& visible, Style s);
  void Teardown();

  ScreenOptions o_;
  std::string out_;
  std::string utf8_;  // the start of a UTF-8 character still to be completed
  Style utf8Style_ = Style::Plain;
  Style current_ = Style::Plain;
  bool atLineStart_ = true;
  std::string status_;
  bool statusDirty_ = false;
  bool regionSet_ = false;
};

}  // namespace vx
