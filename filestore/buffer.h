// The paged file buffer: byte-addressed access to one file through a single
// block of memory, the window, that holds a contiguous stretch of the file.
//
// Reads and writes copy bytes between the caller and the window. The file is
// read when the window moves to another stretch, and written when a window
// holding new bytes moves away or when the buffer is freed. Byte N of the
// window is the byte at file position windowStart + N.
//
// Calling order: BufAllocate, BufAttach, then any BufSeek/BufRead/BufWrite,
// then BufFree. Operations that succeed return 1 (or a byte count), refused
// ones 0.
#pragma once
#include <cstdint>

#include "platform/memory.h"

// Bits of BufferedFile::flags.
constexpr uint16_t writeError = 0x0100;   // a write-back came out short: later writes refused,
                                          // no second disk-full box; kept by BufFree
constexpr uint16_t noWriteBack = 0x0400;  // read-only: writes refused, never written back
constexpr uint16_t callerFile = 0x2000;   // fileHandle was attached by BufAttach
constexpr uint16_t dirty = 0x4000;        // the window holds bytes the file does not have yet
constexpr uint16_t locked = 0x8000;       // the memory is locked and windowBase is valid

struct BufferedFile {
  HGLOBAL memHandle;   // 0: the buffer holds no window (it is free)
  int16_t fileHandle;  // -1: no file attached
  uint16_t flags;
  uint8_t* windowBase;  // window memory while locked
  int32_t position;     // of the next read or write, from the start of the file
  int32_t length;       // logical length of the data; bytes from here on are not data
  int32_t windowSize;   // bytes, as the allocator reports them
  int32_t windowStart;  // file position of the window's first byte
  int32_t windowEnd;    // always windowStart + windowSize
};

// Gets a zero-filled window of size bytes, freeing any window the buffer
// held. allocFlags bit 0: fixed memory; bit 1: shareable. The buffer starts
// with no file, all flags clear. Returns 1, or 0 (buffer free) for a size of
// 0 or less or when no memory is left.
int16_t BufAllocate(BufferedFile* buffer, int32_t size, uint16_t allocFlags);
// Attaches an open file: length becomes its size, the window is loaded from
// position 0. Returns 0 and changes nothing for a buffer without window or
// with a file already; 0 also when the file's size cannot be found (the
// buffer is then left without a file).
int16_t BufAttach(BufferedFile* buffer, int16_t fileHandle);
// Loads the window from file position start and marks it clean; bytes beyond
// what the file holds read as zero. Returns 0 without a file or window, for a
// negative start, or when the window would reach past a 32-bit position.
int16_t BufLoadWindow(BufferedFile* buffer, int32_t start);
// Writes the window's data bytes (those below length) to the file when it is
// dirty. A short write shows the disk-full box once per buffer and sets
// writeError; the window still counts as written. Returns 0 only for a buffer
// without window or one with noWriteBack.
int16_t BufWriteBack(BufferedFile* buffer);
// Writes the window's bytes from file position from up to position to the
// file now, without waiting for the window to move (a receiver keeps each line
// it stored even when the process is killed). Bytes before the window have
// reached the file when it moved. The window stays dirty. A short write is
// handled as in BufWriteBack. Returns 0 for a buffer without window or file,
// with noWriteBack or writeError; else 1.
int16_t BufWriteThrough(BufferedFile* buffer, int32_t from);
// Write back, then load the window at pos for a read, or for a write (a
// quarter window before pos, so the stretch before it stays in memory).
// Return 0, leaving the window where it was, when the write-back is refused;
// else the result of BufLoadWindow.
int16_t BufPlaceForRead(BufferedFile* buffer, int32_t pos);
int16_t BufPlaceForWrite(BufferedFile* buffer, int32_t pos);
// Copies up to count bytes from position on; returns the bytes copied (0 at
// the end of the data). A read never goes beyond one window.
uint16_t BufRead(BufferedFile* buffer, void* destination, uint16_t count);
// Copies count bytes to position on, growing length as needed. Returns count,
// or 0 when refused (no window, count 0, read-only buffer, writeError set, or
// the window could not be placed).
uint16_t BufWrite(BufferedFile* buffer, const void* source, uint16_t count);
// origin 0: from the start, 1: from position, 2: from length; other origins
// count as 0. The result is clamped to 0 and to the largest 32-bit position;
// beyond length is allowed. The window does not move. Returns the new position.
int32_t BufSeek(BufferedFile* buffer, int32_t offset, uint16_t origin);
// Writes back, sets the file's size to length and closes it (a read-only
// buffer only closes it), then frees the window. After a short write-back the
// file is never made longer than it is: it ends where the disk filled up,
// without zero bytes for what was lost. writeError is kept so that
// the owner can still see that data was lost. Returns 1, or 0 when the buffer
// held no window.
int16_t BufFree(BufferedFile* buffer);
