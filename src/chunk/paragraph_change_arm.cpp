// Change paragraph of part of an item: definitions changed under new ids,
// references re-pointed, the stored id given back behind a target.
#include "chunk/paragraph_change_arm.h"

#include <cstring>

#include "VexilRTItem.h"
#include "builders/chunkdef.h"
#include "chunk/scope_tests.h"
#include "core/errhook.h"
#include "core/status_codes.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/paragraphs.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

constexpr char kSavedFull[] = "ORSAN: Unable to save additional obsoleted PAB definitions.";
constexpr DWORD kReferenceLength = 4;
constexpr WORD kHighestParagraphId = 0xFFFF;

WORD StoredReferenceId(const RTRecordNode* n) {
  return BoundedView(n).Word(kReferenceIdAt);
}

bool WholeReference(const RTRecordNode* n) {
  return n != nullptr && n->signature == SIG_CD_PABREFERENCE &&
         BoundedView(n).Holds(kReferenceIdAt, sizeof(WORD));
}

// The new id of a stored id changed in this call, or 0.
WORD NewIdOf(const RTActionContext* ctx, WORD stored) {
  for (DWORD i = ctx->savedDefinitionCount; i > 0; --i)
    if (ctx->savedDefinitionOld[i - 1] == stored) return ctx->savedDefinitionNew[i - 1];
  return 0;
}

// A definition of the id that does not match any more: its id is not
// re-pointed from here on.
void Forget(RTActionContext* ctx, WORD stored) {
  for (DWORD i = 0; i < ctx->savedDefinitionCount; ++i)
    if (ctx->savedDefinitionOld[i] == stored) ctx->savedDefinitionOld[i] = 0;
}

void MarkChanged(RTActionContext* ctx) {
  ctx->changed = 1;
  if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
}

// The stored id in force before the current node: that of the last
// reference walked before it (0 when none). Earlier answers are kept, so
// the walk reads each record once.
WORD InForceBefore(RTActionContext* ctx) {
  const RTRecordNode* current = ctx->currentNode;
  if (current == nullptr) return 0;
  WORD id = 0;
  for (const RTRecordNode* n = current->prev; n != nullptr; n = n->prev) {
    if (n == ctx->inForceNode) {
      id = ctx->inForceId;
      break;
    }
    if (WholeReference(n)) {
      id = StoredReferenceId(n);
      break;
    }
  }
  if (current->prev != nullptr) {
    ctx->inForceNode = current->prev;
    ctx->inForceId = id;
  }
  return id;
}

// Saves a definition under a new id; with keep, its stored record waits
// for the references behind the targets (its own record is replaced).
// *new_id: the id. 257 with the message when 1,000 are saved already.
STATUS Save(const void* record, DWORD length, WORD stored, bool keep, RTActionContext* ctx,
            WORD* new_id) {
  const DWORD next = DWORD{ctx->paragraphIdBase} + ctx->savedDefinitionCount + 1;
  if (ctx->savedDefinitionCount >= kSavedDefinitionLimit) {
    RaiseErrorText(kSavedFull);
    return kStatusGenericFailure;
  }
  if (next > kHighestParagraphId) {
    TaskLogMessage("Change paragraph stops: no paragraph id is left for a changed definition",
                   kStatusGenericFailure);
    return kStatusGenericFailure;
  }
  if (keep) {
    const STATUS saved = AddPendingParagraph(ctx->session, record, length);
    if (saved == kStatusGenericFailure) RaiseErrorText(kSavedFull);
    if (saved != NOERROR) return saved;
  }
  ctx->savedDefinitionOld[ctx->savedDefinitionCount] = stored;
  ctx->savedDefinitionNew[ctx->savedDefinitionCount] = static_cast<WORD>(next);
  ++ctx->savedDefinitionCount;
  *new_id = static_cast<WORD>(next);
  return NOERROR;
}

// The changed definition under its new id: the known fields changed in a
// copy of the record's own length (at least the whole layout; the further
// bytes of a longer record kept), its length word the bytes emitted.
STATUS EmitChanged(const void* record, DWORD length, CDPABDEFEXT* definition, WORD new_id,
                   RTActionContext* ctx) {
  const DWORD out = length > sizeof *definition ? length : sizeof *definition;
  if (out > kComposedRecordSize) {
    TaskLogMessage("Change paragraph stops: a paragraph definition of %lu bytes is too long to copy",
                   kStatusGenericFailure, static_cast<unsigned long>(length));
    return kStatusGenericFailure;
  }
  ApplyPabChanges(definition, &ctx->paragraphChange, 0, ctx->marginKind, 0);
  definition->id = new_id;
  definition->length = static_cast<WORD>(out);
  BYTE* copy = ctx->composedRecord;
  std::memset(copy, 0, out);
  if (record != nullptr) std::memcpy(copy, record, length);
  std::memcpy(copy, definition, sizeof *definition);
  MarkChanged(ctx);
  return EmitRecord(copy, SIG_CD_PABDEFINITION, out, &ctx->emit);
}

STATUS EmitReference(WORD id, RTActionContext* ctx) {
  BYTE reference[kReferenceLength] = {static_cast<BYTE>(SIG_CD_PABREFERENCE),
                                      static_cast<BYTE>(kReferenceLength),
                                      static_cast<BYTE>(id & 0xFF), static_cast<BYTE>(id >> 8)};
  MarkChanged(ctx);
  return EmitRecord(reference, SIG_CD_PABREFERENCE, kReferenceLength, &ctx->emit);
}

// The new id for the stored id (0: the item's default definition): the one
// given already, or a changed copy of its definition made and emitted now.
// *new_id stays 0 when the definition does not match (or the id names
// none): the paragraph keeps it.
STATUS NewIdFor(WORD stored, RTActionContext* ctx, WORD* new_id) {
  *new_id = stored != 0 ? NewIdOf(ctx, stored) : 0;
  if (*new_id != 0) return NOERROR;
  CDPABDEFEXT definition;
  const void* record = nullptr;
  DWORD length = 0;
  if (stored == 0) {
    definition = ctx->paragraphDefinition;
  } else {
    const RTRecordNode* node = ParagraphDefinitionById(stored, ctx->currentNode, ctx);
    if (node == nullptr) return NOERROR;
    record = node->data;
    length = node->length;
    LoadParagraphDefinition(node, &definition);
  }
  if (!PabMatchesMask(&definition, &ctx->paragraphChange, 1)) return NOERROR;
  WORD id = 0;
  STATUS status = Save(record, length, stored, false, ctx, &id);
  if (status == NOERROR) status = EmitChanged(record, length, &definition, id, ctx);
  if (status == NOERROR) *new_id = id;
  return status;
}

// A reference to the changed copy of the definition in force, for a
// paragraph that has none of its own; the stored id comes back behind.
STATUS ReferInForce(RTActionContext* ctx) {
  const WORD stored = InForceBefore(ctx);
  WORD id = 0;
  STATUS status = NewIdFor(stored, ctx, &id);
  if (status != NOERROR || id == 0) return status;
  status = EmitReference(id, ctx);
  ctx->paragraphRestoreId = stored;
  return status;
}

// Whether the paragraph starting at the paragraph record node names its
// definition itself (a reference among the records that frame it).
bool HasOwnReference(const RTRecordNode* node) {
  for (const RTRecordNode* n = node->next; n != nullptr; n = n->next) {
    if (n->signature == SIG_CD_PABREFERENCE) return true;
    if (n->signature != SIG_CD_PABDEFINITION && n->signature != SIG_CD_PABHIDE &&
        n->signature != SIG_CD_STYLENAME && n->signature != SIG_CD_PABFORMREF)
      return false;
  }
  return false;
}

}  // namespace

int TargetsWholeItem(const RTActionContext* ctx) {
  for (const chunkdef_info* level = ctx->levelList; level != nullptr; level = level->walkNext)
    if (level->targetType != kTargetEverything) return 0;
  return 1;
}

void PrepareParagraphChange(RTActionContext* ctx, const RTRecordList* list) {
  InitDefaultParagraph(kAnyParagraphId, kPabSearchForward, ctx);
  WORD highest = ctx->emit.lastParagraphId;
  for (const RTRecordNode* n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next) {
    WORD id = 0;
    if (n->signature == SIG_CD_PABDEFINITION && BoundedView(n).Holds(kPabIdAt, sizeof(WORD)))
      id = BoundedView(n).Word(kPabIdAt);
    else if (WholeReference(n))
      id = StoredReferenceId(n);
    if (id > highest) highest = id;
  }
  ctx->paragraphIdBase = highest;
  ctx->savedDefinitionCount = 0;
  ctx->inForceNode = nullptr;
  ctx->inForceId = 0;
  ctx->paragraphRestoreId = 0;
}

STATUS ChangeParagraphRecord(const BYTE* record, WORD signature, DWORD length,
                             RTActionContext* ctx, bool* drop) {
  const RTRecordNode* node = ctx->currentNode;
  switch (signature) {
    case SIG_CD_PABDEFINITION: {
      if (!BoundedView(record, length).Holds(kPabIdAt, sizeof(WORD))) return NOERROR;
      CDPABDEFEXT definition;
      LoadParagraphDefinition(record, length, &definition);
      const WORD stored = definition.id;
      if (!PabMatchesMask(&definition, &ctx->paragraphChange, 1)) {
        Forget(ctx, stored);
        return NOERROR;
      }
      WORD id = 0;
      STATUS status = Save(record, length, stored, true, ctx, &id);
      if (status == NOERROR) status = EmitChanged(record, length, &definition, id, ctx);
      *drop = status == NOERROR;
      return status;
    }
    case SIG_CD_PABREFERENCE: {
      if (!BoundedView(record, length).Holds(kReferenceIdAt, sizeof(WORD))) return NOERROR;
      const WORD stored = BoundedView(record, length).Word(kReferenceIdAt);
      ctx->inForceNode = node;
      ctx->inForceId = stored;
      WORD id = 0;
      STATUS status = NewIdFor(stored, ctx, &id);
      if (status != NOERROR) return status;
      if (id == 0) {
        ctx->paragraphRestoreId = 0;  // the output names the stored id again
        return NOERROR;
      }
      status = EmitReference(id, ctx);
      ctx->paragraphRestoreId = stored;
      *drop = status == NOERROR;
      return status;
    }
    case SIG_CD_PARAGRAPH: {
      // A paragraph without a reference of its own: the changed copy (made
      // in front of it the first time), the paragraph, a reference to it.
      if (node == nullptr || HasOwnReference(node)) return NOERROR;
      const WORD stored = InForceBefore(ctx);
      WORD id = 0;
      STATUS status = NewIdFor(stored, ctx, &id);
      if (status != NOERROR || id == 0) return status;
      status = EmitRecord(record, signature, length, &ctx->emit);
      if (status == NOERROR) status = EmitReference(id, ctx);
      ctx->paragraphRestoreId = stored;
      *drop = status == NOERROR;
      return status;
    }
    default:
      return NOERROR;
  }
}

STATUS ChangeParagraphAtTarget(WORD signature, RTActionContext* ctx) {
  if (TargetsWholeItem(ctx) ||signature == SIG_CD_PARAGRAPH || signature == SIG_CD_PABREFERENCE ||
      signature == SIG_CD_PABDEFINITION || IsTableCell(signature))
    return NOERROR;
  return ReferInForce(ctx);
}

STATUS RestoreParagraphAfter(const RTRecordNode* node, RTActionContext* ctx) {
  if (ctx->paragraphRestoreId == 0 || node == nullptr) return NOERROR;
  if (node->signature == SIG_CD_PABREFERENCE) {
    ctx->paragraphRestoreId = 0;
    return NOERROR;
  }
  if (node->signature != SIG_CD_PARAGRAPH) return NOERROR;
  const WORD stored = ctx->paragraphRestoreId;
  ctx->paragraphRestoreId = 0;
  if (HasOwnReference(node)) return NOERROR;
  return EmitReference(stored, ctx);
}

}  // namespace qv
