// Global memory blocks by handle.
#pragma once
#include "platform/wintypes.h"

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GMEM_SHARE = 0x2000;

// Returns a handle, or 0 when no memory is left.
HGLOBAL GlobalAlloc(UINT flags, DWORD bytes);
// Returns the block's address, or nullptr for a bad handle.
void* GlobalLock(HGLOBAL mem);
BOOL GlobalUnlock(HGLOBAL mem);
// Returns 0 when freed, the handle itself when it was not a block.
HGLOBAL GlobalFree(HGLOBAL mem);
// Size in bytes of the block, at least what was asked for; 0 for a bad handle.
DWORD GlobalSize(HGLOBAL mem);
void hmemcpy(void* target, const void* source, LONG count);
