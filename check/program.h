// The check of a part program before a send: which lines hold characters the
// machine would not get as they stand in the file. It reads the file as the
// transfer program will (LF, CR LF or a lone CR end a line, NUL ends one too,
// Ctrl-Z ends the data, lines go in pieces of 256), applies the send rules
// that change a line on its way (caret notation and the feed mark outside
// block mode), and asks the code tables what each character becomes. Free of
// any screen or settings file, so that any host of the transfer program can
// use it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "check/codes.h"

namespace check {

struct SendRules {
  CodeSet set = CodeSet::Iso;
  bool block = false;            // block mode: lines go as they are
  uint8_t feedMark[2] = {0, 0};  // one character: feed before it; two: a leader escape
};

enum class Kind {
  NoCode,    // the set has no code: the raw byte goes out, which the machine misreads
  Changed,   // the code stands for another character (lower case as upper case)
  Binary,    // NUL, a control character or a byte above 127 in the text
  CutShort,  // Ctrl-Z ends the data with more after it, which is never sent
  LongLine,  // 256 characters or more: the machine gets it as several lines
  Empty,     // nothing to send
};

// One kind of trouble on one line of the file (counted from 1 as an editor
// counts them), or in a string of the settings, with what was found there:
// each character once, in order.
struct Finding {
  Kind kind;
  uint64_t line = 0;
  std::string setting;             // the settings key, for a string that goes out with every program
  std::vector<std::string> items;  // "_", "^A", "0x00", "{>[", "lower case"
};

// Fed the file piece by piece, so a program of any size is checked without
// holding it.
class ProgramChecker {
 public:
  explicit ProgramChecker(const SendRules& rules) : rules_(rules) {}
  // A string of the settings that the send puts on the line (start, end of
  // line, end) in caret notation, as the send decodes it: ^ and the next
  // character's low five bits.
  void CheckSetting(const std::string& key, const std::string& text);
  void Feed(const char* bytes, size_t count);
  std::vector<Finding> Finish();

 private:
  void EndPiece(bool lineEnds);
  void CheckPiece();
  void Note(Kind kind, const std::string& item);
  void NoteAt(Kind kind, uint64_t line, const std::string& item);
  void Sent(uint8_t ch, bool fromCaret);

  SendRules rules_;
  std::vector<Finding> findings_;
  std::string piece_;
  uint64_t line_ = 1;
  std::string setting_;  // the key being checked by CheckSetting
  bool afterCr_ = false;
  bool stopped_ = false;  // Ctrl-Z seen
  uint64_t stopLine_ = 0;
  bool anyText_ = false;  // some line holds a character
};

std::vector<Finding> CheckProgram(const std::string& bytes, const SendRules& rules);

// The findings for a person: one line per kind, at most maxLines lines of
// the file each, then "and N more lines". Empty when there are none.
std::string DescribeFindings(const std::vector<Finding>& findings, CodeSet set, size_t maxLines = 5);

}  // namespace check
