// Global memory blocks by handle: a fixed table of blocks from the C heap.
//
// Handle n names table entry n - 1. Blocks never move, so "moveable" and
// "fixed" are the same here; a lock only counts.
#include "platform/memory.h"

#include <cstdlib>
#include <cstring>

namespace {

struct Block {
  void* address;  // nullptr: the entry is free
  DWORD size;     // bytes, as asked for
  UINT locks;
};

// The file store holds at most 16 windows at once; the rest is headroom.
constexpr int kBlocks = 64;
Block blocks[kBlocks];

Block* Find(HGLOBAL mem) {
  if (mem == 0 || mem > kBlocks || blocks[mem - 1].address == nullptr) return nullptr;
  return &blocks[mem - 1];
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, DWORD bytes) {
  if (bytes == 0) return 0;
  for (int i = 0; i < kBlocks; ++i) {
    if (blocks[i].address != nullptr) continue;
    void* address = (flags & GMEM_ZEROINIT) ? std::calloc(1, bytes) : std::malloc(bytes);
    if (address == nullptr) return 0;
    blocks[i] = Block{address, bytes, 0};
    return HGLOBAL(i + 1);
  }
  return 0;
}

void* GlobalLock(HGLOBAL mem) {
  Block* block = Find(mem);
  if (block == nullptr) return nullptr;
  ++block->locks;
  return block->address;
}

BOOL GlobalUnlock(HGLOBAL mem) {
  Block* block = Find(mem);
  if (block == nullptr || block->locks == 0) return FALSE;
  --block->locks;
  return block->locks > 0 ? TRUE : FALSE;
}

HGLOBAL GlobalFree(HGLOBAL mem) {
  Block* block = Find(mem);
  if (block == nullptr) return mem;
  std::free(block->address);
  *block = Block{};
  return 0;
}

DWORD GlobalSize(HGLOBAL mem) {
  Block* block = Find(mem);
  return block == nullptr ? 0 : block->size;
}

void hmemcpy(void* target, const void* source, LONG count) {
  if (count > 0) std::memmove(target, source, size_t(count));
}
