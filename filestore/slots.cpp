// File slots (see slots.h): a fixed table of buffered files addressed by
// number, and the text-line reader.
//
// The line reader scans the slot's window in place. Before it starts it makes
// sure the window holds the whole line it may return plus one look-ahead byte
// (for the LF after a CR), moving the window as a write would: a quarter
// window before the position. So a line never straddles two window loads.
#include "filestore/slots.h"

#include <cstring>

#include "platform/file.h"

BufferedFile fileSlots[fileSlotCount];

void FileSlotsReset() {
  for (BufferedFile& slot : fileSlots) slot = BufferedFile{};
}

namespace {

constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kCtrlZ = 0x1A;

// The name as handed to the file layer, NUL-terminated.
char workingName[fileNameMax + 1];

bool SlotInRange(int16_t slot) { return slot >= 1 && slot <= fileSlotCount; }

bool SlotInUse(const BufferedFile* buffer) { return buffer->memHandle != 0 && buffer->windowBase != nullptr; }

// Opens (create false) or creates the file into the lowest free slot.
// modeOrAttributes is the access mode or the creation attributes.
int16_t OpenSlot(const char* name, bool create, uint16_t modeOrAttributes) {
  // A longer name is refused whole rather than cut to another file's name.
  if (name == nullptr) return -1;
  size_t nameLength = strnlen(name, fileNameMax + 1);
  if (nameLength > size_t(fileNameMax)) return -1;
  std::memcpy(workingName, name, nameLength + 1);

  int16_t index = 0;
  while (index < fileSlotCount && fileSlots[index].memHandle != 0) ++index;
  if (index == fileSlotCount) return -2;

  HFILE handle = create ? _lcreat(workingName, modeOrAttributes) : _lopen(workingName, modeOrAttributes);
  if (handle == HFILE_ERROR) return -1;
  if (handle < 0 || handle > INT16_MAX) {
    _lclose(handle);
    return -1;
  }
  BufferedFile* buffer = &fileSlots[index];
  if (!BufAllocate(buffer, fileSlotWindow, 0x0001)) {
    _lclose(handle);
    return -1;
  }
  if (!BufAttach(buffer, int16_t(handle))) {
    BufFree(buffer);
    _lclose(handle);
    return -1;
  }
  // A file opened for reading only can never take a write-back, so any
  // read access (whatever sharing bits come with it) makes the slot read-only.
  if (!create && (modeOrAttributes & 3) == OF_READ) buffer->flags |= noWriteBack;
  BufSeek(buffer, 0, 0);
  return int16_t(index + 1);
}

}  // namespace

int16_t FileOpen(const char* name, uint16_t mode) { return OpenSlot(name, false, mode); }

int16_t FileCreate(const char* name, uint16_t attributes) { return OpenSlot(name, true, attributes); }

int16_t FileClose(int16_t slot) {
  if (!SlotInRange(slot)) return -1;
  return BufFree(&fileSlots[slot - 1]);
}

int32_t FileRead(int16_t slot, void* buffer, uint16_t count) {
  if (!SlotInRange(slot)) return -1;
  return BufRead(&fileSlots[slot - 1], buffer, count);
}

int32_t FileWrite(int16_t slot, const void* buffer, uint16_t count) {
  if (!SlotInRange(slot)) return -1;
  return BufWrite(&fileSlots[slot - 1], buffer, count);
}

int16_t FileWriteNow(int16_t slot, uint16_t count) {
  if (!SlotInRange(slot)) return -1;
  BufferedFile* file = &fileSlots[slot - 1];
  return BufWriteThrough(file, file->position - int32_t(count));
}

int16_t FileReadLine(char* buffer, int16_t maxLen, int16_t slot) {
  if (!SlotInRange(slot) || buffer == nullptr) return -1;
  buffer[0] = '\0';
  BufferedFile* file = &fileSlots[slot - 1];
  if (!SlotInUse(file) || file->position >= file->length) return -1;

  if (file->position < file->windowStart ||
      (int64_t(file->position) + maxLen + 1 > file->windowEnd && file->length > file->windowEnd)) {
    if (!BufPlaceForWrite(file, file->position)) return -1;
  }
  // Characters this call may take. Only a maxLen near the window's size can
  // need more than the window holds; such a line then comes in shorter pieces.
  int32_t limit = maxLen;
  if (file->length > file->windowEnd) {
    int32_t room = file->windowEnd - file->position - 1;  // keeps the look-ahead byte inside
    if (limit > room) limit = room;
  }

  auto byteAt = [file](int32_t position) { return file->windowBase[position - file->windowStart]; };
  int16_t stored = 0;
  while (stored < limit) {
    if (file->position >= file->length) break;
    uint8_t byte = byteAt(file->position);
    ++file->position;
    if (byte == kLf || byte == 0x00) break;
    if (byte == kCtrlZ) {
      // Ctrl-Z ends the data: leave it unread so every later call ends here too.
      --file->position;
      if (stored == 0) return -1;
      break;
    }
    if (byte == kCr) {
      if (file->position < file->length && byteAt(file->position) == kLf) continue;
      break;
    }
    buffer[stored++] = char(byte);
  }
  buffer[stored] = '\0';
  return stored;
}
