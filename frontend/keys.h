// Keys from the terminal, as Windows would have given them to the program:
// the bytes a terminal sends (plain characters, control characters, escape
// sequences for Home, End, F1 to F12 and the arrows, with their modifiers)
// become WM_CHAR messages with the key's scan code, or WM_KEYDOWN and
// WM_SYSKEYDOWN messages with the virtual key, and the modifier bits that
// GetKeyState would report.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "frontend/frame.h"

namespace vx {

struct Key {
  enum Type { Char, KeyDown, SysKeyDown } type = Char;
  uint16_t code = 0;       // the character (Char) or the virtual key
  uint8_t scan = 0;        // keyboard scan code
  uint16_t modifiers = 0;  // MOD_SHIFT, MOD_CTRL, MOD_ALT
  bool extended = false;   // one of the grey keys (arrows, Home, End ...)
  bool operator==(const Key&) const = default;
};

// Bytes to keys. An Esc at the end of the bytes fed may start a sequence:
// Pending() is then true and Flush(), called when no more bytes follow
// shortly, gives the lone Esc.
class KeyDecoder {
 public:
  std::vector<Key> Feed(const std::string& bytes);
  std::vector<Key> Flush();
  bool Pending() const { return !held_.empty(); }

 private:
  std::string held_;
};

// The message a key is posted as.
Frame PostKey(const Key& k);

// The key code the event pump would make of the key: scan code in the high
// byte and character in the low byte, or the key table's code for the grey
// and function keys; 0 for keys it has no code for. HM_PAUSE answers this.
uint16_t PumpKeyCode(const Key& k);

// The key typed as a plain character (Enter, Space, Esc, Ctrl-C ...).
Key CharKey(uint8_t ch);

// How to show a key to a person: "Esc", "F10", "Ctrl-C", "a".
std::string KeyName(const Key& k);

}  // namespace vx
