// The program's entry point: takes the command line apart, makes the hidden
// window that gives the program its message queue, runs one transfer and ends
// through the message loop.
#pragma once
#include <cstdint>

#include "platform/window.h"

extern HINSTANCE appInstance;   // as passed to WinMain
extern HWND hiddenWnd;          // the hidden window; 0 until it is created
extern char settingsName[128];  // settings file name from the command line
extern char dataName[128];      // data file name; empty when the command line names none

// Command line: command, blanks, host window (hex), blanks, settings file, and
// optionally one space, blanks and the data file. Returns the exit code (0).
int16_t WinMain(HINSTANCE instance, HINSTANCE prevInstance, const char* cmdLine, int16_t cmdShow);
// The window procedure of the hidden window's class.
LRESULT MainWndProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam);

// A file name too long for its 128-byte buffer is never cut and never opened:
// its buffer holds the empty text and the whole name is kept here (a piece of
// the command line, not NUL-terminated) for the transfer driver's report.
// length 0: the name fitted. Valid while WinMain runs.
struct LongName {
  const char* text;
  uint32_t length;
};
extern LongName longSettingsName;
extern LongName longDataName;
