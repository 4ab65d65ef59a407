// The generation actions inside the walk: the preparation before a 2419
// walk, the per-record arm of 2419 and 89, and the closing render after a
// 2419 walk on a sub-definition.
#include <cstring>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/chunkdef.h"
#include "builders/paragraph_table.h"
#include "chunk/generate.h"
#include "core/tracked.h"
#include "item/chunk_context.h"
#include "platform/cset.h"
#include "platform/nsf.h"
#include "records/actioncontext.h"
#include "records/layouts.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "render/stream.h"
#include "session/xmlprops.h"

namespace qv {
namespace {

XMLProperties* RenderOptionsOf(const RTActionContext* ctx) {
  if (ctx->chunk == nullptr || ctx->chunk->context == nullptr) return nullptr;
  return ctx->chunk->context->renderOptions;
}

void FetchReplicaInfo(XMLProperties* props) {
  props->replica_info = DBREPLICAINFO();
  if (props->item != nullptr && props->item->databaseHandle != 0)
    DbGetReplicaInfo(props->item->databaseHandle, &props->replica_info);
}

}  // namespace

void PrepareGenerationWalk(RTActionContext* ctx, RTRecordList* list, const chunkdef_info* first,
                           const chunkdef_info* sub_definition) {
  XMLProperties* props = RenderOptionsOf(ctx);
  if (props == nullptr) return;
  // The definition table: one tracked block per generation; when it cannot
  // be had this pass stores no definition and the next one tries again.
  // Both tables are filled afresh from entry 1 (entry 0 stays empty); the
  // counts go with the entries, so no earlier generation leaves a count
  // behind whose entries are gone. A new definition table comes cleared.
  if (props->item_definitions == nullptr) {
    props->item_definitions = static_cast<RTRecordNode**>(
        QV_ALLOC(ctx->session, kItemDefinitionSlots * sizeof(RTRecordNode*), 1));
  } else {
    std::memset(props->item_definitions, 0, kItemDefinitionSlots * sizeof(RTRecordNode*));
  }
  std::memset(props->item_style_records, 0, sizeof props->item_style_records);
  props->item_definition_count = 0;
  props->item_style_record_count = 0;
  for (RTRecordNode* n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next) {
    if (n->signature == SIG_CD_PABDEFINITION) {
      if (props->item_definitions != nullptr &&
          props->item_definition_count + 1 < kItemDefinitionSlots) {
        props->item_definitions[++props->item_definition_count] = n;
      }
    } else if (n->signature == SIG_CD_STYLENAME) {
      if (props->item_style_record_count + 1 < kItemStyleRecordSlots)
        props->item_style_records[++props->item_style_record_count] = n;
    }
  }
  // The chunk's target type (its last level's), where the renderer looks
  // for it: a column's cells render without their rows.
  const chunkdef_info* last = first;
  while (last != nullptr && last->walkNext != nullptr) last = last->walkNext;
  props->contains_target_type = last != nullptr ? last->targetType : 0;
  if (props->item == nullptr && ctx->chunk != nullptr) props->item = ctx->chunk->item;
  FetchReplicaInfo(props);
  if (sub_definition != nullptr) props->sub_definition = 1;
}

void NoteGeneratedRecord(RTActionContext* ctx) {
  if (ctx->firstGeneratedNode == nullptr) ctx->firstGeneratedNode = ctx->currentNode;
  if (XMLProperties* props = RenderOptionsOf(ctx)) props->last_node = ctx->currentNode;
}

STATUS ActOnGeneratedRecord(const BYTE* record, WORD signature, DWORD length,
                            RTActionContext* ctx, const void** out, bool* drop) {
  NoteGeneratedRecord(ctx);
  if (ctx->actionCode != kActionGenerateInPlace) return 0;  // kept; nothing is re-emitted
  if (ctx->subAction == kSubActionReplaceTargets) {
    *drop = true;
    return 0;
  }
  // The definition stays, marked hidden from the web: the pass-through HTML
  // stands for its paragraphs there. The mark goes on a copy, so the loaded
  // records stay as they were when the rebuild fails.
  if (signature == SIG_CD_PABDEFINITION &&
      length >= layout::CDPABDEFINITION::kFlags2At + sizeof(WORD) &&
      length <= kComposedRecordSize) {
    std::memcpy(ctx->composedRecord, record, length);
    WORD flags2 = 0;
    std::memcpy(&flags2, ctx->composedRecord + layout::CDPABDEFINITION::kFlags2At, sizeof flags2);
    flags2 |= kDefinitionHiddenFromWeb;
    std::memcpy(ctx->composedRecord + layout::CDPABDEFINITION::kFlags2At, &flags2, sizeof flags2);
    *out = ctx->composedRecord;
  }
  return 0;
}

STATUS CloseGenerationWalk(RTActionContext* ctx, STATUS status) {
  XMLProperties* props = RenderOptionsOf(ctx);
  if (props == nullptr || !props->sub_definition) return status;
  if (props->pab_table == nullptr) BuildParagraphTable(ctx, props);
  CSETINFO* charset = nullptr;
  if (CsetLoad(props->output_charset_id, &charset) != 0 || charset == nullptr) return status;
  FetchReplicaInfo(props);
  status = PrXMLStr(props, 0, 0, kRenderClosing);
  CsetUnload(charset);
  return status;
}

}  // namespace qv
