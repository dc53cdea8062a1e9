// The host window protocol: the thirteen private messages that carry every
// report, line and pause request to the host window, and the wrappers through
// which the program reaches the host. Texts go by address; SendMessage is
// synchronous, so a buffer handed over is free again when the call returns.
#pragma once
#include <cstdint>

#include "platform/window.h"

// The host messages, WM_USER + 4000 to WM_USER + 4012.
constexpr UINT HM_PRINT_ATTR = WM_USER + 4000;      // 5024 wParam attribute, lParam text
constexpr UINT HM_PRINT_TAPE = WM_USER + 4001;      // 5025 wParam attribute, lParam text
constexpr UINT HM_TRANSFER_START = WM_USER + 4002;  // 5026 wParam option bits
constexpr UINT HM_TRANSFER_END = WM_USER + 4003;    // 5027 wParam 1 = aborted, lParam count
constexpr UINT HM_PUT_LINE = WM_USER + 4004;        // 5028 lParam line; result = new lineCount
constexpr UINT HM_RECEIVE_BEGIN = WM_USER + 4005;   // 5029
constexpr UINT HM_SEND_BEGIN = WM_USER + 4006;      // 5030
constexpr UINT HM_GET_LINE = WM_USER + 4007;        // 5031 wParam buffer size, lParam buffer
constexpr UINT HM_QUERY = WM_USER + 4008;           // 5032 wParam 12257
constexpr UINT HM_PAUSE = WM_USER + 4009;           // 5033 result = key code
constexpr UINT HM_HELLO = WM_USER + 4010;           // 5034 wParam hiddenWnd
constexpr UINT HM_GET_TEXT = WM_USER + 4011;        // 5035 wParam text number, lParam buffer
constexpr UINT HM_PRINT = WM_USER + 4012;           // 5036 lParam text

// Attribute bytes of HM_PRINT_ATTR and HM_PRINT_TAPE.
constexpr uint16_t ATTR_LINE_NUMBER = 0xF2;
constexpr uint16_t ATTR_ECHO = 0xF0;
constexpr uint16_t ATTR_LINE_INPUT = 0xE1;
constexpr uint16_t ATTR_TAPE_FRAME = 0x21;
constexpr uint16_t ATTR_TAPE_HOLE = 0x2F;
constexpr uint16_t ATTR_TAPE_CODE = 0x2E;

// Receives the host's message texts; every HostText call reuses it.
extern char hostTextBuffer[256];

// Each sends nothing while hostWnd is 0.
void HostPrint(const char* text);
void HostPrintAttr(const char* text, uint16_t attribute);
void HostPrintTape(const char* text, uint16_t attribute);
// Echoes one character (the low byte) with attribute 0xF0.
void HostEchoChar(uint16_t ch);
// The host's text number `number` in hostTextBuffer ("No Text Support." without
// a host). Valid until the next call.
char* HostText(uint16_t number);
// Asks the host window `wnd` to pause; the key the user answered with, 0 when wnd is 0.
uint16_t HostPause(HWND wnd);
