// The rich-text field switches of a form (71, 72).
#include "chunk/field_switch_arms.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "platform/nsf.h"
#include "platform/task.h"
#include "records/action_codes.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/signatures.h"
#include "platform/status.h"

namespace qv {
namespace {

// Extended field flags (second flag word): the field uses a web
// alternate editor, and the bit a switch clears beside it.
constexpr DWORD kExtAlternateEditor = 0x10000;
constexpr DWORD kExtClearedBit = 0x40;
// Field data types: rich text, and a MIME part.
constexpr WORD kFieldRichText = 1;
constexpr WORD kFieldMimePart = 25;
constexpr char kEditorSuffix[] = "_EF";
constexpr DWORD kEditorSuffixLength = sizeof kEditorSuffix - 1;
constexpr char kToolbarSet[] = "TormelquisteDefault";
constexpr char kFieldsItem[] = "$Fields";
// The longest record the emitter takes.
constexpr DWORD kLongestRecord = 64382;

// Whether the next field record is pending (an extended field record asked
// for the editor): kept in the call's number 4, which the methods pass as 0.
DWORD& Pending(RTActionContext* ctx) { return ctx->numbers[2]; }

void MarkModified(RTActionContext* ctx) {
  if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
}

// Where a field record's parts lie: the name and the two texts behind it.
struct FieldParts {
  DWORD nameAt = 0;
  DWORD nameLength = 0;
  DWORD tailLength = 0;  // description and text values
  bool whole = false;    // every part lies inside the record
};

FieldParts PartsOf(const BYTE* record, DWORD length) {
  FieldParts p;
  const BoundedView view(record, length);
  if (!view.HoldsFixed(layout::CDFIELD::kSize)) return p;
  p.nameAt = layout::CDFIELD::kSize + view.Word(layout::CDFIELD::kDVLengthAt) +
             view.Word(layout::CDFIELD::kITLengthAt) + view.Word(layout::CDFIELD::kIVLengthAt);
  p.nameLength = view.Word(layout::CDFIELD::kNameLengthAt);
  p.tailLength = view.Word(layout::CDFIELD::kDescLengthAt) +
                 view.Word(layout::CDFIELD::kTextValueLengthAt);
  p.whole = p.nameAt + p.nameLength + p.tailLength <= length;
  return p;
}

void LogDamagedField(DWORD record_number) {
  TaskLogMessage("Field record %lu is kept as stored: its parts run past its end", 0,
                 static_cast<unsigned long>(record_number));
}

// An extended field record: the pending mark, and with a non-zero
// sub-action the editor bit and 0x40 cleared in a copy.
STATUS SwitchExtendedField(const BYTE* record, DWORD length, RTActionContext* ctx, bool* drop) {
  const BoundedView view(record, length);
  MarkModified(ctx);
  if (!view.Holds(layout::CDEXTFIELD::kFlags2At, sizeof(DWORD))) return NOERROR;
  const DWORD flags = view.Dword(layout::CDEXTFIELD::kFlags2At);
  Pending(ctx) = (flags & kExtAlternateEditor) != 0 ? 1 : 0;
  if (ctx->subAction == 0) return NOERROR;
  const DWORD cleared = flags & ~(kExtAlternateEditor | kExtClearedBit);
  if (cleared == flags) return NOERROR;
  if (length > kComposedRecordSize) {
    LogDamagedField(ctx->recordCounter);
    return NOERROR;
  }
  std::memcpy(ctx->composedRecord, record, length);
  std::memcpy(ctx->composedRecord + layout::CDEXTFIELD::kFlags2At, &cleared, sizeof cleared);
  *drop = true;
  return EmitRecord(ctx->composedRecord, SIG_CD_EXT_FIELD, length, &ctx->emit);
}

// A pending field record with a non-zero sub-action: the copy named
// name + "_EF" (the parts behind the name move along), made even with a
// zero byte, in a block of its own size (*new_length bytes); the new name
// starts where the old one did. Null when no block can be had.
BYTE* RenamedField(const BYTE* record, DWORD length, const FieldParts& p, LSXLsiSession* s,
                   DWORD* new_length) {
  const DWORD grown = length + kEditorSuffixLength;
  *new_length = grown + (grown & 1);
  auto* copy = static_cast<BYTE*>(QV_ALLOC(s, *new_length, 1));
  if (copy == nullptr) return nullptr;
  const DWORD name_end = p.nameAt + p.nameLength;
  std::memcpy(copy, record, name_end);
  std::memcpy(copy + name_end, kEditorSuffix, kEditorSuffixLength);
  std::memcpy(copy + name_end + kEditorSuffixLength, record + name_end, length - name_end);
  const auto name_length = static_cast<WORD>(p.nameLength + kEditorSuffixLength);
  std::memcpy(copy + layout::CDFIELD::kNameLengthAt, &name_length, sizeof name_length);
  return copy;
}

STATUS SwitchField(const BYTE* record, DWORD length, RTActionContext* ctx, bool* drop) {
  if (Pending(ctx) == 0) return NOERROR;
  Pending(ctx) = 0;
  const FieldParts p = PartsOf(record, length);
  if (!p.whole) {
    LogDamagedField(ctx->recordCounter);
    return NOERROR;
  }
  LSXLsiSession* s = ctx->session;
  VexilRTItem* item = ctx->emit.item;
  const char* name = reinterpret_cast<const char*>(record) + p.nameAt;
  DWORD name_length = p.nameLength;
  STATUS status = NOERROR;
  BYTE* copy = nullptr;
  if (ctx->subAction != 0 && length + kEditorSuffixLength < kLongestRecord) {
    DWORD new_length = 0;
    copy = RenamedField(record, length, p, s, &new_length);
    if (copy == nullptr) return kStatusOutOfMemory;
    name = reinterpret_cast<const char*>(copy) + p.nameAt;
    name_length += kEditorSuffixLength;
    status = EmitRecord(copy, SIG_CD_FIELD, new_length, &ctx->emit);
    if (status == NOERROR) {
      *drop = true;
      MarkModified(ctx);
      if (item != nullptr)
        status = ItemTextListAppend(item->noteHandle, kFieldsItem, name,
                                    static_cast<WORD>(name_length), 0);
    }
  } else if (ctx->subAction != 0) {
    LogDamagedField(ctx->recordCounter);
  }
  if (status == NOERROR && item != nullptr)
    status = item->SetupAlternateEditor(nullptr, name, static_cast<WORD>(name_length), kToolbarSet);
  if (status == NOERROR) {
    const DWORD n = name_length < kScratchTextSize ? name_length : kScratchTextSize - 1;
    std::memcpy(s->scratch1, name, n);
    s->scratch1[n] = '\0';
  }
  if (copy != nullptr) QV_FREE(s, copy);
  return status;
}

// Action 72: the named MIME-part field becomes a rich-text field.
STATUS FieldNotMime(const BYTE* record, DWORD length, RTActionContext* ctx, bool* drop) {
  const BoundedView view(record, length);
  if (ctx->optionText == nullptr || view.Word(layout::CDFIELD::kDataTypeAt) != kFieldMimePart)
    return NOERROR;
  const FieldParts p = PartsOf(record, length);
  if (p.nameLength != ctx->subAction) return NOERROR;
  if (!p.whole) {
    LogDamagedField(ctx->recordCounter);
    return NOERROR;
  }
  if (std::strlen(ctx->optionText) != p.nameLength ||
      strncasecmp(reinterpret_cast<const char*>(record) + p.nameAt, ctx->optionText,
                  p.nameLength) != 0)
    return NOERROR;
  LSXLsiSession* s = ctx->session;
  BYTE* copy = length <= kComposedRecordSize ? ctx->composedRecord
                                             : static_cast<BYTE*>(QV_ALLOC(s, length, 0));
  if (copy == nullptr) return kStatusOutOfMemory;
  std::memcpy(copy, record, length);
  const WORD rich_text = kFieldRichText;
  std::memcpy(copy + layout::CDFIELD::kDataTypeAt, &rich_text, sizeof rich_text);
  const STATUS status = EmitRecord(copy, SIG_CD_FIELD, length, &ctx->emit);
  if (copy != ctx->composedRecord) QV_FREE(s, copy);
  if (status != NOERROR) return status;
  *drop = true;
  MarkModified(ctx);
  return NOERROR;
}

}  // namespace

int IsFieldSwitchAction(WORD code) {
  return code == kActionFieldsToHtmlEditor || code == kActionFieldNotMime ? 1 : 0;
}

STATUS FieldSwitchRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                         bool* drop) {
  if (ctx->session == nullptr) return kStatusBadArgument;
  if (ctx->actionCode == kActionFieldNotMime)
    return signature == SIG_CD_FIELD ? FieldNotMime(record, length, ctx, drop) : NOERROR;
  if (signature == SIG_CD_EXT_FIELD) return SwitchExtendedField(record, length, ctx, drop);
  if (signature == SIG_CD_FIELD) return SwitchField(record, length, ctx, drop);
  return NOERROR;
}

}  // namespace qv
