/*
 * Hands out tracked memory from a pool that hangs off the session's globals. A request is rounded
 * up to a size class and matched against the free blocks in poolBlocks, a list kept from largest
 * to smallest capacity so that a search can stop early. Failing that, a new block comes from the
 * platform's memory calls or, above kMaxPoolBlock, from the C++ heap. Releasing a block clears its
 * tag and may unlock it, but its memory stays in the pool until a purge or VexilDeallocateAll
 * destroys it. The string and option copies draw on the same pool, and one-byte requests share a
 * constant empty text.
 */
#include "session/tracked.h"

#include <cstring>
#include <new>

#include "options/errhook.h"
#include "options/optstring.h"
#include "platform/memory.h"
#include "platform/status.h"
#include "platform/task.h"
#include "session/globals.h"
#include "session/status_codes.h"

namespace qv {
namespace {

// The shared constant block's data: an empty text that is never written.
const char kConstantEmptyText[2] = {0, 0};

constexpr const char* kAllocationError = "Orsan: Memory allocation error";

// Relies on integer division dropping the remainder: 257 with multiple 512 gives 768 / 512 = 1, so
// 512. The sum must not pass 32 bits.
DWORD RoundUp(DWORD size, DWORD multiple) { return (size + multiple - 1) / multiple * multiple; }

// Heap blocks: the size rounded up to a multiple of 16,384 with one more
// granule of head room (65,407 bytes get 81,920).
DWORD LargeClass(DWORD size) { return RoundUp(size, kLargeBlockGranule) + kLargeBlockGranule; }

// The line is kept in a WORD, so numbers above 65,535 lose their high bits.
void SetTag(trackedblock_info* b, int line, const char* file) {
  b->tagLine = static_cast<WORD>(line);
  VexilTagFileText(file, b->tagFile);
  // A file name that yields no text still marks the block as in use.
  if (b->tagFile[0] == '\0') std::strcpy(b->tagFile, "?");
}

void ClearTag(trackedblock_info* b) {
  b->tagLine = 0;
  std::memset(b->tagFile, 0, sizeof b->tagFile);
}

// For the two handle kinds a null data pointer means "not locked", which Take and DestroyBlock
// test before they lock or unlock. Heap and constant blocks have no lock and keep their pointer.
void Unlock(trackedblock_info* b) {
  if (b->data == nullptr || b->handle == 0) return;
  if (b->kind == kBlockNotesHandle) MemUnlock(b->handle);
  else if (b->kind == kBlockNotesBlock) MemBlockUnlock(b->handle);
  else return;
  b->data = nullptr;
}

// Step 7 of taking a block: tag it, count the use, lock and zero it.
trackedblock_info* Take(LSXLsiSession* s, trackedblock_info* b, int line, const char* file,
                        int zero_fill) {
  b->owner = s;
  SetTag(b, line, file);
  b->useCount++;
  // A block released with keepLockedFlag set still has its data pointer and skips this step, so
  // locks do not pile up on one handle.
  if (b->data == nullptr && b->handle != 0) {
    if (b->kind == kBlockNotesHandle) b->data = MemLock(b->handle);
    else if (b->kind == kBlockNotesBlock) b->data = MemBlockLock(b->handle);
  }
  if (b->data == nullptr) {
    // Memory that cannot be locked: the block goes back to the pool free.
    ClearTag(b);
    // The block stays linked in the pool, so a later request may try to lock it again.
    return nullptr;
  }
  // Clears the whole capacity, which can exceed the requested size, so nothing from an earlier use
  // remains in the tail.
  if (zero_fill) std::memset(b->data, 0, b->capacity);
  return b;
}

// Inserts before the first block whose capacity is at most the class, so
// that among equal capacities the newest comes first.
void Insert(SessionGlobals* g, trackedblock_info* b, DWORD cls) {
  // Walks the address of each link rather than the blocks, so inserting at the head needs no
  // special case. The searches depend on this descending order to stop at the first block that is
  // too small.
  trackedblock_info** link = &g->poolBlocks;
  while (*link != nullptr && (*link)->capacity > cls) link = &(*link)->next;
  b->next = *link;
  *link = b;
}

void Unlink(SessionGlobals* g, trackedblock_info* b) {
  for (trackedblock_info** link = &g->poolBlocks; *link != nullptr; link = &(*link)->next) {
    if (*link == b) {
      *link = b->next;
      // Clearing next keeps the removed block from pointing into a list it no longer belongs to.
      b->next = nullptr;
      return;
    }
  }
}

// Destroys every free block; returns the bytes and blocks freed.
void DestroyFreeBlocks(SessionGlobals* g, long* bytes, long* blocks) {
  *bytes = 0;
  *blocks = 0;
  // After a removal, link stays put because it already refers to the following block; it advances
  // past blocks in use only. Each block is unlinked before it is destroyed, since DestroyBlock
  // deletes the structure that holds next.
  trackedblock_info** link = &g->poolBlocks;
  while (*link != nullptr) {
    trackedblock_info* b = *link;
    if (BlockInUse(b)) {
      link = &b->next;
      continue;
    }
    *link = b->next;
    *bytes += b->capacity;
    *blocks += 1;
    DestroyBlock(b, 1);
  }
}

void PurgeAll(LSXLsiSession* s) {
  long bytes = 0, blocks = 0;
  DestroyFreeBlocks(s->globals, &bytes, &blocks);
  FormatScratchText(s->scratch1, "VexilFreeUpExcess: Total size freed=%ld of total blocks freed=%ld",
                    bytes, blocks);
}

// Steps 3 to 5 of a new block, after its memory was sought.
trackedblock_info* Finish(LSXLsiSession* s, trackedblock_info* b, DWORD cls, int line,
                          const char* file, int zero_fill) {
  // A capacity of 0 is the callers' signal that no memory was obtained. Such a block is linked for
  // a moment, then unlinked and deleted, so the pool never keeps an entry without memory.
  SessionGlobals* g = s->globals;
  Insert(g, b, cls);
  if (b->capacity == 0) {
    Unlink(g, b);
    DestroyBlock(b, 1);
    char tag[kTagFileLength + 1];
    VexilTagFileText(file, tag);
    TaskLogMessage("Orsan: Memory allocation error at %d in %s", kStatusOutOfMemory, line, tag);
    RaiseErrorText(kAllocationError);
    return nullptr;
  }
  return Take(s, b, line, file, zero_fill);
}

trackedblock_info* NewPoolBlock(LSXLsiSession* s, DWORD cls, int line, const char* file,
                                int zero_fill) {
  SessionGlobals* g = s->globals;
  auto* b = new trackedblock_info;
  // Rounds an odd size up to the next even one, as 33 would become 34; an even class is unchanged.
  b->capacity = (cls + 1) & ~1u;
  if (g->memoryModelFlag) {
    STATUS st = OSMemAlloc(MEM_SHARE, b->capacity, &b->handle);
    // The kind records which allocator supplied the handle, because locking, unlocking and freeing
    // must use the matching calls.
    b->kind = kBlockNotesHandle;
    if (st != NOERROR) {
      TaskLogMessage("%s: Unable to allocate %lu bytes of memory.", st, s->displayName,
                     static_cast<unsigned long>(b->capacity));
      RaiseErrorText(kAllocationError);
      b->capacity = 0;
      b->handle = 0;
    }
  } else {
    STATUS st = MemBlockAlloc(MEM_SHARE, b->capacity, &b->handle);
    b->kind = kBlockNotesBlock;
    if (st != NOERROR) {
      TaskLogMessage("%s: Unable to allocate %lu bytes of memory", st, s->displayName,
                     static_cast<unsigned long>(b->capacity));
      RaiseErrorText(kAllocationError);
      b->capacity = 0;
      b->handle = 0;
    }
  }
  return Finish(s, b, cls, line, file, zero_fill);
}

trackedblock_info* LargeBlock(LSXLsiSession* s, int line, const char* file, DWORD size,
                              int zero_fill) {
  if (s == nullptr || file == nullptr || s->globals == nullptr) return nullptr;
  SessionGlobals* g = s->globals;
  // Rounding up adds less than one granule and the head room adds another, so this bound keeps
  // LargeClass from wrapping past 32 bits to a small size.
  if (size > 0xFFFFFFFFu - 2 * kLargeBlockGranule) return nullptr;
  DWORD cls = LargeClass(size);
  trackedblock_info* candidate = nullptr;
  // The list descends, so the loop ends at the first block below the class, and each later
  // candidate is no larger than the one before. An exact fit is taken at once; otherwise a block
  // may be up to twice the class, so 81,920 accepts up to 163,840. The 64-bit product avoids
  // overflow.
  for (trackedblock_info* b = g->poolBlocks; b != nullptr && b->capacity >= cls; b = b->next) {
    if (BlockInUse(b)) continue;
    if (b->capacity == cls) return Take(s, b, line, file, zero_fill);
    if (static_cast<std::uint64_t>(cls) * 2 >= b->capacity) candidate = b;
  }
  if (candidate != nullptr) return Take(s, candidate, line, file, zero_fill);

  auto* b = new trackedblock_info;
  b->capacity = cls;
  b->kind = kBlockHeap;
  // The nothrow form turns a failure into a null pointer, which is then reported through the zero
  // capacity that Finish checks.
  b->data = new (std::nothrow) char[cls];
  if (b->data == nullptr) {
    b->capacity = 0;
    TaskLogMessage("%s: Unable to successfully allocate %lu bytes of memory", kStatusOutOfMemory,
                   s->displayName, static_cast<unsigned long>(cls));
    RaiseErrorText(kAllocationError);
  }
  return Finish(s, b, cls, line, file, zero_fill);
}

}  // namespace

// Steps widen with size to limit the number of distinct capacities and make exact reuse likelier:
// 33 gives 128, 300 gives 512, 5,000 gives 6,144 and 20,000 gives 32,768. Sizes 0 and 1 yield 0
// because they have no pool class.
DWORD VexilSizeClass(DWORD size) {
  if (size <= 1) return 0;
  if (size <= 32) return 32;
  if (size <= 256) return RoundUp(size, 128);
  if (size <= 4096) return RoundUp(size, 512);
  if (size <= 16384) return RoundUp(size, 2048);
  if (size <= 49152) return RoundUp(size, 16384);
  if (size <= kMaxPoolBlock) return kMaxPoolBlock;
  return LargeClass(size);
}

// Keeps the end of a long path, which tells files apart better than its start. If the limit were
// 8, "session/tracked.cpp" would lose its extension and become "/tracked".
void VexilTagFileText(const char* file, char out[kTagFileLength + 1]) {
  std::memset(out, 0, kTagFileLength + 1);
  if (file == nullptr) return;
  size_t len = std::strlen(file);
  size_t start = 0;
  if (len > kTagFileLength) {
    size_t stem = len;
    if (len >= 4 && file[len - 4] == '.') stem = len - 4;
    else if (len >= 2 && file[len - 2] == '.') stem = len - 2;
    // When the name without its extension already fits, the copy starts at the front and the limit
    // cuts into the extension instead.
    if (stem > kTagFileLength) start = stem - kTagFileLength;
  }
  // strncpy adds no terminator when it fills the limit; the final byte zeroed above provides it.
  std::strncpy(out, file + start, kTagFileLength);
}

trackedblock_info* VexilAllocBlock(LSXLsiSession* s, int line, const char* file, DWORD size,
                                   int zero_fill) {
  if (s == nullptr || file == nullptr || size == 0 || s->globals == nullptr) return nullptr;
  if (size > kMaxPoolBlock) return nullptr;
  SessionGlobals* g = s->globals;
  // One-byte requests share a single block, made on first use and kept outside poolBlocks, so
  // purges and VexilMemoryStats do not see it. zero_fill has no effect here.
  if (size == 1) {
    if (g->constantBlock == nullptr) {
      auto* c = new trackedblock_info;
      c->capacity = 1;
      c->kind = kBlockConstant;
      std::strcpy(c->tagFile, "*CONSTANT");
      c->data = const_cast<char*>(kConstantEmptyText);
      g->constantBlock = c;
    }
    g->constantBlock->useCount++;
    return g->constantBlock;
  }
  DWORD cls = VexilSizeClass(size);
  WORD free_seen = 0;
  trackedblock_info* candidate = nullptr;
  // Blocks above kMaxPoolBlock sit at the front of the list and belong to the large requests, so
  // they are passed over and not counted.
  for (trackedblock_info* b = g->poolBlocks; b != nullptr && b->capacity >= cls; b = b->next) {
    if (BlockInUse(b) || b->capacity > kMaxPoolBlock) continue;
    ++free_seen;
    if (b->capacity == cls) return Take(s, b, line, file, zero_fill);
    if (cls <= 512) continue;  // small classes take exact fits only
    // The tolerated waste grows with the number of free blocks passed. Class 6,144 accepts up to
    // 12,288 bytes, up to 24,576 after more than 200 free blocks and up to 49,152 after more than
    // 1,000. Later matches replace earlier ones, leaving the smallest fit.
    bool fits = cls * 2 >= b->capacity || (free_seen > 200 && cls * 4 >= b->capacity) ||
                (free_seen > 1000 && cls * 8 >= b->capacity);
    if (fits) candidate = b;
  }
  if (candidate != nullptr) return Take(s, candidate, line, file, zero_fill);
  // Many free blocks large enough but none taken: purge before growing.
  if (free_seen > 100 && cls >= 128) PurgeAll(s);
  return NewPoolBlock(s, cls, line, file, zero_fill);
}

// The entry point for any size, since VexilAllocBlock returns null above kMaxPoolBlock.
trackedblock_info* VexilAllocLargeBlock(LSXLsiSession* s, int line, const char* file, DWORD size,
                                        int zero_fill) {
  if (size > kMaxPoolBlock) return LargeBlock(s, line, file, size, zero_fill);
  return VexilAllocBlock(s, line, file, size, zero_fill);
}

// The caller gets just the pointer, and VexilDeallocate later finds the block by it. For a size of
// 1 the pointer leads to the shared constant text, which must not be written.
void* VexilAllocate(LSXLsiSession* s, int line, const char* file, DWORD size, int zero_fill) {
  trackedblock_info* b = VexilAllocLargeBlock(s, line, file, size, zero_fill);
  return b != nullptr ? b->data : nullptr;
}

// Frees no memory: the cleared tag makes the block available again. Once a handle block is
// unlocked its old pointer must not be used, as the next lock may return a different address.
void VexilReleaseBlock(LSXLsiSession* s, trackedblock_info* b) {
  if (s == nullptr || b == nullptr) return;
  b->owner = s;
  ClearTag(b);
  if (s->globals != nullptr && !s->globals->keepLockedFlag) Unlock(b);
}

void VexilDeallocate(LSXLsiSession* s, int line, const char* file, void* data) {
  if (s == nullptr || data == nullptr || s->globals == nullptr) return;
  SessionGlobals* g = s->globals;
  // The shared text has no single owner, so releasing it does nothing. The second test covers
  // copies still held after the constant block itself was destroyed.
  if (g->constantBlock != nullptr && data == g->constantBlock->data) return;
  if (data == kConstantEmptyText) return;
  for (trackedblock_info* b = g->poolBlocks; b != nullptr; b = b->next) {
    if (b->data == data) {
      VexilReleaseBlock(s, b);
      return;
    }
  }
  TaskLogMessage("At line %d in file %s, attempted to deallocate a pointer not allocated through system.",
                 0, line, file != nullptr ? file : "");
  RaiseErrorText("Attempted to deallocate a pointer not allocated through system.");
  // Looks for blocks the unknown pointer may have come from: inside the block or up to 100 bytes
  // past its end. For a block at 1,000 with capacity 512, that means 1,001 to 1,612. Integers are
  // used because ordering pointers into unrelated blocks is not defined.
  auto p = reinterpret_cast<std::uintptr_t>(data);
  int n = 0;
  for (trackedblock_info* b = g->poolBlocks; b != nullptr; b = b->next) {
    if (b->data == nullptr) continue;
    auto d = reinterpret_cast<std::uintptr_t>(b->data);
    if (d < p && p <= d + b->capacity + 100) {
      FormatScratchText(s->scratch1, "%d) Might be related to item of size %ld allocated at line %d in file %s",
                        ++n, static_cast<long>(b->capacity), b->tagLine, b->tagFile);
      TaskLogMessage("%s", 0, s->scratch1);
    }
  }
}

// Does not touch the pool list, so a listed block must be unlinked first. A locked handle is
// unlocked before it is freed, and bit 0 of flags also deletes the structure itself.
void DestroyBlock(trackedblock_info* b, int flags) {
  if (b == nullptr) return;
  switch (b->kind) {
    case kBlockNotesHandle:
      if (b->handle != 0) {
        if (b->data != nullptr) MemUnlock(b->handle);
        MemFree(b->handle);
      }
      break;
    case kBlockNotesBlock:
      if (b->handle != 0) {
        if (b->data != nullptr) MemBlockUnlock(b->handle);
        MemBlockFree(b->handle);
      }
      break;
    case kBlockHeap:
      delete[] static_cast<char*>(b->data);
      break;
    default:  // the constant block owns no memory
      break;
  }
  b->handle = 0;
  b->data = nullptr;
  if (flags & 1) delete b;
}

// A length of 0 means "measure the text"; otherwise at most length characters are copied. The
// result is released with VexilDeallocate.
char* VexilStrDup(LSXLsiSession* s, int line, const char* file, const char* text, DWORD length) {
  if (s == nullptr || text == nullptr) return nullptr;
  if (length == 0) length = static_cast<DWORD>(std::strlen(text));
  if (length == 0) {
    // An empty text costs no pool block: the copy is the shared constant, which the caller must
    // treat as read-only.
    trackedblock_info* c = VexilAllocBlock(s, line, file, 1, 0);
    return c != nullptr ? static_cast<char*>(c->data) : nullptr;
  }
  // Adding one for the terminator would wrap this length to 0.
  if (length == 0xFFFFFFFFu) return nullptr;
  trackedblock_info* b = VexilAllocLargeBlock(s, line, file, length + 1, 0);
  if (b == nullptr) return nullptr;
  char* out = static_cast<char*>(b->data);
  std::strncpy(out, text, length);  // stops at the NUL and fills the rest with NULs
  out[length] = '\0';
  return out;
}

// Returns null both when the option is absent and when its value is empty, so callers cannot tell
// the two apart.
char* VexilPropertyDup(LSXLsiSession* s, int line, const char* file, const char* options,
                       const char* key) {
  if (s == nullptr) return nullptr;
  if (!GetOptionValue(options, key, s->scratch1) || s->scratch1[0] == '\0') return nullptr;
  return VexilStrDup(s, line, file, s->scratch1, 0);
}

// Works like VexilPropertyDup, but looks the key up in an array of keys with their lengths instead
// of one option string.
char* VexilFormatDup(LSXLsiSession* s, int line, const char* file, const char* const* keys,
                     const WORD* key_lengths, WORD count, const char* key) {
  if (s == nullptr) return nullptr;
  if (!GetTokenOptionValue(keys, key_lengths, count, key, s->scratch1) || s->scratch1[0] == '\0') {
    return nullptr;
  }
  return VexilStrDup(s, line, file, s->scratch1, 0);
}

// Each element must start with the pointer to the next one, and each must come from this pool. A
// null first does nothing.
void VexilDeallocateChain(LSXLsiSession* s, void* first) {
  void* p = first;
  while (p != nullptr) {
    void* next = nullptr;
    // The link is read before the release, because releasing may unlock the memory that holds it.
    std::memcpy(&next, p, sizeof next);
    // Wiping the link leaves no path from a released block to the rest of the chain.
    std::memset(p, 0, sizeof next);
    VexilDeallocate(s, __LINE__, __FILE__, p);
    p = next;
  }
}

// Capacities are summed, not requested sizes. Each output pointer may be null, and a null session
// reports zeros.
void VexilMemoryStats(LSXLsiSession* s, DWORD* blocks, DWORD* bytes, DWORD* blocks_in_use,
                      DWORD* bytes_in_use) {
  DWORD n = 0, total = 0, n_used = 0, used = 0;
  if (s != nullptr && s->globals != nullptr) {
    for (trackedblock_info* b = s->globals->poolBlocks; b != nullptr; b = b->next) {
      ++n;
      total += b->capacity;
      if (BlockInUse(b)) {
        ++n_used;
        used += b->capacity;
      }
    }
  }
  if (blocks) *blocks = n;
  if (bytes) *bytes = total;
  if (blocks_in_use) *blocks_in_use = n_used;
  if (bytes_in_use) *bytes_in_use = used;
}

void VexilFreeUpExcess(LSXLsiSession* s, int all, DWORD cutoff) {
  if (s == nullptr || s->globals == nullptr) return;
  SessionGlobals* g = s->globals;
  if (all) {
    PurgeAll(s);
    return;
  }
  long free_count = 0, free_total = 0, large_total = 0;
  // Counting stops as soon as one limit is passed, so the totals may cover just the front of the
  // list. With a cutoff of 0, large_total stays 0 and the size pass below is skipped.
  for (trackedblock_info* b = g->poolBlocks; b != nullptr; b = b->next) {
    if (BlockInUse(b)) continue;
    free_count += 1;
    free_total += b->capacity;
    if (cutoff != 0 && b->capacity >= cutoff) large_total += b->capacity;
    if (large_total > static_cast<long>(kExcessLargeTotal) ||
        free_count > static_cast<long>(kExcessFreeCount) ||
        free_total > static_cast<long>(kExcessFreeTotal)) {
      break;
    }
  }
  if (cutoff != 0 && large_total > static_cast<long>(kExcessLargeTotal)) {
    FormatScratchText(s->scratch1,
                      "VexilFreeUpExcess: Before size cutoff, Total size free=%ld and total blocks free=%ld",
                      free_total, free_count);
    // The list runs from largest to smallest, so blocks at or above the cutoff are met first.
    trackedblock_info** link = &g->poolBlocks;
    while (*link != nullptr) {
      trackedblock_info* b = *link;
      if (BlockInUse(b)) {
        link = &b->next;
        continue;
      }
      if (free_count > 0) free_count -= 1;
      if (free_total != 0) free_total -= b->capacity;
      if (b->capacity >= cutoff) {
        large_total -= b->capacity;
        if (large_total < static_cast<long>(kExcessLargeTotal)) break;
      }
      if (free_count < static_cast<long>(kExcessFreeCount) &&
          free_total < static_cast<long>(kExcessFreeTotal)) {
        break;
      }
      *link = b->next;
      DestroyBlock(b, 1);
    }
    FormatScratchText(s->scratch1,
                      "VexilFreeUpExcess: After size cutoff, Total size free=%ld and total blocks free=%ld",
                      free_total, free_count);
  }
  if (free_count > static_cast<long>(kExcessFreeCount) ||
      free_total > static_cast<long>(kExcessLargeTotal)) {
    PurgeAll(s);
  }
}

// Ends the life of each pointer handed out from the pool, in use or not. With only_when_in_use
// set, a pool whose blocks are all free is left untouched.
void VexilDeallocateAll(LSXLsiSession* s, int only_when_in_use) {
  if (s == nullptr || s->globals == nullptr) return;
  SessionGlobals* g = s->globals;
  if (only_when_in_use) {
    bool any = false;
    for (trackedblock_info* b = g->poolBlocks; b != nullptr && !any; b = b->next) {
      any = BlockInUse(b);
    }
    if (!any) return;
  }
  if (g->constantBlock != nullptr) {
    // The structure goes but the static text stays, so empty strings already handed out remain
    // readable.
    DestroyBlock(g->constantBlock, 1);
    g->constantBlock = nullptr;
  }
  long bytes = 0, uses = 0, blocks = 0, max_use = 0, max_use_size = 0;
  while (g->poolBlocks != nullptr) {
    trackedblock_info* b = g->poolBlocks;
    // The head is detached before it is destroyed, so the list is valid at each step.
    g->poolBlocks = b->next;
    // A block still in use here was not released by its user; its tag tells where it was
    // allocated.
    if (BlockInUse(b) && SuppressMessagesFlag == 0) {
      FormatScratchText(s->scratch1,
                        "VexilDeallocate all: Freeing item of size %ld allocated at line %d in file %s",
                        static_cast<long>(b->capacity), b->tagLine, b->tagFile);
      TaskLogMessage("%s", 0, s->scratch1);
    }
    bytes += b->capacity;
    uses += b->useCount;
    blocks += 1;
    // The strict comparison keeps the first block on a tie, which is the largest of them given the
    // list order.
    if (static_cast<long>(b->useCount) > max_use) {
      max_use = b->useCount;
      max_use_size = b->capacity;
    }
    DestroyBlock(b, 1);
  }
  if (SuppressMessagesFlag == 0) {
    // Average uses per block, such as 12 uses over 5 blocks giving 2.40; an empty pool gives 0
    // instead of a division by zero.
    double average = blocks != 0 ? static_cast<double>(uses) / blocks : 0.0;
    FormatScratchText(s->scratch1,
                      "VexilDeallocate all: Total_size=%ld Total_usage=%ld (max=%ld with %ld bytes), "
                      "total_blocks=%ld, average=%4.2f",
                      bytes, uses, max_use, max_use_size, blocks, average);
  }
}

}  // namespace qv
