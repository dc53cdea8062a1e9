// Windows and messages. The program has one hidden window with a message
// queue; the host window it reports to lives in another process and is reached
// through the host link. SendMessage to the host is synchronous.
#pragma once
#include "platform/wintypes.h"

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_USER = 0x0400;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

constexpr int16_t VK_LBUTTON = 0x01;
constexpr int16_t VK_RBUTTON = 0x02;
constexpr int16_t VK_MBUTTON = 0x04;
constexpr int16_t VK_SHIFT = 0x10;
constexpr int16_t VK_CONTROL = 0x11;
constexpr int16_t VK_MENU = 0x12;
constexpr int16_t VK_PRIOR = 0x21;
constexpr int16_t VK_NEXT = 0x22;
constexpr int16_t VK_END = 0x23;
constexpr int16_t VK_HOME = 0x24;
constexpr int16_t VK_LEFT = 0x25;
constexpr int16_t VK_UP = 0x26;
constexpr int16_t VK_RIGHT = 0x27;
constexpr int16_t VK_DOWN = 0x28;
constexpr int16_t VK_INSERT = 0x2D;
constexpr int16_t VK_DELETE = 0x2E;
constexpr int16_t VK_F1 = 0x70;
constexpr int16_t VK_F10 = 0x79;

constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_OKCANCEL = 0x0001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x0002;
constexpr UINT MB_ICONSTOP = 0x0010;
constexpr UINT MB_ICONQUESTION = 0x0020;
constexpr UINT MB_ICONEXCLAMATION = 0x0030;
constexpr UINT MB_SYSTEMMODAL = 0x1000;

constexpr int16_t IDOK = 1;
constexpr int16_t IDCANCEL = 2;
constexpr int16_t IDABORT = 3;
constexpr int16_t IDRETRY = 4;
constexpr int16_t IDIGNORE = 5;

constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr int16_t CW_USEDEFAULT = int16_t(0x8000);
constexpr uint16_t IDC_ARROW = 32512;
constexpr int16_t WHITE_BRUSH = 0;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;     // GetTickCount when it was queued
  BYTE keyState;  // modifiers down when it was posted: 0x01 Shift, 0x02 Ctrl, 0x04 Alt
};

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

struct WNDCLASS {
  UINT style;
  WNDPROC lpfnWndProc;
  int16_t cbClsExtra;
  int16_t cbWndExtra;
  HINSTANCE hInstance;
  uint16_t hIcon;
  HCURSOR hCursor;
  HGDIOBJ hbrBackground;
  const char* lpszMenuName;
  const char* lpszClassName;
};

struct PAINTSTRUCT {
  uint16_t hdc;
  BOOL fErase;
};

BOOL RegisterClass(const WNDCLASS* wc);
// Creates the program's (hidden) window of a registered class; 0 on failure.
// WM_CREATE reaches the window procedure before it returns.
HWND CreateWindow(const char* className, const char* title, DWORD style, int16_t x, int16_t y, int16_t width,
                  int16_t height, HWND parent, uint16_t menu, HINSTANCE instance, void* param);
// Sends WM_DESTROY to the window procedure, then forgets the window.
BOOL DestroyWindow(HWND wnd);
// True for the program's own window and for a host window that can be reached.
BOOL IsWindow(HWND wnd);
// To a host window: the host's 32-bit answer (0 when it cannot answer).
// To the program's own window: the window procedure's result.
LRESULT SendMessage(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam);
// TRUE when a message is waiting (filled into msg; removed with PM_REMOVE).
// With nothing waiting it may give up the processor for a moment first.
BOOL PeekMessage(MSG* msg, HWND wnd, UINT first, UINT last, UINT remove);
// Waits for the next message; returns 0 for WM_QUIT.
BOOL GetMessage(MSG* msg, HWND wnd, UINT first, UINT last);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
void PostQuitMessage(int16_t exitCode);
LRESULT DefWindowProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam);
uint16_t BeginPaint(HWND wnd, PAINTSTRUCT* paint);
void EndPaint(HWND wnd, const PAINTSTRUCT* paint);
// Negative while the key is down (VK_SHIFT, VK_CONTROL, VK_MENU), as of the
// message being handled.
int16_t GetKeyState(int16_t virtualKey);
// Returns the button pressed (IDOK ...). owner 0 = no owner window.
int16_t MessageBox(HWND owner, const char* text, const char* caption, UINT style);
void MessageBeep(UINT type);
HCURSOR LoadCursor(HINSTANCE instance, uint16_t cursorId);
HGDIOBJ GetStockObject(int16_t object);
