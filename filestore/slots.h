// File slots: the program's files by number. A fixed table of 16 buffered
// files (slot n is entry n - 1); opening takes the lowest free slot and gives
// it a 32,768-byte window. Byte reads and writes continue where the last one
// ended; the line reader returns one text line per call.
//
// Results: a slot number 1 to 16 or a byte count for success; -1 for a slot
// number outside 1 to 16 (and for a failed open, and the end of the data in
// the line reader); -2 when every slot is in use.
#pragma once
#include <cstdint>

#include "filestore/buffer.h"

constexpr int16_t fileSlotCount = 16;
constexpr int32_t fileSlotWindow = 0x8000;  // bytes of each slot's window
constexpr int16_t fileNameMax = 255;        // characters of a file name

// Entry n - 1 is slot n. All free (no window) at start.
extern BufferedFile fileSlots[fileSlotCount];
// Every slot free, as at program start. Closes nothing: for a start afresh,
// when whatever the slots held belongs to a platform side started afresh too.
void FileSlotsReset();

// Opens an existing file into the lowest free slot. mode is the access mode
// (0 read, 1 write, 2 read and write); a read-only open makes the slot
// read-only. Returns the slot, -1 when the file cannot be opened, the name is
// longer than 255 characters or no window can be allocated, -2 with no free
// slot (no file is touched then).
int16_t FileOpen(const char* name, uint16_t mode);
// As FileOpen, but creates the file or empties an existing one; writable.
// attributes: 0 for a normal file.
int16_t FileCreate(const char* name, uint16_t attributes);
// Writes back, sets the file's size to its logical length and closes it.
// Returns 1, 0 for a free slot, -1 for a slot outside 1 to 16.
int16_t FileClose(int16_t slot);
// Bytes read (0 at the end of the data or for a free slot), or -1.
int32_t FileRead(int16_t slot, void* buffer, uint16_t count);
// count, 0 when refused (read-only slot, count 0, free slot, disk full
// before), or -1.
int32_t FileWrite(int16_t slot, const void* buffer, uint16_t count);
// Puts the last count bytes written (those just before the position) into the
// file now instead of when the window moves or the file closes, so that they
// survive a killed process. 1 done, 0 refused (free or read-only slot, disk
// full before), -1 for a slot outside 1 to 16.
int16_t FileWriteNow(int16_t slot, uint16_t count);
// Reads one text line into buffer (maxLen + 1 bytes) without its line end.
// LF, CR LF, a lone CR and NUL end a line; Ctrl-Z ends the data. A line
// longer than maxLen comes in pieces of maxLen characters (shorter pieces only
// when maxLen passes 24,575, what one window can hold). Returns the
// characters stored (0 for an empty line), or -1 at the end of the data, for
// a free slot or a slot outside 1 to 16.
int16_t FileReadLine(char* buffer, int16_t maxLen, int16_t slot);
