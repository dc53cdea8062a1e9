// Terminal bytes to Windows key messages; see keys.h.
#include "frontend/keys.h"

#include <cctype>
#include <cstring>

#include "protocol/host_link.h"

namespace vx {

namespace {

// Scan codes of the PC keyboard for the unshifted and shifted characters.
struct ScanRow {
  const char* plain;
  const char* shifted;
  // The scan code of the row's first character; each later character in plain or shifted adds one,
  // so the two strings of a row must line up position by position.
  uint8_t first;
};
const ScanRow scanRows[] = {
    {"1234567890-=", "!@#$%^&*()_+", 0x02},
    {"qwertyuiop[]", "QWERTYUIOP{}", 0x10},
    {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E},
    {"\\zxcvbnm,./", "|ZXCVBNM<>?", 0x2B},
};

// Looks c up in the plain strings before the shifted ones, and sets *shifted only for the latter;
// 0 for a character no row has. Example: 'W' is at index 1 of QWERTYUIOP{}, so it gives 0x10 + 1 =
// 0x11 with *shifted true.
uint8_t ScanOf(char c, bool* shifted) {
  *shifted = false;
  if (c == ' ') return 0x39;
  for (const ScanRow& row : scanRows) {
    // strchr finds the closing null when c is 0, so without the c test a 0 byte would match the
    // end of the first row and get a scan code past that row.
    if (const char* p = strchr(row.plain, c); p && c) return uint8_t(row.first + (p - row.plain));
    if (const char* p = strchr(row.shifted, c); p && c) {
      *shifted = true;
      return uint8_t(row.first + (p - row.shifted));
    }
  }
  return 0;
}

// The grey and function keys: virtual key, scan code, and the event pump's
// codes plain, with Ctrl, with Alt, with Shift.
struct GreyKey {
  uint16_t vk;
  uint8_t scan;
  bool extended;
  uint8_t plain, ctrl, alt, shift;
};
// A 0 in a pump column means the event pump has no code for that combination, and PumpKeyCode then
// gives 0; the last two rows have none at all.
const GreyKey greyKeys[] = {
    {hostproto::kVkPrior, 0x49, true, 0x49, 0x84, 0x00, 0x49},
    {hostproto::kVkNext, 0x51, true, 0x51, 0x76, 0x00, 0x51},
    {hostproto::kVkEnd, 0x4F, true, 0x4F, 0x75, 0x00, 0x4F},
    {hostproto::kVkHome, 0x47, true, 0x47, 0x77, 0x00, 0x47},
    {hostproto::kVkLeft, 0x4B, true, 0x4B, 0x73, 0x00, 0x4B},
    {hostproto::kVkUp, 0x48, true, 0x48, 0x00, 0x00, 0x48},
    {hostproto::kVkRight, 0x4D, true, 0x4D, 0x74, 0x00, 0x4D},
    {hostproto::kVkDown, 0x50, true, 0x50, 0x00, 0x00, 0x50},
    {hostproto::kVkInsert, 0x52, true, 0x52, 0x00, 0x00, 0x00},
    {hostproto::kVkDelete, 0x53, true, 0x53, 0x00, 0x00, 0x00},
    {0x70, 0x3B, false, 0x3B, 0x5E, 0x68, 0x54},
    {0x71, 0x3C, false, 0x3C, 0x5F, 0x69, 0x55},
    {0x72, 0x3D, false, 0x3D, 0x60, 0x6A, 0x56},
    {0x73, 0x3E, false, 0x3E, 0x61, 0x6B, 0x57},
    {0x74, 0x3F, false, 0x3F, 0x62, 0x6C, 0x58},
    {0x75, 0x40, false, 0x40, 0x63, 0x6D, 0x59},
    {0x76, 0x41, false, 0x41, 0x64, 0x6E, 0x5A},
    {0x77, 0x42, false, 0x42, 0x65, 0x6F, 0x5B},
    {0x78, 0x43, false, 0x43, 0x66, 0x70, 0x5C},
    {0x79, 0x44, false, 0x44, 0x67, 0x71, 0x5D},
    {0x7A, 0x57, false, 0, 0, 0, 0},
    {0x7B, 0x58, false, 0, 0, 0, 0},
};

const GreyKey* FindGrey(uint16_t vk) {
  for (const GreyKey& g : greyKeys)
    if (g.vk == vk) return &g;
  return nullptr;
}

// Requires vk to be in greyKeys; every caller here passes one from TildeKey, LetterKey or the
// range 0x70 to 0x74.
Key Grey(uint16_t vk, uint16_t modifiers) {
  const GreyKey* g = FindGrey(vk);
  Key k;
  k.code = vk;
  k.scan = g->scan;
  k.extended = g->extended;
  k.modifiers = modifiers;
  // F10 and every key held with Alt reach a window as system keys.
  k.type = (vk == 0x79 || (modifiers & hostproto::kAlt)) ? Key::SysKeyDown : Key::KeyDown;
  return k;
}

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl).
uint16_t ModifiersOf(int param) {
  // Example: ESC [ 1 ; 5 C carries 5, so bits is 4 and the key gets Ctrl; 1, or a parameter left
  // empty (0), gives no modifiers.
  int bits = param > 1 ? param - 1 : 0;
  return uint16_t(((bits & 1) ? hostproto::kShift : 0) | ((bits & 2) ? hostproto::kAlt : 0) |
                  ((bits & 4) ? hostproto::kCtrl : 0));
}

// Maps the number before '~' to a virtual key; 1 and 7 both give Home, and 4 and 8 both give End.
// Any other number gives 0, and ParseEscape then consumes the sequence without a key.
uint16_t TildeKey(int n) {
  switch (n) {
    case 1:
    case 7: return hostproto::kVkHome;
    case 4:
    case 8: return hostproto::kVkEnd;
    case 2: return hostproto::kVkInsert;
    case 3: return hostproto::kVkDelete;
    case 5: return hostproto::kVkPrior;
    case 6: return hostproto::kVkNext;
    case 11:
    case 12:
    case 13:
    case 14:
    // 11 to 15 are F1 to F5: 15 gives 0x70 + 4 = 0x74, which KeyName shows as F5.
    case 15: return uint16_t(0x70 + n - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    // 17 to 21 go on from F6 and skip 16: 17 gives 0x75, and 21 gives 0x79, F10.
    case 21: return uint16_t(0x75 + n - 17);
    case 23: return 0x7A;
    case 24: return 0x7B;
  }
  return 0;
}

// Maps the final letter of an SS3 sequence or a CSI sequence; P to S are F1 to F4 (0x70 to 0x73),
// and any other letter gives 0.
uint16_t LetterKey(char c) {
  switch (c) {
    case 'A': return hostproto::kVkUp;
    case 'B': return hostproto::kVkDown;
    case 'C': return hostproto::kVkRight;
    case 'D': return hostproto::kVkLeft;
    case 'H': return hostproto::kVkHome;
    case 'F': return hostproto::kVkEnd;
    case 'P': return 0x70;
    case 'Q': return 0x71;
    case 'R': return 0x72;
    case 'S': return 0x73;
  }
  return 0;
}

// Length of the escape sequence at s[0] (an Esc), 0 when it is not complete
// yet. Keys for sequences vx does not know are left out (code 0).
size_t ParseEscape(const std::string& s, Key* out) {
  *out = Key{};
  // A lone Esc may still be the start of a sequence, so 0 tells the caller to wait.
  if (s.size() < 2) return 0;
  char intro = s[1];
  if (intro == 'O') {  // SS3: F1-F4, Home, End, arrows
    // SS3 always takes exactly three bytes, whether its letter is known or not.
    if (s.size() < 3) return 0;
    if (uint16_t vk = LetterKey(s[2])) *out = Grey(vk, 0);
    return 3;
  }
  if (intro == '[') {                    // CSI: parameters, then a final byte 0x40-0x7E
    // ESC [ [ C gives 0x70 + 2 = 0x72, F3; any other fourth byte still consumes four bytes, but
    // gives no key.
    if (s.size() >= 3 && s[2] == '[') {  // the Linux console's F1-F5: ESC [ [ A..E
      if (s.size() < 4) return 0;
      if (s[3] >= 'A' && s[3] <= 'E') *out = Grey(uint16_t(0x70 + s[3] - 'A'), 0);
      return 4;
    }
    // Digits and semicolons are the parameters; the first other byte is taken as the final byte,
    // whatever it is.
    size_t i = 2;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) ++i;
    // Every byte so far is a parameter, so the final byte has not arrived yet.
    if (i >= s.size()) return 0;
    std::vector<int> params;
    int cur = 0;
    bool any = false;
    // Parameters are split on ';', and an empty one counts as 0: ESC [ ; 5 C gives {0, 5}, and ESC
    // [ C gives {0}.
    for (size_t j = 2; j < i; ++j) {
      if (s[j] == ';') {
        params.push_back(any ? cur : 0);
        cur = 0;
        any = false;
      } else {
        cur = cur * 10 + (s[j] - '0');
        any = true;
      }
    }
    params.push_back(any ? cur : 0);
    char final = s[i];
    // Only the second parameter carries modifiers. Example: ESC [ 1 ; 5 C gives params {1, 5}, so
    // Ctrl, and the final C, the Right arrow.
    uint16_t mods = params.size() > 1 ? ModifiersOf(params[1]) : 0;
    uint16_t vk = final == '~' ? TildeKey(params[0]) : LetterKey(final);
    if (vk) *out = Grey(vk, mods);
    return i + 1;
  }
  // Esc and a character: that character with Alt.
  Key k = CharKey(uint8_t(intro));
  k.type = Key::SysKeyDown;
  k.code = uint16_t(std::toupper(uint8_t(intro)));
  k.modifiers |= hostproto::kAlt;
  *out = k;
  return 2;
}

}  // namespace

// A control byte that has a key of its own gets that key's scan code; other bytes below 0x20 are
// taken as Ctrl with a letter. Printable ASCII gets the scan code of the key that types it, with
// Shift where that key needs it.
Key CharKey(uint8_t ch) {
  Key k;
  k.type = Key::Char;
  k.code = ch;
  bool shifted = false;
  switch (ch) {
    case 0x1B: k.scan = 0x01; return k;
    case 0x0D: k.scan = 0x1C; return k;
    case 0x09: k.scan = 0x0F; return k;
    case 0x08:
    case 0x7F:
      // 0x08 and 0x7F are both posted as the character 0x08, with Backspace's scan code.
      k.code = 0x08;
      k.scan = 0x0E;
      return k;
    case 0x00:
      k.scan = 0x03;
      k.modifiers = hostproto::kCtrl;
      return k;
    case 0x1C:
      k.scan = 0x2B;
      k.modifiers = hostproto::kCtrl;
      return k;
    case 0x1D:
      k.scan = 0x1B;
      k.modifiers = hostproto::kCtrl;
      return k;
    case 0x1E:
      k.scan = 0x07;
      k.modifiers = hostproto::kCtrl | hostproto::kShift;
      return k;
    case 0x1F:
      k.scan = 0x0C;
      k.modifiers = hostproto::kCtrl | hostproto::kShift;
      return k;
  }
  // Example: 0x03 maps to 'a' + 2 = 'c', whose scan code is 0x2B + 3 = 0x2E, with Ctrl.
  if (ch < 0x20) {  // Ctrl and a letter
    k.scan = ScanOf(char('a' + ch - 1), &shifted);
    k.modifiers = hostproto::kCtrl;
    return k;
  }
  // Bytes from 0x80 up are on no row and keep scan code 0.
  k.scan = ch < 0x80 ? ScanOf(char(ch), &shifted) : 0;
  if (shifted) k.modifiers = hostproto::kShift;
  return k;
}

// Complete keys come back in order. An escape sequence cut off by the end of the bytes stays in
// held_, together with everything after it, so held_ is always either empty or starts with an Esc.
std::vector<Key> KeyDecoder::Feed(const std::string& bytes) {
  held_ += bytes;
  std::vector<Key> keys;
  size_t i = 0;
  while (i < held_.size()) {
    uint8_t c = uint8_t(held_[i]);
    if (c != 0x1B) {
      keys.push_back(CharKey(c));
      ++i;
      continue;
    }
    // Esc Esc: the first is a lone Esc.
    if (i + 1 < held_.size() && held_[i + 1] == '\x1B') {
      keys.push_back(CharKey(0x1B));
      ++i;
      continue;
    }
    Key k;
    size_t n = ParseEscape(held_.substr(i), &k);
    if (n == 0) break;  // wait for the rest, or for Flush
    // A complete but unknown sequence is dropped: its bytes are consumed, and no key is given.
    if (k.code) keys.push_back(k);
    i += n;
  }
  // Only the bytes that became keys are removed; the rest waits for the next Feed or for Flush.
  held_.erase(0, i);
  return keys;
}

std::vector<Key> KeyDecoder::Flush() {
  std::vector<Key> keys;
  if (held_.empty()) return keys;
  // An Esc nothing complete followed: the Esc key, then the bytes as typed.
  std::string rest = held_.substr(1);
  held_.clear();
  keys.push_back(CharKey(0x1B));
  // Example: a held ESC [ 1 gives Esc, then '[' and '1' as plain characters.
  for (char c : rest) keys.push_back(CharKey(uint8_t(c)));
  return keys;
}

Frame PostKey(const Key& k) {
  // Builds the lParam of a Windows key message: repeat count 1 in the low word, the scan code in
  // bits 16 to 23, bit 24 for an extended key, and bit 29 while Alt is down.
  uint32_t lParam = 1u | uint32_t(k.scan) << 16;
  if (k.extended) lParam |= 1u << 24;
  if (k.modifiers & hostproto::kAlt) lParam |= 1u << 29;
  uint16_t msg = k.type == Key::Char      ? hostproto::kWmChar
                 : k.type == Key::KeyDown ? hostproto::kWmKeyDown
                                          : hostproto::kWmSysKeyDown;
  return Post(msg, k.code, lParam, k.modifiers);
}

uint16_t PumpKeyCode(const Key& k) {
  // Example: 'a' has scan code 0x1E, so it gives 0x1E61.
  if (k.type == Key::Char) return uint16_t(k.scan << 8 | (k.code & 0xFF));
  const GreyKey* g = FindGrey(k.code);
  if (!g) return 0;
  // With several modifiers, Shift wins over Ctrl and Ctrl wins over Alt. A 0 in the chosen column
  // gives 0, and so do F11 and F12.
  uint8_t code = (k.modifiers & hostproto::kShift)  ? g->shift
                 : (k.modifiers & hostproto::kCtrl) ? g->ctrl
                 : (k.modifiers & hostproto::kAlt)  ? g->alt
                                                    : g->plain;
  return uint16_t(code << 8);
}

std::string KeyName(const Key& k) {
  std::string mods;
  if (k.modifiers & hostproto::kCtrl) mods += "Ctrl-";
  if (k.modifiers & hostproto::kAlt) mods += "Alt-";
  if (k.type == Key::Char) {
    switch (k.code) {
      case 0x1B: return "Esc";
      case 0x0D: return "Enter";
      case 0x09: return "Tab";
      case 0x08: return "Backspace";
      case 0x20: return "Space";
    }
    // mods is not used for Char keys, so a control byte such as 0x03 shows Ctrl only once, as
    // Ctrl-C.
    if (k.code < 0x20) return "Ctrl-" + std::string(1, char('A' + k.code - 1));
    return std::string(1, char(k.code));
  }
  // Shift is named only for key messages, since for a character it is already part of the
  // character.
  if (k.modifiers & hostproto::kShift) mods += "Shift-";
  switch (k.code) {
    case hostproto::kVkHome: return mods + "Home";
    case hostproto::kVkEnd: return mods + "End";
    case hostproto::kVkPrior: return mods + "PageUp";
    case hostproto::kVkNext: return mods + "PageDown";
    case hostproto::kVkLeft: return mods + "Left";
    case hostproto::kVkRight: return mods + "Right";
    case hostproto::kVkUp: return mods + "Up";
    case hostproto::kVkDown: return mods + "Down";
    case hostproto::kVkInsert: return mods + "Insert";
    case hostproto::kVkDelete: return mods + "Delete";
  }
  // 0x70 to 0x7B are F1 to F12: 0x79 gives F10. An Alt character from ParseEscape reaches the last
  // line, so Esc x shows as Alt-X.
  if (k.code >= 0x70 && k.code <= 0x7B) return mods + "F" + std::to_string(k.code - 0x6F);
  return mods + std::string(1, char(k.code));
}

}  // namespace vx
