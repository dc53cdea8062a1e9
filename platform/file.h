// Files by handle, on plain paths. Results follow the DOS conventions the
// file store relies on: HFILE_ERROR (-1) for a failed open, seek or close.
#pragma once
#include "platform/wintypes.h"

using HFILE = int;
constexpr HFILE HFILE_ERROR = -1;

constexpr int OF_READ = 0;
constexpr int OF_WRITE = 1;
constexpr int OF_READWRITE = 2;

// Opens an existing file with the access mode OF_READ, OF_WRITE or OF_READWRITE.
HFILE _lopen(const char* path, int mode);
// Creates a file, or empties an existing one; opened for reading and writing. attr 0 = normal.
HFILE _lcreat(const char* path, int attr);
// origin 0 = from the start, 1 = from the current position, 2 = from the end.
// Returns the new position, or HFILE_ERROR.
LONG _llseek(HFILE file, LONG offset, int origin);
// Return the bytes moved, or HFILE_ERROR. A short _hwrite means the disk is full.
LONG _hread(HFILE file, void* buffer, LONG count);
LONG _hwrite(HFILE file, const void* buffer, LONG count);
// As _hwrite, but a count of 0 cuts the file at the current position.
// Returns the bytes written, or 0xFFFF on error.
UINT _lwrite(HFILE file, const void* buffer, UINT count);
// Returns 0, or HFILE_ERROR.
HFILE _lclose(HFILE file);
