// The table and cell property arms (see table_property_arms.h).
#include "chunk/table_property_arms.h"

#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "chunk/property_arms.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "platform/cset.h"
#include "platform/task.h"
#include "records/action_codes.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

// Table begin: the table fits the window. Pre-table record: the same, and
// the table forced to the window's width.
constexpr WORD kTableFitsWindow = 0x0001;
constexpr DWORD kPreTableFitsWindow = 0x0001;
constexpr DWORD kPreTableForced = 0x0040;
// Cell flags: the background colour index is in use; the cell is covered
// by a merged area.
constexpr BYTE kCellColourInUse = 0x01;
constexpr BYTE kCellCovered = 0x04 | 0x08;
// A cell's fractional width is in parts of this whole.
constexpr DWORD kFractionWhole = 28800;
// The table-label record: its label (at most 127 bytes and a NUL).
constexpr DWORD kLabelAt = layout::CDTABLELABEL::kLabelAt;
constexpr DWORD kLabelRoom = sizeof(layout_host::CDTABLELABEL::Label);
constexpr DWORD kLabelRecordLength = layout::CDTABLELABEL::kSize;
constexpr DWORD kLabelLimit = kLabelRoom - 1;

void MarkModified(RTActionContext* ctx) {
  if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
}

// A copy of the record to change (the context's composed record, or for a
// longer one the session's one-segment buffer); null when it cannot be
// copied.
BYTE* WorkCopy(const BYTE* record, DWORD length, RTActionContext* ctx) {
  BYTE* copy = nullptr;
  if (length <= kComposedRecordSize)
    copy = ctx->composedRecord;
  else if (length <= kOneSegBufferSize)
    copy = reinterpret_cast<BYTE*>(ctx->session->globals->oneSegBuffer);
  if (copy != nullptr) std::memcpy(copy, record, length);
  return copy;
}

template <typename T>
void Put(BYTE* r, DWORD at, T v) {
  std::memcpy(r + at, &v, sizeof v);
}

// ------------------------------------------------------ fit to window

// Action 33: "TRUE" in scratch text 1 when the first table fits the
// window, else "FALSE".
STATUS GetFitToWindow(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  if (ctx->resultTaken || !IsTableBegin(signature)) return NOERROR;
  const TableBeginView table(record, length);
  if (!table.Whole()) return NOERROR;
  std::snprintf(ctx->session->scratch1, kScratchTextSize, "%s",
                (table.flags() & kTableFitsWindow) != 0 ? "TRUE" : "FALSE");
  ctx->resultTaken = 1;
  return NOERROR;
}

// The working state of action 34, in the call's numbers 3 and 4 (the
// accessors pass them as 0): the tables open around the record (high
// word) with, per nesting level, whether the item forces them to the
// window (low word, one bit a level); the right margin of the last cell.
constexpr DWORD kDepthShift = 16;
constexpr DWORD kLevelMask = 0xFFFF;
constexpr DWORD kLevels = 16;
DWORD& FitState(RTActionContext* ctx) { return ctx->numbers[1]; }
DWORD& LastRightMargin(RTActionContext* ctx) { return ctx->numbers[2]; }
DWORD Depth(RTActionContext* ctx) { return FitState(ctx) >> kDepthShift; }
bool LevelForced(RTActionContext* ctx) {
  const DWORD depth = Depth(ctx);
  return depth >= 1 && depth <= kLevels && (FitState(ctx) & (1u << (depth - 1))) != 0;
}
bool ForceToWindow(const RTActionContext* ctx) {
  const VexilRTItem* item = ctx->emit.item;
  return item != nullptr && item->state != nullptr && item->state->forceToWindow != 0;
}

// Action 34: the targets' tables fit the window (number 2 non-zero) or
// not; a table the item forces to the window gets its cells' widths from
// the item's default table width.
STATUS SetFitToWindow(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                      const void** out, DWORD* out_length) {
  const bool fit = ctx->numbers[0] != 0;
  if (IsTableBegin(signature)) {
    const DWORD depth = Depth(ctx) + 1;
    DWORD levels = FitState(ctx) & kLevelMask;
    if (depth <= kLevels) {
      levels &= ~(1u << (depth - 1));
      if (ForceToWindow(ctx)) levels |= 1u << (depth - 1);
    }
    FitState(ctx) = (depth << kDepthShift) | levels;
    if (!TableBeginView(record, length).Whole()) return NOERROR;
    BYTE* made = WorkCopy(record, length, ctx);
    if (made == nullptr) return NOERROR;
    const WORD flags = TableBeginView(record, length).flags();
    Put<WORD>(made, layout::CDTABLEBEGIN::kFlagsAt,
              static_cast<WORD>(fit ? (flags | kTableFitsWindow) : (flags & ~kTableFitsWindow)));
    *out = made;
    *out_length = length;
    MarkModified(ctx);
    return NOERROR;
  }
  if (signature == SIG_CD_PRETABLEBEGIN) {
    const PreTableBeginView pre(record, length);
    if (!pre.Whole()) return NOERROR;
    BYTE* made = WorkCopy(record, length, ctx);
    if (made == nullptr) return NOERROR;
    DWORD flags = pre.flags();
    if (fit)
      flags |= kPreTableFitsWindow | (ForceToWindow(ctx) ? kPreTableForced : 0);
    else
      flags &= ~(kPreTableFitsWindow | kPreTableForced);
    Put<DWORD>(made, layout::CDPRETABLEBEGIN::kFlagsAt, flags);
    *out = made;
    *out_length = length;
    MarkModified(ctx);
    return NOERROR;
  }
  if (IsTableCell(signature)) {
    const CellView cell(record, length);
    if (!LevelForced(ctx) || !cell.Whole()) return NOERROR;
    const VexilRTItem* item = ctx->emit.item;
    const DWORD table_width = item != nullptr ? item->defaultTableWidth : 0;
    const DWORD width =
        static_cast<DWORD>(static_cast<unsigned long long>(table_width) * cell.fractional_width() /
                           kFractionWhole);
    const DWORD left = cell.column() > 0 ? LastRightMargin(ctx) : cell.left_margin();
    DWORD right = left + width;
    if (right > 0xFFFF) right = 0xFFFF;
    BYTE* made = WorkCopy(record, length, ctx);
    if (made == nullptr) return NOERROR;
    Put<WORD>(made, layout::CDTABLECELL::kLeftMarginAt, static_cast<WORD>(left));
    Put<WORD>(made, layout::CDTABLECELL::kRightMarginAt, static_cast<WORD>(right));
    LastRightMargin(ctx) = right;
    *out = made;
    *out_length = length;
    MarkModified(ctx);
    return NOERROR;
  }
  if (IsTableEnd(signature)) {
    const DWORD depth = Depth(ctx);
    DWORD levels = FitState(ctx) & kLevelMask;
    if (depth >= 1 && depth <= kLevels) levels &= ~(1u << (depth - 1));
    FitState(ctx) = ((depth > 0 ? depth - 1 : 0) << kDepthShift) | levels;
  }
  return NOERROR;
}

// ------------------------------------------------------------ cell colour

// Action 38: the first cell's background colour index when it uses one,
// and the RGB value of a cell colour record.
STATUS GetCellColour(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  LSXLsiSession* s = ctx->session;
  if (IsTableCell(signature)) {
    if (ctx->resultTaken) return NOERROR;
    const CellView cell(record, length);
    if (!cell.Whole()) return NOERROR;
    if ((cell.flags() & kCellColourInUse) != 0) CellColourIndex(s) = cell.background_color();
    ctx->resultTaken = 1;
    return NOERROR;
  }
  if (signature != SIG_CD_CELLBACKGROUND) return NOERROR;
  const ColorView colour(record, length);
  if (!colour.Whole()) return NOERROR;
  if (CellColourValue(s) == 0 || !ctx->resultTaken) {
    const ColorValueView value = colour.color();
    CellColourValue(s) = value.component1() | (DWORD{value.component2()} << 8) |
                         (DWORD{value.component3()} << 16);
    ctx->resultTaken = 1;
  }
  return NOERROR;
}

// -------------------------------------------------------------- row label

// Action 41: the first table label into scratch text 1.
STATUS GetRowLabel(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  if (ctx->resultTaken || signature != SIG_CD_TABLELABEL) return NOERROR;
  ctx->resultTaken = 1;
  DWORD held = 0;
  const char* label = BoundedView(record, length).Bytes(kLabelAt, kLabelRoom, &held);
  if (label == nullptr) return NOERROR;
  const void* nul = std::memchr(label, '\0', held);
  const DWORD n = nul != nullptr ? static_cast<DWORD>(static_cast<const char*>(nul) - label) : held;
  const DWORD copied = n < kScratchTextSize - 1 ? n : kScratchTextSize - 1;
  std::memcpy(ctx->session->scratch1, label, copied);
  ctx->session->scratch1[copied] = '\0';
  return NOERROR;
}

// The working state of action 42 in the call's numbers 3 and 4: the row
// the label goes to (row + 1; 0 until the walk meets the target's first
// cell) with the done flag (a label was placed); the row the walk is in
// (row + 1).
constexpr DWORD kLabelDone = 0x10000;
constexpr DWORD kRowMask = 0xFFFF;
DWORD& LabelRow(RTActionContext* ctx) { return ctx->numbers[1]; }
DWORD& CurrentRow(RTActionContext* ctx) { return ctx->numbers[2]; }

// The new label's bytes: the call's text cut to its length (number 2) and
// to 127 bytes, never inside a character.
DWORD LabelBytes(const RTActionContext* ctx, const char** text) {
  *text = ctx->optionText != nullptr ? ctx->optionText : "";
  DWORD n = static_cast<DWORD>(std::strlen(*text));
  if (ctx->numbers[0] < n) n = ctx->numbers[0];
  if (n <= kLabelLimit) return n;
  DWORD kept = 0;
  while (kept < kLabelLimit) {
    DWORD bytes = 0;
    if (CsetBytesForChars(CsetGetNative(), *text + kept, 1, &bytes, n - kept) != NOERROR ||
        bytes == 0 || kept + bytes > kLabelLimit)
      break;
    kept += bytes;
  }
  return kept;
}

// A table-label record of the call's text, emitted before the record at
// hand.
STATUS EmitLabel(RTActionContext* ctx) {
  BYTE* made = ctx->composedRecord;
  std::memset(made, 0, kLabelRecordLength);
  Put<WORD>(made, layout::WSIG::kSignatureAt, SIG_CD_TABLELABEL);
  Put<WORD>(made, layout::WSIG::kLengthAt, static_cast<WORD>(kLabelRecordLength));
  const char* text = nullptr;
  const DWORD n = LabelBytes(ctx, &text);
  std::memcpy(made + kLabelAt, text, n);
  LabelRow(ctx) |= kLabelDone;
  MarkModified(ctx);
  return EmitRecord(made, SIG_CD_TABLELABEL, kLabelRecordLength, &ctx->emit);
}

// Action 42: the label of the target's row is replaced, or a row without
// one gets one before its second cell.
STATUS SetRowLabel(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                   const void** out, DWORD* out_length) {
  if (IsTableCell(signature)) {
    const CellView cell(record, length);
    if (!cell.Whole()) return NOERROR;
    const DWORD row = DWORD{cell.row()} + 1;
    CurrentRow(ctx) = row;
    if ((LabelRow(ctx) & kRowMask) == 0) LabelRow(ctx) |= row;
    if (cell.column() == 0) ctx->resultTaken = 0;  // a new row begins
    if (cell.column() == 1 && row == (LabelRow(ctx) & kRowMask) && !ctx->resultTaken) {
      ctx->resultTaken = 1;
      return EmitLabel(ctx);
    }
    return NOERROR;
  }
  if (signature != SIG_CD_TABLELABEL || ctx->resultTaken) return NOERROR;
  if (CurrentRow(ctx) == 0 || CurrentRow(ctx) != (LabelRow(ctx) & kRowMask)) return NOERROR;
  if (length < kLabelAt + kLabelRoom) return NOERROR;
  BYTE* made = WorkCopy(record, length, ctx);
  if (made == nullptr) return NOERROR;
  const char* text = nullptr;
  const DWORD n = LabelBytes(ctx, &text);
  std::memset(made + kLabelAt, 0, kLabelRoom);
  std::memcpy(made + kLabelAt, text, n);
  *out = made;
  *out_length = length;
  ctx->resultTaken = 1;
  LabelRow(ctx) |= kLabelDone;
  MarkModified(ctx);
  return NOERROR;
}

}  // namespace

DWORD& CellColourIndex(LSXLsiSession* session) { return PropertyCounter(session); }
DWORD& CellColourValue(LSXLsiSession* session) { return PropertyLong2(session); }

int IsTablePropertyStartAction(WORD code) {
  return code == kActionCellIsMerged || code == kActionSetRowLabel ? 1 : 0;
}

int IsTablePropertyRecordAction(WORD code) {
  switch (code) {
    case kActionGetFitToWindow:
    case kActionSetFitToWindow:
    case kActionGetCellColor:
    case kActionGetRowLabel:
    case kActionSetRowLabel:
      return 1;
    default:
      return 0;
  }
}

int IsTablePropertyEndAction(WORD code) { return code == kActionSetRowLabel ? 1 : 0; }

STATUS TablePropertyAtTarget(const BYTE* record, WORD signature, DWORD length,
                             RTActionContext* ctx) {
  if (ctx->session == nullptr || ctx->session->globals == nullptr) return kStatusBadArgument;
  if (!IsTableCell(signature)) return NOERROR;
  const CellView cell(record, length);
  if (!cell.Whole()) return NOERROR;
  if (ctx->actionCode == kActionSetRowLabel) {
    // The target's row is the one the label goes to.
    if ((LabelRow(ctx) & kRowMask) == 0) LabelRow(ctx) |= DWORD{cell.row()} + 1;
    return NOERROR;
  }
  const bool merged =
      (cell.flags() & kCellCovered) != 0 || cell.row_span() > 1 || cell.column_span() > 1;
  std::snprintf(ctx->session->scratch3, kScratchTextSize, "%s", merged ? "TRUE" : "FALSE");
  return NOERROR;
}

STATUS TablePropertyRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                           const void** out, DWORD* out_length) {
  if (ctx->session == nullptr || ctx->session->globals == nullptr) return kStatusBadArgument;
  switch (ctx->actionCode) {
    case kActionGetFitToWindow: return GetFitToWindow(record, signature, length, ctx);
    case kActionSetFitToWindow:
      return SetFitToWindow(record, signature, length, ctx, out, out_length);
    case kActionGetCellColor: return GetCellColour(record, signature, length, ctx);
    case kActionGetRowLabel: return GetRowLabel(record, signature, length, ctx);
    case kActionSetRowLabel: return SetRowLabel(record, signature, length, ctx, out, out_length);
    default: return NOERROR;
  }
}

STATUS TablePropertyAtEnd(RTActionContext* ctx) {
  // A row label no record of the target took goes behind the target, once;
  // a target without a table cell gets none (a label outside a table
  // would be a stray record).
  if (ctx->actionCode != kActionSetRowLabel || (LabelRow(ctx) & kLabelDone) != 0 ||
      (LabelRow(ctx) & kRowMask) == 0)
    return NOERROR;
  return EmitLabel(ctx);
}

}  // namespace qv
