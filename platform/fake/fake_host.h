// The fake host window and the program's own message queue. The host window is
// answered in-process: every message sent to it is recorded in host.messages and
// answered by the rules below (or by host.answer when a test sets it). The
// program's own window (made by CreateWindow from a registered class) gets its
// messages through the queue that Post fills and PeekMessage/GetMessage empty.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/window.h"

namespace fake {
struct HostMessage {
  UINT message;  // HM_* number (5024..5036)
  WPARAM wParam;
  int64_t lParam;    // the number, where the message's lParam is a number; else 0
  std::string text;  // the text handed over (HM_PRINT, HM_PRINT_ATTR, HM_PRINT_TAPE,
                     // HM_PUT_LINE); for HM_GET_TEXT and HM_GET_LINE the text written back
};
struct Box {
  HWND owner;
  std::string text;
  std::string caption;
  UINT style;
  int16_t answer;
};
struct Host {
  HWND handle = 0x1A2B;
  std::vector<HostMessage> messages;      // every message sent to the host, in order
  std::map<uint16_t, std::string> texts;  // HM_GET_TEXT answers; others are answered "#<n>"
  std::deque<std::string> lines;          // HM_GET_LINE answers, one per call; empty → 0
  std::deque<LRESULT> putLineAnswers;     // HM_PUT_LINE results; empty → HM_PUT_LINE count so far
  std::deque<uint16_t> pauseKeys;         // HM_PAUSE answers; empty → 0x000D
  std::deque<int16_t> boxAnswers;         // MessageBox answers; empty → IDOK (IDABORT for
                                          // MB_ABORTRETRYIGNORE)
  std::vector<Box> boxes;                 // every box shown
  std::vector<UINT> beeps;                // every MessageBeep
  // Optional override: return true and set *result (and *fill for HM_GET_TEXT and
  // HM_GET_LINE, written into the program's buffer) to answer a message.
  std::function<bool(const HostMessage&, LRESULT* result, std::string* fill)> answer;

  std::string Printed() const;         // all HM_PRINT texts, concatenated
  std::string Echoed() const;          // all HM_PRINT_ATTR texts with attribute 0xF0, concatenated
  std::vector<UINT> Sequence() const;  // the message numbers, in order
};
extern Host host;

// Every message DispatchMessage handed to a window procedure of the program.
extern std::vector<MSG> dispatched;

// Puts a message in the program's queue, as the host link posts it, addressed to
// the program's window (or to the window it will create next). modifiers: 0x01
// Shift, 0x02 Ctrl, 0x04 Alt, what GetKeyState reports while the message is handled.
void Post(UINT message, WPARAM wParam, LPARAM lParam, BYTE modifiers = 0);
void PostChar(uint8_t ch, uint8_t scan = 0, BYTE modifiers = 0);        // WM_CHAR, scan in bits 16-23
void PostKeyDown(int16_t vk, BYTE modifiers = 0, bool system = false);  // WM_KEYDOWN / WM_SYSKEYDOWN
size_t QueueLength();  // messages waiting in the program's queue
}  // namespace fake
