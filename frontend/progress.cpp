// Progress figures; see progress.h.
#include "frontend/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vx {

DataShape CountDataLines(const std::string& bytes, bool skipBlankLines, unsigned eolLength) {
  DataShape shape;
  size_t pos = 0, n = bytes.size();
  while (pos < n) {
    if (bytes[pos] == 0x1A) break;  // Ctrl-Z: the end of the data
    size_t len = 0;
    while (len < 256 && pos < n) {
      char c = bytes[pos];
      if (c == 0x1A) break;  // stays unread
      ++pos;
      if (c == '\n' || c == '\0') break;
      if (c == '\r') {
        if (pos < n && bytes[pos] == '\n') continue;  // the LF ends the line
        break;
      }
      ++len;
    }
    if (len == 0 && skipBlankLines) continue;
    ++shape.lines;
    shape.chars += len + eolLength;
  }
  return shape;
}

std::string Clock(double seconds) {
  long s = seconds < 0 ? 0 : long(seconds);
  char buf[32];
  if (s >= 3600)
    snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

void Progress::Echoed(size_t chars, double now) {
  if (firstChar_ < 0) firstChar_ = now;
  lastChar_ = now;
  chars_ += chars;
}

void Progress::LineNumberText(const std::string& text) {
  // A send shows "   12", then for a repeated block "-" and the repeat
  // count, then ": ".
  if (text == "-") {
    afterDash_ = true;
    return;
  }
  if (afterDash_) {
    afterDash_ = false;
    return;
  }
  uint64_t v = 0;
  bool digits = false;
  for (char c : text) {
    if (c == ' ' || c == '\n') {
      if (digits) return;
      continue;
    }
    if (c < '0' || c > '9') return;  // "-", ": " and the retry count
    v = v * 10 + uint64_t(c - '0');
    digits = true;
  }
  if (digits) line_ = v;
}

std::string Progress::Status(double now) const {
  char buf[160];
  if (receive_) {
    if (lastChar_ < 0) {
      snprintf(buf, sizeof buf, "waiting for the machine to send  %s", Clock(elapsed(now)).c_str());
    } else {
      // Bytes as written: every stored line ends with CR LF.
      snprintf(buf, sizeof buf, "%llu lines  %llu bytes  last character %s ago",
               (unsigned long long)line_, (unsigned long long)(chars_ + 2 * line_),
               Clock(now - lastChar_).c_str());
    }
    return buf;
  }
  double span = firstChar_ < 0 ? 0 : now - firstChar_;
  double rate = span > 0.5 ? double(chars_) / span : 0;
  std::string pos = "line " + std::to_string(line_);
  if (total_.lines) pos += " of " + std::to_string(total_.lines);
  std::string out = pos;
  if (total_.chars) {
    double pct = 100.0 * double(chars_) / double(total_.chars);
    snprintf(buf, sizeof buf, "  %d%%", int(std::min(pct, 99.0)));
    out += buf;
  }
  if (rate > 0) {
    snprintf(buf, sizeof buf, "  %.0f chars/s", rate);
    out += buf;
    if (total_.chars > chars_) out += "  " + Clock(double(total_.chars - chars_) / rate) + " left";
  } else if (chars_ == 0) {
    out = "waiting for the machine  " + Clock(elapsed(now));
  }
  return out;
}

}  // namespace vx
