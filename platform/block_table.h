// The table of global memory blocks that both sides of the platform keep:
// handle n names entry n - 1, blocks come from the C heap and never move, so
// "moveable" and "fixed" are the same and a lock only counts. Each side
// decides how a block is allocated; the rest is shared here.
#pragma once
#include <cstdlib>
#include <cstring>

#include "platform/memory.h"

namespace blocktable {

struct Block {
  void* address;  // nullptr: the entry is free
  DWORD size;     // bytes, as asked for
  UINT locks;
};

// The file store holds at most 16 windows at once; the rest is headroom.
constexpr int kBlocks = 64;
inline Block blocks[kBlocks];

inline Block* Find(HGLOBAL mem) {
  if (mem == 0 || mem > kBlocks || blocks[mem - 1].address == nullptr) return nullptr;
  return &blocks[mem - 1];
}

// Puts an allocated block into the first free entry; 0 when the table is full
// (the block is then freed).
inline HGLOBAL Add(void* address, DWORD bytes) {
  for (int i = 0; i < kBlocks; ++i) {
    if (blocks[i].address != nullptr) continue;
    blocks[i] = Block{address, bytes, 0};
    return HGLOBAL(i + 1);
  }
  std::free(address);
  return 0;
}

inline bool Full() {
  for (const Block& block : blocks)
    if (block.address == nullptr) return false;
  return true;
}

inline void* Lock(HGLOBAL mem) {
  Block* block = Find(mem);
  if (block == nullptr) return nullptr;
  ++block->locks;
  return block->address;
}

inline BOOL Unlock(HGLOBAL mem) {
  Block* block = Find(mem);
  if (block == nullptr || block->locks == 0) return FALSE;
  --block->locks;
  return block->locks > 0 ? TRUE : FALSE;
}

inline HGLOBAL Free(HGLOBAL mem) {
  Block* block = Find(mem);
  if (block == nullptr) return mem;
  std::free(block->address);
  *block = Block{};
  return 0;
}

inline DWORD Size(HGLOBAL mem) {
  Block* block = Find(mem);
  return block == nullptr ? 0 : block->size;
}

}  // namespace blocktable
