// Built-in host texts and the texts file; see texts.h.
#include "frontend/texts.h"

#include <stdexcept>

#include "frontend/settings_file.h"

namespace vx {

// The flags choose the wording of messages 12, 13 and 1168; the texts file can still replace any
// of them.
Texts::Texts(bool interactive, bool receive) {
  texts_ = {
      {12, receive ? "Stop the reception" : "Stop the send"},
      {13, receive ? "Abort the reception now? What has been received so far is kept."
                   : "Abort the send now? The machine keeps what it has got; the rest is not sent."},
      {14, "Cannot open the settings file "},
      {1164, "\nWaiting for XON from the machine (start READ at the control)... "},
      {1168, interactive ? "\nThe transfer cannot go on. Press a key to end it."
                         : "\nThe transfer cannot go on and ends."},
      // vx calls for a key itself when one is needed (session.cpp).
      {1169, "\nNothing has arrived for the idle time: the reception ends."},
      {1170, "\nThe machine holds the line: "},
      {1171, "\nWaiting for the machine's opening block... "},
      {1172, "Opening block received; waiting for XON to start. "},
      {1175, "\nCannot open the serial port "},
  };
}

void Texts::Load(const std::string& path) { LoadText(ReadWholeFile(path), path); }

void Texts::LoadText(const std::string& text, const std::string& sourceName) {
  // lineNo counts blank and '#' lines too, so an error names the line as it stands in the file.
  size_t lineNo = 0, start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNo;
    // A CR before the LF is dropped, so files with CRLF line ends read the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    auto fail = [&](const std::string& why) {
      throw std::runtime_error(sourceName + ":" + std::to_string(lineNo) + ": " + why +
                               " (each line reads: number = text)");
    };
    size_t eq = line.find('=');
    if (eq == std::string::npos) fail("no '='");
    // From the first non-blank to '=', with trailing blanks cut: "  42 = Hi" gives "42".
    std::string num = line.substr(first, eq - first);
    while (!num.empty() && (num.back() == ' ' || num.back() == '\t')) num.pop_back();
    // The length cap keeps stoul from overflowing; "65536" passes the digit test but fails the
    // range test.
    if (num.empty() || num.size() > 5 || num.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(num) > 65535)
      fail("'" + num + "' is not a message number from 0 to 65535");
    size_t from = line.find_first_not_of(" \t", eq + 1);
    // Blanks after '=' are dropped; trailing blanks stay in the text.
    std::string raw = from == std::string::npos ? "" : line.substr(from);
    std::string value;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\' || i + 1 == raw.size()) {
        value += raw[i];
        continue;
      }
      // Any other escaped character stands for itself, so "\\" gives one backslash and "\q" gives
      // "q"; a backslash at the very end is kept as it is.
      char c = raw[++i];
      value += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    // The 255 limit applies after unescaping, so "\n" counts as one character.
    if (value.size() > 255) value.resize(255);
    // A later line for the same number replaces an earlier one and the built-in text.
    texts_[uint16_t(std::stoul(num))] = value;
  }
}

std::string Texts::Get(uint16_t number) const {
  auto it = texts_.find(number);
  // A number with no text, such as 7, gives "(message 7)".
  return it != texts_.end() ? it->second : "(message " + std::to_string(number) + ")";
}

}  // namespace vx
