// The check of a program before a send; see program.h. Each piece of a line
// is walked as the send does it, and every character that goes out is looked
// up: with no code, or with a code that reads back as another character, it
// is noted on its line. CR and LF share EIA's end of block and are one here.
#include "check/program.h"

#include <cstdio>

namespace check {

namespace {

constexpr uint8_t kCtrlZ = 0x1A;
constexpr size_t kPieceLength = 256;  // the transfer program's line buffer
constexpr size_t kItemsKept = 16;     // per line and kind: enough to show

bool IsEndOfLine(int ch) { return ch == '\n' || ch == '\r'; }

std::string Show(uint8_t ch, bool fromCaret) {
  if (fromCaret && ch < 0x20) return std::string("^") + char(ch | 0x40);
  if (ch < 0x20 || ch >= 0x7F) {
    char hex[8];
    snprintf(hex, sizeof hex, "0x%02X", unsigned(ch));
    return hex;
  }
  return std::string(1, char(ch));
}

const char* SetName(CodeSet set) { return set == CodeSet::Eia ? "EIA" : "ISO"; }

}  // namespace

void ProgramChecker::Note(Kind kind, const std::string& item) {
  NoteAt(kind, setting_.empty() ? line_ : 0, item);
}

void ProgramChecker::NoteAt(Kind kind, uint64_t line, const std::string& item) {
  for (size_t i = findings_.size();
       i > 0 && findings_[i - 1].line == line && findings_[i - 1].setting == setting_; --i) {
    Finding& f = findings_[i - 1];
    if (f.kind != kind) continue;
    if (item.empty() || f.items.size() >= kItemsKept) return;
    for (const std::string& have : f.items)
      if (have == item) return;
    f.items.push_back(item);
    return;
  }
  findings_.push_back(Finding{kind, line, setting_, {}});
  if (!item.empty()) findings_.back().items.push_back(item);
}

void ProgramChecker::Sent(uint8_t ch, bool fromCaret) {
  if (!fromCaret && ((ch < 0x20 && ch != '\t') || ch >= 0x7F)) {
    Note(Kind::Binary, Show(ch, false));
    return;
  }
  if (rules_.set == CodeSet::None) return;
  int code = Encode(rules_.set, ch);
  if (code < 0) {
    Note(Kind::NoCode, Show(ch, fromCaret));
    return;
  }
  int read = Decode(rules_.set, uint8_t(code), true).ch;
  if (read == ch || (IsEndOfLine(ch) && IsEndOfLine(read))) return;
  // Lower case is one finding, not a letter each: comments are full of it.
  if (ch >= 'a' && ch <= 'z' && read == ch - 'a' + 'A')
    Note(Kind::Changed, "lower case");
  else
    Note(Kind::Changed, Show(ch, fromCaret) + ">" + Show(uint8_t(read), fromCaret));
}

void ProgramChecker::CheckPiece() {
  const std::string& s = piece_;
  const size_t n = s.size();
  if (rules_.block) {
    for (char c : s) Sent(uint8_t(c), false);
    return;
  }
  const uint8_t mark0 = rules_.feedMark[0], mark1 = rules_.feedMark[1];
  for (size_t p = 0; p < n;) {
    uint8_t x = uint8_t(s[p]);
    if (mark0 != 0 && x == mark0) {
      // A two-character mark starts a leader escape: the rest is no text.
      if (mark1 != 0 && p + 1 < n && uint8_t(s[p + 1]) == mark1) return;
      Sent(x, false);
      ++p;
      continue;
    }
    if (x == '^') {
      if (p + 1 == n) return;                     // a lone caret at the end is not sent
      if (s[p + 1] == '&' && p + 2 == n) return;  // the line goes on in the next one
      Sent(s[p + 1] == '^' ? uint8_t('^') : uint8_t(s[p + 1] & 0x1F), true);
      p += 2;
      continue;
    }
    Sent(x, false);
    ++p;
  }
}

void ProgramChecker::CheckSetting(const std::string& key, const std::string& text) {
  setting_ = key;
  // A control character in a setting is meant, however it was written.
  for (size_t p = 0; p < text.size(); ++p) {
    if (text[p] != '^')
      Sent(uint8_t(text[p]), true);
    else if (p + 1 < text.size())
      Sent(uint8_t(text[++p] & 0x1F), true);
  }
  setting_.clear();
}

void ProgramChecker::EndPiece(bool lineEnds) {
  if (!piece_.empty()) {
    anyText_ = true;
    CheckPiece();
    piece_.clear();
  }
  if (lineEnds) ++line_;
}

void ProgramChecker::Feed(const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t c = uint8_t(bytes[i]);
    if (stopped_) {
      // A Ctrl-Z the file merely ends with is no loss; text after it is.
      if (c == kCtrlZ || c == 0 || c == ' ' || c == '\t' || IsEndOfLine(c)) continue;
      NoteAt(Kind::CutShort, stopLine_, "");
      continue;
    }
    if (afterCr_) {
      afterCr_ = false;
      if (c == '\n') continue;
    }
    if (c == kCtrlZ) {
      EndPiece(false);
      stopped_ = true;
      stopLine_ = line_;
    } else if (c == '\n') {
      EndPiece(true);
    } else if (c == '\r') {
      EndPiece(true);
      afterCr_ = true;
    } else if (c == 0) {
      // The transfer program ends the line here: the machine gets two.
      Note(Kind::Binary, Show(c, false));
      EndPiece(false);
    } else {
      piece_ += char(c);
      if (piece_.size() == kPieceLength) {
        Note(Kind::LongLine, "");
        EndPiece(false);
      }
    }
  }
}

std::vector<Finding> ProgramChecker::Finish() {
  EndPiece(true);
  if (!anyText_) NoteAt(Kind::Empty, 0, "");
  std::vector<Finding> out;
  out.swap(findings_);
  return out;
}

std::vector<Finding> CheckProgram(const std::string& bytes, const SendRules& rules) {
  ProgramChecker checker(rules);
  checker.Feed(bytes.data(), bytes.size());
  return checker.Finish();
}

std::string DescribeFindings(const std::vector<Finding>& findings, CodeSet set, size_t maxLines) {
  struct Title {
    Kind kind;
    std::string text;
  };
  const Title titles[] = {
      {Kind::NoCode, std::string("no ") + SetName(set) + " code, the machine reads a wrong one"},
      {Kind::Changed, std::string("changed by the ") + SetName(set) + " code"},
      {Kind::Binary, "binary bytes (NUL ends the line there)"},
      {Kind::CutShort, "Ctrl-Z ends the data there: the rest of the file is not sent"},
      {Kind::LongLine, "256 characters or more, sent as several lines"},
      {Kind::Empty, "nothing to send: the file holds no text"},
  };
  std::string out;
  for (const Title& t : titles) {
    std::string text;
    size_t shown = 0, more = 0;
    for (const Finding& f : findings) {
      if (f.kind != t.kind) continue;
      if (t.kind == Kind::Empty) break;
      if (shown == maxLines) {
        ++more;
        continue;
      }
      text +=
          (shown++ == 0 ? ": " : ", ") + (f.setting.empty() ? "line " + std::to_string(f.line) : f.setting);
      if (f.items.empty()) continue;
      text += " (";
      for (size_t i = 0; i < f.items.size() && i < 8; ++i) text += (i ? " " : "") + f.items[i];
      text += f.items.size() > 8 ? " ...)" : ")";
    }
    bool any = false;
    for (const Finding& f : findings) any = any || f.kind == t.kind;
    if (!any) continue;
    if (more) text += " and " + std::to_string(more) + (more == 1 ? " more line" : " more lines");
    out += "  " + t.text + text + "\n";
  }
  return out;
}

}  // namespace check
