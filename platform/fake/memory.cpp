// The memory double: the same block table as the Linux layer, with an
// allocation countdown that makes GlobalAlloc fail, and a count of blocks
// still allocated so that tests can see leaks. Memory asked for without
// GMEM_ZEROINIT comes filled with 0xCD, so nothing can lean on it being zero.
#include "platform/memory.h"
#include "platform/block_table.h"
#include "platform/fake/fake_files.h"

namespace {
int allocationsLeft = -1;  // successes before GlobalAlloc fails; -1 = no limit
}  // namespace

namespace fake {

void FailAllocationsAfter(int n) { allocationsLeft = n < 0 ? -1 : n; }

int LiveBlocks() {
  int count = 0;
  for (const blocktable::Block& block : blocktable::blocks) count += block.address != nullptr;
  return count;
}

// Part of ResetFiles.
void ResetMemory() {
  for (blocktable::Block& block : blocktable::blocks) {
    std::free(block.address);
    block = blocktable::Block{};
  }
  allocationsLeft = -1;
}

}  // namespace fake

HGLOBAL GlobalAlloc(UINT flags, DWORD bytes) {
  if (bytes == 0 || allocationsLeft == 0 || blocktable::Full()) return 0;
  void* address = std::malloc(bytes);
  if (address == nullptr) return 0;
  std::memset(address, (flags & GMEM_ZEROINIT) ? 0x00 : 0xCD, bytes);
  if (allocationsLeft > 0) --allocationsLeft;
  return blocktable::Add(address, bytes);
}

void* GlobalLock(HGLOBAL mem) { return blocktable::Lock(mem); }
BOOL GlobalUnlock(HGLOBAL mem) { return blocktable::Unlock(mem); }
HGLOBAL GlobalFree(HGLOBAL mem) { return blocktable::Free(mem); }
DWORD GlobalSize(HGLOBAL mem) { return blocktable::Size(mem); }

void hmemcpy(void* target, const void* source, LONG count) {
  if (count > 0) std::memmove(target, source, size_t(count));
}
