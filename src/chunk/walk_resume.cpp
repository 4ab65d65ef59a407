// Walks that resume at the record where the last target of an earlier walk
// began (chunk/walk_resume.h).
#include "chunk/walk_resume.h"

#include <cstring>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/chunkdef.h"
#include "chunk/actions.h"
#include "item/chunk_context.h"
#include "records/layouts.h"
#include "records/rtitemstate.h"

namespace qv {
namespace {

// Lets a later walk over the same record list begin at the record where an earlier walk's target
// started, instead of at the head. KeepBefore copies the walk state into before_, MarkAfter
// commits that copy to the chunk's mark once a target has begun, and Start loads the mark back
// into the context. KeepBefore and Start must cover the same fields, or a resumed walk differs
// from a full one. MarkAfter writes through mark_ untested, so it needs a call that ServedLevel
// accepted.
BYTE* TextFont(RTActionContext* ctx) {
  if (ctx->emit.item == nullptr || ctx->emit.item->state == nullptr) return nullptr;
  return ctx->emit.item->state->defaultTextHeader + layout::CDTEXT::kFontIDAt;
}

// The call's one level, when the call is one a mark serves; else null.
chunkdef_info* ServedLevel(const RTActionContext* ctx) {
  const VexilRTChunk* chunk = ctx->chunk;
  if (chunk == nullptr || chunk->context == nullptr || chunk->context->walkMark == nullptr) return nullptr;
  if (ctx->rebuild || ctx->actionCode == kActionGenerate || ctx->instanceSeen != nullptr || ctx->firstRecord != 0 ||
      chunk->context->singleTarget == 0)
    return nullptr;
  chunkdef_info* level = ctx->levelList;
  // Just one index may be asked for: first 3 with last 0 passes, first 3 with last 5 is a range
  // and gets no mark.
  if (level == nullptr || level->walkNext != nullptr || level->scope != kScopeContains || level->count != 1 ||
      level->last[0] > level->first[0] || level->qualifierKind != kQualifierNone || level->qualifierText != nullptr ||
      level->targetType == kTargetRow || level->targetType == kTargetColumn)
    return nullptr;
  return level;
}

}  // namespace

// Stores the pointer, not a copy, so the mark must outlive its use by the chunk; passing null
// turns resuming off.
void ResumeChunkWalks(VexilRTChunk* chunk, ChunkWalkMark* mark) {
  if (chunk != nullptr && chunk->context != nullptr) chunk->context->walkMark = mark;
}

// The mark holds a bare node pointer and Start compares only list addresses, so this must run
// before a marked node is freed. The chunk stays attached to the reset mark.
void ForgetChunkWalkMark(VexilRTChunk* chunk) {
  if (chunk == nullptr || chunk->context == nullptr || chunk->context->walkMark == nullptr) return;
  *chunk->context->walkMark = ChunkWalkMark();
}

WalkResume::WalkResume(RTActionContext* ctx, const RTRecordList* list) : ctx_(ctx) {
  if (list != nullptr && ServedLevel(ctx) != nullptr) mark_ = ctx->chunk->context->walkMark;
  // KeepBefore never sets the list; it is set once here and reaches the mark with MarkAfter's
  // whole copy.
  if (mark_ != nullptr) before_.list = list;
}

RTRecordNode* WalkResume::Start(RTRecordNode* head) {
  if (mark_ == nullptr) return head;
  chunkdef_info* level = ctx_->levelList;
  // With instancesBefore 2, a request for instance 3 resumes, while one for instance 2 goes back
  // to the head.
  const ChunkWalkMark& m = *mark_;
  // A mark of this list and type, before the instance asked for.
  if (m.list != before_.list || m.node == nullptr || m.targetType != level->targetType ||
      m.instancesBefore >= level->first[0])
    return head;
  RTActionContext* ctx = ctx_;
  ctx->recordCounter = m.recordCounter;
  ctx->previousSignature = m.previousSignature;
  ctx->nestingIndex = m.nestingIndex;
  std::memcpy(ctx->nestingSignatures, m.nestingSignatures, sizeof ctx->nestingSignatures);
  ctx->hotspotDepth = m.hotspotDepth;
  ctx->layerDepth = m.layerDepth;
  ctx->walkTableDepth = m.walkTableDepth;
  ctx->regionFlag = m.regionFlag;
  ctx->preTable = m.preTable;
  ctx->strayTableEnd = m.strayTableEnd;
  ctx->paragraphDefinitionSeen = m.paragraphDefinitionSeen;
  ctx->paragraphReferenceSeen = m.paragraphReferenceSeen;
  ctx->firstParagraphOpen = m.firstParagraphOpen;
  ctx->emit.tableDepth = m.emitTableDepth;
  ctx->emit.paragraphTemplate = m.paragraphTemplate;
  std::memcpy(ctx->emit.referenceTemplate, m.referenceTemplate, sizeof m.referenceTemplate);
  if (BYTE* font = TextFont(ctx)) std::memcpy(font, m.textFont, sizeof m.textFont);
  // The marked record is walked again and counted again, so the counter returns to its value
  // before it: 2 becomes 3 there.
  level->targetCounter = m.instancesBefore;
  return m.node;
}

// Must run before the record is walked, while the counters still exclude it.
void WalkResume::KeepBefore(RTRecordNode* node) {
  RTActionContext* ctx = ctx_;
  ChunkWalkMark& b = before_;
  b.node = node;
  b.recordCounter = ctx->recordCounter;
  b.previousSignature = ctx->previousSignature;
  b.instancesBefore = ctx->levelList->targetCounter;
  b.targetType = ctx->levelList->targetType;
  b.nestingIndex = ctx->nestingIndex;
  std::memcpy(b.nestingSignatures, ctx->nestingSignatures, sizeof b.nestingSignatures);
  b.hotspotDepth = ctx->hotspotDepth;
  b.layerDepth = ctx->layerDepth;
  b.walkTableDepth = ctx->walkTableDepth;
  b.regionFlag = ctx->regionFlag;
  b.preTable = ctx->preTable;
  b.strayTableEnd = ctx->strayTableEnd;
  b.paragraphDefinitionSeen = ctx->paragraphDefinitionSeen;
  b.paragraphReferenceSeen = ctx->paragraphReferenceSeen;
  b.firstParagraphOpen = ctx->firstParagraphOpen;
  b.emitTableDepth = ctx->emit.tableDepth;
  b.paragraphTemplate = ctx->emit.paragraphTemplate;
  std::memcpy(b.referenceTemplate, ctx->emit.referenceTemplate, sizeof b.referenceTemplate);
  if (const BYTE* font = TextFont(ctx)) std::memcpy(b.textFont, font, sizeof b.textFont);
}

// before_ must still describe the record just walked, since that is where the next walk restarts.
void WalkResume::MarkAfter() {
  // A target of one record opens and closes with it (done); a longer one
  // is open.
  if (ctx_->targetOpen || ctx_->done) {
    targetSeen_ = true;
    *mark_ = before_;
  }
}

}  // namespace qv
