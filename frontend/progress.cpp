// Progress figures; see progress.h.
#include "frontend/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vx {

// A line with characters always counts; an empty line counts only when blank lines are not
// skipped. Each counted line adds its characters plus eolLength_: "G1" with eolLength 2 adds 1
// line and 4 chars.
void DataLineCounter::EndLine() {
  if (len_ != 0 || !skipBlank_) {
    ++shape_.lines;
    shape_.chars += len_ + eolLength_;
  }
  inLine_ = false;
  len_ = 0;
}

void DataLineCounter::Feed(const char* bytes, size_t count) {
  for (size_t i = 0; i < count && !stopped_; ++i) {
    char c = bytes[i];
    // A CR ends its line only when the next byte comes, so CR LF counts as one line end and a lone
    // CR still ends one.
    if (afterCr_) {
      afterCr_ = false;
      EndLine();
      if (c == '\n') continue;
    }
    // A Ctrl-Z at the start of a line stops without counting an empty line; inside a line it first
    // ends that line.
    if (!inLine_) {
      if (c == 0x1A) {  // Ctrl-Z: the end of the data
        stopped_ = true;
        break;
      }
      inLine_ = true;
    }
    if (c == 0x1A) {  // ends the line and the data
      EndLine();
      stopped_ = true;
    } else if (c == '\n' || c == '\0') {
      EndLine();
    } else if (c == '\r') {
      afterCr_ = true;
    } else if (++len_ == 256) {  // longer lines go out in pieces
      EndLine();
    }
  }
}

DataShape DataLineCounter::Finish() {
  // A trailing CR or an unfinished last line is counted here; an empty file gives 0 lines and 0
  // chars.
  if (afterCr_ || inLine_) EndLine();
  afterCr_ = false;
  return shape_;
}

DataShape CountDataLines(const std::string& bytes, bool skipBlankLines, unsigned eolLength) {
  DataLineCounter counter(skipBlankLines, eolLength);
  counter.Feed(bytes.data(), bytes.size());
  return counter.Finish();
}

std::string Clock(double seconds) {
  // Negative seconds show as 0:00, and fractions are dropped.
  long s = seconds < 0 ? 0 : long(seconds);
  char buf[32];
  if (s >= 3600)
    snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

void Progress::Echoed(size_t chars, double now) {
  // -1 means no echo yet; the rate is measured from the first echo, not from Started.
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
  // The text after "-" is the repeat count, not a line number, so it is passed over.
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
      snprintf(buf, sizeof buf, "%llu lines  %llu bytes  last character %s ago", (unsigned long long)line_,
               (unsigned long long)chars_ + 2ull * line_, Clock(now - lastChar_).c_str());
    }
    return buf;
  }
  double span = firstChar_ < 0 ? 0 : now - firstChar_;
  // No rate is shown in the first half second after the first echo.
  double rate = span > 0.5 ? double(chars_) / span : 0;
  std::string pos = "line " + std::to_string(line_);
  if (total_.lines) pos += " of " + std::to_string(total_.lines);
  std::string out = pos;
  if (total_.chars) {
    double pct = 100.0 * double(chars_) / double(total_.chars);
    // Percent is capped at 99: with 500 of 1000 characters echoed it shows 50%, and it never reads
    // 100.
    snprintf(buf, sizeof buf, "  %d%%", int(std::min(pct, 99.0)));
    out += buf;
  }
  if (rate > 0) {
    snprintf(buf, sizeof buf, "  %.0f chars/s", rate);
    out += buf;
    // Time left is the remaining characters over the rate: 1200 left at 40 chars/s gives "0:20"...
    // 1200/40 is 30 seconds, shown as "0:30".
    if (total_.chars > chars_) out += "  " + Clock(double(total_.chars - chars_) / rate) + " left";
  } else if (chars_ == 0) {
    // With nothing echoed and no rate, the whole line is replaced by the time waited.
    out = "waiting for the machine  " + Clock(elapsed(now));
  }
  return out;
}

}  // namespace vx
