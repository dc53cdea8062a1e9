// Drawing the tape; see tape.h. Every hole is a circle of class "hole" and
// every sprocket hole one of class "sprocket", at the positions TapeHoleX and
// TapeHoleY give, so a test (or a person with a text editor) can read the
// rows back from the picture.
#include "sim/tape.h"

#include <bit>
#include <cstdio>
#include <sstream>

namespace sim {

namespace {

// Tracks across the tape from the top edge: channels 8 to 4, the sprocket,
// channels 3 to 1.
int TrackOf(int channel) {
  if (channel == 0) return 5;
  return channel >= 4 ? 8 - channel : 9 - channel;
}

constexpr int kEdge = 8;  // tape edge to the centre of the first track
// Blank rows shorter than this between punched characters are part of the text
// (a space punches 6 blank rows, and the gap of each character one more).
constexpr size_t kGapRows = 14;
constexpr int kTapeWidth = 2 * kEdge + 8 * kTapeTrackPitch;

std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

size_t StripOf(size_t row, int rowsPerStrip) { return row / size_t(rowsPerStrip); }

int StripTop(size_t strip) { return kTapeTop + int(strip) * kTapeStripHeight; }

// What the row means, for the line of names under the tape.
enum class Part { Feed, Control, Label, Program };

}  // namespace

int TapeHoleX(size_t row, int rowsPerStrip) {
  return kTapeLeft + int(row % size_t(rowsPerStrip)) * kTapeRowPitch + kTapeRowPitch / 2;
}

int TapeHoleY(size_t row, int channel, int rowsPerStrip) {
  return StripTop(StripOf(row, rowsPerStrip)) + kEdge + TrackOf(channel) * kTapeTrackPitch;
}

uint8_t PunchedRow(uint8_t lineByte, const LineFormat& line) {
  if (line.dataBits >= 8) return lineByte;
  uint8_t row = uint8_t(lineByte & ((1u << line.dataBits) - 1));
  if (line.dataBits == 7 && line.parity != 'N') {
    bool odd = std::popcount(unsigned(row)) % 2 == 1;
    if ((line.parity == 'E') == odd) row |= 0x80;
  }
  return row;
}

std::string DrawTapeSvg(const std::vector<uint8_t>& lineBytes, const TapeOptions& o) {
  const int perStrip = o.rowsPerStrip > 0 ? o.rowsPerStrip : 120;
  std::vector<uint8_t> rows;
  for (uint8_t b : lineBytes) rows.push_back(PunchedRow(b, o.line));

  // Which rows are what: control codes, feed, the label (everything before
  // the program's first %), the program.
  std::vector<Part> parts(rows.size(), Part::Program);
  size_t firstPercent = rows.size();
  for (size_t i = 0; i < rows.size(); ++i) {
    Decoded d = Decode(o.code, rows[i], true);
    if (d.parityOk && d.ch == '%') {
      firstPercent = i;
      break;
    }
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    uint8_t c7 = rows[i] & 0x7F;
    if (rows[i] == 0)
      parts[i] = Part::Feed;
    else if (c7 >= 0x11 && c7 <= 0x14 && (i == 0 || i + 1 == rows.size()))
      parts[i] = Part::Control;
    else if (i < firstPercent && firstPercent < rows.size())
      parts[i] = Part::Label;
  }
  // The blank columns between punched characters belong to the text.
  for (size_t i = 1; i < rows.size(); ++i) {
    if (parts[i] != Part::Feed || parts[i - 1] != Part::Label) continue;
    size_t j = i;
    while (j < rows.size() && parts[j] == Part::Feed) ++j;
    if (j - i < kGapRows && j < rows.size() && parts[j] == Part::Label)
      for (size_t k = i; k < j; ++k) parts[k] = Part::Label;
    i = j - 1;
  }

  size_t strips = rows.empty() ? 1 : (rows.size() + size_t(perStrip) - 1) / size_t(perStrip);
  int width = kTapeLeft + perStrip * kTapeRowPitch + 20;
  int height = StripTop(strips) + 10;
  const uint8_t parityBit = ParityChannelBit(o.code);
  const int parityChannel = o.code == CodeSet::None ? 0 : std::countr_zero(unsigned(parityBit)) + 1;

  std::ostringstream s;
  s << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
    << "\" viewBox=\"0 0 " << width << " " << height << "\" font-family=\"monospace\">\n";
  s << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  s << "<text x=\"8\" y=\"18\" font-size=\"13\" fill=\"#222\">" << Escape(o.title) << "</text>\n";
  std::string legend = std::to_string(rows.size()) + " rows; " +
                       (o.code == CodeSet::Eia   ? "EIA RS-244: parity in channel 5 (shaded)"
                        : o.code == CodeSet::Iso ? "ISO 7-bit: parity in channel 8 (shaded)"
                                                 : "plain bytes: no code parity");
  s << "<text x=\"8\" y=\"32\" font-size=\"10\" fill=\"#555\">" << Escape(legend) << "</text>\n";

  for (size_t strip = 0; strip < strips; ++strip) {
    size_t first = strip * size_t(perStrip);
    size_t count = std::min(rows.size() - std::min(rows.size(), first), size_t(perStrip));
    int top = StripTop(strip);
    int tapeRight = kTapeLeft + int(count) * kTapeRowPitch;
    s << "<g class=\"strip\">\n";
    s << "<rect x=\"" << kTapeLeft << "\" y=\"" << top << "\" width=\"" << tapeRight - kTapeLeft
      << "\" height=\"" << kTapeWidth << "\" fill=\"#f3e6c4\" stroke=\"#b8a47a\"/>\n";
    if (parityChannel != 0) {
      int y = TapeHoleY(first, parityChannel, perStrip);
      s << "<rect x=\"" << kTapeLeft << "\" y=\"" << y - kTapeTrackPitch / 2 << "\" width=\""
        << tapeRight - kTapeLeft << "\" height=\"" << kTapeTrackPitch << "\" fill=\"#e9c9a0\"/>\n";
    }
    for (int ch = 1; ch <= 8; ++ch) {
      s << "<text x=\"" << (ch == parityChannel ? 4 : 26) << "\" y=\"" << TapeHoleY(first, ch, perStrip) + 3
        << "\" font-size=\"9\" fill=\"#555\">" << (ch == parityChannel ? "par " : "") << ch << "</text>\n";
    }
    for (size_t i = first; i < first + count; ++i) {
      int x = TapeHoleX(i, perStrip);
      s << "<circle class=\"sprocket\" cx=\"" << x << "\" cy=\"" << TapeHoleY(i, 0, perStrip)
        << "\" r=\"1.6\" fill=\"#3a3a3a\"/>\n";
      for (int ch = 1; ch <= 8; ++ch) {
        if ((rows[i] >> (ch - 1)) & 1)
          s << "<circle class=\"hole\" cx=\"" << x << "\" cy=\"" << TapeHoleY(i, ch, perStrip)
            << "\" r=\"3.4\" fill=\"#1b1b1b\"/>\n";
      }
    }
    // Names under the tape: runs of feed and of label rows, and the
    // characters of the program.
    int textY = top + kTapeWidth + 14;
    size_t i = first;
    while (i < first + count) {
      size_t j = i;
      while (j < first + count && parts[j] == parts[i]) ++j;
      int x0 = TapeHoleX(i, perStrip) - kTapeRowPitch / 2;
      int x1 = TapeHoleX(j - 1, perStrip) + kTapeRowPitch / 2;
      if (parts[i] == Part::Feed || parts[i] == Part::Label) {
        bool atStart = i == 0 || (i == 1 && parts[0] == Part::Control);
        bool atEnd = j == rows.size() || (j + 1 == rows.size() && parts[j] == Part::Control);
        std::string name = parts[i] == Part::Label ? "punched text"
                           : atStart               ? "leader"
                           : atEnd                 ? "trailer"
                                                   : "feed";
        if (parts[i] == Part::Feed && j - i < 4) name = "";
        if (!name.empty()) {
          s << "<path d=\"M" << x0 << " " << textY - 10 << " v4 H" << x1
            << " v-4\" fill=\"none\" stroke=\"#777\"/>\n";
          s << "<text x=\"" << (x0 + x1) / 2 << "\" y=\"" << textY + 4 << "\" font-size=\"9\" fill=\"#555\" "
            << "text-anchor=\"middle\">" << name << " (" << j - i << ")</text>\n";
        }
      } else {
        for (size_t k = i; k < j; ++k) {
          std::string label;
          uint8_t c7 = rows[k] & 0x7F;
          if (parts[k] == Part::Control) {
            label = c7 == 0x11 ? "DC1" : c7 == 0x12 ? "DC2" : c7 == 0x13 ? "DC3" : "DC4";
          } else {
            Decoded d = Decode(o.code, rows[k], true);
            if (!d.parityOk)
              label = "!";
            else if (d.ch == '\n' || d.ch == '\r')
              label = o.code == CodeSet::Eia ? "EB" : d.ch == '\n' ? "LF" : "CR";
            else if (d.ch > 0x20 && d.ch < 0x7F)
              label = std::string(1, char(d.ch));
          }
          if (label.empty()) continue;
          s << "<text x=\"" << TapeHoleX(k, perStrip) << "\" y=\"" << textY - 2 << "\" font-size=\""
            << (label.size() > 1 ? 5 : 9) << "\" fill=\"" << (label == "!" ? "#c00" : "#222")
            << "\" text-anchor=\"middle\">" << Escape(label) << "</text>\n";
        }
      }
      i = j;
    }
    s << "</g>\n";
  }
  s << "</svg>\n";
  return s.str();
}

}  // namespace sim
