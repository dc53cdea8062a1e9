// The file double: files in memory, keyed by path, behind handles that act
// like the Linux descriptors (see fake_files.h). Handles share the file's
// bytes, so a file emptied by _lcreat is empty for every handle open on it.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/fake/fake.h"
#include "platform/fake/fake_files.h"
#include "platform/file.h"

namespace fake {
// Declared here so that ResetFiles also clears the memory double's blocks and its allocation
// countdown.
void ResetMemory();  // memory.cpp
}

namespace {

// One slot of the handle table; the bytes are shared with the files map, so writes and an _lcreat
// truncation show through every handle open on the same path.
struct OpenFile {
  std::shared_ptr<std::string> bytes;  // nullptr: the handle is free
  // May pass the end of the file after _llseek: a read there returns 0, and a write fills the gap
  // with zeros.
  int64_t position = 0;
  bool canRead = false;
  bool canWrite = false;
};

// Descriptors 0 to 2 belong to the standard streams, as in a real process.
constexpr int kFirstHandle = 3;
// At most 64 handles at once, numbered 3 to 66; the next open returns HFILE_ERROR.
constexpr int kHandles = 64;

std::map<std::string, std::shared_ptr<std::string>> files;
OpenFile handles[kHandles];
// Bytes files may still grow by in all, or -1 for no limit; only growth in _hwrite lowers it.
long diskSpace = -1;

// Handle 3 is slot 0; a handle below 3, above 66 or on a free slot gives nullptr, so every call
// rejects it.
OpenFile* Find(HFILE file) {
  int index = file - kFirstHandle;
  if (index < 0 || index >= kHandles || handles[index].bytes == nullptr) return nullptr;
  return &handles[index];
}

// Takes the lowest free slot, so after handle 4 is closed the next open gets 4 again.
HFILE NewHandle(const std::shared_ptr<std::string>& bytes, bool canRead, bool canWrite) {
  for (int i = 0; i < kHandles; ++i) {
    if (handles[i].bytes != nullptr) continue;
    handles[i] = OpenFile{bytes, 0, canRead, canWrite};
    return kFirstHandle + i;
  }
  return HFILE_ERROR;
}

}  // namespace

namespace fake {

void SetFile(const std::string& path, std::string_view contents) {
  auto& bytes = files[path];
  // Reuses the existing string, so handles already open on the path see the new contents.
  if (bytes == nullptr) bytes = std::make_shared<std::string>();
  bytes->assign(contents);
}

std::string FileContents(const std::string& path) {
  auto found = files.find(path);
  return found == files.end() ? std::string() : *found->second;
}

bool FileExists(const std::string& path) { return files.count(path) != 0; }

void SetDiskSpace(long bytes) { diskSpace = bytes < 0 ? -1 : bytes; }

int OpenFileCount() {
  int count = 0;
  for (const OpenFile& handle : handles) count += handle.bytes != nullptr;
  return count;
}

void ResetFiles() {
  files.clear();
  for (OpenFile& handle : handles) handle = OpenFile{};
  diskSpace = -1;
  ResetMemory();
}

}  // namespace fake

HFILE _lopen(const char* path, int mode) {
  if (path == nullptr) return HFILE_ERROR;
  auto found = files.find(path);
  // The low two bits pick the access: 3 is refused, OF_READ is read-only, OF_WRITE write-only,
  // OF_READWRITE both. A missing file fails instead of being created.
  if (found == files.end() || (mode & 3) == 3) return HFILE_ERROR;
  return NewHandle(found->second, (mode & 3) != OF_WRITE, (mode & 3) != OF_READ);
}

HFILE _lcreat(const char* path, int /*attr*/) {
  if (path == nullptr || *path == '\0') return HFILE_ERROR;
  auto& bytes = files[path];
  if (bytes == nullptr) bytes = std::make_shared<std::string>();
  // Emptied in place for every open handle; diskSpace is not given back.
  bytes->clear();
  return NewHandle(bytes, true, true);
}

LONG _llseek(HFILE file, LONG offset, int origin) {
  OpenFile* open = Find(file);
  if (open == nullptr) return HFILE_ERROR;
  int64_t base;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = open->position; break;
    case 2: base = int64_t(open->bytes->size()); break;
    default: return HFILE_ERROR;
  }
  // Example: a 10-byte file, origin 2 and offset -4 gives 6. A target past the end is allowed; a
  // negative one, or one above INT32_MAX, is refused.
  int64_t target = base + offset;
  if (target < 0 || target > INT32_MAX) return HFILE_ERROR;
  open->position = target;
  return LONG(target);
}

LONG _hread(HFILE file, void* buffer, LONG count) {
  OpenFile* open = Find(file);
  if (open == nullptr || !open->canRead || count < 0) return HFILE_ERROR;
  int64_t size = int64_t(open->bytes->size());
  // Example: size 10, position 8, count 5 reads 2 bytes; at or past the end it reads 0.
  int64_t n = open->position >= size ? 0 : std::min<int64_t>(count, size - open->position);
  if (n > 0) open->bytes->copy(static_cast<char*>(buffer), size_t(n), size_t(open->position));
  open->position += n;
  return LONG(n);
}

LONG _hwrite(HFILE file, const void* buffer, LONG count) {
  OpenFile* open = Find(file);
  if (open == nullptr || !open->canWrite || count < 0) return HFILE_ERROR;
  int64_t size = int64_t(open->bytes->size());
  int64_t n = count;
  // Only growth takes disk space; a gap before the write takes its share too.
  if (diskSpace >= 0 && open->position + n > size + diskSpace) {
    // Example: size 10, diskSpace 5, position 12, count 10: 22 exceeds 15, so 3 bytes are written,
    // and the gap of 2 takes the rest of the space.
    n = std::max<int64_t>(0, size + diskSpace - open->position);
  }
  // A full disk (or a count of 0) returns 0 and leaves the position where it was.
  if (n == 0) return 0;
  int64_t end = open->position + n;
  if (end > size) {
    // The space taken is the whole growth, gap included; overwriting existing bytes takes none.
    if (diskSpace >= 0) diskSpace -= long(end - size);
    open->bytes->resize(size_t(end), '\0');
  }
  open->bytes->replace(size_t(open->position), size_t(n), static_cast<const char*>(buffer), size_t(n));
  open->position = end;
  return LONG(n);
}

UINT _lwrite(HFILE file, const void* buffer, UINT count) {
  if (count == 0) {
    OpenFile* open = Find(file);
    if (open == nullptr || !open->canWrite) return 0xFFFF;
    // Cuts the file at the position, or extends it with zeros without touching diskSpace.
    open->bytes->resize(size_t(open->position), '\0');
    return 0;
  }
  LONG written = _hwrite(file, buffer, LONG(count));
  return written < 0 ? UINT(0xFFFF) : UINT(written);
}

HFILE _lclose(HFILE file) {
  OpenFile* open = Find(file);
  if (open == nullptr) return HFILE_ERROR;
  *open = OpenFile{};
  return 0;
}
