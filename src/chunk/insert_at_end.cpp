// InsertAtEnd: what an action adds behind a matched target, and once more
// at the end of the item. It dispatches on the action code; most arms act
// only for the Append methods of a chunk (its append flag), whose records
// go behind the target.
#include <cstdio>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/paragraph_table.h"
#include "chunk/actions.h"
#include "chunk/copy_arms.h"
#include "chunk/insertions.h"
#include "chunk/link_arms.h"
#include "chunk/generate.h"
#include "chunk/stages.h"
#include "core/status_codes.h"
#include "item/chunk_context.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "render/stream.h"
#include "session/xmlprops.h"

namespace qv {
namespace {

constexpr WORD kActionTargetListing = 2;
constexpr WORD kActionHideFormula = 25;
constexpr DWORD kNoResumePass = 0xFFFFFFFFu;

// The codes that append at a target's end, and whether the chunk's append
// flag must be set for them to act.
struct EndArm {
  WORD code;
  bool needs_append;
};
constexpr EndArm kEndArms[] = {
    {2, false},     {25, false},    {36, false},    {42, false},    {48, false},
    {89, false},    {2351, true},   {2352, true},   {2353, true},   {2354, true},
    {2355, true},   {2356, true},   {2357, true},   {2358, true},   {2359, true},
    {2360, true},   {2361, true},   {2366, true},   {2387, false},  {2388, false},
    {2394, false},  {2404, false},  {2409, true},   {2411, true},   {2417, true},
    {2419, false},  {2422, false},  {2423, true},   {2424, true},   {2437, false},
    {2438, true},   {2442, true},   {2443, true},   {2447, false},  {2448, true},
    {2808, true},   {2809, true},   {2812, true},
};

const EndArm* FindArm(WORD code) {
  for (const EndArm& a : kEndArms) {
    if (a.code == code) return &a;
  }
  return nullptr;
}

XMLProperties* RenderContextOf(const RTActionContext* ctx) {
  if (ctx->chunk == nullptr || ctx->chunk->context == nullptr) return nullptr;
  return ctx->chunk->context->renderOptions;
}

// The target listing ends where its last target ended.
void EndTargetListing(RTActionContext* ctx) {
  if (ctx->sortEntryCount > 0 && ctx->sortEntries != nullptr) {
    ctx->recordCounter = ctx->sortEntries[ctx->sortEntryCount - 1].lastRecord;
  }
}

// The rendering of the target's records: into the render context's output
// (2419), or back into the item as pass-through HTML records (89).
STATUS Generate(RTActionContext* ctx, bool in_place) {
  XMLProperties* props = RenderContextOf(ctx);
  if (props == nullptr) return kStatusBadArgument;
  props->current_node = ctx->firstGeneratedNode;
  STATUS status = 0;
  if (!in_place) {
    status = PrXMLStr(props, 0, 0, props->sub_definition ? kRenderContinued : kRenderFull);
  } else {
    status = BuildParagraphTable(ctx, props);
    if (status == 0) {
      props->sink.passthru_target = ctx;
      props->sink.passthru_mode = static_cast<WORD>(ctx->subAction);
      status = PrXMLStr(props, 0, 0, kRenderFull);
      props->sink.passthru_target = nullptr;
      props->sink.passthru_mode = 0;
    }
    ctx->resumeRecord = kNoResumePass;
    ctx->resultTaken = 1;
    ctx->done = 1;
    if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
  }
  ctx->firstGeneratedNode = nullptr;
  return status;
}

}  // namespace

STATUS InsertAtEnd(const BYTE* /*record*/, WORD signature, DWORD /*length*/,
                   RTActionContext* ctx) {
  if (ctx == nullptr) return kStatusBadArgument;
  const EndArm* arm = FindArm(ctx->actionCode);
  if (arm == nullptr) return 0;
  if (arm->needs_append && (ctx->chunk == nullptr || ctx->chunk->appendFlag == 0)) return 0;
  // Another chunk's, item's or design element's records after the target.
  if (IsCopyAction(ctx->actionCode)) return CopySourceAtTarget(ctx);
  if (IsLinkArmAction(ctx->actionCode)) return LinkArmAfterTarget(ctx);
  switch (ctx->actionCode) {
    case kActionTargetListing:
      EndTargetListing(ctx);
      return 0;
    case kActionHideFormula:
      return 0;
    case kActionGenerate:
      return Generate(ctx, false);
    case kActionGenerateInPlace:
      return Generate(ctx, true);
    case kActionNewLines:
      return AppendNewLinesAfter(ctx);
    case kActionText:
      return AppendTextAfter(ctx);
    case kActionParagraph:
      return AppendParagraphAfter(ctx);
    case kActionRemove:
      return AppendAfterRemoval(signature, ctx);
    default: {
      char role[48];
      std::snprintf(role, sizeof role, "InsertAtEnd of action %u",
                    static_cast<unsigned>(ctx->actionCode));
      return PlatformNotImplemented(role);
    }
  }
}

}  // namespace qv
