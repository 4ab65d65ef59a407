// The task memory pool: the server task's larger work buffers (the name space
// of a database job, the note-properties block lent to the per-note
// converter, buffers of the mail hook), kept apart from the engine's tracked
// allocator. Each buffer is a platform memory block that stays in the pool
// after use and serves later requests of the same or a smaller size; a block
// in use carries a tag (source-file name and line) so that blocks still held
// at the end of a run are reported. The pool lives in the job context, whose
// owner frees it with VexilQVDeallocate. One job context per process and no
// threads: the pool takes no lock.
#pragma once
#include "platform/types.h"

namespace qv {

struct QVJobContext;

// Largest block of the pool, and so the largest request it serves.
constexpr DWORD kQVMaxBlockSize = 65366;
// Characters of the holder's file name kept in a tag.
constexpr int kQVTagChars = 9;

// One block of the pool, a node of a singly linked list kept in ascending
// order of size. A block is free exactly when file_tag[0] is zero.
struct QVMemBlock {
  DWORD size;          // usable bytes (even)
  DWORD use_count;     // how many times the block was handed out
  WORD line;           // source line of the holder; 0 when free
  char file_tag[kQVTagChars + 1];  // holder's file name, cut; all zero when free
  DHANDLE memory;      // the platform memory block
  void* locked;        // its bytes while locked, else null
  QVMemBlock* next;
};

// A locked block of at least size bytes, tagged with line and the first
// characters of file_name; its `locked` pointer is the buffer. The smallest
// free block that fits is reused (its bytes are not cleared: callers clear
// what they need); otherwise a new block is made. Null for a null context, a
// size above kQVMaxBlockSize, or when the platform has no memory.
QVMemBlock* VexilQVAllocate(QVJobContext* ctx, WORD line, const char* file_name, DWORD size);

// Gives a block back to the pool: it is untagged and unlocked and keeps its
// memory, size and use count for reuse. A null block is ignored.
void VexilQVRelease(QVJobContext* ctx, QVMemBlock* block);

// Releases the block whose buffer is pointer; nothing happens when no block
// of the pool has that buffer.
void VexilQVReleasePointer(QVJobContext* ctx, const void* pointer);

// Frees every block of the pool. Each block still tagged is logged
// ("VexilQVDeallocate all: Freeing item of size %ld allocated at line %d in
// file %s"); at a job-context debug level above 2 a summary of the total use
// and the blocks follows. An empty pool logs nothing.
void VexilQVDeallocate(QVJobContext* ctx);

// Makes a new block of size bytes rounded up to an even number and links it
// in by size (among equal sizes the newest last). Null, with nothing linked
// in, for a size above kQVMaxBlockSize or when the platform has no memory.
QVMemBlock* VexilQVNewBlock(QVJobContext* ctx, DWORD size);

// Frees one block's memory and unlinks and frees its node.
void VexilQVFreeBlock(QVJobContext* ctx, QVMemBlock* block);

}  // namespace qv
