// Walks that resume where an earlier walk of the same item found its
// target. A caller that asks for the targets of one definition in turn
// ("Paragraph 1", "Paragraph 2", ...), each through a chunk of its own, hands
// every chunk the same mark (ResumeChunkWalks); a read-only call of such a
// chunk then starts at the record where the last target it saw began,
// with the walk's bookkeeping as it stood there, and stops once its one
// target is over. The answers are those of a walk from the item's first
// record: the records before the mark were walked once already and only
// their bookkeeping (nesting, table depth, paragraph definition in force,
// instances counted) carries over.
//
// Served: one Contains level with one single index and no qualifier, of any
// target type but rows and columns (cells number themselves), on a chunk
// of one target, in a call that does not rebuild the item and does not
// generate. Every other call walks from the first record as before and
// leaves the mark alone; a rebuilding call through a marked chunk forgets
// the mark (its records are new).
//
// The mark belongs to the caller and must outlive the chunks it is handed
// to; while it is handed over, the item's records change only through
// those chunks.
#pragma once
#include "platform/types.h"
#include "records/actioncontext.h"
#include "records/pabdef.h"

namespace qv {

class VexilRTChunk;
struct RTRecordList;
struct RTRecordNode;
struct RTActionContext;

// The walk as it stood right before a target's first record.
struct ChunkWalkMark {
  const RTRecordList* list = nullptr;  // the loaded records it belongs to (null: no mark)
  RTRecordNode* node = nullptr;        // the target's first record
  DWORD recordCounter = 0;             // records walked before it
  WORD previousSignature = 0;
  DWORD instancesBefore = 0;           // instances of the level counted before it
  WORD targetType = 0;
  int nestingIndex = 0;
  WORD nestingSignatures[kWalkNestingLimit] = {};
  int hotspotDepth = 0;
  int layerDepth = 0;
  int walkTableDepth = 0;
  WORD regionFlag = 0;
  int preTable = 0;
  int strayTableEnd = 0;
  int paragraphDefinitionSeen = 0;
  int paragraphReferenceSeen = 0;
  int firstParagraphOpen = 0;
  int emitTableDepth = 0;
  CDPABDEFEXT paragraphTemplate;
  BYTE referenceTemplate[4] = {};
  BYTE textFont[4] = {};  // the item's default text font as the walk left it
};

// Hands mark to chunk: its read-only walks resume at the mark and move it
// to the target they find. Null mark: the chunk walks as before.
void ResumeChunkWalks(VexilRTChunk* chunk, ChunkWalkMark* mark);

// The driver's side (chunk/process.cpp): one walk over list.
class WalkResume {
 public:
  // The mark the call may use (null when the call is not served).
  WalkResume(RTActionContext* ctx, const RTRecordList* list);
  // The first record to walk: the mark's with the walk's state restored,
  // else head.
  RTRecordNode* Start(RTRecordNode* head);
  // Around each record: the state before it is kept until the record
  // proves to open the target. Without a mark there is nothing to keep.
  void Before(RTRecordNode* node) {
    if (mark_ != nullptr && !targetSeen_) KeepBefore(node);
  }
  void After() {
    if (mark_ != nullptr && !targetSeen_) MarkAfter();
  }
  // The one target is over: the rest of the item need not be walked.
  bool Finished() const { return mark_ != nullptr && ctx_->done != 0; }

 private:
  void KeepBefore(RTRecordNode* node);
  void MarkAfter();

  RTActionContext* ctx_;
  ChunkWalkMark* mark_ = nullptr;
  ChunkWalkMark before_;
  bool targetSeen_ = false;
};

// A rebuilding call through a marked chunk: the mark is forgotten.
void ForgetChunkWalkMark(VexilRTChunk* chunk);

}  // namespace qv
