// The memory double: a fixed table of heap blocks, like the Linux layer, with
// an allocation countdown that makes GlobalAlloc fail, and a count of blocks
// still allocated so that tests can see leaks. Memory asked for without
// GMEM_ZEROINIT comes filled with 0xCD, so nothing can lean on it being zero.
#include <cstdlib>
#include <cstring>

#include "platform/fake/fake_files.h"
#include "platform/memory.h"

namespace {

struct Block {
  void* address;  // nullptr: the entry is free
  DWORD size;
  UINT locks;
};

constexpr int kBlocks = 64;
Block blocks[kBlocks];
int allocationsLeft = -1;  // successes before GlobalAlloc fails; -1 = no limit

Block* Find(HGLOBAL mem) {
  if (mem == 0 || mem > kBlocks || blocks[mem - 1].address == nullptr) return nullptr;
  return &blocks[mem - 1];
}

}  // namespace

namespace fake {

void FailAllocationsAfter(int n) { allocationsLeft = n < 0 ? -1 : n; }

int LiveBlocks() {
  int count = 0;
  for (const Block& block : blocks) count += block.address != nullptr;
  return count;
}

// Part of ResetFiles.
void ResetMemory() {
  for (Block& block : blocks) {
    std::free(block.address);
    block = Block{};
  }
  allocationsLeft = -1;
}

}  // namespace fake

HGLOBAL GlobalAlloc(UINT flags, DWORD bytes) {
  if (bytes == 0 || allocationsLeft == 0) return 0;
  for (int i = 0; i < kBlocks; ++i) {
    if (blocks[i].address != nullptr) continue;
    void* address = std::malloc(bytes);
    if (address == nullptr) return 0;
    std::memset(address, (flags & GMEM_ZEROINIT) ? 0x00 : 0xCD, bytes);
    blocks[i] = Block{address, bytes, 0};
    if (allocationsLeft > 0) --allocationsLeft;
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
