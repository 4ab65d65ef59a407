/*
 * Copies a stretch of records, the template row, into the output while a walk passes over a
 * chunk's targets. The three arms split the cases by target type and append flag, so at most one
 * of them copies for a given target. Each ends in the same helper, which points the walk's own
 * context at the template range, runs the copy and puts the position back. The Table case also
 * keeps a nesting depth from record to record, so it relies on seeing table begins and ends in
 * order.
 */
#include "chunk/row_copy_arm.h"

#include <cstring>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/chunkdef.h"
#include "chunk/table_op_state.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "platform/status.h"
#include "media/richtext_copy.h"
#include "records/action_codes.h"
#include "records/actioncontext.h"
#include "records/layouts.h"
#include "records/signatures.h"

namespace qv {
namespace {

bool Appending(const RTActionContext* ctx) {
  return ctx->chunk != nullptr && ctx->chunk->appendFlag != 0;
}

// Copies the template row at the insertion point; the walk's node, counter
// and range stay as they were.
STATUS CopyTemplateRow(RTActionContext* ctx) {
  SessionGlobals* g = ctx->session->globals;
  DWORD first = ctx->subAction;
  DWORD last = ctx->numbers[0];
  // Zero means the call gave no range; these two session globals then serve as its first and last
  // record numbers.
  if (first == 0) {
    first = g->resultCount;
    last = g->listedMessageCount;
  }
  // Without a template row there is nothing to copy (an empty range would
  // copy the whole item).
  if (first == 0 || last < first) return kStatusBadArgument;
  // The copy runs on this same context, so the walk's place is saved here and put back even when
  // the copy fails.
  RTRecordNode* node = ctx->currentNode;
  const DWORD counter = ctx->recordCounter;
  const DWORD walk_first = ctx->firstRecord;
  const DWORD walk_last = ctx->lastRecord;
  const WORD previous = ctx->previousSignature;
  const WORD bracketed = ctx->lastBracketedSignature;
  ctx->firstRecord = first;
  ctx->lastRecord = last;
  const STATUS status = AppendSourceRecords(ctx->chunk, ctx, 0);
  ctx->currentNode = node;
  ctx->recordCounter = counter;
  ctx->firstRecord = walk_first;
  ctx->lastRecord = walk_last;
  ctx->previousSignature = previous;
  ctx->lastBracketedSignature = bracketed;
  ctx->paragraphIdOffset = 0;
  if (status == NOERROR && ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
  return status;
}

}  // namespace

int IsRowCopyAction(WORD code) { return code == kActionAppendRow ? 1 : 0; }

STATUS RowCopyRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                     const void** out) {
  if (ctx->chunk == nullptr || ctx->chunk->targetType != kTargetTable || !Appending(ctx))
    return NOERROR;
  RTTableOpState* st = TableOpState(ctx);
  if (st == nullptr) return kStatusOutOfMemory;
  if (ctx->insertionRan) st->rowNest = 0;
  // Only at depth 0 is this the own table's announcement; a nested table's comes at depth 1 or
  // more and keeps its count.
  if (signature == SIG_CD_PRETABLEBEGIN && st->rowNest == 0) {
    namespace P = layout::CDPRETABLEBEGIN;
    if (length < P::kSize || length > kComposedRecordSize) return NOERROR;
    BYTE* w = ctx->composedRecord;
    std::memcpy(w, record, length);
    // The count is one byte: 4 becomes 5, but 255 stays, as it would wrap to 0.
    if (w[P::kRowsAt] < 0xFF) ++w[P::kRowsAt];
    *out = w;
    return NOERROR;
  }
  if (IsTableBegin(signature)) {
    // With one nested table the depth runs 1, 2, 1, 0, and the copy happens at that last end.
    ++st->rowNest;
  } else if (IsTableEnd(signature) && st->rowNest > 0 && --st->rowNest == 0) {
    // The own table's end: the new row goes in front of it.
    const STATUS status = CopyTemplateRow(ctx);
    if (status == NOERROR) ctx->resultTaken = 1;
    return status;
  }
  return NOERROR;
}

STATUS RowCopyAtTargetStart(RTActionContext* ctx) {
  if (ctx->chunk == nullptr || ctx->chunk->targetType != kTargetRow || Appending(ctx))
    return NOERROR;
  return CopyTemplateRow(ctx);
}

STATUS RowCopyAfterTarget(RTActionContext* ctx) {
  if (ctx->chunk == nullptr || ctx->chunk->targetType != kTargetRow || !Appending(ctx))
    return NOERROR;
  return CopyTemplateRow(ctx);
}

}  // namespace qv
