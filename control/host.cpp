// The wrappers through which the program talks to the host window. Each sends
// one host message to transferState.hostWnd and nothing while it is 0; texts
// are handed over by address for the duration of the call.
#include "control/host.h"

#include <cstring>

#include "control/state.h"

char hostTextBuffer[256];

namespace {
void SendText(UINT message, WPARAM wParam, const char* text) {
  if (transferState.hostWnd != 0) {
    SendMessage(transferState.hostWnd, message, wParam, reinterpret_cast<LPARAM>(text));
  }
}
}  // namespace

void HostPrint(const char* text) { SendText(HM_PRINT, 0, text); }

void HostPrintAttr(const char* text, uint16_t attribute) { SendText(HM_PRINT_ATTR, attribute, text); }

void HostPrintTape(const char* text, uint16_t attribute) { SendText(HM_PRINT_TAPE, attribute, text); }

void HostEchoChar(uint16_t ch) {
  char text[2] = {static_cast<char>(ch & 0xFF), '\0'};
  HostPrintAttr(text, ATTR_ECHO);
}

char* HostText(uint16_t number) {
  if (transferState.hostWnd != 0) {
    // Not cleared first: a host that writes nothing leaves the previous text.
    SendMessage(transferState.hostWnd, HM_GET_TEXT, number, reinterpret_cast<LPARAM>(hostTextBuffer));
    hostTextBuffer[sizeof hostTextBuffer - 1] = '\0';
  } else {
    std::strcpy(hostTextBuffer, "No Text Support.");
  }
  return hostTextBuffer;
}

uint16_t HostPause(HWND wnd) {
  if (wnd == 0) {
    return 0;
  }
  return static_cast<uint16_t>(SendMessage(wnd, HM_PAUSE, 0, 0) & 0xFFFF);
}
