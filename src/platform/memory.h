// Memory handles and memory blocks. Blocks never move while allocated.
#pragma once
#include "platform/types.h"

namespace qv {

constexpr WORD MEM_SHARE = 0x8000;

// Memory handles (kind "memory" in the handle table).
STATUS OSMemAlloc(WORD flags, DWORD size, DHANDLE* handle);
void* MemLock(DHANDLE handle);
bool MemUnlock(DHANDLE handle);
// Releases any kind of handle (memory, formula, id table ...).
STATUS MemFree(DHANDLE handle);
DWORD MemSize(DHANDLE handle);
STATUS MemRealloc(DHANDLE handle, DWORD size);

// A block inside a memory handle: pool is the handle, block a byte offset.
void* MemLock(BLOCKID block);
bool MemUnlock(BLOCKID block);

// Memory blocks used by the tracked allocator's pool.
STATUS MemBlockAlloc(WORD flags, DWORD size, DHANDLE* handle);
void* MemBlockLock(DHANDLE handle);
bool MemBlockUnlock(DHANDLE handle);
STATUS MemBlockFree(DHANDLE handle);

// Test hooks: make the next n allocations (OSMemAlloc, MemBlockAlloc) fail,
// and count the platform memory calls made so far (alloc, lock, unlock, free).
void PlatformFailNextAllocations(int n);
std::uint64_t PlatformMemoryCallCount();

}  // namespace qv
