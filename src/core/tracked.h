// The tracked memory pool: every variable-size engine buffer is taken from
// the session's pool with the caller's source line and file name as its tag
// and given back by pointer. Freed blocks stay in the pool (locked by
// default) and are handed out again to requests of a fitting size class; a
// block still tagged when the session ends is named in the log.
//
// Up to 65,406 bytes the memory is platform memory (memory blocks, or memory
// handles with QRVAOldMemoryModel); larger requests come from the heap.
#pragma once
#include "platform/types.h"

namespace qv {

class LSXLsiSession;

constexpr DWORD kMaxPoolBlock = kMaxMemSize;       // largest platform-memory block
constexpr DWORD kLargeBlockGranule = 16384;  // heap blocks are multiples of this
constexpr int kTagFileLength = 9;

// Kinds of memory behind a block.
constexpr WORD kBlockNotesHandle = 1;  // OSMemAlloc / MemLock / MemUnlock / MemFree
constexpr WORD kBlockNotesBlock = 2;   // MemBlockAlloc / MemBlockLock / ...
constexpr WORD kBlockHeap = 3;         // new / delete

// One block of the pool (plain new). Free exactly when tagFile is empty.
struct trackedblock_info {
  DWORD capacity = 0;  // always even; 0 after a failed allocation
  DWORD useCount = 0;  // times handed out; never decreases
  WORD tagLine = 0;
  WORD kind = kBlockHeap;
  char tagFile[kTagFileLength + 1] = {};
  LSXLsiSession* owner = nullptr;
  DHANDLE handle = 0;
  void* data = nullptr;  // null while unlocked
  trackedblock_info* next = nullptr;
};

inline bool BlockInUse(const trackedblock_info* b) { return b->tagFile[0] != '\0'; }

// The size class of a request (0 for 0 bytes; heap classes above 65,406).
DWORD VexilSizeClass(DWORD size);
// The tag text kept for a caller's file name (at most 9 characters).
void VexilTagFileText(const char* file, char out[kTagFileLength + 1]);

void* VexilAllocate(LSXLsiSession* session, int tag_line, const char* tag_file, DWORD size,
                    int zero_fill);
trackedblock_info* VexilAllocLargeBlock(LSXLsiSession* session, int tag_line,
                                        const char* tag_file, DWORD size, int zero_fill);
// Every block handed out is the caller's to write, a one-byte request (the
// terminator of an empty text) too: no block is shared between callers.
trackedblock_info* VexilAllocBlock(LSXLsiSession* session, int tag_line, const char* tag_file,
                                   DWORD size, int zero_fill);
void VexilDeallocate(LSXLsiSession* session, int tag_line, const char* tag_file, void* data);
void VexilReleaseBlock(LSXLsiSession* session, trackedblock_info* block);
// Frees the block's memory by kind; bit 0 of flags also deletes the record.
// The caller unlinks the record first.
void DestroyBlock(trackedblock_info* block, int flags);

char* VexilStrDup(LSXLsiSession* session, int tag_line, const char* tag_file, const char* text,
                  DWORD length);
char* VexilPropertyDup(LSXLsiSession* session, int tag_line, const char* tag_file,
                       const char* options, const char* key);
char* VexilFormatDup(LSXLsiSession* session, int tag_line, const char* tag_file,
                     const char* const* keys, const WORD* key_lengths, WORD count,
                     const char* key);
// Releases a chain of buffers whose first bytes hold the pointer to the next.
void VexilDeallocateChain(LSXLsiSession* session, void* first);

void VexilMemoryStats(LSXLsiSession* session, DWORD* blocks, DWORD* bytes, DWORD* blocks_in_use,
                      DWORD* bytes_in_use);
void VexilFreeUpExcess(LSXLsiSession* session, int all, DWORD size_cutoff);
void VexilDeallocateAll(LSXLsiSession* session, int only_when_in_use);

// Thresholds of VexilFreeUpExcess.
constexpr DWORD kExcessLargeTotal = 1962180;
constexpr DWORD kExcessFreeTotal = 3270300;
constexpr DWORD kExcessFreeCount = 1500;

}  // namespace qv

// Tagging with the caller's own source position.
#define QV_ALLOC(session, size, zero) \
  ::qv::VexilAllocate((session), __LINE__, __FILE__, (size), (zero))
#define QV_FREE(session, data) ::qv::VexilDeallocate((session), __LINE__, __FILE__, (data))
#define QV_STRDUP(session, text, length) \
  ::qv::VexilStrDup((session), __LINE__, __FILE__, (text), (length))
