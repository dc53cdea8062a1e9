// The entry point. Takes the command line apart in place (it is only read),
// makes the hidden window that gives the program its message queue, runs one
// transfer when the host handle names a window, and ends through the message
// loop once the window is destroyed. The exit code is always 0: the host learns
// how the transfer went from the host messages.
#include "control/entry.h"

#include <cstring>

#include "control/driver.h"
#include "text/parse.h"

HINSTANCE appInstance;
HWND hiddenWnd;
char settingsName[128];
char dataName[128];
LongName longSettingsName;
LongName longDataName;

namespace {
constexpr char kClassName[] = "VARNOLIX";

// Copies a name of `length` characters into its 128-byte buffer when it fits;
// otherwise leaves the buffer empty and keeps the whole name in `tooLong`.
void TakeName(const char* text, size_t length, char (&buffer)[128], LongName* tooLong) {
  if (length < sizeof buffer) {
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    *tooLong = LongName{nullptr, 0};
  } else {
    buffer[0] = '\0';
    *tooLong = LongName{text, static_cast<uint32_t>(length)};
  }
}
}  // namespace

LRESULT MainWndProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(wnd, &paint);
      EndPaint(wnd, &paint);
      return 0;
    }
    case WM_CREATE: return 0;
    case WM_DESTROY: PostQuitMessage(0); return DefWindowProc(wnd, message, wParam, lParam);
    default: return DefWindowProc(wnd, message, wParam, lParam);
  }
}

int16_t WinMain(HINSTANCE instance, HINSTANCE prevInstance, const char* cmdLine, int16_t) {
  if (cmdLine == nullptr || cmdLine[0] == '\0') {
    return 0;
  }
  appInstance = instance;
  if (prevInstance == 0) {
    WNDCLASS wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = MainWndProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = instance;
    wc.hIcon = 0;
    wc.hCursor = LoadCursor(0, IDC_ARROW);
    wc.hbrBackground = GetStockObject(WHITE_BRUSH);
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = kClassName;
    RegisterClass(&wc);
  }
  hiddenWnd = CreateWindow(kClassName, kClassName, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, 0,
                           0, appInstance, nullptr);

  // The line is read where it lies, so no length of line or name is ever cut.
  uint16_t command = 0;
  uint16_t host = 0;
  const char* rest = SkipBlanks(cmdLine);
  rest = SkipBlanks(ParseDecimal(rest, &command));
  rest = SkipBlanks(ParseHex(rest, &host));

  // The settings file name ends at the first space; a tab does not end it.
  const char* space = std::strchr(rest, ' ');
  size_t settingsLength = space != nullptr ? size_t(space - rest) : std::strlen(rest);
  TakeName(rest, settingsLength, settingsName, &longSettingsName);

  dataName[0] = '\0';
  longDataName = LongName{nullptr, 0};
  if (space != nullptr) {
    const char* data = SkipBlanks(space + 1);
    TakeName(data, std::strlen(data), dataName, &longDataName);
  }
  bool hasData = dataName[0] != '\0' || longDataName.length != 0;

  if (IsWindow(host)) {
    RunTransfer(command, hasData ? 0 : 1, hasData ? dataName : nullptr, settingsName, host);
  }
  DestroyWindow(hiddenWnd);

  MSG msg{};
  while (GetMessage(&msg, 0, 0, 0)) {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  return static_cast<int16_t>(msg.wParam);
}
