// The event pump. Each call takes at most one message, so the line is polled
// between any two messages; keys become 16-bit key codes (WM_CHAR: scan code
// and character; table keys: extended code in the high byte) and the pump acts
// on abort (Ctrl-C; Esc and F10 after a confirmation), pause (Ctrl-S) and
// step-by-step sending (space, Home, End start it; Enter ends it). Pause and
// stepping exist only while sending in line modes 0 to 2.
#include "events/pump.h"

#include <cstring>

#include "control/host.h"
#include "control/state.h"
#include "events/timers.h"

const KeyRow KeyTable[] = {
    {0x21, 0x49, 0x84, 0x00, 0x49},  // Page Up
    {0x22, 0x51, 0x76, 0x00, 0x51},  // Page Down
    {0x23, 0x4F, 0x75, 0x00, 0x4F},  // End
    {0x24, 0x47, 0x77, 0x00, 0x47},  // Home
    {0x02, 0x47, 0x77, 0x00, 0x47},  // right button acts as Home
    {0x04, 0x4F, 0x75, 0x00, 0x4F},  // middle button acts as End
    {0x25, 0x4B, 0x73, 0x00, 0x4B},  // Left
    {0x26, 0x48, 0x00, 0x00, 0x48},  // Up
    {0x27, 0x4D, 0x74, 0x00, 0x4D},  // Right
    {0x28, 0x50, 0x00, 0x00, 0x50},  // Down
    {0x2D, 0x52, 0x00, 0x00, 0x00},  // Insert
    {0x2E, 0x53, 0x00, 0x00, 0x00},  // Delete
    {0x70, 0x3B, 0x5E, 0x68, 0x54},  // F1
    {0x71, 0x3C, 0x5F, 0x69, 0x55}, {0x72, 0x3D, 0x60, 0x6A, 0x56}, {0x73, 0x3E, 0x61, 0x6B, 0x57},
    {0x74, 0x3F, 0x62, 0x6C, 0x58}, {0x75, 0x40, 0x63, 0x6D, 0x59}, {0x76, 0x41, 0x64, 0x6E, 0x5A},
    {0x77, 0x42, 0x65, 0x6F, 0x5B}, {0x78, 0x43, 0x66, 0x70, 0x5C}, {0x79, 0x44, 0x67, 0x71, 0x5D},  // F10
    {0x00, 0x00, 0x00, 0x00, 0x00},
};

uint16_t steppingMode;
uint16_t stepCount;

namespace {
constexpr uint16_t kStepCalls = 18;  // pump calls per step
constexpr uint8_t kCtrlC = 0x03;
constexpr uint8_t kCtrlS = 0x13;
constexpr uint8_t kEnter = 0x0D;
constexpr uint8_t kSpace = 0x20;
constexpr uint8_t kScanEsc = 0x01;
constexpr uint8_t kExtF10 = 0x44;
constexpr uint8_t kExtHome = 0x47;
constexpr uint8_t kExtEnd = 0x4F;
constexpr UINT kStandardBeep = 0xFFFF;

// The host's answer to a pause, taken as a key.
int16_t AskHostToPause() { return AbortCheck(HostPause(transferState.hostWnd)); }
}  // namespace

uint16_t PollMessage() {
  MSG msg;
  if (!PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE)) {
    return 0;
  }
  if (!GetMessage(&msg, 0, 0, 0)) {
    return 0;
  }
  switch (msg.message) {
    case WM_CLOSE:
      MessageBeep(kStandardBeep);  // refused: the program closes only when its transfer ends
      return 0;
    case WM_CHAR: return static_cast<uint16_t>(((msg.lParam >> 16) & 0xFF) << 8 | (msg.wParam & 0xFF));
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      uint16_t key = KeyCode(&msg);
      if (key != 0) {
        return key;  // not dispatched: no WM_CHAR follows for it
      }
      break;
    }
    default: break;
  }
  TranslateMessage(&msg);
  DispatchMessage(&msg);
  return 0;
}

uint16_t KeyCode(const MSG* msg) {
  for (const KeyRow* row = KeyTable; row->virtualKey != 0; ++row) {
    if (row->virtualKey != msg->wParam) {
      continue;
    }
    uint8_t code;
    if (GetKeyState(VK_SHIFT) < 0) {
      code = row->shift;
    } else if (GetKeyState(VK_CONTROL) < 0) {
      code = row->ctrl;
    } else if (GetKeyState(VK_MENU) < 0) {
      code = row->alt;
    } else {
      code = row->plain;
    }
    return static_cast<uint16_t>(code << 8);
  }
  return 0;
}

int16_t AbortCheck(uint16_t key) {
  if (transferState.abortRequested != 0) {
    return 0;
  }
  if ((key & 0xFF) == kCtrlC) {
    transferState.abortRequested = 1;
    return 1;
  }
  uint8_t scan = key >> 8;
  if ((scan == kScanEsc || scan == kExtF10) && ConfirmAbort(12, 13) == 1) {
    transferState.abortRequested = 1;
    return 1;
  }
  return static_cast<int8_t>(key & 0xFF);
}

int16_t ConfirmAbort(uint16_t captionNo, uint16_t questionNo) {
  // Each host text is at most 255 characters: both fit whole.
  char caption[sizeof hostTextBuffer];
  char question[sizeof hostTextBuffer];
  std::memcpy(caption, HostText(captionNo), sizeof caption);
  std::memcpy(question, HostText(questionNo), sizeof question);
  caption[sizeof caption - 1] = '\0';
  question[sizeof question - 1] = '\0';
  return MessageBox(0, question, caption, MB_OKCANCEL | MB_ICONQUESTION) == IDOK ? 1 : 0;
}

void PumpEvents() {
  uint16_t key = PollMessage();
  if (transferState.abortRequested != 0) {
    return;
  }
  int16_t ch = AbortCheck(key);
  if (transferState.abortRequested != 0) {
    return;
  }
  uint8_t scan = key >> 8;
  if (transferState.lineMode == 3 || transferState.direction == 1) {
    return;  // pause and stepping only while sending outside block mode
  }
  if (ch == kCtrlS) {
    AskHostToPause();  // the answer may abort; stepping stays as it is
    return;
  }
  if (steppingMode == 1) {
    if (ch == kEnter) {
      steppingMode = 0;
    } else if (ch == kSpace) {
      stepCount += kStepCalls;
    } else if (--stepCount == 0) {
      stepCount = kStepCalls;
      if (AskHostToPause() == kEnter) {
        steppingMode = 0;
      }
    }
    return;
  }
  if (ch == kSpace || scan == kExtHome || scan == kExtEnd) {
    steppingMode = 1;
    stepCount = kStepCalls;
    int16_t answer = AskHostToPause();
    if (transferState.abortRequested != 0) {
      return;
    }
    if (answer == kEnter) {
      steppingMode = 0;
    }
  }
}

uint16_t WaitKey() {
  uint16_t key;
  do {
    WakeOnEventsOnly();
    key = PollMessage();
  } while (key == 0);
  return key;
}

void PumpClear() {
  steppingMode = 0;
  stepCount = 0;
}
