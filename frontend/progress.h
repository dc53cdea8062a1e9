// Progress of one transfer as vx works it out from what the program shows:
// echoed characters (0xF0) count the characters, line numbers (0xF2) say
// which line is being sent or how many lines have been stored. For a send
// from a file, the file is counted beforehand as the program will read it,
// which gives the totals for percent and time left.
#pragma once
#include <cstdint>
#include <string>

namespace vx {

// Lines and characters of a data file as the program will send them: LF,
// CR LF or a lone CR end a line, a NUL ends it too, Ctrl-Z ends the data,
// longer lines go out in pieces of 256; each line ends with eolLength codes.
struct DataShape {
  uint64_t lines = 0;
  uint64_t chars = 0;  // with the line ends
};
DataShape CountDataLines(const std::string& bytes, bool skipBlankLines, unsigned eolLength);

// The same count fed piece by piece, so a file of any size is counted
// without holding it: Feed the bytes in order, then Finish.
class DataLineCounter {
 public:
  DataLineCounter(bool skipBlankLines, unsigned eolLength)
      : skipBlank_(skipBlankLines), eolLength_(eolLength) {}
  void Feed(const char* bytes, size_t count);
  DataShape Finish();

 private:
  void EndLine();
  bool skipBlank_;
  unsigned eolLength_;
  DataShape shape_;
  bool inLine_ = false;
  bool afterCr_ = false;  // a CR ended the line; an LF right after it belongs to it
  bool stopped_ = false;  // Ctrl-Z seen: the rest is not data
  size_t len_ = 0;
};

class Progress {
 public:
  Progress(bool receive, DataShape total) : receive_(receive), total_(total) {}

  void Started(double now) { start_ = now; }
  void Ended(double now) { end_ = now; }
  void Echoed(size_t chars, double now);
  // A line number text (0xF2) such as "   12" or "\n    3".
  void LineNumberText(const std::string& text);
  void LineHandedOver(uint64_t count) { line_ = count; }  // HM_GET_LINE / HM_PUT_LINE

  uint64_t line() const { return line_; }
  uint64_t chars() const { return chars_; }
  // Seconds since the start, up to the end once there is one.
  double elapsed(double now) const { return start_ < 0 ? 0 : (end_ < 0 ? now : end_) - start_; }

  // The status line: position, rate and time left, or for a receive the
  // lines, bytes and the time since the last character.
  std::string Status(double now) const;

 private:
  bool receive_;
  DataShape total_;
  double start_ = -1, end_ = -1, firstChar_ = -1, lastChar_ = -1;
  uint64_t chars_ = 0;
  uint64_t line_ = 0;
  bool afterDash_ = false;  // the next number is a repeat count
};

// "1:05", "0:07", "1:02:03".
std::string Clock(double seconds);

}  // namespace vx
