// The paged file buffer (see buffer.h).
//
// The window moves only when a read or write needs bytes outside it: a read
// loads it at the position, a write a quarter window before the position, so
// that appending keeps the last stretch in memory and a line reader can look
// back. Moving a dirty window first writes its data bytes back in one call.
// Positions and sizes are 32-bit signed; sums that could pass the largest
// position are done in 64 bits and refused rather than wrapped.
#include "filestore/buffer.h"

#include <algorithm>
#include <cstring>

#include "control/entry.h"
#include "platform/file.h"
#include "platform/window.h"

namespace {

bool HasWindow(const BufferedFile* buffer) {
  return buffer->memHandle != 0 && (buffer->flags & locked) != 0 && buffer->windowBase != nullptr;
}

bool HasFile(const BufferedFile* buffer) { return buffer->fileHandle != -1; }

// Told once per buffer; from now on writes are refused, so the user is not
// asked again for every line that follows.
void NoteShortWrite(BufferedFile* buffer) {
  if (!(buffer->flags & writeError)) {
    MessageBox(hiddenWnd, "## DISK FULL!", "DISK I/O Error!", MB_OK);
  }
  buffer->flags |= writeError;
}

// Writes count window bytes from file position start (inside the window) to
// the file; a short write is noted.
void WriteWindowRange(BufferedFile* buffer, int32_t start, int32_t count) {
  LONG written = -1;
  if (_llseek(buffer->fileHandle, start, 0) == start) {
    written = _hwrite(buffer->fileHandle, buffer->windowBase + (start - buffer->windowStart), count);
  }
  if (written != count) NoteShortWrite(buffer);
}

}  // namespace

int16_t BufAllocate(BufferedFile* buffer, int32_t size, uint16_t allocFlags) {
  if (buffer->memHandle != 0) BufFree(buffer);
  if (size <= 0) return 0;
  UINT memFlags = GMEM_ZEROINIT;
  memFlags |= (allocFlags & 0x0001) ? GMEM_FIXED : GMEM_MOVEABLE;
  if (allocFlags & 0x0002) memFlags |= GMEM_SHARE;
  buffer->memHandle = GlobalAlloc(memFlags, DWORD(size));
  if (buffer->memHandle == 0) return 0;

  buffer->flags = 0;
  DWORD actual = GlobalSize(buffer->memHandle);
  buffer->windowSize = actual > DWORD(INT32_MAX) ? size : int32_t(actual);
  buffer->windowStart = 0;
  buffer->position = 0;
  buffer->length = 0;
  buffer->windowEnd = buffer->windowSize;
  buffer->fileHandle = -1;

  buffer->windowBase = static_cast<uint8_t*>(GlobalLock(buffer->memHandle));
  if (buffer->windowBase == nullptr) {
    GlobalFree(buffer->memHandle);
    buffer->memHandle = 0;
    return 0;
  }
  buffer->flags |= locked;
  return 1;
}

int16_t BufAttach(BufferedFile* buffer, int16_t fileHandle) {
  if (!HasWindow(buffer) || HasFile(buffer) || fileHandle < 0) return 0;
  buffer->windowStart = 0;
  buffer->length = 0;
  buffer->position = 0;
  buffer->windowEnd = buffer->windowSize;

  // A file whose size has no 32-bit position (or cannot be sought) is not
  // attached: the owner still holds the handle and closes it.
  LONG size = _llseek(fileHandle, 0, 2);
  if (size < 0) return 0;
  buffer->fileHandle = fileHandle;
  buffer->flags |= callerFile;
  buffer->length = size;
  if (size == 0) return 1;
  return BufLoadWindow(buffer, 0);
}

int16_t BufLoadWindow(BufferedFile* buffer, int32_t start) {
  if (!HasFile(buffer) || !HasWindow(buffer) || start < 0) return 0;
  if (int64_t(start) + buffer->windowSize > INT32_MAX) return 0;
  LONG got = 0;
  if (_llseek(buffer->fileHandle, start, 0) == start) {
    got = _hread(buffer->fileHandle, buffer->windowBase, buffer->windowSize);
    if (got < 0) got = 0;  // a read error reads as nothing
  }
  // What the file did not fill is zero, so a gap written later is zero too.
  if (got < buffer->windowSize) {
    std::memset(buffer->windowBase + got, 0, size_t(buffer->windowSize - got));
  }
  buffer->flags &= uint16_t(~dirty);
  buffer->windowStart = start;
  buffer->windowEnd = start + buffer->windowSize;
  return 1;
}

int16_t BufWriteThrough(BufferedFile* buffer, int32_t from) {
  if (!HasWindow(buffer) || !HasFile(buffer)) return 0;
  if (buffer->flags & (noWriteBack | writeError)) return 0;
  int32_t start = std::max(from, buffer->windowStart);
  int32_t end = std::min(buffer->position, buffer->windowEnd);
  if (end <= start) return 1;
  WriteWindowRange(buffer, start, end - start);
  return 1;
}

int16_t BufWriteBack(BufferedFile* buffer) {
  if (!HasWindow(buffer) || (buffer->flags & noWriteBack)) return 0;
  if (!(buffer->flags & dirty)) return 1;
  if (buffer->length <= buffer->windowStart) return 1;
  if (!HasFile(buffer)) return 0;  // nowhere to write to

  int32_t count =
      buffer->length < buffer->windowEnd ? buffer->length - buffer->windowStart : buffer->windowSize;
  WriteWindowRange(buffer, buffer->windowStart, count);
  buffer->flags &= uint16_t(~dirty);
  return 1;
}

int16_t BufPlaceForRead(BufferedFile* buffer, int32_t pos) {
  if ((buffer->flags & dirty) && !BufWriteBack(buffer)) return 0;
  return BufLoadWindow(buffer, pos);
}

int16_t BufPlaceForWrite(BufferedFile* buffer, int32_t pos) {
  if ((buffer->flags & dirty) && !BufWriteBack(buffer)) return 0;
  int32_t quarter = buffer->windowSize / 4;
  int32_t start;
  if (pos < 0) {
    start = 0;
  } else if (pos >= buffer->windowEnd) {
    start = pos;
  } else if (pos < quarter) {
    start = 0;
  } else {
    start = pos - quarter;
  }
  return BufLoadWindow(buffer, start);
}

uint16_t BufRead(BufferedFile* buffer, void* destination, uint16_t count) {
  if (!HasWindow(buffer) || buffer->position >= buffer->length || count == 0) return 0;
  if (destination == nullptr) return 0;
  if (buffer->position < buffer->windowStart || int64_t(buffer->position) + count > buffer->windowEnd) {
    if (!BufPlaceForRead(buffer, buffer->position)) return 0;
  }
  // A count larger than the window gets what one window holds.
  int32_t n = std::min<int32_t>(count, buffer->length - buffer->position);
  n = std::min(n, buffer->windowEnd - buffer->position);
  hmemcpy(destination, buffer->windowBase + (buffer->position - buffer->windowStart), n);
  buffer->position += n;
  return uint16_t(n);
}

uint16_t BufWrite(BufferedFile* buffer, const void* source, uint16_t count) {
  if (!HasWindow(buffer) || count == 0 || (buffer->flags & noWriteBack)) return 0;
  if (source == nullptr) return 0;
  const auto* from = static_cast<const uint8_t*>(source);
  int32_t left = count;
  // One pass for any write of up to three quarters of the window; a longer
  // one goes in window-sized pieces instead of running past the window.
  while (left > 0) {
    bool placed = true;
    if (buffer->position < buffer->windowStart) {
      placed = BufPlaceForWrite(buffer, buffer->position) != 0;
    }
    if (int64_t(buffer->position) + left > buffer->windowEnd) {
      if (buffer->position > buffer->length) {
        // The gap up to position becomes data, so the window must reach the file.
        if (buffer->length < buffer->windowEnd) buffer->flags |= dirty;
        buffer->length = buffer->position;
      }
      placed = BufPlaceForWrite(buffer, buffer->position) != 0 && placed;
    }
    if (!placed || (buffer->flags & writeError)) return 0;

    int32_t n = std::min(left, buffer->windowEnd - buffer->position);
    hmemcpy(buffer->windowBase + (buffer->position - buffer->windowStart), from, n);
    buffer->position += n;
    buffer->flags |= dirty;
    buffer->length = std::max(buffer->length, buffer->position);
    from += n;
    left -= n;
  }
  return count;
}

int32_t BufSeek(BufferedFile* buffer, int32_t offset, uint16_t origin) {
  int64_t base = 0;
  if (origin == 1) base = buffer->position;
  if (origin == 2) base = buffer->length;
  int64_t target = std::clamp<int64_t>(base + offset, 0, INT32_MAX);
  buffer->position = int32_t(target);
  return buffer->position;
}

int16_t BufFree(BufferedFile* buffer) {
  if (buffer->memHandle == 0 || GlobalSize(buffer->memHandle) == 0) return 0;
  if (buffer->flags & callerFile) {
    if (!(buffer->flags & noWriteBack)) {
      BufWriteBack(buffer);
      // Cut (or extend) the file to exactly length bytes; never cut at a
      // position we could not reach.
      int32_t size = buffer->length;
      if (buffer->flags & writeError) {
        // The disk filled up: the file ends where the last byte that reached
        // it does. Stretching it to length would put zero bytes where lines
        // were lost, and a part program must not hold bytes nobody sent.
        LONG end = _llseek(buffer->fileHandle, 0, 2);
        if (end >= 0 && end < size) size = end;
      }
      if (_llseek(buffer->fileHandle, size, 0) == size) {
        _lwrite(buffer->fileHandle, buffer->windowBase, 0);
      }
    }
    _lclose(buffer->fileHandle);
    buffer->flags &= uint16_t(~(callerFile | noWriteBack));
    buffer->fileHandle = -1;
  }
  if (buffer->flags & locked) {
    GlobalUnlock(buffer->memHandle);
    buffer->flags &= uint16_t(~locked);
  }
  GlobalFree(buffer->memHandle);
  buffer->memHandle = 0;
  buffer->windowBase = nullptr;
  return 1;
}
