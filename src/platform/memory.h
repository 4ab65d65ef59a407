// Memory handles and memory blocks. Blocks never move while allocated.
#pragma once
#include "platform/types.h"

namespace qv {

constexpr WORD MEM_SHARE = 0x8000;

// Memory handles (kind "memory" in the handle table).
// A new handle of size bytes (at most kMaxMemSize), all of them zero: a
// caller may write a block in part and read the rest as 0. Flags are not
// read.
STATUS OSMemAlloc(WORD flags, DWORD size, DHANDLE* handle);
void* MemLock(DHANDLE handle);
bool MemUnlock(DHANDLE handle);
// Releases any kind of handle (memory, formula, id table ...).
STATUS MemFree(DHANDLE handle);
DWORD MemSize(DHANDLE handle);
// A new size for an unlocked handle: the bytes both sizes hold are kept,
// bytes beyond the old size read 0.
STATUS MemRealloc(DHANDLE handle, DWORD size);

// A block inside a memory handle: pool is the handle, block a byte offset.
void* MemLock(BLOCKID block);
bool MemUnlock(BLOCKID block);

// Memory blocks used by the tracked allocator's pool and the task's pool.
// A new block of size bytes (at most kMaxMemSize) whose contents are
// undefined, as a block handed out again by a pool is: every user either
// writes what it reads or asks its pool for zeroed memory (the pool then
// clears the block itself). Flags are not read.
STATUS MemBlockAlloc(WORD flags, DWORD size, DHANDLE* handle);
void* MemBlockLock(DHANDLE handle);
bool MemBlockUnlock(DHANDLE handle);
STATUS MemBlockFree(DHANDLE handle);

// Test hooks: make the next n allocations (OSMemAlloc, MemBlockAlloc) fail,
// and count the platform memory calls made so far (alloc, lock, unlock, free).
void PlatformFailNextAllocations(int n);
std::uint64_t PlatformMemoryCallCount();

}  // namespace qv
