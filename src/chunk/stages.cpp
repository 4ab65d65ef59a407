// The per-record stages: the frame of the target-start stage, the frame
// and the common exit of the per-record stage with the arm of target
// enumeration, and the end stage.
#include "chunk/stages.h"

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "chunk/actions.h"
#include "chunk/attachment_arm.h"
#include "chunk/copy_arms.h"
#include "chunk/field_change_arm.h"
#include "chunk/graphic_arms.h"
#include "chunk/append_html.h"
#include "chunk/graphic_op_arms.h"
#include "chunk/import_file.h"
#include "chunk/insertions.h"
#include "chunk/hotspot_arms.h"
#include "chunk/link_arms.h"
#include "chunk/link_matching_arm.h"
#include "chunk/paragraph_change_arm.h"
#include "chunk/property_arms.h"
#include "chunk/link_property_arms.h"
#include "chunk/table_property_arms.h"
#include "chunk/table_field_arms.h"
#include "chunk/sort_arms.h"
#include "chunk/row_copy_arm.h"
#include "chunk/table_op_arms.h"
#include "chunk/query_arms.h"
#include "chunk/digest_arms.h"
#include "chunk/field_switch_arms.h"
#include "chunk/text_arms.h"
#include "chunk/restyle_arms.h"
#include "chunk/zip_arms.h"
#include "chunk/removal_arms.h"
#include "chunk/doclink_arm.h"
#include "chunk/repair_arms.h"
#include "chunk/wiki_arm.h"
#include "chunk/wiki_compose_arm.h"
#include "chunk/wiki_undo_arm.h"
#include "chunk/generate.h"
#include "chunk/graphic_arm.h"
#include "chunk/graphic_property_arms.h"
#include "chunk/element_change_arm.h"
#include "chunk/render_note_arm.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/rtnotes.h"
#include "platform/status.h"

namespace qv {
namespace {

// Target enumeration: the first and last target record numbers into the
// session's result slots; the existence and first-record runs stop at the
// first target record.
STATUS EnumerateTarget(RTActionContext* ctx) {
  SessionGlobals* g = ctx->session->globals;
  // A zero resultCount means no target record has been noted yet, which works because record
  // numbers start at 1. Starting from 0, a walk that calls this on records 5, 6 and 9 leaves
  // resultCount at 5 and listedMessageCount at 9.
  if (g->resultCount == 0) {
    g->resultCount = ctx->recordCounter;
    if (ctx->subAction == kSubActionExists || ctx->subAction == kSubActionFirstRecord)
      return kStatusNoRecord;  // stop the walk
  }
  g->listedMessageCount = ctx->recordCounter;
  return NOERROR;
}

}  // namespace

// Walks the node list from resumeNode and emits each node's stored bytes. A null resumeNode emits
// nothing and still counts as success. If stop does not lie ahead in the list, the loop runs to
// the list's end.
STATUS EmitResumeRange(RTActionContext* ctx, const RTRecordNode* stop) {
  for (const RTRecordNode* n = ctx->resumeNode; n != nullptr && n != stop; n = n->next) {
    STATUS status = EmitRecord(n->data, n->signature, n->length, &ctx->emit);
    // The paragraph behind a changed one gets its stored definition back.
    if (status == NOERROR && ctx->actionCode == kActionChangeParagraph)
      status = RestoreParagraphAfter(n, ctx);
    // Leaving here keeps resumeNode and resumeRecord as they were, so the range still names its
    // first record although some of its records may already be emitted. A second call would emit
    // those again.
    if (status != NOERROR) return status;
  }
  // Both fields are cleared together: InsertAtTarget tests resumeRecord, while the loop above
  // starts from resumeNode.
  ctx->resumeRecord = 0;
  ctx->resumeNode = nullptr;
  return NOERROR;
}

// Runs once the walk reaches a target's first record, before ActOnRecord sees that same record.
// The unchanged records in front of the target must go out first, because whatever the action
// inserts has to land between them and the target.
STATUS InsertAtTarget(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  // Stays 1 until the common exit of ActOnRecord clears it, so an arm can tell a target's first
  // record from the later ones. TableOpRecord, for example, resets its per-target state on it. It
  // is set before any return below, so actions without start work signal a new target too.
  ctx->insertionRan = 1;
  // A resumeRecord of 0 means there is no range, and one equal to recordCounter means nothing lies
  // before the target. With a range starting at record 4 and a target at record 7, records 4 to 6
  // are emitted, since the current node itself is excluded.
  if (ctx->rebuild && ctx->resumeRecord != 0 && ctx->resumeRecord < ctx->recordCounter) {
    const STATUS status = EmitResumeRange(ctx, ctx->currentNode);
    if (status != NOERROR) return status;
  }
  switch (ctx->actionCode) {
    case kActionEnumerate:
      // The existence test is read-only: the chunk reports no change.
      if (ctx->subAction == kSubActionExists && ctx->chunk != nullptr)
        ctx->chunk->status = kStatusNoTarget;
      return NOERROR;
    // These three codes are passed on without a test of the chunk or its append flag, unlike the
    // two import codes below.
    case kActionNewLines:
    case kActionText:
    case kActionParagraph:
      return InsertBeforeTarget(record, signature, length, ctx);
    case kActionImportFile:
      // An appending chunk gets nothing at the target's start. Returning 0 lets the walk go on to
      // the target's records.
      if (ctx->chunk == nullptr || ctx->chunk->appendFlag != 0) return NOERROR;
      return ImportFileAtTarget(ctx);
    case kActionAppendHTML:
      if (ctx->chunk == nullptr || ctx->chunk->appendFlag != 0) return NOERROR;
      return HtmlImportAtTarget(ctx);
    case kActionGraphic:
      return GraphicBeforeTarget(ctx);
    case kActionChangeParagraph:
      return ChangeParagraphAtTarget(signature, ctx);
    // The tests run in order and the first match returns, so a code accepted by two of them would
    // be served by the earlier one. Keep that in mind when adding a family of codes.
    default:
      if (IsLinkArmAction(ctx->actionCode)) return LinkArmBeforeTarget(ctx);
      if (IsHotspotArmAction(ctx->actionCode)) return HotspotArmAtTarget(ctx, false);
      if (IsAttachmentArmAction(ctx->actionCode)) return AttachmentArmAtTarget(ctx, false);
      if (IsTableFieldArmAction(ctx->actionCode)) return TableFieldArmBeforeTarget(ctx);
      if (IsRowCopyAction(ctx->actionCode)) return RowCopyAtTargetStart(ctx);
      if (IsPropertyStartAction(ctx->actionCode))
        return PropertyArmAtTarget(record, signature, length, ctx);
      if (IsLinkPropertyStartAction(ctx->actionCode)) return LinkPropertyAtTarget(ctx);
      if (IsTablePropertyStartAction(ctx->actionCode))
        return TablePropertyAtTarget(record, signature, length, ctx);
      // Another chunk's, item's or design element's records before the
      // target (the Insert methods).
      if (IsCopyAction(ctx->actionCode) && ctx->chunk != nullptr && ctx->chunk->appendFlag == 0)
        return CopySourceAtTarget(ctx);
      // An action without start work is no error: its records still reach ActOnRecord.
      return NOERROR;
  }
}

// An arm answers through its status, drop, out and out_length; this function does the emitting
// afterwards. An arm may also emit records itself and set drop so that the walked one does not
// follow, as MergeRecord does for the last cell of its range.
STATUS ActOnRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  // Emit the walked record unchanged unless an arm says otherwise.
  const void* out = record;
  // No arm receives a pointer to this, so a replacement record is emitted under the signature of
  // the walked one.
  WORD out_signature = signature;
  // Some arms can replace out but are not given out_length, such as RowCopyRecord and
  // ActOnGeneratedRecord. Their replacement is emitted with the walked record's length and must be
  // that long.
  DWORD out_length = length;
  STATUS status = NOERROR;
  bool drop = false;
  // skipThrough holds the number of the last record an earlier arm call has dealt with. If it is
  // 12, the records up to 12 are dropped without reaching an arm, and record 13 resets it to 0 and
  // is handled normally.
  if (ctx->skipThrough >= ctx->recordCounter) {
    drop = true;  // handled already with an earlier record
  } else {
    ctx->skipThrough = 0;
    switch (ctx->actionCode) {
      case kActionEnumerate:
        status = EnumerateTarget(ctx);
        break;
      case kActionRemove:
        status = RemoveTargetRecord(record, signature, length, ctx, &drop);
        break;
      case kActionMakeLink:
      case kActionMakeLinkOtherForm:
        status = MakeLinkRecord(signature, record, length, ctx, &drop);
        break;
      case kActionGenerate:
      case kActionGenerateInPlace:
        status = ActOnGeneratedRecord(record, signature, length, ctx, &out, &drop);
        break;
      case kActionBitmapsToGif:
        status = BitmapToGifRecord(signature, ctx, &drop);
        break;
      case kActionGraphicStorage:
        status = GraphicStorageRecord(signature, ctx, &drop);
        break;
      case kActionModifyFields:
        status = ChangeFieldRecord(record, signature, length, ctx, &drop);
        break;
      default:
        // The chain stops at the first test that accepts the code, so the order matters if two
        // tests overlap. The arguments differ by arm: one that is not given drop cannot suppress
        // the record that way.
        if (IsQueryArmAction(ctx->actionCode))
          status = QueryRecord(record, signature, length, ctx);
        else if (IsRestyleArmAction(ctx->actionCode))
          status = RestyleRecord(record, signature, length, ctx, &drop);
        else if (IsGraphicOpAction(ctx->actionCode))
          status = GraphicOpRecord(record, signature, length, ctx, &out, &out_length, &drop);
        else if (IsLinkMatchingAction(ctx->actionCode))
          status = LinkMatchRecord(record, signature, length, ctx, &drop);
        else if (IsZipArmAction(ctx->actionCode))
          status = ZipRecord(record, signature, length, ctx);
        else if (IsTableOpAction(ctx->actionCode))
          status = TableOpRecord(record, signature, length, ctx, &out, &out_length, &drop);
        else if (IsSortAction(ctx->actionCode))
          status = SortRecord(record, signature, length, ctx, &drop);
        else if (IsRemovalArmAction(ctx->actionCode))
          status = RemovalRecord(record, signature, length, ctx, &drop);
        else if (ctx->actionCode == kActionChangeDoclinks)
          status = DoclinkChangeRecord(record, signature, length, ctx, &drop);
        else if (ctx->actionCode == kActionFixup)
          status = RepairRecord(record, signature, length, ctx, &drop);
        else if (ctx->actionCode == kActionLinkMatchingOutput)
          status = WikiRecord(record, signature, length, ctx, &drop);
        else if (ctx->actionCode == kActionWikiCompose)
          status = WikiComposeRecord(record, signature, length, ctx, &drop);
        else if (ctx->actionCode == kActionWikiUndo)
          status = WikiUndoRecord(record, signature, length, ctx, &drop);
        else if (IsRowCopyAction(ctx->actionCode))
          status = RowCopyRecord(record, signature, length, ctx, &out);
        else if (IsPropertyRecordAction(ctx->actionCode))
          status = PropertyRecord(record, signature, length, ctx, &drop);
        else if (IsLinkPropertyRecordAction(ctx->actionCode))
          status = LinkPropertyRecord(record, signature, length, ctx, &out, &out_length, &drop);
        else if (IsTablePropertyRecordAction(ctx->actionCode))
          status = TablePropertyRecord(record, signature, length, ctx, &out, &out_length);
        else if (IsGraphicPropertyAction(ctx->actionCode))
          status = GraphicPropertyRecord(record, signature, length, ctx, &drop);
        else if (ctx->actionCode == kActionChangeElement)
          status = ElementChangeRecord(record, signature, length, ctx, &drop);
        else if (IsTextArmAction(ctx->actionCode))
          status = TextArmRecord(record, signature, length, ctx, &drop);
        else if (IsDigestArmAction(ctx->actionCode))
          status = DigestArmRecord(record, signature, length, ctx, &out, &out_length);
        else if (IsFieldSwitchAction(ctx->actionCode))
          status = FieldSwitchRecord(record, signature, length, ctx, &drop);
        else if (ctx->actionCode == kActionRenderNote && ctx->subAction == kSubActionRenderNote)
          status = RenderNoteRecord(record, signature, length, ctx, &drop);
        // A code that no test accepted arrives here with status 0 and drop false, so a rebuilding
        // call emits its record unchanged.
        break;
    }
  }

  // The common exit.
  ctx->insertionRan = 0;
  // Errors and the request to stop the walk both leave here, before the record is emitted or the
  // item marked. A call that does not rebuild ends here too, so drop and out have no effect in it.
  if (status != NOERROR || !ctx->rebuild) return status;
  const rtaction_info& row = ActionRow(ctx->actionCode);
  // An arm can also remove a record by setting its length to 0.
  if (drop || out_length == 0) {
    // Leaving a record out changes the item, so it is marked here. For actions whose row has
    // dropKeepsUnmodified set, a drop alone does not mark it, and the arm has to do so when it
    // makes a real change.
    if (!row.dropKeepsUnmodified && ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
    return NOERROR;
  }
  // Link-matching output keeps its mark when it is emitted again.
  const RTRecordNode* node = ctx->currentNode;
  // Comparing pointers tells whether the arm left the walked record in place. A replacement built
  // in another buffer takes the plain path below, even if its bytes are the same.
  if (row.keepsEmitterMark && node != nullptr && out == node->data &&
      (node->flags & kNodeMarkedByEmitter) != 0) {
    // The scope object lives until EmitRecord has returned, so the setting covers exactly this one
    // record.
    GlobalScope<int> mark(ctx->session->globals->markEmittedNodes, 1);
    return EmitRecord(out, out_signature, out_length, &ctx->emit);
  }
  return EmitRecord(out, out_signature, out_length, &ctx->emit);
}

}  // namespace qv
