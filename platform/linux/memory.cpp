// Global memory blocks by handle, over the shared block table and the C heap.
#include "platform/memory.h"
#include "platform/block_table.h"

HGLOBAL GlobalAlloc(UINT flags, DWORD bytes) {
  if (bytes == 0 || blocktable::Full()) return 0;
  void* address = (flags & GMEM_ZEROINIT) ? std::calloc(1, bytes) : std::malloc(bytes);
  if (address == nullptr) return 0;
  return blocktable::Add(address, bytes);
}

void* GlobalLock(HGLOBAL mem) { return blocktable::Lock(mem); }
BOOL GlobalUnlock(HGLOBAL mem) { return blocktable::Unlock(mem); }
HGLOBAL GlobalFree(HGLOBAL mem) { return blocktable::Free(mem); }
DWORD GlobalSize(HGLOBAL mem) { return blocktable::Size(mem); }

void hmemcpy(void* target, const void* source, LONG count) {
  if (count > 0) std::memmove(target, source, size_t(count));
}
