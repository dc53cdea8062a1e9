// The message texts varnolix asks its host for by number (HM_GET_TEXT): vx's
// own English texts, which a texts file of "number = text" lines replaces
// one by one (for another language). In a text, \n is a line break, \t a
// tab and \\ a backslash; at most 255 characters are kept.
#pragma once
#include <map>
#include <string>

namespace vx {

class Texts {
 public:
  // interactive: the texts that end a fatal report ask for a key; without a
  // person at the terminal they say the transfer ends. receive: the abort
  // question speaks of the reception, else of the send.
  explicit Texts(bool interactive, bool receive = true);

  // Reads a texts file over the built-in texts. Throws std::runtime_error
  // naming the file and line of a malformed line.
  void Load(const std::string& path);
  void LoadText(const std::string& text, const std::string& sourceName);

  // The text for a number; numbers without a text get "(message N)".
  std::string Get(uint16_t number) const;

 private:
  std::map<uint16_t, std::string> texts_;
};

}  // namespace vx
