// The program's output made readable; see transcript.h.
#include "frontend/transcript.h"

#include <cstdio>

#include "protocol/host_link.h"

namespace vx {

namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

uint8_t HexValue(const std::string& two) { return uint8_t(std::stoul(two, nullptr, 16)); }

bool IsHexPair(const std::string& s) { return s.size() == 2 && IsHexDigit(s[0]) && IsHexDigit(s[1]); }

}  // namespace

void Transcript::Print(uint16_t msg, uint16_t attribute, const std::string& text) {
  if (msg == hostproto::kPrintTape) {
    FlushHex();
    o_.tapeRows = true;
    std::string row = text;
    // A row starts its own line; after a complete text line it is already there.
    if (!row.empty() && row[0] == '\n') {
      FlushHeld(false);
      screen_.NewLine();
      row.erase(0, 1);
    }
    Style style = StyleOfAttribute(attribute);
    if (style == Style::TapeCode && IsHexPair(row))
      screen_.Tape(ControlMark(HexValue(row)), style);
    else
      screen_.Tape(row, style);
    return;
  }
  if (msg == hostproto::kPrintAttr && attribute == hostproto::kAttrLineNumber) {
    FlushHex();
    Label(text);
    return;
  }
  Style style = msg == hostproto::kPrintAttr ? StyleOfAttribute(attribute) : Style::Plain;
  if (msg == hostproto::kPrintAttr && attribute == hostproto::kAttrReceived) {
    FlushHex();
    if (o_.receive && o_.hideReceived) return;
    // A code the reception drops is no line of its own: shown apart, unnumbered.
    if (o_.receive && text.size() == 1 && !Stored(uint8_t(text[0]))) {
      screen_.NewLine();
      screen_.Program(text, style);
      return;
    }
    Content(text, style);
    return;
  }
  // A control code that arrives while sending comes as "<", two hex digits, ">".
  if (hex_.empty() && text == "<") {
    hex_ = text;
    hexStyle_ = style;
    return;
  }
  if (!hex_.empty() && style == hexStyle_) {
    if (hex_.size() == 1 && IsHexPair(text)) {
      hex_ += text;
      return;
    }
    if (hex_.size() == 3 && text == ">") {
      uint8_t code = HexValue(hex_.substr(1));
      hex_.clear();
      Content(std::string(1, char(code)), style);
      return;
    }
  }
  FlushHex();
  // A start or end string quoted by the program: its line ends are shown too.
  bool quoted = quoteOpen_ && msg == hostproto::kPrintText;
  quoteOpen_ = msg == hostproto::kPrintText && text.size() > 1 && text.back() == '\'';
  if (quoted) {
    std::string plain;
    for (char c : text) {
      if (c != '\r' && c != '\n' && c != '\t') {
        plain += c;
        continue;
      }
      Out(plain, style);
      plain.clear();
      Out(ControlMark(uint8_t(c)), Style::Control);
    }
    Out(plain, style);
    return;
  }
  // A single character is one that arrived while sending: part of the line.
  if (!o_.receive && text.size() == 1 && uint8_t(text[0]) >= 0x20)
    Content(text, style);
  else
    Out(text, style);
}

void Transcript::FlushHex() {
  if (hex_.empty()) return;
  std::string held;
  held.swap(hex_);
  Content(held, hexStyle_);
}

void Transcript::Label(const std::string& piece) {
  labelPieces_ += piece;
  if (piece != ": ") return;
  // "    12: ", "\n    0: " or, for a block sent again, "    12-1: ".
  unsigned long number = 0, repeat = 0;
  bool dash = false;
  for (char c : labelPieces_) {
    if (c == '-') dash = true;
    if (c < '0' || c > '9') continue;
    (dash ? repeat : number) = (dash ? repeat : number) * 10 + unsigned(c - '0');
  }
  labelPieces_.clear();
  // A receive counts the lines stored so far; the line on screen is the next.
  if (o_.receive) ++number;
  char buf[32];
  snprintf(buf, sizeof buf, "%5lu: ", number);
  // A label whose line stayed empty (the LF after a CR) is replaced.
  pendingLabel_ = buf;
  repeatMark_ = dash ? "[sent again after NAK, " + std::to_string(repeat) + "] " : "";
  if (o_.tapeRows) FlushHeld(true);
}

bool Transcript::Stored(uint8_t received) const {
  if (received >= 0x20) return true;
  if (o_.receiveMode == "punch") return false;
  return !(o_.receiveMode == "reader" && (received == 0x12 || received == 0x14));
}

void Transcript::Content(const std::string& text, Style style) {
  if (!pendingLabel_.empty()) {
    std::string label;
    label.swap(pendingLabel_);
    if (!o_.tapeRows) screen_.NewLine();
    Out(label, Style::LineNumber);
    if (!repeatMark_.empty()) Out(repeatMark_, Style::Control);
    repeatMark_.clear();
  }
  Out(text, style);
}

void Transcript::Out(const std::string& text, Style style) {
  if (o_.tapeRows)
    held_.emplace_back(text, style);
  else
    screen_.Program(text, style);
}

void Transcript::FlushHeld(bool whole) {
  size_t end = held_.size();
  std::string tail;
  if (!whole) {
    // Up to the last line break: a line still being sent waits for its end.
    while (end > 0 && held_[end - 1].first.find('\n') == std::string::npos) --end;
    if (end == 0) return;
    size_t nl = held_[end - 1].first.rfind('\n');
    tail = held_[end - 1].first.substr(nl + 1);
    held_[end - 1].first.resize(nl + 1);
  }
  if (end == 0) return;
  screen_.NewLine();
  for (size_t i = 0; i < end; ++i) screen_.Program(held_[i].first, held_[i].second);
  Style tailStyle = held_[end - 1].second;
  held_.erase(held_.begin(), held_.begin() + long(end));
  if (!tail.empty()) held_.insert(held_.begin(), {tail, tailStyle});
}

void Transcript::Settle() {
  FlushHex();
  FlushHeld(true);
}

}  // namespace vx
