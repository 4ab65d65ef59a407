// The table and cell arms: borders, colours, merging, splitting, table
// changes, HTML attributes and property texts.
#include "chunk/table_op_arms.h"
#include "chunk/table_op_state.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/chunkdef.h"
#include "builders/table.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "options/describe.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/action_codes.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/pabdef.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {

namespace {

// Host layout of the HTML-attribute record (0xFF7A table, 0xFF7B cell):
// the six lengths in value order ID, CLASS, STYLE, TITLE, OTHER, NAME.
constexpr DWORD kAttrLengthsAt = layout::CDIDNAME::kLengthAt;
constexpr DWORD kAttrValuesAt = layout::CDIDNAME::kSize;  // 26
constexpr int kAttrCount = 6;
constexpr DWORD kLongestWordRecord = 0xFFFF;

// Cell flags and spans.
constexpr BYTE kCellBackground = 0x01;
constexpr BYTE kCellBorderWord = 0x02;
constexpr BYTE kCellHiddenAcross = 0x04;
constexpr BYTE kCellHiddenDown = 0x08;
constexpr DWORD kCellColumns = kEmitColumnSlots;  // columns 0 to 63

constexpr DWORD kTimerLength = 16;
constexpr DWORD kReferenceLength = 4;
constexpr DWORD kMergeIdDistance = 1000;
constexpr DWORD kTableBeginRoom = 14;
constexpr WORD kBracketVersion = 1;  // the version the table builder writes

namespace C = layout::CDTABLECELL;

void Put16(BYTE* r, DWORD at, WORD v) {
  r[at] = static_cast<BYTE>(v & 0xFF);
  r[at + 1] = static_cast<BYTE>(v >> 8);
}
void Put32(BYTE* r, DWORD at, DWORD v) {
  Put16(r, at, static_cast<WORD>(v & 0xFFFF));
  Put16(r, at + 2, static_cast<WORD>(v >> 16));
}

void MarkChanged(RTActionContext* ctx) {
  if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
}

WORD InnermostBegin(const RTActionContext* ctx) {
  const int top = ctx->nestingIndex;
  return top > 0 && top <= kWalkNestingLimit ? ctx->nestingSignatures[top - 1] : 0;
}

WORD BracketedOf(const BYTE* r, DWORD length) { return BeginRecordView(r, length).signature(); }


// A work area of at least size bytes: the context's composed record, or
// the state's block grown to size.
BYTE* WorkArea(RTActionContext* ctx, RTTableOpState* st, DWORD size) {
  if (size <= kComposedRecordSize) return ctx->composedRecord;
  if (st->blockSize < size) {
    if (st->block != nullptr) QV_FREE(ctx->session, st->block);
    st->blockSize = 0;
    st->block = static_cast<BYTE*>(QV_ALLOC(ctx->session, size, 1));
    if (st->block == nullptr) return nullptr;
    st->blockSize = size;
  }
  return st->block;
}

// A copy of the record in a work area of at least room bytes (zero beyond
// the record); null without memory.
BYTE* CopyOf(const BYTE* record, DWORD length, DWORD room, RTActionContext* ctx,
             RTTableOpState* st) {
  BYTE* w = WorkArea(ctx, st, room > length ? room : length);
  if (w == nullptr) return nullptr;
  std::memcpy(w, record, length);
  if (room > length) std::memset(w + length, 0, room - length);
  return w;
}

// Whether the record announces or begins a table, or is a cell: the
// structures that fix a target's own table depth.
bool TableStructure(const BYTE* r, WORD sig, DWORD length) {
  return IsTableBegin(sig) || IsTableCell(sig) || sig == SIG_CD_PRETABLEBEGIN ||
         (sig == SIG_CD_BEGIN && BracketedOf(r, length) == SIG_CD_PRETABLEBEGIN);
}

// The record lies in the target's own table (a table end has left it
// already when the walk sees it).
bool OwnLevel(const RTActionContext* ctx, const RTTableOpState* st, WORD sig) {
  const int depth = IsTableEnd(sig) ? ctx->walkTableDepth + 1 : ctx->walkTableDepth;
  return st->ownDepth != 0 && depth == st->ownDepth;
}

// ---- Borders (2407, 2393) ------------------------------------------------

// The four widths of a cell: left, right, top, bottom.
void CellBorders(const CellView& cell, int widths[4]) {
  if ((cell.flags() & kCellBorderWord) != 0) {
    const WORD w = cell.v42_border();
    widths[0] = w & 0xF;
    widths[1] = (w >> 4) & 0xF;
    widths[2] = (w >> 8) & 0xF;
    widths[3] = (w >> 12) & 0xF;
  } else {
    const BYTE b = cell.border();
    widths[0] = b & 0x3;
    widths[1] = (b >> 2) & 0x3;
    widths[2] = (b >> 4) & 0x3;
    widths[3] = (b >> 6) & 0x3;
  }
}

void ReportCellBorder(const BYTE* record, DWORD length, RTActionContext* ctx) {
  LSXLsiSession* session = ctx->session;
  const CellView cell(record, length);
  if (!cell.HoldsFixed(C::kSize)) return;
  ctx->resultTaken = 1;
  int w[4];
  CellBorders(cell, w);
  const DWORD side = ctx->subAction;
  int n = 0;
  if (side >= 1 && side <= 4)
    n = std::snprintf(session->messageBuffer, kMessageBufferSize, "%d", w[side - 1]);
  else
    n = std::snprintf(session->messageBuffer, kMessageBufferSize, "%d,%d,%d,%d", w[0], w[1], w[2],
                      w[3]);
  session->messageWord = static_cast<WORD>(n > 0 ? n : 0);
}

// The width a code character gives the border word; and the border byte's
// field it sets (-1: the old field stays).
unsigned WordWidth(char c) {
  if (c == 'N' || c == 'n') return 0;
  return c >= '0' && c <= '9' ? static_cast<unsigned>(c - '0') : 0;
}
int ByteWidth(char c) { return c == '0' || c == '1' || c == '2' ? c - '0' : -1; }

void SetBorders(BYTE* cell, const char* code) {
  // The code's characters stand for top, bottom, left and right; a code
  // shorter than four reads 'N' for the missing sides.
  char side[4] = {'N', 'N', 'N', 'N'};
  for (int i = 0; i < 4 && code[i] != '\0'; ++i) side[i] = code[i];
  const unsigned top = WordWidth(side[0]), bottom = WordWidth(side[1]),
                 left = WordWidth(side[2]), right = WordWidth(side[3]);
  Put16(cell, C::kv42BorderAt,
        static_cast<WORD>(left | (right << 4) | (top << 8) | (bottom << 12)));
  BYTE b = cell[C::kBorderAt];
  const int shifts[4] = {4, 6, 0, 2};  // top, bottom, left, right
  for (int i = 0; i < 4; ++i) {
    const int v = ByteWidth(side[i]);
    if (v < 0) continue;
    b = static_cast<BYTE>((b & ~(0x3u << shifts[i])) | (static_cast<unsigned>(v) << shifts[i]));
  }
  cell[C::kBorderAt] = b;
}

// ---- Colours (2394) ------------------------------------------------------

// The colour of the call: number 1 the colour flags, number 2 the palette
// index, number 3 the RGB value (an RGB colour has index 0 and a value).
bool RgbColour(const RTActionContext* ctx) { return ctx->numbers[0] == 0 && ctx->numbers[1] != 0; }
WORD ColourFlags(const RTActionContext* ctx) {
  return static_cast<WORD>((ctx->subAction & 0xFFFF) | 1);
}

STATUS EmitCellColour(RTActionContext* ctx) {
  return EmitColorRecord(static_cast<BYTE>(SIG_CD_CELLBACKGROUND), ctx->numbers[1],
                         ColourFlags(ctx), &ctx->emit);
}

STATUS ColourRecord(const BYTE* record, WORD sig, DWORD length, RTActionContext* ctx,
                    RTTableOpState* st, const void** out, bool* drop) {
  const bool rgb = RgbColour(ctx);
  const bool first = ctx->insertionRan != 0;
  // The cells of the own table; a table nested in a cell keeps its colours.
  if (!OwnLevel(ctx, st, sig)) return NOERROR;
  if (IsTableCell(sig)) {
    const CellView cell(record, length);
    if (!cell.HoldsFixed(C::kSize)) return NOERROR;
    // The colour record of the cell before ends that cell's content.
    if (!first && rgb && st->cellOpenForColour && (cell.row() != 0 || cell.column() != 0)) {
      const STATUS status = EmitCellColour(ctx);
      if (status != NOERROR) return status;
    }
    BYTE* w = CopyOf(record, length, 0, ctx, st);
    if (w == nullptr) return kStatusOutOfMemory;
    Put16(w, C::kBackgroundColorAt, static_cast<WORD>(ctx->numbers[0]));
    w[C::kFlagsAt] = static_cast<BYTE>(w[C::kFlagsAt] | kCellBackground);
    *out = w;
    st->cellOpenForColour = 1;
    MarkChanged(ctx);
    return NOERROR;
  }
  if (IsTableEnd(sig)) {
    if (!first && rgb && st->cellOpenForColour) {
      const STATUS status = EmitCellColour(ctx);
      if (status != NOERROR) return status;
      MarkChanged(ctx);
    }
    st->cellOpenForColour = 0;
    return NOERROR;
  }
  if (sig == SIG_CD_CELLBACKGROUND) {
    // Each coloured cell gets one new colour record; the old ones go.
    *drop = true;
    MarkChanged(ctx);
  }
  return NOERROR;
}

// ---- Merging and splitting (2405, 2406) ----------------------------------

// The highest paragraph-definition id of the item the walk is on.
WORD HighestParagraphId(const RTActionContext* ctx) {
  const RTRecordNode* n = ctx->currentNode;
  while (n != nullptr && n->prev != nullptr) n = n->prev;
  WORD highest = 0;
  for (; n != nullptr; n = n->next) {
    if (n->signature != SIG_CD_PABDEFINITION || n->length < kPabIdAt + 2) continue;
    const WORD id = LoadWord(n->data + kPabIdAt);
    if (id > highest) highest = id;
  }
  return highest;
}

STATUS MergeRefused(RTActionContext* ctx, const char* why, unsigned row, unsigned column) {
  TaskLogMessage("%s: MergeCells: %s (row %u, column %u)", kStatusGenericFailure,
                 ctx->session->displayName, why, row, column);
  return kStatusGenericFailure;
}

STATUS MergeRecord(const BYTE* record, WORD sig, DWORD length, RTActionContext* ctx,
                   RTTableOpState* st, const void** out, bool* drop) {
  if (!IsTableCell(sig)) {
    if (IsTableBegin(sig) && OwnLevel(ctx, st, sig)) st->mergeLastRow = 0;
    if (!st->mergeMode) return NOERROR;
    if (sig == SIG_CD_PARAGRAPH) *drop = true;
    if (sig == SIG_CD_PABREFERENCE) {
      *drop = true;
      st->mergeMode = 0;
    }
    return NOERROR;
  }
  st->mergeMode = 0;
  if (!OwnLevel(ctx, st, sig)) return NOERROR;  // a nested table's cell
  const CellView cell(record, length);
  if (!cell.HoldsFixed(C::kSize)) return NOERROR;
  const DWORD top = ctx->subAction, left = ctx->numbers[0], bottom = ctx->numbers[1],
              right = ctx->numbers[2];
  const DWORD row = DWORD{cell.row()} + 1, column = DWORD{cell.column()} + 1;
  // Rows and columns count from 1: a range from row or column 0 would give
  // the merged cell a span one larger than the cells it covers.
  if (top == 0 || left == 0)
    return MergeRefused(ctx, "rows and columns count from 1", static_cast<unsigned>(top),
                        static_cast<unsigned>(left));
  // Row numbers are a byte: in a table of more rows than it can number they
  // start again, and a range would name several areas.
  if (static_cast<int>(row) < st->mergeLastRow)
    return MergeRefused(ctx, "the table's row numbers start again", row, column);
  st->mergeLastRow = static_cast<int>(row);
  if (row < top || row > bottom || column < left || column > right) return NOERROR;
  if ((cell.flags() & (kCellHiddenAcross | kCellHiddenDown)) != 0 || cell.row_span() >= 2 ||
      cell.column_span() >= 2)
    return MergeRefused(ctx, "the range holds a merged cell", row, column);
  if (cell.column() >= kCellColumns)
    return MergeRefused(ctx, "a cell's column is past the last a table holds", row, column);

  BYTE* w = CopyOf(record, length, 0, ctx, st);
  if (w == nullptr) return kStatusOutOfMemory;
  if (row != bottom)
    w[C::kFlagsAt] = static_cast<BYTE>(w[C::kFlagsAt] | kCellHiddenDown);
  else if (column != right)
    w[C::kFlagsAt] = static_cast<BYTE>(w[C::kFlagsAt] | kCellHiddenAcross);
  RTEmitState& emit = ctx->emit;
  const int level = emit.tableDepth;
  MarkChanged(ctx);

  if (row == top && column == left) {
    // The merged cell's paragraphs start at this cell's left edge.
    CDPABDEFEXT def = emit.levelTables[level][cell.column()];
    if (def.signature != SIG_CD_PABDEFINITION) FillDefaultParagraph(&def);
    def.signature = SIG_CD_PABDEFINITION;
    def.length = sizeof(CDPABDEFEXT);
    def.leftMargin = def.firstLineLeftMargin =
        static_cast<WORD>(emit.columnSpacing[level] + cell.left_margin());
    st->mergeDefinition = def;
  }
  if (row == bottom && column == right) {
    CDPABDEFEXT& def = st->mergeDefinition;
    if (def.signature != SIG_CD_PABDEFINITION) {
      // The range's first cell never came (a range that starts before the
      // table's cells): the definition starts at this cell.
      FillDefaultParagraph(&def);
      def.leftMargin = def.firstLineLeftMargin =
          static_cast<WORD>(emit.columnSpacing[level] + cell.left_margin());
    }
    def.rightMargin = static_cast<WORD>(cell.right_margin() - emit.columnSpacing[level]);
    // A new id above every id the item uses.
    DWORD id = DWORD{emit.lastParagraphId} + cell.column() + kMergeIdDistance;
    const WORD highest = HighestParagraphId(ctx);
    if (id <= highest) id = DWORD{highest} + 1;
    if (id > 0xFFFF) return MergeRefused(ctx, "no paragraph id is left", row, column);
    def.id = static_cast<WORD>(id);
    w[C::kRowSpanAt] = static_cast<BYTE>(bottom - top + 1);
    w[C::kColumnSpanAt] = static_cast<BYTE>(right - left + 1);
    ctx->resultTaken = 1;
    STATUS status = EmitRecord(w, sig, length, &emit);
    if (status == NOERROR) status = EmitRecord(ctx->paragraphRecord, SIG_CD_PARAGRAPH, 2, &emit);
    if (status == NOERROR) status = EmitRecord(&def, SIG_CD_PABDEFINITION, sizeof def, &emit);
    BYTE reference[kReferenceLength] = {static_cast<BYTE>(SIG_CD_PABREFERENCE), kReferenceLength};
    Put16(reference, kReferenceIdAt, def.id);
    if (status == NOERROR) status = EmitRecord(reference, SIG_CD_PABREFERENCE, kReferenceLength, &emit);
    if (status != NOERROR) return status;
    st->mergeMode = 1;
    *drop = true;
    return NOERROR;
  }
  if (!(row == top && column == left)) {
    w[C::kRowSpanAt] = 1;
    w[C::kColumnSpanAt] = 1;
  }
  *out = w;
  return NOERROR;
}

STATUS SplitRecord(const BYTE* record, WORD sig, DWORD length, RTActionContext* ctx,
                   RTTableOpState* st, const void** out) {
  if (!IsTableCell(sig) || !CellView(record, length).HoldsFixed(C::kSize)) return NOERROR;
  BYTE* w = CopyOf(record, length, 0, ctx, st);
  if (w == nullptr) return kStatusOutOfMemory;
  w[C::kFlagsAt] = static_cast<BYTE>(w[C::kFlagsAt] & ~(kCellHiddenAcross | kCellHiddenDown));
  w[C::kRowSpanAt] = 1;
  w[C::kColumnSpanAt] = 1;
  *out = w;
  MarkChanged(ctx);
  return NOERROR;
}

// ---- Changing a table (2413) ---------------------------------------------

const char* RowCycleKey(const char* options) {
  return options != nullptr ? FindWordStart(options, "RowCycleMilliseconds=") : nullptr;
}

DWORD RowCycleInterval(const char* key) {
  const double v = LeadingDecimal(key + std::strlen("RowCycleMilliseconds="));
  return v <= 0 ? 0 : v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<DWORD>(v);
}

STATUS ChangePreTable(const BYTE* record, DWORD length, RTActionContext* ctx, RTTableOpState* st,
                      const void** out, DWORD* out_length) {
  namespace P = layout::CDPRETABLEBEGIN;
  if (length < P::kSize) return NOERROR;
  const DWORD room = length + kTablePreBeginRoom;
  BYTE* w = CopyOf(record, length, room, ctx, st);
  if (w == nullptr) return kStatusOutOfMemory;
  // A new name replaces the old one; what follows the name (the image and
  // row-label data) stays behind it.
  const DWORD old_name = LoadWord(record + P::kNameLengthAt);
  const DWORD tail_at = P::kSize + old_name <= length ? P::kSize + old_name : length;
  const STATUS parsed = ParseTableOptions(ctx->session, ctx, SIG_CD_PRETABLEBEGIN, w,
                                          ctx->optionText, 0);
  if (parsed != NOERROR) return parsed;
  DWORD new_length = LoadWord(w + 2);
  if (LoadWord(w + P::kNameLengthAt) != old_name || new_length != length) {
    const DWORD name_end = P::kSize + LoadWord(w + P::kNameLengthAt);
    const DWORD tail = length - tail_at;
    if (name_end + tail > room || name_end + tail > kLongestWordRecord) return kStatusBadArgument;
    std::memcpy(w + name_end, record + tail_at, tail);
    new_length = name_end + tail;
    Put16(w, 2, static_cast<WORD>(new_length));
  }
  if (new_length < P::kSize || new_length > room) return kStatusBadArgument;
  *out = w;
  *out_length = new_length;
  MarkChanged(ctx);
  return NOERROR;
}

STATUS ChangeTableRecord(const BYTE* record, WORD sig, DWORD length, RTActionContext* ctx,
                         RTTableOpState* st, const void** out, DWORD* out_length) {
  if (!OwnLevel(ctx, st, sig)) return NOERROR;  // a nested table keeps its own
  const char* options = ctx->optionText;
  if (sig == SIG_CD_PRETABLEBEGIN) return ChangePreTable(record, length, ctx, st, out, out_length);
  if (IsTableBegin(sig)) {
    st->timerSeen = 0;
    BYTE* w = CopyOf(record, length, kTableBeginRoom, ctx, st);
    if (w == nullptr) return kStatusOutOfMemory;
    const STATUS parsed = ParseTableOptions(ctx->session, ctx, sig, w, options, 0);
    if (parsed != NOERROR) return parsed;
    *out = w;
    MarkChanged(ctx);
    return NOERROR;
  }
  const char* key = RowCycleKey(options);
  if (sig == SIG_CD_TIMERINFO) {
    st->timerSeen = 1;
    if (key == nullptr || length < layout::CDTIMERINFO::kIntervalAt + 4) return NOERROR;
    BYTE* w = CopyOf(record, length, 0, ctx, st);
    if (w == nullptr) return kStatusOutOfMemory;
    Put32(w, layout::CDTIMERINFO::kIntervalAt, RowCycleInterval(key));
    *out = w;
    MarkChanged(ctx);
    return NOERROR;
  }
  if (IsTableEnd(sig) && key != nullptr && !st->timerSeen) {
    BYTE timer[kTimerLength] = {static_cast<BYTE>(SIG_CD_TIMERINFO), kTimerLength};
    Put32(timer, layout::CDTIMERINFO::kIntervalAt, RowCycleInterval(key));
    MarkChanged(ctx);
    return EmitRecord(timer, SIG_CD_TIMERINFO, kTimerLength, &ctx->emit);
  }
  return NOERROR;
}

// ---- HTML attributes (2421, 2422) ----------------------------------------

// The value index (ID 0 ... NAME 5) of an attribute kind.
int ValueIndex(DWORD kind) {
  switch (kind) {
    case 1: return 5;
    case 2: return 0;
    case 3: return 1;
    case 4: return 2;
    case 5: return 3;
    default: return 4;  // 6 and 0: OTHER
  }
}

// The six lengths of an attribute record; false (and a log line) when they
// run past the record.
bool AttributeLengths(const BYTE* r, DWORD length, DWORD lengths[kAttrCount],
                      const RTActionContext* ctx) {
  if (length < kAttrValuesAt) return false;
  DWORD at = kAttrValuesAt;
  for (int i = 0; i < kAttrCount; ++i) {
    lengths[i] = LoadWord(r + kAttrLengthsAt + 2 * i);
    at += lengths[i];
  }
  if (at <= length) return true;
  TaskLogMessage("%s: an HTML attribute record's values run past its %lu bytes", 0,
                 ctx->session->displayName, static_cast<unsigned long>(length));
  return false;
}

// A table attribute record: inside the pre-table bracket, or between a
// table's announcement and its begin.
bool TableAttributes(const RTActionContext* ctx, WORD sig) {
  return sig == SIG_CD_IDNAME &&
         (InnermostBegin(ctx) == SIG_CD_PRETABLEBEGIN || ctx->preTable != 0);
}

// A hotspot's attribute record (an action hotspot's, a link's, a
// section's): inside the hotspot's own bracket. Read for an element kind
// that is neither table nor cell, so that a table's or cell's value is
// never taken from a link standing in it.
bool HotspotAttributes(const RTActionContext* ctx, WORD sig) {
  return sig == SIG_CD_IDNAME && ctx->numbers[0] == 0 &&
         InnermostBegin(ctx) == SIG_CD_V4HOTSPOTBEGIN;
}

void ReadAttribute(const BYTE* r, DWORD length, RTActionContext* ctx) {
  DWORD lengths[kAttrCount];
  if (!AttributeLengths(r, length, lengths, ctx)) return;
  const int index = ValueIndex(ctx->subAction);
  DWORD at = kAttrValuesAt;
  for (int i = 0; i < index; ++i) at += lengths[i];
  LSXLsiSession* session = ctx->session;
  DWORD n = lengths[index];
  if (n >= kMessageBufferSize) n = kMessageBufferSize - 1;
  std::memcpy(session->messageBuffer, r + at, n);
  session->messageBuffer[n] = '\0';
  session->messageWord = static_cast<WORD>(n);
  ctx->resultTaken = 1;
}

// A new attribute record of the signature with lengths (the new value at
// its index) built in the work area from the old values (null: none).
STATUS BuildAttributes(const BYTE* old, const DWORD old_lengths[kAttrCount], WORD sig,
                       RTActionContext* ctx, RTTableOpState* st, const BYTE** built,
                       DWORD* built_length) {
  const int index = ValueIndex(ctx->subAction);
  const char* value = ctx->secondText != nullptr ? ctx->secondText : "";
  const DWORD value_length = static_cast<DWORD>(std::strlen(value));
  DWORD lengths[kAttrCount] = {};
  DWORD total = kAttrValuesAt;
  for (int i = 0; i < kAttrCount; ++i) {
    lengths[i] = i == index ? value_length : old != nullptr ? old_lengths[i] : 0;
    total += lengths[i];
  }
  total += total & 1;
  if (total > kLongestWordRecord || total > kMaxConvertLength) {
    TaskLogMessage("%s: SetHTMLValue: the attribute record would pass %lu bytes", 0,
                   ctx->session->displayName, static_cast<unsigned long>(kLongestWordRecord));
    return kStatusBadArgument;
  }
  BYTE* w = WorkArea(ctx, st, total);
  if (w == nullptr) return kStatusOutOfMemory;
  std::memset(w, 0, total);
  Put16(w, 0, sig);
  Put16(w, 2, static_cast<WORD>(total));
  if (old != nullptr)
    std::memcpy(w + kAttrLengthsAt + 2 * kAttrCount, old + kAttrLengthsAt + 2 * kAttrCount,
                kAttrValuesAt - kAttrLengthsAt - 2 * kAttrCount);
  DWORD at = kAttrValuesAt, from = kAttrValuesAt;
  for (int i = 0; i < kAttrCount; ++i) {
    Put16(w, kAttrLengthsAt + 2 * i, static_cast<WORD>(lengths[i]));
    if (i == index)
      std::memcpy(w + at, value, value_length);
    else if (old != nullptr)
      std::memcpy(w + at, old + from, lengths[i]);
    at += lengths[i];
    if (old != nullptr) from += old_lengths[i];
  }
  *built = w;
  *built_length = total;
  return NOERROR;
}

STATUS EmitNewAttributes(WORD sig, RTActionContext* ctx, RTTableOpState* st) {
  const BYTE* built = nullptr;
  DWORD n = 0;
  STATUS status = BuildAttributes(nullptr, nullptr, sig, ctx, st, &built, &n);
  if (status == NOERROR) status = EmitRecord(built, sig, n, &ctx->emit);
  if (status == NOERROR) MarkChanged(ctx);
  return status;
}

// A pre-table record for the table that begins at node: its rows and
// columns counted from its own cells, every other field 0.
void PlainPreTable(const RTRecordNode* begin, BYTE* pre) {
  namespace P = layout::CDPRETABLEBEGIN;
  Put16(pre, 0, SIG_CD_PRETABLEBEGIN);
  Put16(pre, 2, static_cast<WORD>(P::kSize));
  DWORD rows = 0, columns = 0;
  int depth = 0;
  for (const RTRecordNode* n = begin != nullptr ? begin->next : nullptr; n != nullptr; n = n->next) {
    if (IsTableBegin(n->signature)) ++depth;
    if (IsTableEnd(n->signature) && depth-- == 0) break;
    if (depth != 0 || !IsTableCell(n->signature)) continue;
    const CellView cell(n);
    if (!cell.HoldsFixed(C::kSize)) continue;
    if (DWORD{cell.row()} + 1 > rows) rows = DWORD{cell.row()} + 1;
    if (DWORD{cell.column()} + 1 > columns) columns = DWORD{cell.column()} + 1;
  }
  pre[P::kRowsAt] = static_cast<BYTE>(rows);
  pre[P::kColumnsAt] = static_cast<BYTE>(columns);
}

bool SetsTables(const RTActionContext* ctx) {
  return ctx->numbers[0] == 0 || ctx->numbers[0] == 1;
}
bool SetsCells(const RTActionContext* ctx) {
  return ctx->numbers[0] == 0 || ctx->numbers[0] == 2;
}
WORD TargetTypeOf(const RTActionContext* ctx) {
  return ctx->chunk != nullptr ? ctx->chunk->targetType : 0;
}

// The own table's attribute record, made when the table has none: before
// the END of its pre-table bracket; around an unbracketed pre-table record
// (a bracket of its own); or, for a table without any announcement, with a
// bracket and a plain pre-table record before its begin.
STATUS MakeTableAttributes(const BYTE* record, WORD sig, DWORD length, RTActionContext* ctx,
                           RTTableOpState* st, bool* drop) {
  const bool bracket_begin = sig == SIG_CD_BEGIN && BracketedOf(record, length) == SIG_CD_PRETABLEBEGIN;
  const bool bracket_end = sig == SIG_CD_END && BracketedOf(record, length) == SIG_CD_PRETABLEBEGIN;
  if (bracket_begin) {
    st->bracketOpen = 1;
    st->tableHasAttributes = 0;
  } else if (bracket_end && st->bracketOpen) {
    st->bracketOpen = 0;
    if (!st->tableHasAttributes) {
      st->tableHasAttributes = 1;
      const STATUS status = EmitNewAttributes(SIG_CD_IDNAME, ctx, st);
      if (status != NOERROR) return status;
    }
  } else if (sig == SIG_CD_PRETABLEBEGIN && InnermostBegin(ctx) != SIG_CD_PRETABLEBEGIN) {
    // A pre-table record without its bracket: the bracket is made around
    // it and the new record (unless one follows before the table begins).
    st->tableHasAttributes = 0;
    bool follows = false;
    for (const RTRecordNode* n = ctx->currentNode != nullptr ? ctx->currentNode->next : nullptr;
         n != nullptr && !IsTableBegin(n->signature) && !IsTableCell(n->signature);
         n = n->next)
      if (n->signature == SIG_CD_IDNAME) follows = true;
    if (!follows) {
      st->tableHasAttributes = 1;
      STATUS status = EmitBeginRecord(SIG_CD_PRETABLEBEGIN, kBracketVersion, &ctx->emit);
      if (status == NOERROR) status = EmitRecord(record, sig, length, &ctx->emit);
      if (status == NOERROR) status = EmitNewAttributes(SIG_CD_IDNAME, ctx, st);
      if (status == NOERROR) status = EmitEndRecord(SIG_CD_PRETABLEBEGIN, kBracketVersion, &ctx->emit);
      if (status != NOERROR) return status;
      *drop = true;
      return NOERROR;
    }
  } else if (IsTableBegin(sig) && !st->announced) {
    // A table without any announcement gets the one the table builder
    // writes: a bracket with a plain pre-table record of the table's rows
    // and columns, and the new attribute record.
    BYTE pre[layout::CDPRETABLEBEGIN::kSize] = {};
    PlainPreTable(ctx->currentNode, pre);
    STATUS status = EmitBeginRecord(SIG_CD_PRETABLEBEGIN, kBracketVersion, &ctx->emit);
    if (status == NOERROR) status = EmitRecord(pre, SIG_CD_PRETABLEBEGIN, sizeof pre, &ctx->emit);
    if (status == NOERROR) status = EmitNewAttributes(SIG_CD_IDNAME, ctx, st);
    if (status == NOERROR) status = EmitEndRecord(SIG_CD_PRETABLEBEGIN, kBracketVersion, &ctx->emit);
    if (status != NOERROR) return status;
  }
  return NOERROR;
}

STATUS SetAttributeRecord(const BYTE* record, WORD sig, DWORD length, RTActionContext* ctx,
                          RTTableOpState* st, const void** out, DWORD* out_length, bool* drop) {
  const bool own = OwnLevel(ctx, st, sig);
  const bool make_cells = SetsCells(ctx) &&
                          (TargetTypeOf(ctx) == kTargetRow || TargetTypeOf(ctx) == kTargetColumn);
  const bool make_table = SetsTables(ctx) && TargetTypeOf(ctx) == kTargetTable;

  // A cell of the own table that had no attribute record gets one before
  // the next cell or the table end.
  if (make_cells && own && (IsTableCell(sig) || IsTableEnd(sig))) {
    if (st->cellOpen && !st->cellHasAttributes) {
      const STATUS status = EmitNewAttributes(SIG_CD_CELLIDNAME, ctx, st);
      if (status != NOERROR) return status;
    }
    st->cellOpen = IsTableCell(sig) ? 1 : 0;
    st->cellHasAttributes = 0;
  }

  if (make_table && own) {
    const bool announcing = sig == SIG_CD_PRETABLEBEGIN ||
                            (sig == SIG_CD_BEGIN && BracketedOf(record, length) == SIG_CD_PRETABLEBEGIN);
    const bool begins = IsTableBegin(sig);
    const STATUS made = MakeTableAttributes(record, sig, length, ctx, st, drop);
    if (announcing) st->announced = 1;
    if (begins) st->announced = 0;
    if (made != NOERROR || *drop) return made;
  }
  const bool table_record = TableAttributes(ctx, sig);
  const bool cell_record = sig == SIG_CD_CELLIDNAME;
  if (!(table_record && SetsTables(ctx)) && !(cell_record && SetsCells(ctx))) return NOERROR;
  if (table_record && own) st->tableHasAttributes = 1;
  if (cell_record && own) st->cellHasAttributes = 1;
  DWORD lengths[kAttrCount];
  if (!AttributeLengths(record, length, lengths, ctx)) return kStatusBadArgument;
  const BYTE* built = nullptr;
  DWORD n = 0;
  const STATUS status = BuildAttributes(record, lengths, sig, ctx, st, &built, &n);
  if (status != NOERROR) return status;
  *out = built;
  *out_length = n;
  MarkChanged(ctx);
  return NOERROR;
}

// ---- Property texts (2414, 2436) -----------------------------------------

// The list length ("all") of a target type's properties.
int AllOf(WORD type) {
  switch (type) {
    case kTargetTable: return table_property::kAll;
    case kTargetSection: return section_property::kAll;
    case kTargetGraphic: return graphic_property::kAll;
    case kTargetHorizontalRule: return rule_property::kAll;
    case kTargetLayer: return layer_property::kAll;
    default: return 0;
  }
}

// The text into the session's message buffer (a longer text ends on the
// buffer's last byte).
void TextToMessage(RTActionContext* ctx, const DescribedText& text) {
  LSXLsiSession* session = ctx->session;
  std::size_t n = text.length();
  if (n >= kMessageBufferSize) n = kMessageBufferSize - 1;
  std::memcpy(session->messageBuffer, text.text(), n);
  session->messageBuffer[n] = '\0';
  session->messageWord = static_cast<WORD>(n > 0xFFFF ? 0xFFFF : n);
}

STATUS DescribeTableRecord(const RTRecordNode* node, WORD sig, RTActionContext* ctx,
                           RTTableOpState* st, const DescribeRequest& request, bool with_tabs) {
  DescribedText& out = st->text;
  if (sig == SIG_CD_PRETABLEBEGIN && !ctx->resultTaken)
    return DescribeTableOptionsEx(node, request, &out);
  if (IsTableBegin(sig) && !ctx->resultTaken) {
    ctx->resultTaken = 1;
    return DescribeTableOptions(node, request, &out);
  }
  if (sig == SIG_CD_TIMERINFO) return DescribeRowCycle(node, request, &out);
  if (sig == SIG_CD_IDNAME && InnermostBegin(ctx) == SIG_CD_PRETABLEBEGIN)
    return DescribeHtmlAttributes(node, "Table", table_property::kHtmlId, request, &out);
  if (with_tabs && sig == SIG_CD_TABLEDATAEXTENSION && !ctx->resultTaken)
    return DescribeTabOptions(node, ctx->emit.item, request, &out);
  return NOERROR;
}

// The name of a field record: the current one, or an old release's, whose
// formula and name lengths sit at the same places before a shorter fixed
// part.
STATUS DescribeFieldName(const BYTE* r, WORD sig, DWORD length, RTActionContext* ctx,
                         RTTableOpState* st) {
  namespace F = layout::CDFIELD;
  namespace O = layout::CDFIELD_PRE_36;
  static_assert(O::kDVLengthAt == F::kDVLengthAt && O::kITLengthAt == F::kITLengthAt &&
                    O::kIVLengthAt == F::kIVLengthAt && O::kNameLengthAt == F::kNameLengthAt,
                "the old field record keeps the lengths of the current one");
  ctx->resultTaken = 1;
  const DWORD fixed = sig == SIG_CD_FIELD_PRE_36 ? DWORD{O::kSize} : DWORD{F::kSize};
  const BoundedView view(r, length);
  if (!view.HoldsFixed(fixed)) return NOERROR;
  const DWORD at = fixed + DWORD{view.Word(F::kDVLengthAt)} + view.Word(F::kITLengthAt) +
                   view.Word(F::kIVLengthAt);
  const WORD n = view.Word(F::kNameLengthAt);
  DWORD got = 0;
  const char* name = view.Bytes(at, n, &got);
  if (name == nullptr || got != n) return NOERROR;
  st->text.Append("Fieldname=");
  st->text.Append(name, n);
  return st->text.failed() ? kStatusOutOfMemory : NOERROR;
}

STATUS DescribeRecord(const BYTE* record, WORD sig, DWORD length, RTActionContext* ctx,
                      RTTableOpState* st) {
  const RTRecordNode* node = ctx->currentNode;
  if (node == nullptr) return NOERROR;
  const bool table_call = ctx->actionCode == kActionGetTableProperties;
  const WORD type = table_call ? kTargetTable : static_cast<WORD>(ctx->numbers[0]);
  DescribeRequest request;
  request.property = static_cast<int>(ctx->subAction);
  request.all = AllOf(type);
  request.done = st->done;
  request.bare = table_call && ctx->numbers[0] != 0;
  DescribedText& out = st->text;
  STATUS status = NOERROR;
  switch (type) {
    case kTargetTable:
      status = DescribeTableRecord(node, sig, ctx, st, request, table_call);
      break;
    case kTargetSection:
      if (sig == SIG_CD_IDNAME && InnermostBegin(ctx) == SIG_CD_V4HOTSPOTBEGIN)
        status = DescribeHtmlAttributes(node, "Section", section_property::kHtmlId, request, &out);
      break;
    case kTargetGraphic:
      if (sig == SIG_CD_ALTTEXT) status = DescribeAltText(node, request, &out);
      if (sig == SIG_CD_CAPTION) status = DescribeCaption(node, request, &out);
      if (sig == SIG_CD_IDNAME)
        status = DescribeHtmlAttributes(node, "Graphic", graphic_property::kHtmlId, request, &out);
      break;
    case kTargetField:
      if ((sig == SIG_CD_FIELD || sig == SIG_CD_FIELD_PRE_36) && !ctx->resultTaken)
        status = DescribeFieldName(record, sig, length, ctx, st);
      break;
    case kTargetHorizontalRule:
      if (sig == SIG_CD_HRULE) status = DescribeHorizontalRule(node, request, &out);
      break;
    case kTargetLayer:
      if (sig == SIG_CD_POSITIONING) status = DescribeLayerPosition(node, request, &out);
      if (sig == SIG_CD_IDNAME)
        status = DescribeHtmlAttributes(node, "Layer", layer_property::kHtmlId, request, &out);
      break;
    case kTargetUrlLink:
      if (sig == SIG_CD_TARGET) {
        // The frame's name replaces the text.
        DWORD n = 0;
        const char* name = BoundedView(record, length)
                               .Bytes(layout::CDTARGET::kSize,
                                      TargetView(record, length).target_length(), &n);
        out.Clear();
        out.Append("Target=");
        if (name != nullptr) out.Append(name, n);
      }
      break;
    case kTargetImageMap:
      status = DescribeMapName(node, request.property, &out);
      break;
    case kTargetGraphicHotspot:
      status = DescribeMapArea(node, request.property, &out);
      break;
    default:
      break;
  }
  if (status == NOERROR && out.failed()) status = kStatusOutOfMemory;
  if (status == NOERROR) TextToMessage(ctx, out);
  return status;
}

}  // namespace

int HtmlAttributeKind(const char* name) {
  if (name == nullptr) return -1;
  static const char* const kNames[] = {"NAME", "ID", "CLASS", "STYLE", "TITLE", "OTHER"};
  for (int i = 0; i < 6; ++i)
    if (strcasecmp(name, kNames[i]) == 0) return i + 1;
  return -1;
}

int HtmlElementKind(const char* name) {
  if (name == nullptr) return 0;
  if (strcasecmp(name, "Table") == 0) return 1;
  if (strcasecmp(name, "Cell") == 0) return 2;
  return 0;
}

int IsTableOpAction(WORD code) {
  switch (code) {
    case kActionSetCellBorders:
    case kActionSetCellColor:
    case kActionMergeCells:
    case kActionSplitCells:
    case kActionGetCellBorder:
    case kActionChangeTable:
    case kActionGetTableProperties:
    case kActionGetHTMLValue:
    case kActionSetHTMLValue:
    case kActionGetTargetProperties:
      return 1;
    default:
      return 0;
  }
}

STATUS TableOpRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                     const void** out, DWORD* out_length, bool* drop) {
  RTTableOpState* st = TableOpState(ctx);
  if (st == nullptr) return kStatusOutOfMemory;
  // The target's own table: fixed by its first table structure.
  if (ctx->insertionRan) {
    st->ownDepth = 0;
    st->cellOpen = st->cellHasAttributes = st->cellOpenForColour = 0;
    st->bracketOpen = st->announced = 0;
  }
  if (st->ownDepth == 0 && TableStructure(record, signature, length))
    st->ownDepth = ctx->walkTableDepth;
  switch (ctx->actionCode) {
    case kActionGetCellBorder:
      if (IsTableCell(signature) && !ctx->resultTaken) ReportCellBorder(record, length, ctx);
      return NOERROR;
    case kActionSetCellBorders: {
      const char* code = ctx->optionText;
      if (!IsTableCell(signature) || code == nullptr || code[0] == '\0' ||
          !CellView(record, length).HoldsFixed(C::kSize))
        return NOERROR;
      BYTE* w = CopyOf(record, length, 0, ctx, st);
      if (w == nullptr) return kStatusOutOfMemory;
      SetBorders(w, code);
      *out = w;
      MarkChanged(ctx);
      return NOERROR;
    }
    case kActionSetCellColor:
      return ColourRecord(record, signature, length, ctx, st, out, drop);
    case kActionMergeCells:
      return MergeRecord(record, signature, length, ctx, st, out, drop);
    case kActionSplitCells:
      return SplitRecord(record, signature, length, ctx, st, out);
    case kActionChangeTable:
      return ChangeTableRecord(record, signature, length, ctx, st, out, out_length);
    case kActionGetHTMLValue:
      if (TableAttributes(ctx, signature) || signature == SIG_CD_CELLIDNAME ||
          HotspotAttributes(ctx, signature))
        ReadAttribute(record, length, ctx);
      return NOERROR;
    case kActionSetHTMLValue:
      return SetAttributeRecord(record, signature, length, ctx, st, out, out_length, drop);
    case kActionGetTableProperties:
    case kActionGetTargetProperties:
      return DescribeRecord(record, signature, length, ctx, st);
    default:
      return NOERROR;
  }
}

STATUS TableOpAfterTarget(RTActionContext* ctx) {
  RTTableOpState* st = ctx->tableOps;
  if (st == nullptr) return NOERROR;
  STATUS status = NOERROR;
  if (ctx->actionCode == kActionSetCellColor && RgbColour(ctx) && st->cellOpenForColour) {
    status = EmitCellColour(ctx);
    if (status == NOERROR) MarkChanged(ctx);
  }
  if (ctx->actionCode == kActionSetHTMLValue && st->cellOpen && !st->cellHasAttributes)
    status = EmitNewAttributes(SIG_CD_CELLIDNAME, ctx, st);
  st->cellOpenForColour = 0;
  st->cellOpen = st->cellHasAttributes = 0;
  return status;
}

STATUS TableOpsAfterWalk(RTActionContext* ctx, STATUS status) {
  if (ctx == nullptr || ctx->actionCode != kActionMergeCells) return status;
  if (status == NOERROR && !ctx->resultTaken) {
    TaskLogMessage("%s: MergeCells: the range's last cell (row %lu, column %lu) is not in the targets",
                   kStatusGenericFailure, ctx->session->displayName,
                   static_cast<unsigned long>(ctx->numbers[1]),
                   static_cast<unsigned long>(ctx->numbers[2]));
    return kStatusGenericFailure;
  }
  return status;
}

RTTableOpState* TableOpState(RTActionContext* ctx) {
  if (ctx->tableOps != nullptr) return ctx->tableOps;
  void* p = QV_ALLOC(ctx->session, sizeof(RTTableOpState), 1);
  if (p == nullptr) return nullptr;
  ctx->tableOps = new (p) RTTableOpState();
  return ctx->tableOps;
}

void ReleaseTableOps(RTActionContext* ctx) {
  if (ctx == nullptr || ctx->tableOps == nullptr) return;
  RTTableOpState* st = ctx->tableOps;
  if (st->block != nullptr) QV_FREE(ctx->session, st->block);
  if (st->sortStarts != nullptr) QV_FREE(ctx->session, st->sortStarts);
  st->~RTTableOpState();
  QV_FREE(ctx->session, st);
  ctx->tableOps = nullptr;
}

}  // namespace qv
