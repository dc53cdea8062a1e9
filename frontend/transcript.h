// The program's PRINT frames made readable before they reach the screen.
// Line labels: a receive numbers the lines from 1 (the program counts the
// lines stored so far), a label shows only once its line has something in
// it, and a block sent again after the machine's NAK says so. Control codes
// the program writes as "<" hex ">" while sending, and the hex codes beside
// tape rows, become marks by name. With tape rows on, every row keeps a line
// of its own: the echoed program text is held until its line is complete
// and shown between the rows.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "frontend/screen.h"

namespace vx {

struct TranscriptOptions {
  bool receive = false;
  bool tapeRows = false;              // the settings draw tape rows (they may also just start coming)
  bool hideReceived = false;          // the received lines go elsewhere; show no echo of them
  std::string receiveMode = "plain";  // which received control codes are never stored
};

class Transcript {
 public:
  Transcript(Screen& screen, const TranscriptOptions& o) : screen_(screen), o_(o) {}

  // One PRINT frame: its message number, attribute byte and text.
  void Print(uint16_t msg, uint16_t attribute, const std::string& text);
  // Shows whatever is held, before vx writes something of its own.
  void Settle();

 private:
  void Out(const std::string& text, Style style);
  void Content(const std::string& text, Style style);
  bool Stored(uint8_t received) const;
  void Label(const std::string& piece);
  void FlushHex();
  // Shows the held text up to its last line break; all of it with whole.
  void FlushHeld(bool whole);

  Screen& screen_;
  TranscriptOptions o_;
  std::string labelPieces_;   // the label being put together
  std::string pendingLabel_;  // complete, shown with the first content of its line
  std::string repeatMark_;    // goes with pendingLabel_
  std::string hex_;           // "<", "<1", "<11" of a control code being written
  Style hexStyle_ = Style::Plain;
  std::vector<std::pair<std::string, Style>> held_;  // tape rows on: the text line so far
  bool quoteOpen_ = false;  // the last text opened a quote: the next is a setting's string
};

}  // namespace vx
