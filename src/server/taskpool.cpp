/*
 * Serves work buffers from a list of lockable platform memory blocks that hangs on the job context
 * and is sorted by size. A request takes the first free block that fits or links in a new one. A
 * release only clears the tag and unlocks, so a later request can find the same memory again. The
 * final deallocation empties the list from its head, after which no pointer handed out earlier may
 * be used.
 */
#include "server/taskpool.h"

#include "core/errhook.h"
#include "platform/memory.h"
#include "platform/task.h"
#include "server/jobcontext.h"

#include <cstring>
#include <new>

namespace qv {

QVMemBlock* VexilQVAllocate(QVJobContext* ctx, WORD line, const char* file_name, DWORD size) {
  if (ctx == nullptr || size > kQVMaxBlockSize) return nullptr;
  // The list is sorted by size: the first free block that fits is the
  // smallest one.
  QVMemBlock* block = ctx->pool_head;
  while (block != nullptr && (block->file_tag[0] != '\0' || block->size < size)) block = block->next;
  if (block == nullptr) block = VexilQVNewBlock(ctx, size);
  if (block == nullptr) return nullptr;

  block->line = line;
  std::memset(block->file_tag, 0, sizeof block->file_tag);
  // At most nine characters go into the cleared field of ten, so the tag always ends in a NUL:
  // "taskpool.cpp" is kept as "taskpool.".
  if (file_name != nullptr) std::strncpy(block->file_tag, file_name, kQVTagChars);
  // A block is in use by its tag: an empty file name still marks it.
  if (block->file_tag[0] == '\0') block->file_tag[0] = '?';
  ++block->use_count;
  // A release unlocks the block, so the address has to be fetched again here before the buffer can
  // be used.
  if (block->locked == nullptr) block->locked = MemBlockLock(block->memory);
  return block->locked != nullptr ? block : nullptr;
}

void VexilQVRelease(QVJobContext* /*ctx*/, QVMemBlock* block) {
  if (block == nullptr) return;
  block->line = 0;
  std::memset(block->file_tag, 0, sizeof block->file_tag);
  if (block->memory != NULLHANDLE && block->locked != nullptr) {
    MemBlockUnlock(block->memory);
    block->locked = nullptr;
  }
}

void VexilQVReleasePointer(QVJobContext* ctx, const void* pointer) {
  if (ctx == nullptr || pointer == nullptr) return;
  for (QVMemBlock* block = ctx->pool_head; block != nullptr; block = block->next) {
    // Free blocks have a null locked pointer and so never match. The pointer must be the start of
    // a buffer, not a place inside it.
    if (block->locked == pointer) {
      VexilQVRelease(ctx, block);
      return;
    }
  }
}

QVMemBlock* VexilQVNewBlock(QVJobContext* ctx, DWORD size) {
  if (ctx == nullptr || size > kQVMaxBlockSize) return nullptr;
  // The limit is itself even, so rounding up cannot pass it: 65365 becomes 65366.
  const DWORD even = size + (size & 1);
  DHANDLE memory = NULLHANDLE;
  if (MemBlockAlloc(MEM_SHARE, even, &memory) != NOERROR) return nullptr;
  auto* block = new (std::nothrow) QVMemBlock{};
  if (block == nullptr) {
    MemBlockFree(memory);
    return nullptr;
  }
  block->size = even;
  block->memory = memory;

  // Passing over equal sizes keeps the order that the first-fit search relies on.
  QVMemBlock** link = &ctx->pool_head;
  while (*link != nullptr && (*link)->size <= even) link = &(*link)->next;
  block->next = *link;
  *link = block;
  return block;
}

void VexilQVFreeBlock(QVJobContext* ctx, QVMemBlock* block) {
  if (ctx == nullptr || block == nullptr) return;
  if (block->memory != NULLHANDLE) {
    if (block->locked != nullptr) MemBlockUnlock(block->memory);
    MemBlockFree(block->memory);
    block->memory = NULLHANDLE;
    block->locked = nullptr;
  }
  // Walking the links instead of the nodes lets the head be unlinked in the same way as a later
  // block.
  for (QVMemBlock** link = &ctx->pool_head; *link != nullptr; link = &(*link)->next) {
    if (*link == block) {
      *link = block->next;
      break;
    }
  }
  delete block;
}

void VexilQVDeallocate(QVJobContext* ctx) {
  if (ctx == nullptr) return;
  long total_usage = 0;
  long total_blocks = 0;
  while (QVMemBlock* block = ctx->pool_head) {
    total_usage += static_cast<long>(block->use_count);
    ++total_blocks;
    // The tag and line must be logged before the release below clears them.
    if (block->file_tag[0] != '\0') {
      TaskLogMessage("VexilQVDeallocate all: Freeing item of size %ld allocated at line %d in file %s", 0,
                     static_cast<long>(block->size), static_cast<int>(block->line), block->file_tag);
    }
    VexilQVRelease(ctx, block);
    VexilQVFreeBlock(ctx, block);
  }
  // The block count also guards the division. Two blocks handed out 3 and 1 times report a total
  // of 4 and an average of 2.00.
  if (DebugLevel() > 2 && total_blocks > 0) {
    TaskLogMessage("VexilQVDeallocate all: Total_usage=%ld, total_blocks=%ld, average=%4.2f", 0, total_usage,
                   total_blocks, static_cast<double>(total_usage) / static_cast<double>(total_blocks));
  }
}

}  // namespace qv
