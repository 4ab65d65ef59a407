// The records of a link held back by the doclink replacer's rewrite
// (server/doclink_walk.h), in blocks of the task pool that go back to it
// when the held sequence ends; the pool keeps them for the next link.
#include <cstring>

#include "core/status_codes.h"
#include "platform/memory.h"
#include "platform/task.h"
#include "server/doclink_output.h"
#include "server/doclink_walk.h"
#include "server/jobcontext.h"
#include "server/qvtext.h"
#include "server/taskpool.h"

namespace qv {

namespace {

const char* const kPoolTag = FileNameFromPath(__FILE__);

// The block record and its data in one pool block, the data behind the
// record at an even offset.
constexpr DWORD kBlockHead = (sizeof(HeldRecordBlock) + 7) & ~DWORD{7};

HeldRecordBlock* LastBlock(const DocLinkReplaceState* state) {
  HeldRecordBlock* last = state->held_records;
  while (last != nullptr && last->next != nullptr) last = last->next;
  return last;
}

void ReleaseBlock(QVJobContext* ctx, HeldRecordBlock* block) {
  if (block->memory != NULLHANDLE) {
    MemUnlock(block->memory);
    MemFree(block->memory);
  }
  VexilQVRelease(ctx, block->pool_block);
}

// A new empty block for at least capacity bytes: the record and its data
// from the pool, or, for a record larger than a pool block, the data in
// memory of its own. Null when memory cannot be had.
HeldRecordBlock* NewBlock(QVJobContext* ctx, DWORD capacity) {
  const bool together = kBlockHead + capacity <= kQVMaxBlockSize;
  QVMemBlock* pool_block = VexilQVAllocate(ctx, __LINE__, kPoolTag, together ? kBlockHead + capacity : kBlockHead);
  if (pool_block == nullptr) return nullptr;
  auto* block = static_cast<HeldRecordBlock*>(pool_block->locked);
  std::memset(block, 0, sizeof *block);
  block->pool_block = pool_block;
  block->capacity = capacity;
  if (together) {
    block->data = static_cast<BYTE*>(pool_block->locked) + kBlockHead;
  } else if (OSMemAlloc(MEM_SHARE, capacity, &block->memory) != NOERROR ||
             (block->data = static_cast<BYTE*>(MemLock(block->memory))) == nullptr) {
    if (block->memory != NULLHANDLE) MemFree(block->memory);
    VexilQVRelease(ctx, pool_block);
    return nullptr;
  }
  return block;
}

}  // namespace

STATUS HoldRecord(const BYTE* record, DWORD length, WORD signature, DocLinkReplaceState* state) {
  const DWORD padded = length + (length & 1);
  HeldRecordBlock* last = LastBlock(state);
  if (last == nullptr || padded > last->capacity - last->used) {
    HeldRecordBlock* block =
        NewBlock(state->ctx, padded > kHeldBlockCapacity ? padded : kHeldBlockCapacity);
    if (block == nullptr) {
      TaskLogMessage("Quorvanta: Memory could not be stored at CDR1661", 0);
      return NoteOutputFailure(state, kStatusOutOfMemory);
    }
    if (last == nullptr)
      state->held_records = block;
    else
      last->next = block;
    last = block;
  }
  if (state->held_records == last && last->used == 0) state->first_held_signature = signature;
  std::memcpy(last->data + last->used, record, length);
  if (length & 1) last->data[last->used + length] = 0;
  last->used += padded;
  return NOERROR;
}

STATUS FlushHeldRecords(DocLinkReplaceState* state) {
  STATUS status = NOERROR;
  while (HeldRecordBlock* block = state->held_records) {
    // The records of a block, each appended on its own (a segment takes
    // whole records only).
    DWORD at = 0;
    while (status == NOERROR && at < block->used) {
      WORD signature = 0, header = 0;
      DWORD length = 0;
      if (!CanonRecordHeader(block->data + at, block->used - at, &signature, &length, &header)) break;
      status = AppendRecordBytes(block->data + at, length, state);
      at += length + (length & 1);
    }
    state->held_records = block->next;
    ReleaseBlock(state->ctx, block);
  }
  state->note_link_known = 0;
  return status;
}

void DiscardHeldRecords(DocLinkReplaceState* state) {
  while (HeldRecordBlock* block = state->held_records) {
    state->held_records = block->next;
    ReleaseBlock(state->ctx, block);
  }
}

}  // namespace qv
