// InsertAtEnd: what an action adds behind a matched target, and once more
// at the end of the item. It dispatches on the action code; most arms act
// only for the Append methods of a chunk (its append flag), whose records
// go behind the target.
#include <cstdio>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/paragraph_table.h"
#include "chunk/actions.h"
#include "chunk/attachment_arm.h"
#include "chunk/copy_arms.h"
#include "chunk/append_html.h"
#include "chunk/import_file.h"
#include "chunk/insertions.h"
#include "chunk/property_arms.h"
#include "chunk/table_property_arms.h"
#include "chunk/link_arms.h"
#include "chunk/generate.h"
#include "chunk/graphic_arm.h"
#include "chunk/element_change_arm.h"
#include "chunk/hotspot_arms.h"
#include "chunk/stages.h"
#include "chunk/table_field_arms.h"
#include "chunk/row_copy_arm.h"
#include "chunk/table_op_arms.h"
#include "core/status_codes.h"
#include "item/chunk_context.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "render/stream.h"
#include "session/xmlprops.h"

namespace qv {
namespace {

XMLProperties* RenderContextOf(const RTActionContext* ctx) {
  if (ctx->chunk == nullptr || ctx->chunk->context == nullptr) return nullptr;
  return ctx->chunk->context->renderOptions;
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
    // Each target is converted; the records between them stay.
    ctx->resultTaken = 1;
    if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
  }
  ctx->firstGeneratedNode = nullptr;
  return status;
}

}  // namespace

STATUS InsertAtEnd(const BYTE* /*record*/, WORD signature, DWORD /*length*/,
                   RTActionContext* ctx) {
  if (ctx == nullptr) return kStatusBadArgument;
  const ActionEndArm arm = ActionRow(ctx->actionCode).endArm;
  if (arm == kEndArmNone) return 0;
  if (arm == kEndArmWhenAppending && (ctx->chunk == nullptr || ctx->chunk->appendFlag == 0))
    return 0;
  // Another chunk's, item's or design element's records after the target.
  if (IsCopyAction(ctx->actionCode)) return CopySourceAtTarget(ctx);
  if (IsLinkArmAction(ctx->actionCode)) return LinkArmAfterTarget(ctx);
  if (IsHotspotArmAction(ctx->actionCode)) return HotspotArmAtTarget(ctx, true);
  if (IsAttachmentArmAction(ctx->actionCode)) return AttachmentArmAtTarget(ctx, true);
  if (IsTableFieldArmAction(ctx->actionCode)) return TableFieldArmAfterTarget(ctx);
  if (IsTableOpAction(ctx->actionCode)) return TableOpAfterTarget(ctx);
  if (IsRowCopyAction(ctx->actionCode)) return RowCopyAfterTarget(ctx);
  if (IsPropertyEndAction(ctx->actionCode)) return PropertyArmAtEnd(ctx);
  if (IsTablePropertyEndAction(ctx->actionCode)) return TablePropertyAtEnd(ctx);
  switch (ctx->actionCode) {
    case kActionSortKeys:
      // The key pass keeps each entry's last record as the records come
      // (chunk/sort_arms.cpp); the walk's record count stays as it is.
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
    case kActionImportFile:
      return ImportFileAtTarget(ctx);
    case kActionAppendHTML:
      return HtmlImportAtTarget(ctx);
    case kActionGraphic:
      return GraphicAfterTarget(ctx);
    case kActionChangeElement:
      return ElementChangeAtEnd(ctx);
    default: {
      char role[48];
      std::snprintf(role, sizeof role, "InsertAtEnd of action %u",
                    static_cast<unsigned>(ctx->actionCode));
      return PlatformNotImplemented(role);
    }
  }
}

}  // namespace qv
