// Rendering; see screen.h. The status line lives on the bottom row: a scroll
// region covers the rows above it, so the program's output scrolls there and
// the status line is drawn with the cursor saved and restored around it.
#include "frontend/screen.h"

#include <unistd.h>
#include <cerrno>

namespace vx {

namespace {

// Plain and Echo are not listed and get "", so they show in the terminal's own colours.
const char* SgrOf(Style s) {
  switch (s) {
    case Style::Incoming: return "\x1b[33m";
    case Style::LineNumber: return "\x1b[36m";
    case Style::TapeFrame: return "\x1b[2m";
    case Style::TapeHole: return "\x1b[1m";
    case Style::TapeCode: return "\x1b[33m";
    case Style::Note: return "\x1b[2m";
    case Style::Warning: return "\x1b[1;33m";
    case Style::Error: return "\x1b[1;31m";
    case Style::Prompt: return "\x1b[1m";
    case Style::Control: return "\x1b[35m";
    default: return "";
  }
}

std::string Hex2(uint8_t b) {
  static const char digits[] = "0123456789ABCDEF";
  // Two uppercase hex digits: 10 gives "0A".
  return {digits[b >> 4], digits[b & 15]};
}

// Bytes a UTF-8 character starting with b takes; 0 when b cannot start one.
int Utf8Length(uint8_t b) {
  // Lead bytes of 2-, 3- and 4-byte sequences; ASCII, continuation bytes, 0xC0, 0xC1 and bytes
  // above 0xF4 give 0.
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

}  // namespace

// Codes 0 to 0x20 index names, so a space shows as "[SP]"; other bytes come back as themselves.
std::string ControlMark(uint8_t code) {
  static const char* const names[] = {"NUL", "SOH",  "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",
                                      "HT",  "LF",   "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "XON",
                                      "DC2", "XOFF", "DC4", "NAK", "SYN", "ETB", "CAN", "EM",  "SUB",
                                      "ESC", "FS",   "GS",  "RS",  "US",  "SP"};
  if (code <= 0x20) return std::string("[") + names[code] + "]";
  if (code == 0x7F) return "[DEL]";
  return std::string(1, char(code));
}

// Any attribute not listed draws Plain.
Style StyleOfAttribute(uint16_t attribute) {
  switch (attribute) {
    case 0xF0: return Style::Echo;
    case 0xE1: return Style::Incoming;
    case 0xF2: return Style::LineNumber;
    case 0x21: return Style::TapeFrame;
    case 0x2F: return Style::TapeHole;
    case 0x2E: return Style::TapeCode;
  }
  return Style::Plain;
}

// Nothing is written when colour is off or the style is unchanged; leaving a non-plain style
// always resets first.
void Screen::SetStyle(Style s) {
  if (!o_.color || s == current_) return;
  if (current_ != Style::Plain) out_ += "\x1b[0m";
  out_ += SgrOf(s);
  current_ = s;
}

void Screen::Put(const std::string& visible, Style s) {
  if (visible.empty()) return;
  // A line break never carries colour, so the status row and a new prompt
  // start clean.
  size_t start = 0;
  // Each non-empty piece between newlines is styled; the newline itself is always written plain.
  while (start < visible.size()) {
    size_t nl = visible.find('\n', start);
    std::string part = visible.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!part.empty()) {
      SetStyle(s);
      out_ += part;
      atLineStart_ = false;
    }
    if (nl == std::string::npos) break;
    SetStyle(Style::Plain);
    out_ += '\n';
    atLineStart_ = true;
    start = nl + 1;
  }
}

// An unfinished UTF-8 character is shown byte by byte as <XX>, in the style it began in.
void Screen::FlushUtf8() {
  std::string shown;
  for (char c : utf8_) shown += "<" + Hex2(uint8_t(c)) + ">";
  utf8_.clear();
  Put(shown, utf8Style_);
}

// A UTF-8 character may arrive split across calls: utf8_ holds its start until the continuation
// bytes come. A change of style first shows the held bytes as hex.
void Screen::Program(const std::string& bytes, Style style) {
  if (!utf8_.empty() && style != utf8Style_) FlushUtf8();
  std::string shown;
  for (char ch : bytes) {
    uint8_t c = uint8_t(ch);
    if (!utf8_.empty()) {
      // A continuation byte extends the held character; once it has as many bytes as its lead byte
      // calls for, it passes through whole.
      if ((c & 0xC0) == 0x80) {
        utf8_ += ch;
        if (int(utf8_.size()) == Utf8Length(uint8_t(utf8_[0]))) {
          shown += utf8_;
          utf8_.clear();
        }
        continue;
      }
      // Any other byte cuts the held character short: text so far goes out, then the held bytes as
      // hex, and this byte is handled afresh.
      Put(shown, style);
      shown.clear();
      FlushUtf8();
    }
    // Printable ASCII, LF and tab pass through; CR is dropped, other controls and DEL show as
    // marks, and stray high bytes as <XX>.
    if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F))
      shown += ch;
    else if (c == '\r')
      continue;
    else if (c < 0x20 || c == 0x7F) {
      Put(shown, style);
      shown.clear();
      Put(ControlMark(c), Style::Control);
    } else if (Utf8Length(c)) {
      utf8_ = std::string(1, ch);
      utf8Style_ = style;
    } else
      shown += "<" + Hex2(c) + ">";
  }
  Put(shown, style);
}

// Tape bytes are not treated as UTF-8; a held character is flushed first, and two bytes get glyphs
// chosen by o_.unicode.
void Screen::Tape(const std::string& bytes, Style style) {
  if (!utf8_.empty()) FlushUtf8();
  std::string shown;
  for (char ch : bytes) {
    uint8_t c = uint8_t(ch);
    if (c == 0x0A)
      shown += '\n';
    else if (c == 0xB3)
      shown += o_.unicode ? "\u2502" : "|";
    else if (c == 0x09)
      shown += o_.unicode ? "\u25CF" : "o";
    else if (c >= 0x20 && c < 0x7F)
      shown += ch;
    else if (c < 0x20 || c == 0x7F)
      shown += ControlMark(c);
    else
      shown += "<" + Hex2(c) + ">";
  }
  Put(shown, style);
}

void Screen::Own(const std::string& text, Style style) {
  if (!utf8_.empty()) FlushUtf8();
  Put(text, style);
}

void Screen::NewLine() {
  if (!utf8_.empty()) FlushUtf8();
  // A newline is added only when output stopped mid-line, so repeated calls give a single line
  // break.
  if (!atLineStart_) Put("\n", Style::Plain);
}

// Only a changed text marks the status for redrawing.
void Screen::SetStatus(const std::string& text) {
  if (text == status_) return;
  status_ = text;
  statusDirty_ = true;
}

// The scroll region belongs to the old size, so it is removed here and set again by the next
// Flush.
void Screen::Resize(int rows, int cols) {
  if (rows == o_.rows && cols == o_.cols) return;
  Teardown();
  o_.rows = rows;
  o_.cols = cols;
  statusDirty_ = true;
}

void Screen::Beep() {
  if (o_.terminal) out_ += '\a';
}

void Screen::Flush() {
  // A status row needs a terminal of at least 3 rows and 10 columns; otherwise output goes out
  // without one.
  bool canStatus = o_.terminal && o_.rows >= 3 && o_.cols >= 10;
  if (canStatus && statusDirty_ && !status_.empty()) {
    // The region is only set at the start of a line, so the newline it writes adds no break inside
    // a line of output. With 24 rows, rows 1 to 23 scroll.
    if (!regionSet_ && atLineStart_) {
      SetStyle(Style::Plain);
      // Make room for the status row below the cursor, then keep the rows
      // above it for the output.
      out_ +=
          "\n\x1b[1A\x1b"
          "7\x1b[1;" +
          std::to_string(o_.rows - 1) +
          "r\x1b"
          "8";
      regionSet_ = true;
    }
    // Saves the cursor, clears the bottom row, writes the status there (reverse video with colour)
    // and restores the cursor. With 80 columns at most 79 characters are shown.
    if (regionSet_) {
      std::string text = status_;
      // Cut to the width; the status text is ASCII.
      if (int(text.size()) > o_.cols - 1) text.resize(size_t(o_.cols - 1));
      out_ +=
          "\x1b"
          "7\x1b[" +
          std::to_string(o_.rows) + ";1H\x1b[2K";
      if (o_.color) out_ += "\x1b[0;7m";
      out_ += text;
      if (o_.color) out_ += "\x1b[0m";
      out_ +=
          "\x1b"
          "8";
      // The terminal restores the colour with the cursor; start from plain.
      if (o_.color && current_ != Style::Plain) out_ += "\x1b[0m";
      current_ = Style::Plain;
      statusDirty_ = false;
    }
  }
  // With no fd, output stays in out_ for Take.
  if (o_.fd >= 0 && !out_.empty()) {
    Emit(out_);
    out_.clear();
  }
}

// Resets the scroll region to the whole screen and clears the status row, the cursor saved and
// restored around it; a status still set is marked for the next Flush to draw again.
void Screen::Teardown() {
  if (!utf8_.empty()) FlushUtf8();
  SetStyle(Style::Plain);
  if (regionSet_) {
    out_ +=
        "\x1b"
        "7\x1b[r\x1b[" +
        std::to_string(o_.rows) +
        ";1H\x1b[2K\x1b"
        "8";
    regionSet_ = false;
  }
  statusDirty_ = !status_.empty();
}

// Unlike Teardown, drops the status so no later Flush brings it back, and writes at once.
void Screen::End() {
  Teardown();
  status_.clear();
  statusDirty_ = false;
  if (o_.fd >= 0 && !out_.empty()) {
    Emit(out_);
    out_.clear();
  }
}

// EINTR and EAGAIN are retried at once; any other failure drops the rest.
void Screen::Emit(const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(o_.fd, s.data() + done, s.size() - done);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;  // the terminal has gone; nothing to show it on
    done += size_t(n);
  }
}

// Hands over the buffered output and leaves out_ empty, for a caller that writes it itself.
std::string Screen::Take() {
  std::string s;
  s.swap(out_);
  return s;
}

}  // namespace vx
