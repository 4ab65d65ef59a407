// The per-target work of tables, tab runs and form fields: see
// table_field_arms.h.
#include "chunk/table_field_arms.h"

#include <algorithm>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/fontmask.h"
#include "builders/formfield.h"
#include "builders/table.h"
#include "chunk/actions.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "item/chunk_context.h"
#include "options/fontspec.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/rtitemstate.h"
#include "records/signatures.h"

namespace qv {
namespace {

constexpr char kFieldMode[] = "Add";

// Without a chunk the answer is false, so work at the target's start goes ahead.
bool Appending(const RTActionContext* ctx) {
  return ctx->chunk != nullptr && ctx->chunk->appendFlag != 0;
}

void MarkModified(RTActionContext* ctx) {
  if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
}

const BYTE* DefaultHeader(const RTActionContext* ctx) {
  const VexilRTItem* item = ctx->emit.item;
  return item != nullptr && item->state != nullptr ? item->state->defaultTextHeader : nullptr;
}

// Before the item's very first record a new table or field gets a
// paragraph and an empty text run of its own.
STATUS LeadingParagraph(RTActionContext* ctx) {
  // Record numbers start at 1, so only a target at the very start of the item gets the extra
  // records; elsewhere this does nothing and succeeds.
  if (ctx->recordCounter != 1) return NOERROR;
  STATUS status = EmitRecord(ctx->paragraphRecord, SIG_CD_PARAGRAPH, sizeof ctx->paragraphRecord,
                             &ctx->emit);
  if (status == NOERROR) status = EmitTextRecord("", 0, DefaultHeader(ctx), &ctx->emit);
  return status;
}

// A run of tab characters (at most kTabRunLimit) in the font inserted text
// takes without a font of its own: the item's default text font, or its
// permanent pen's font when the pen is on.
STATUS TabRun(RTActionContext* ctx) {
  VexilRTItem* item = ctx->emit.item;
  const BYTE* fallback = DefaultHeader(ctx);
  // A null header is also how a missing item shows, so this return is what allows item to be used
  // without a check below.
  if (fallback == nullptr) return kStatusGenericFailure;
  // The font is changed in a local copy, so the item's default header keeps its own.
  BYTE header[8];
  std::memcpy(header, fallback, sizeof header);
  if (item->permanentPen && item->permanentPenFont != nullptr && item->permanentPenFont[0] != '\0') {
    RTFontSpec spec;
    // A pen font that cannot be parsed is no error: the run keeps the default font.
    if (ParseFontSpec(item->permanentPenFont, nullptr, item, &spec) == NOERROR)
      CopyFontAttributes(header + layout::CDTEXT::kFontIDAt, nullptr, nullptr, &spec.font[0],
                         &spec.given[0]);
  }
  static constexpr char kTabs[kTabRunLimit] = {'\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t',
                                               '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t',
                                               '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t',
                                               '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t'};
  // A request for 40 tabs gives 32. The array has no closing NUL, so the length must be passed.
  return EmitTextRecord(kTabs, std::min(ctx->subAction, kTabRunLimit), header, &ctx->emit);
}

STATUS Table(RTActionContext* ctx) {
  // Both counts are limited before the cast, so 70000 becomes 65535 instead of wrapping to 4464.
  return BuildTable(static_cast<WORD>(std::min<DWORD>(ctx->subAction, 0xFFFF)),
                    static_cast<WORD>(std::min<DWORD>(ctx->numbers[0], 0xFFFF)), ctx);
}

STATUS Field(RTActionContext* ctx) {
  ChunkContext* context = ctx->chunk != nullptr ? ctx->chunk->context : nullptr;
  // The field is built from the chunk's work buffers, so a call without a chunk or context fails
  // here.
  if (context == nullptr) return kStatusBadArgument;
  return InsertFormField(ctx->optionText, ctx->secondText, 1, kFieldMode, ctx,
                         context->workBuffers);
}

}  // namespace

bool IsTableFieldArmAction(WORD code) {
  return code == kActionTable || code == kActionTabs || code == kActionField ||
         code == kActionTableAltered;
}

STATUS TableFieldArmBeforeTarget(RTActionContext* ctx) {
  // A null context is quietly accepted here, whereas TableFieldArmAfterTarget answers it with
  // kStatusBadArgument.
  if (ctx == nullptr || Appending(ctx)) return NOERROR;
  STATUS status = NOERROR;
  switch (ctx->actionCode) {
    case kActionTable:
    case kActionTableAltered:
      status = LeadingParagraph(ctx);
      if (status == NOERROR) status = Table(ctx);
      break;
    case kActionTabs:
      status = TabRun(ctx);
      break;
    case kActionField:
      status = LeadingParagraph(ctx);
      if (status == NOERROR) status = Field(ctx);
      break;
    default:
      return NOERROR;
  }
  // Reached on failure too: the leading paragraph may already be emitted when the table or field
  // fails, so the item is marked whatever the status.
  MarkModified(ctx);
  return status;
}

// No leading paragraph is made here, since the target's own records already stand in front of the
// new ones.
STATUS TableFieldArmAfterTarget(RTActionContext* ctx) {
  if (ctx == nullptr) return kStatusBadArgument;
  STATUS status = NOERROR;
  switch (ctx->actionCode) {
    case kActionTable:
      status = Table(ctx);
      break;
    case kActionTableAltered:
      // This must come before the table is built. It is session-wide state and is not put back
      // here, so it stays 0 until something sets it again.
      ctx->session->globals->table.fitToWindow = 0;
      status = Table(ctx);
      break;
    case kActionTabs:
      status = TabRun(ctx);
      break;
    case kActionField:
      status = Field(ctx);
      break;
    default:
      // Other codes return before the mark, so the item does not count as changed for them.
      return NOERROR;
  }
  MarkModified(ctx);
  return status;
}

}  // namespace qv
