// Decoding and storing a program; see reader.h.
#include "sim/reader.h"

namespace sim {

namespace {

constexpr uint8_t DC1 = 0x11, DC2 = 0x12, DC3 = 0x13, DC4 = 0x14;
// The feed run that the transfer program punches after a dot-punched header.
constexpr size_t HEADER_FEED_ROWS = 45;

}  // namespace

// The reader and punch control codes. In EIA, DC3's byte is the digit 3.
bool ProgramReader::IsReaderCode(uint8_t c7) const {
  return c7 == DC1 || c7 == DC2 || c7 == DC4 || (c7 == DC3 && o_.code != CodeSet::Eia);
}

bool ProgramReader::Counts(uint8_t row) const {
  if (inLabel_) return true;
  if (IsReaderCode(row & 0x7F)) return false;
  return !(o_.mode == MODE_PUNCH && !punchOn_);
}

void ProgramReader::OnRow(uint8_t row) {
  if (inLabel_) {
    // Punched text is any row at all, DC codes included: the label runs to
    // the program's first %.
    labelRows_.push_back(row);
    Decoded d = Decode(o_.code, row, o_.line.dataBits == 8);
    if (d.parityOk && d.ch == '%') {
      tell_.Event("label of %zu rows skipped up to the first %%", labelRows_.size() - 1);
      labelRows_.clear();
      inLabel_ = false;
      DataRow(row);
    }
    return;
  }
  uint8_t c7 = row & 0x7F;
  if (IsReaderCode(c7)) {
    OnReaderCode(c7);
    return;
  }
  if (o_.mode == MODE_PUNCH && !punchOn_) {
    if (row != 0) tell_.Event("row 0x%02X before DC2: the punch is off, not punched", row);
    return;
  }
  DataRow(row);
}

void ProgramReader::OnReaderCode(uint8_t c7) {
  if (c7 == DC2) {
    tell_.Event("DC2: punch on");
    if (o_.mode == MODE_PUNCH) {
      punchOn_ = true;
      inLabel_ = true;
      labelRows_.clear();
    }
  } else if (c7 == DC4) {
    tell_.Event("DC4: punch off");
    if (o_.mode == MODE_PUNCH && punchOn_) {
      FinishLabel();
      if (!line_.empty()) EndLine();
      punchOn_ = false;
      r_.completed = true;
    }
  } else {
    tell_.Event("%s from the other side", c7 == DC1 ? "DC1" : "DC3");
  }
}

void ProgramReader::TakeFrame(const std::vector<uint8_t>& rows) {
  for (uint8_t b : rows) DataRow(b);
  if (!line_.empty()) EndLine();
}

void ProgramReader::Finish() {
  FinishLabel();
  if (!line_.empty()) EndLine();
}

// A punched tape that never reached a %: the label is taken to end with the
// feed run that follows a dot-punched header, if there is one; the rest is
// read as program, up to the DC4 that switched the punch off.
void ProgramReader::FinishLabel() {
  if (!inLabel_) return;
  inLabel_ = false;
  size_t last = labelRows_.size();
  while (last > 0 && labelRows_[last - 1] == 0) --last;
  if (last > 0 && (labelRows_[last - 1] & 0x7F) == DC4) {
    labelRows_.resize(last - 1);
    punchOn_ = false;
    r_.completed = true;
  }
  size_t start = 0;
  bool seenText = false;
  size_t run = 0;
  for (size_t i = 0; i < labelRows_.size(); ++i) {
    if (labelRows_[i] != 0) {
      seenText = true;
      run = 0;
      continue;
    }
    if (seenText && ++run == HEADER_FEED_ROWS) {
      start = i + 1;
      break;
    }
  }
  std::vector<uint8_t> rows;
  rows.swap(labelRows_);
  for (size_t i = start; i < rows.size(); ++i) DataRow(rows[i]);
}

void ProgramReader::DataRow(uint8_t row) {
  Decoded d = Decode(o_.code, row, o_.line.dataBits == 8);
  char text[160];
  if (!d.parityOk) {
    ++r_.parityErrors;
    snprintf(text, sizeof text, "row 0x%02X (row %llu received) has %s parity, wrong for %s", row,
             static_cast<unsigned long long>(r_.rowsIn), o_.code == CodeSet::Eia ? "even" : "odd",
             CodeName(o_.code));
    tell_.Alarm("parity", text);
    return;
  }
  if (d.ch < 0) {
    snprintf(text, sizeof text, "row 0x%02X (row %llu received) is no %s code", row,
             static_cast<unsigned long long>(r_.rowsIn), CodeName(o_.code));
    tell_.Alarm("code", text);
    return;
  }
  StoreChar(d.ch);
}

// CR, LF and the EIA end of block end a line; CR LF counts once, and so do
// EIA end-of-block rows in a row (EIA has one code for both). Feed, rubout and
// other control characters are no part of a program.
void ProgramReader::StoreChar(int ch) {
  if (ch == 0 || ch == 0x7F) return;
  if (ch == '\r' || ch == '\n') {
    bool skip = (ch == '\n' && lastCr_) || (o_.code == CodeSet::Eia && lastEnd_ && line_.empty());
    lastCr_ = ch == '\r';
    if (!skip) EndLine();
    lastEnd_ = true;
    return;
  }
  lastCr_ = false;
  lastEnd_ = false;
  if (ch < 0x20 && ch != '\t') return;
  line_ += char(ch);
}

void ProgramReader::EndLine() {
  r_.lines.push_back(line_);
  if (file_ != nullptr) {
    fputs(line_.c_str(), file_);
    fputc('\n', file_);
  }
  if (o_.onLine) o_.onLine(line_);
  line_.clear();
}

}  // namespace sim
