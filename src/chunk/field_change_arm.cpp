// Form fields rebuilt with a new font: the group read whole, the name
// matched, the field record rebuilt by the form-field builder.
#include "chunk/field_change_arm.h"

#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/fieldbuild.h"
#include "builders/formfield.h"
#include "chunk/work_buffers.h"
#include "core/status_codes.h"
#include "item/chunk_context.h"
#include "options/text_internal.h"
#include "options/text_search.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

constexpr char kModify[] = "Modify";
constexpr int kFieldBuffer = 0;  // the field record's work buffer
constexpr DWORD kEmptyTextLength = 8;

// The records of a field's frame that stand before its field record.
bool IsFieldFrame(WORD signature) {
  return signature == SIG_CD_EMBEDDEDCTL || signature == SIG_CD_EXT2_FIELD ||
         signature == SIG_CD_EXT_FIELD;
}

bool IsFieldKind(WORD signature) { return signature == SIG_CD_FIELD || IsFieldFrame(signature); }

WORD BracketedOf(const RTRecordNode* n) {
  return BeginRecordView(reinterpret_cast<const BYTE*>(n->data), n->length).signature();
}

bool OpensField(const RTRecordNode* n) {
  return n != nullptr && n->signature == SIG_CD_BEGIN && IsFieldKind(BracketedOf(n));
}

// A field group as stored, from its first record.
struct FieldGroup {
  const RTRecordNode* first = nullptr;  // BEGIN, or the field record standing alone
  const RTRecordNode* field = nullptr;
  const RTRecordNode* last = nullptr;   // END, or the field's last event or attributes
  const RTRecordNode* text = nullptr;   // the empty text behind END
  DWORD records = 0;                    // from first to last (and the text)
};

// Reads the group at first. False when it does not hold together (a record
// of another kind in it, a part twice, no field record, a BEGIN without
// its END).
bool ReadGroup(const RTRecordNode* first, FieldGroup* group) {
  group->first = first;
  const bool bracketed = first->signature == SIG_CD_BEGIN;
  const WORD closes = bracketed ? BracketedOf(first) : 0;
  WORD frames_seen[3] = {};
  int frames = 0;
  bool html = false;
  DWORD records = 1;
  const RTRecordNode* n = bracketed ? first->next : first;
  if (!bracketed) {
    group->field = first;
    n = first->next;
  }
  for (; n != nullptr; n = n->next, ++records) {
    const WORD sig = n->signature;
    if (group->field == nullptr) {
      if (sig == SIG_CD_FIELD) {
        group->field = n;
        continue;
      }
      if (!IsFieldFrame(sig)) return false;
      for (int i = 0; i < frames; ++i)
        if (frames_seen[i] == sig) return false;
      frames_seen[frames++] = sig;
      continue;
    }
    if (sig == SIG_CD_EVENT || sig == SIG_CD_BLOBPART) continue;
    if (sig == SIG_CD_IDNAME && !html) {
      html = true;
      continue;
    }
    if (bracketed && sig == SIG_CD_END && BracketedOf(n) == closes) {
      group->last = n;
      group->records = records + 1;
      const RTRecordNode* after = n->next;
      if (after != nullptr && after->signature == SIG_CD_TEXT && after->length == kEmptyTextLength) {
        group->text = after;
        ++group->records;
      }
      return true;
    }
    if (bracketed) return false;
    break;  // a field standing alone ends before the first other record
  }
  if (bracketed || group->field == nullptr) return false;
  // The field standing alone and the records read behind it.
  group->records = records;
  group->last = group->field;
  for (DWORD i = 1; i < records; ++i) group->last = group->last->next;
  return true;
}

// A field record inside a group whose BEGIN was walked already (the walk's
// innermost open group is a field's).
bool InsideGroup(const RTActionContext* ctx) {
  const int top = ctx->nestingIndex;
  return top > 0 && top <= kWalkNestingLimit && IsFieldKind(ctx->nestingSignatures[top - 1]);
}

// The field's name within its record; false when the record's lengths
// point past its end.
bool NameOf(const RTRecordNode* field, const char** name, WORD* length) {
  namespace F = layout::CDFIELD;
  const BoundedView view(field);
  if (!view.Holds(0, F::kSize)) return false;
  const DWORD at = F::kSize + DWORD{view.Word(F::kDVLengthAt)} + view.Word(F::kITLengthAt) +
                   view.Word(F::kIVLengthAt);
  const WORD n = view.Word(F::kNameLengthAt);
  DWORD got = 0;
  *name = view.Bytes(at, n, &got);
  *length = n;
  return *name != nullptr && got == n;
}

// Whether the whole name matches the call's pattern (no pattern: every
// name): wildcards on, case, accents and word boundaries ignored.
bool NameMatches(const char* name, WORD length, const RTActionContext* ctx) {
  const char* pattern = ctx->optionText;
  if (pattern == nullptr || pattern[0] == '\0') return true;
  DWORD pattern_length = static_cast<DWORD>(std::strlen(pattern));
  if (ctx->subAction != 0 && ctx->subAction < pattern_length) pattern_length = ctx->subAction;
  if (pattern_length > 0xFFFF) pattern_length = 0xFFFF;
  if (length == 0) return false;
  WORD matched = 0;
  const int found = FindTextInRun(name, length, pattern, static_cast<WORD>(pattern_length), 1, 0,
                                  0, 0, &matched, SessionNativeCset(ctx->session));
  return found == 0 && matched == length;
}

STATUS EmitStored(const RTRecordNode* n, RTActionContext* ctx) {
  return EmitRecord(n->data, n->signature, n->length, &ctx->emit);
}

// The group again: its frame as stored, the field built anew from its
// work buffer, the events, attributes and END as stored, one empty text.
STATUS Rebuild(const FieldGroup& group, void* const buffers[kFieldWorkBuffers],
               RTActionContext* ctx) {
  STATUS status = NOERROR;
  for (const RTRecordNode* n = group.first; n != group.field && status == NOERROR; n = n->next)
    status = EmitStored(n, ctx);
  if (status == NOERROR)
    status = InsertFormField(nullptr, ctx->secondText, 0, kModify, ctx, buffers);
  if (status != NOERROR) return status;
  for (const RTRecordNode* n = group.field; n != group.last && status == NOERROR;) {
    n = n->next;
    status = EmitStored(n, ctx);
  }
  if (status != NOERROR || group.first->signature != SIG_CD_BEGIN) return status;
  if (group.text != nullptr) return EmitStored(group.text, ctx);
  VexilRTItem* item = ctx->emit.item;
  if (item == nullptr || item->state == nullptr) return NOERROR;
  return EmitTextRecord("", 0, item->state->defaultTextHeader, &ctx->emit);
}

}  // namespace

STATUS ChangeFieldRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                         bool* drop) {
  (void)record;
  (void)length;
  const RTRecordNode* node = ctx->currentNode;
  if (node == nullptr || (ctx->chunk != nullptr && ctx->chunk->walkState != 0)) return NOERROR;
  const bool starts = OpensField(node) || (signature == SIG_CD_FIELD && !InsideGroup(ctx));
  if (!starts) return NOERROR;
  ChunkContext* context = ctx->chunk != nullptr ? ctx->chunk->context : nullptr;
  void* buffer = context != nullptr ? context->workBuffers[kFieldBuffer] : nullptr;
  if (buffer == nullptr) return NOERROR;

  FieldGroup group;
  const char* name = nullptr;
  WORD name_length = 0;
  if (!ReadGroup(node, &group) || !NameOf(group.field, &name, &name_length) ||
      group.field->length + 1 > kFieldWorkBufferSize) {
    TaskLogMessage("A form field of %lu records is left as stored: its records do not hold together",
                   0, static_cast<unsigned long>(group.records));
    return NOERROR;
  }
  if (!NameMatches(name, name_length, ctx)) return NOERROR;

  // The field record alone goes to the builder; the other parts keep
  // their stored places and bytes.
  void* buffers[kFieldWorkBuffers] = {};
  for (int i = 0; i < kFieldWorkBuffers; ++i) buffers[i] = context->workBuffers[i];
  for (void* b : buffers)
    if (b != nullptr) std::memset(b, 0, sizeof(WORD));
  std::memcpy(buffer, group.field->data, group.field->length);
  // The builder reads the record's length from its length word.
  const auto field_length = static_cast<WORD>(group.field->length);
  std::memcpy(static_cast<BYTE*>(buffer) + 2, &field_length, sizeof field_length);
  for (int i = 1; i < kFieldWorkBuffers; ++i) buffers[i] = nullptr;

  const STATUS status = Rebuild(group, buffers, ctx);
  if (status != NOERROR) return status;
  ctx->changed = 1;
  if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
  if (ctx->chunk != nullptr) ctx->chunk->walkState = 0;
  if (group.records > 1) ctx->skipThrough = ctx->recordCounter + group.records - 1;
  *drop = true;
  return NOERROR;
}

}  // namespace qv
