// The event pump that every waiting loop of the program calls: it takes at most
// one message from the queue, turns keys into key codes, and acts on the abort,
// pause and step-by-step keys. Key code: character in the low byte, scan code or
// extended key code in the high byte, 0 = no key.
#pragma once
#include <cstdint>

#include "platform/window.h"

// One row of the key table: a virtual key and its extended key code with no
// modifier, with Ctrl, with Alt and with Shift (0 = no code).
struct KeyRow {
  uint16_t virtualKey;
  uint8_t plain;
  uint8_t ctrl;
  uint8_t alt;
  uint8_t shift;
};
// Ends with a row whose virtual key is 0.
extern const KeyRow KeyTable[];

extern uint16_t steppingMode;  // 1 while step-by-step sending is on
extern uint16_t stepCount;     // pump calls left before the next step pause

// Takes one message from the queue (if one waits); returns its key code, or 0.
uint16_t PollMessage();
// The key table's code for a WM_KEYDOWN/WM_SYSKEYDOWN, in the high byte; 0 if none.
uint16_t KeyCode(const MSG* msg);
// Acts on the abort keys: 1 when the key aborted the transfer, 0 when the
// transfer was already aborted, else the key's low byte sign-extended.
int16_t AbortCheck(uint16_t key);
// The abort confirmation box with host texts captionNo and questionNo; 1 for OK.
int16_t ConfirmAbort(uint16_t captionNo, uint16_t questionNo);
// Services one message and the abort, pause and step keys. May set abortRequested.
void PumpEvents();
// Waits for the next key and returns it (never 0); does not test it for abort.
uint16_t WaitKey();

// For tests: steppingMode and stepCount back to 0, as at program start.
void PumpClear();
