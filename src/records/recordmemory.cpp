// The memory of a record list: nodes, node data and extras carved from a
// few pool blocks per list, so that loading a body takes a handful of pool
// calls rather than one or more per record, and freeing it gives the blocks
// back at once.
#include <cstring>
#include <new>

#include "core/tracked.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {

// The head of each block of a list, at the block's start.
struct ArenaBlock {
  trackedblock_info* block = nullptr;
  ArenaBlock* next = nullptr;
};

namespace {

constexpr DWORD kAlign = 8;
constexpr DWORD Aligned(DWORD n) { return (n + kAlign - 1) / kAlign * kAlign; }
constexpr DWORD kHeadRoom = Aligned(sizeof(ArenaBlock));
static_assert(kLargestCarvedPiece + kHeadRoom <= kMaxPoolBlock, "a piece fits a block");

}  // namespace

void* CarveListMemory(LSXLsiSession* session, RTRecordList* list, DWORD size) {
  if (list == nullptr) return nullptr;
  size = Aligned(size == 0 ? 1 : size);
  if (size > kLargestCarvedPiece) return nullptr;
  if (size > list->arenaLeft) {
    trackedblock_info* block = VexilAllocBlock(session, __LINE__, __FILE__, kMaxPoolBlock, 0);
    if (block == nullptr || block->data == nullptr) return nullptr;
    auto* head = new (block->data) ArenaBlock();
    head->block = block;
    head->next = list->arena;
    list->arena = head;
    list->arenaNext = static_cast<char*>(block->data) + kHeadRoom;
    list->arenaLeft = block->capacity > kHeadRoom ? (block->capacity - kHeadRoom) / kAlign * kAlign
                                                  : 0;
    if (size > list->arenaLeft) return nullptr;
  }
  void* piece = list->arenaNext;
  list->arenaNext += size;
  list->arenaLeft -= size;
  return piece;
}

void ReleaseListMemory(LSXLsiSession* session, RTRecordList* list) {
  if (list == nullptr) return;
  for (ArenaBlock* a = list->arena; a != nullptr;) {
    ArenaBlock* next = a->next;
    VexilReleaseBlock(session, a->block);
    a = next;
  }
  list->arena = nullptr;
  list->arenaNext = nullptr;
  list->arenaLeft = 0;
}

void ReleaseRecordData(LSXLsiSession* session, RTRecordNode* node) {
  if (node == nullptr) return;
  if ((node->flags & kNodeOwnsData) != 0 && (node->flags & kNodeDataShared) == 0 &&
      node->data != nullptr)
    QV_FREE(session, node->data);
  node->flags &= static_cast<WORD>(~(kNodeOwnsData | kNodeDataShared));
  node->data = nullptr;
}

void ReleaseRecordExtra(LSXLsiSession* session, RTRecordNode* node) {
  if (node == nullptr || node->extra == nullptr) return;
  if ((node->flags & kNodeExtraShared) == 0) {
    if (IsText(node->signature) &&
        (node->flags & kNodeOwnsText) != 0) {
      auto* text = static_cast<RTTextExtra*>(node->extra);
      if (text->text != nullptr) QV_FREE(session, text->text);
    }
    QV_FREE(session, node->extra);
  }
  node->flags &= static_cast<WORD>(~(kNodeOwnsText | kNodeExtraShared));
  node->extra = nullptr;
}

void FreeRecordNode(LSXLsiSession* session, RTRecordNode* node) {
  if (node == nullptr) return;
  ReleaseRecordExtra(session, node);
  ReleaseRecordData(session, node);
  if ((node->flags & kNodeInArena) == 0) delete node;
}

}  // namespace qv
