// Keys typed at a terminal become the messages Windows would have posted,
// and pause answers are the codes the event pump would have made of them.
#include "frontend/keys.h"

#include <gtest/gtest.h>

#include "platform/window.h"

namespace vx {
namespace {

std::vector<Key> Decode(const std::string& bytes, bool byteByByte = false) {
  KeyDecoder d;
  std::vector<Key> keys;
  auto add = [&](std::vector<Key> ks) { keys.insert(keys.end(), ks.begin(), ks.end()); };
  if (byteByByte)
    for (char c : bytes) add(d.Feed(std::string(1, c)));
  else
    add(d.Feed(bytes));
  add(d.Flush());
  return keys;
}

TEST(Keys, TerminalBytesPostAsWindowsWouldAndAnswerPausesAsThePumpReadsThem) {
  struct Case {
    const char* name;
    std::string bytes;
    uint16_t msg, wParam;
    uint8_t scan;
    uint16_t modifiers;
    uint16_t pumpCode;
  } cases[] = {
      {"Esc", "\x1b", hostproto::kWmChar, 0x1B, 0x01, 0, 0x011B},
      {"Ctrl-C", "\x03", hostproto::kWmChar, 0x03, 0x2E, hostproto::kCtrl, 0x2E03},
      {"Space", " ", hostproto::kWmChar, 0x20, 0x39, 0, 0x3920},
      {"Enter", "\r", hostproto::kWmChar, 0x0D, 0x1C, 0, 0x1C0D},
      {"Ctrl-S", "\x13", hostproto::kWmChar, 0x13, 0x1F, hostproto::kCtrl, 0x1F13},
      {"A", "A", hostproto::kWmChar, 'A', 0x1E, hostproto::kShift, 0x1E41},
      {"Backspace", "\x7f", hostproto::kWmChar, 0x08, 0x0E, 0, 0x0E08},
      {"Home", "\x1b[H", hostproto::kWmKeyDown, hostproto::kVkHome, 0x47, 0, 0x4700},
      {"Home vt", "\x1b[1~", hostproto::kWmKeyDown, hostproto::kVkHome, 0x47, 0, 0x4700},
      {"End ss3", "\x1bOF", hostproto::kWmKeyDown, hostproto::kVkEnd, 0x4F, 0, 0x4F00},
      {"Ctrl-End", "\x1b[1;5F", hostproto::kWmKeyDown, hostproto::kVkEnd, 0x4F, hostproto::kCtrl, 0x7500},
      {"F10", "\x1b[21~", hostproto::kWmSysKeyDown, VK_F10, 0x44, 0, 0x4400},
      {"Alt-F10", "\x1b[21;3~", hostproto::kWmSysKeyDown, VK_F10, 0x44, hostproto::kAlt, 0x7100},
      {"Shift-F10", "\x1b[21;2~", hostproto::kWmSysKeyDown, VK_F10, 0x44, hostproto::kShift, 0x5D00},
      {"Alt-Home", "\x1b[1;3H", hostproto::kWmSysKeyDown, hostproto::kVkHome, 0x47, hostproto::kAlt, 0x0000},
      {"F1 ss3", "\x1bOP", hostproto::kWmKeyDown, VK_F1, 0x3B, 0, 0x3B00},
  };
  for (const Case& c : cases) {
    for (bool split : {false, true}) {
      std::vector<Key> keys = Decode(c.bytes, split);
      ASSERT_EQ(keys.size(), 1u) << c.name;
      Frame f = PostKey(keys[0]);
      EXPECT_EQ(f.kind, hostproto::kPost) << c.name;
      EXPECT_EQ(f.msg, c.msg) << c.name;
      EXPECT_EQ(f.wParam, c.wParam) << c.name;
      EXPECT_EQ((f.lParam >> 16) & 0xFF, c.scan) << c.name;
      EXPECT_EQ(f.lParam & 0xFFFF, 1u) << c.name;  // repeat count
      EXPECT_EQ(f.aux, c.modifiers) << c.name;
      EXPECT_EQ(PumpKeyCode(keys[0]), c.pumpCode) << c.name;
    }
  }
}

TEST(Keys, EscapeFollowedByOtherBytesIsNotLost) {
  // Esc Esc: two Esc keys; an unknown sequence is dropped whole; Esc and a
  // letter is that letter with Alt.
  std::vector<Key> keys = Decode("\x1b\x1b\x1b[99~x\x1bq");
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0], CharKey(0x1B));
  EXPECT_EQ(keys[1], CharKey(0x1B));
  EXPECT_EQ(keys[2], CharKey('x'));
  EXPECT_EQ(keys[3].type, Key::SysKeyDown);
  EXPECT_EQ(keys[3].modifiers & hostproto::kAlt, hostproto::kAlt);
  // An Esc at the end waits for more; Flush gives it as Esc.
  KeyDecoder d;
  EXPECT_TRUE(d.Feed("\x1b").empty());
  EXPECT_TRUE(d.Pending());
  EXPECT_EQ(d.Flush(), std::vector<Key>{CharKey(0x1B)});
}

}  // namespace
}  // namespace vx
