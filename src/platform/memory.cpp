/*
 * Implements allocated memory as objects in the handle table, under two kinds that share one
 * object type and one pair of callbacks. Allocation creates the block and registers it; locking
 * finds the object by handle, raises its lock count and gives the block's address. Resizing swaps
 * the block under the same handle and is refused while locks are outstanding. The general lock,
 * unlock and free calls also accept handles of other kinds and leave those to the handle table.
 */
#include "platform/memory.h"

#include "platform/handles.h"
#include "platform/status.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace qv {
namespace {

// One memory handle: a fixed block that never moves while the handle lives.
struct MemObject {
  std::unique_ptr<BYTE[]> data;
  DWORD size = 0;
  // Locks not yet released; only MemRealloc refuses to work because of it.
  std::atomic<int> locks{0};
};

std::atomic<int> g_fail_next{0};
std::atomic<std::uint64_t> g_calls{0};

void ReleaseMem(void* object) { delete static_cast<MemObject*>(object); }
void* LockMem(void* object) { return static_cast<MemObject*>(object)->data.get(); }

void RegisterKinds() {
  static std::once_flag once;
  std::call_once(once, [] {
    HandleRegisterKind(kHandleMemory, ReleaseMem, LockMem);
    HandleRegisterKind(kHandleMemBlock, ReleaseMem, LockMem);
  });
}

bool ShouldFail() {
  int n = g_fail_next.load();
  // Each successful exchange uses up one planned failure, so concurrent callers cannot share one
  // or take the counter below 0. A failed exchange reloads n and tries again.
  while (n > 0) {
    if (g_fail_next.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

// A new block of the kind; its bytes zero-filled only with zero_fill (a
// block the caller is about to write whole is not written twice).
STATUS Allocate(HandleKind kind, DWORD size, bool zero_fill, DHANDLE* handle) {
  // Counted before any check, so rejected requests are included.
  ++g_calls;
  RegisterKinds();
  if (handle == nullptr) return ERR_QV_BAD_ARGUMENT;
  *handle = NULLHANDLE;
  if (size > kMaxMemSize) return ERR_QV_TOO_LARGE;
  // Comes after the argument and size checks, so a request refused there does not use up a planned
  // failure.
  if (ShouldFail()) return ERR_QV_NO_MEMORY;
  auto* m = new (std::nothrow) MemObject();
  if (m == nullptr) return ERR_QV_NO_MEMORY;
  // At least one byte so that a locked empty block still has an address.
  const DWORD bytes = size ? size : 1;
  m->data.reset(zero_fill ? new (std::nothrow) BYTE[bytes]() : new (std::nothrow) BYTE[bytes]);
  if (!m->data) {
    delete m;
    return ERR_QV_NO_MEMORY;
  }
  m->size = size;
  DHANDLE h = HandleAlloc(kind, m);
  if (h == NULLHANDLE) {
    delete m;
    return ERR_QV_NO_MEMORY;
  }
  *handle = h;
  return NOERROR;
}

// Both kinds hold a MemObject, so the cast is valid for either; null means a dead handle or one of
// another kind.
MemObject* Find(DHANDLE handle) {
  if (auto* m = static_cast<MemObject*>(HandleLookup(handle, kHandleMemory))) return m;
  return static_cast<MemObject*>(HandleLookup(handle, kHandleMemBlock));
}

}  // namespace

STATUS OSMemAlloc(WORD /*flags*/, DWORD size, DHANDLE* handle) {
  return Allocate(kHandleMemory, size, true, handle);
}

void* MemLock(DHANDLE handle) {
  ++g_calls;
  if (handle == NULLHANDLE) return nullptr;
  if (MemObject* m = Find(handle)) {
    ++m->locks;
    return m->data.get();
  }
  // Other kinds (formulas, id tables ...) lock to what their family gives.
  return HandleLockPointerOf(handle);
}

bool MemUnlock(DHANDLE handle) {
  ++g_calls;
  if (MemObject* m = Find(handle)) {
    int n = m->locks.load();
    // The count never drops below 0. On success n keeps the value before the decrement: a count of
    // 1 becomes 0 and gives true, while a count of 0 gives false.
    while (n > 0 && !m->locks.compare_exchange_weak(n, n - 1)) {
    }
    return n > 0;
  }
  // Other kinds have no lock count here, so the result only tells whether the handle is live.
  return HandleKindOf(handle) != kHandleNone;
}

STATUS MemFree(DHANDLE handle) {
  ++g_calls;
  if (handle == NULLHANDLE) return ERR_QV_INVALID_HANDLE;
  return HandleFree(handle);
}

DWORD MemSize(DHANDLE handle) {
  MemObject* m = Find(handle);
  return m ? m->size : 0;
}

STATUS MemRealloc(DHANDLE handle, DWORD size) {
  ++g_calls;
  MemObject* m = Find(handle);
  if (m == nullptr) return ERR_QV_INVALID_HANDLE;
  if (size > kMaxMemSize) return ERR_QV_TOO_LARGE;
  // A locked block must not move under its user.
  if (m->locks.load() > 0) return ERR_QV_LOCKED;
  if (ShouldFail()) return ERR_QV_NO_MEMORY;
  // The new block starts zeroed, so growing from 4 to 10 bytes copies 4 and leaves six zeros;
  // shrinking copies just the new size.
  std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[size ? size : 1]());
  if (!data) return ERR_QV_NO_MEMORY;
  std::memcpy(data.get(), m->data.get(), size < m->size ? size : m->size);
  m->data = std::move(data);
  m->size = size;
  return NOERROR;
}

void* MemLock(BLOCKID block) {
  if (IsNullBlock(block)) return nullptr;
  auto* base = static_cast<BYTE*>(MemLock(block.pool));
  if (base == nullptr) return nullptr;
  // The offset can be checked only for memory objects; other kinds tell no size here.
  if (MemObject* m = Find(block.pool)) {
    if (block.block > m->size) {
      // Gives back the lock taken above, so a refused offset leaves the count as it was.
      MemUnlock(block.pool);
      return nullptr;
    }
  }
  return base + block.block;
}

bool MemUnlock(BLOCKID block) { return MemUnlock(block.pool); }

STATUS MemBlockAlloc(WORD /*flags*/, DWORD size, DHANDLE* handle) {
  // The bytes start uninitialised, unlike those of OSMemAlloc, so the caller must write them
  // before reading.
  return Allocate(kHandleMemBlock, size, false, handle);
}

void* MemBlockLock(DHANDLE handle) {
  ++g_calls;
  // Looks up this one kind, so handles from OSMemAlloc are refused although their objects have the
  // same type.
  auto* m = static_cast<MemObject*>(HandleLookup(handle, kHandleMemBlock));
  if (m == nullptr) return nullptr;
  ++m->locks;
  return m->data.get();
}

bool MemBlockUnlock(DHANDLE handle) {
  ++g_calls;
  auto* m = static_cast<MemObject*>(HandleLookup(handle, kHandleMemBlock));
  if (m == nullptr) return false;
  int n = m->locks.load();
  while (n > 0 && !m->locks.compare_exchange_weak(n, n - 1)) {
  }
  return n > 0;
}

STATUS MemBlockFree(DHANDLE handle) {
  ++g_calls;
  // HandleFree would release a handle of any kind, so the kind is tested first.
  if (HandleKindOf(handle) != kHandleMemBlock) return ERR_QV_INVALID_HANDLE;
  return HandleFree(handle);
}

// Replaces the number still pending rather than adding to it; 0 or a negative value turns planned
// failures off.
void PlatformFailNextAllocations(int n) { g_fail_next = n < 0 ? 0 : n; }

std::uint64_t PlatformMemoryCallCount() { return g_calls.load(); }

}  // namespace qv
