// The key passes and the rewrite of a chunk's sort.
#include "chunk/sort_arms.h"
#include "chunk/table_op_state.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/sortorder.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "item/chunk_context.h"
#include "media/richtext_copy.h"
#include "options/text.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/action_codes.h"
#include "records/actioncontext.h"
#include "records/layouts.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

// Sorts the parts of a chunk in separate walks. A key pass gives each target or table row an entry
// with its range of record numbers and a text key, and a later rewrite drops the old target
// records and copies the ranges back in sorted order. SortRecord handles one walked record at a
// time and picks the work by action code. FinishSortPass moves the entries gathered in the action
// context to the chunk's context, which is where the rewrite reads them, so a key pass must finish
// before the sort starts or the sort is refused.
constexpr DWORD kMostEntries = 0xFFFF;         // the entry count is a word
constexpr DWORD kFirstRowEntries = 255;        // room taken at a row pass's first row
constexpr DWORD kSectionColourWord = 0x04000000;  // a colour word precedes a section title
constexpr DWORD kSectionColourLength = 2;

// Each kind but kNone draws its key from one record signature in KeyOf. Under kNone entries still
// get their record ranges but no key text, so EntriesSound later refuses the rewrite.
enum class KeyKind { kText, kSection, kOleFileName, kButton, kLabel, kNone };

// The sort-by word of a key pass (case-insensitive).
KeyKind KeyKindOf(const char* word, bool rows) {
  if (word == nullptr) return KeyKind::kNone;
  // TEXT must match as a whole word, while the other words match as prefixes: "SectionTitle"
  // selects kSection, but "Texts" gives kNone.
  if (strcasecmp(word, "TEXT") == 0) return KeyKind::kText;
  if (strncasecmp(word, "SECTION", 7) == 0) return KeyKind::kSection;
  // A row pass accepts only text, section and label keys, so the file name and button words end as
  // kNone here.
  if (rows) {
    if (strncasecmp(word, "TABLABEL", 8) == 0 || strncasecmp(word, "ROWLABEL", 8) == 0)
      return KeyKind::kLabel;
    return KeyKind::kNone;
  }
  if (strncasecmp(word, "OLEFileName", 11) == 0) return KeyKind::kOleFileName;
  if (strncasecmp(word, "BUTTON", 6) == 0) return KeyKind::kButton;
  return KeyKind::kNone;
}

bool IsKeyPass(WORD code) { return code == kActionSortKeys || code == kActionSortByRow; }

// Frees the keys before the array that points to them. Both arguments are references and end as
// null and zero, so the owner keeps no dangling pointer and a second call finds nothing to free.
void FreeEntries(LSXLsiSession* session, RTSortEntry*& entries, WORD& count) {
  if (entries != nullptr) {
    for (WORD i = 0; i < count; ++i)
      if (entries[i].key != nullptr) QV_FREE(session, entries[i].key);
    QV_FREE(session, entries);
  }
  entries = nullptr;
  count = 0;
}

// A new entry at the current record; the array grows by half its room.
STATUS NewEntry(RTActionContext* ctx, RTTableOpState& p, DWORD first_room) {
  // The test comes before the increment because the count is a word: entry 65535 is accepted, and
  // one more would wrap the count to 0.
  if (ctx->sortEntryCount >= kMostEntries) {
    TaskLogMessage("%s: Sort: more than %lu targets", kStatusGenericFailure,
                   ctx->session->displayName, static_cast<unsigned long>(kMostEntries));
    return kStatusGenericFailure;
  }
  if (ctx->sortEntryCount >= p.sortCapacity) {
    // With a first room of 16 the array grows to 24, then 36; a room of 50000 would give 75000 and
    // is cut to 65535.
    DWORD room = p.sortCapacity == 0 ? first_room : p.sortCapacity + p.sortCapacity / 2;
    if (room > kMostEntries) room = kMostEntries;
    auto* grown = static_cast<RTSortEntry*>(QV_ALLOC(ctx->session, room * sizeof(RTSortEntry), 1));
    // The old array stays in the context when memory runs out, and FinishSortPass frees it with
    // its keys.
    if (grown == nullptr) return kStatusOutOfMemory;
    if (ctx->sortEntries != nullptr) {
      // The byte copy carries the key pointers over to the new array, so only the old array is
      // freed, not the keys.
      std::memcpy(static_cast<void*>(grown), ctx->sortEntries, ctx->sortEntryCount * sizeof(RTSortEntry));
      QV_FREE(ctx->session, ctx->sortEntries);
    }
    ctx->sortEntries = grown;
    p.sortCapacity = room;
  }
  RTSortEntry& e = ctx->sortEntries[ctx->sortEntryCount++];
  e = RTSortEntry();
  e.firstRecord = e.lastRecord = ctx->recordCounter;
  // Clearing the flag lets the new entry take a key; TakeKey sets it again, so later records of
  // the same entry do not replace the key.
  ctx->resultTaken = 0;
  return NOERROR;
}

// The key of the last entry: a copy of length bytes of text.
STATUS TakeKey(RTActionContext* ctx, const char* text, DWORD length) {
  if (ctx->sortEntryCount == 0) return NOERROR;
  RTSortEntry& e = ctx->sortEntries[ctx->sortEntryCount - 1];
  // The extra byte holds the terminator, so a key of length 0 is still a real, empty string. The
  // new key is allocated before the old one is freed, which keeps the old key when memory runs
  // out.
  auto* key = static_cast<char*>(QV_ALLOC(ctx->session, length + 1, 0));
  if (key == nullptr) return kStatusOutOfMemory;
  if (length != 0) std::memcpy(key, text, length);
  key[length] = '\0';
  if (e.key != nullptr) QV_FREE(ctx->session, e.key);
  e.key = key;
  e.keyLength = static_cast<WORD>(length);
  ctx->resultTaken = 1;
  return NOERROR;
}

// The key a record gives for the kind: its bytes and length, or false.
bool KeyOf(const BYTE* r, WORD sig, DWORD length, KeyKind kind, const char** text,
           DWORD* n) {
  // The byte counts asked for below can exceed what follows the record's fixed part, so the reads
  // go through the view, which reports the usable count in n. The callers treat a null text or a
  // zero count as no key.
  const BoundedView v(r, length);
  switch (kind) {
    case KeyKind::kText: {
      if (sig != SIG_CD_TEXT || length <= layout::CDTEXT::kSize) return false;
      *text = v.Bytes(layout::CDTEXT::kSize, length, n);
      *n = WholeCharacterPiece(*text, *n, kSortKeyLimit);
      return true;
    }
    case KeyKind::kSection: {
      if (sig != SIG_CD_BAR) return false;
      DWORD at = layout::CDBAR::kSize;
      // The title starts two bytes later when the flag is set; without this step the colour bytes
      // would become the front of the key and decide the order.
      if ((v.Dword(layout::CDBAR::kFlagsAt) & kSectionColourWord) != 0) at += kSectionColourLength;
      *text = v.Bytes(at, length, n);
      return true;
    }
    case KeyKind::kOleFileName:
      if (sig != SIG_CD_OLEBEGIN) return false;
      *text = v.Bytes(layout::CDOLEBEGIN::kSize, v.Word(layout::CDOLEBEGIN::kAttachNameLengthAt), n);
      return true;
    case KeyKind::kButton:
      if (sig != SIG_CD_BUTTON) return false;
      *text = v.Bytes(layout::CDBUTTON::kSize, length, n);
      return true;
    case KeyKind::kLabel: {
      if (sig != SIG_CD_TABLELABEL) return false;
      *text = v.Bytes(layout::CDTABLELABEL::kLabelAt, sizeof(layout::CDTABLELABEL::Host::Label), n);
      // The label field has a fixed size, so the key is cut at the first zero byte to keep the
      // padding out of the comparison.
      if (*text != nullptr) *n = static_cast<DWORD>(strnlen(*text, *n));
      return true;
    }
    default:
      return false;
  }
}

// Clamps a table depth to an index of the column array: a negative depth uses slot 0, and depths
// past the end share the last slot.
int DepthSlot(int depth) {
  return depth < 0 ? 0 : depth >= RTTableOpState::kSortDepths ? RTTableOpState::kSortDepths - 1 : depth;
}

// Handles one record of a target in a key pass. The target's first record, marked by insertionRan,
// opens an entry, each later record moves its end forward, and the first record that yields a
// non-empty key of the wanted kind supplies the key.
STATUS TargetKeyRecord(const BYTE* r, WORD sig, DWORD length, RTActionContext* ctx,
                       RTTableOpState& p) {
  if (ctx->insertionRan) {
    const STATUS status = NewEntry(ctx, p, 16);
    if (status != NOERROR) return status;
  }
  if (ctx->sortEntryCount == 0) return NOERROR;
  ctx->sortEntries[ctx->sortEntryCount - 1].lastRecord = ctx->recordCounter;
  // The column is kept per depth, so cells of a nested table do not overwrite the outer column,
  // which applies again once the nested table ends.
  if (IsTableCell(sig)) p.column[DepthSlot(ctx->walkTableDepth)] = CellView(r, length).column();
  if (ctx->resultTaken) return NOERROR;
  const KeyKind kind = KeyKindOf(ctx->secondText, false);
  // A column filter (0-based column, 0: none) for text keys.
  if (kind == KeyKind::kText && ctx->subAction != 0 &&
      (ctx->walkTableDepth == 0 ||
       DWORD(p.column[DepthSlot(ctx->walkTableDepth)]) != ctx->subAction))
    return NOERROR;
  const char* text = nullptr;
  DWORD n = 0;
  if (!KeyOf(r, sig, length, kind, &text, &n) || text == nullptr || n == 0) return NOERROR;
  return TakeKey(ctx, text, n);
}

// Gives each row of the first table met an entry. The first cell seen fixes rowDepth, and only
// cells at that depth start rows, so a nested table stays inside the row that holds it. Records
// before the first row belong to no entry.
STATUS RowKeyRecord(const BYTE* r, WORD sig, DWORD length, RTActionContext* ctx,
                    RTTableOpState& p) {
  if (p.tableOver) return NOERROR;
  // The walk depth has already dropped when the end record arrives. For rows at depth 1 the
  // table's own end is seen at depth 0, and 0 + 1 matches; a nested table's end is seen at depth
  // 1, and 1 + 1 does not.
  if (IsTableEnd(sig) && p.rowDepth != 0 && ctx->walkTableDepth + 1 == p.rowDepth) {
    p.tableOver = 1;  // the last row ended before this record
    return NOERROR;
  }
  if (IsTableCell(sig)) {
    if (p.rowDepth == 0) p.rowDepth = ctx->walkTableDepth;
    if (ctx->walkTableDepth == p.rowDepth) {
      const CellView cell(r, length);
      p.column[DepthSlot(p.rowDepth)] = cell.column();
      // A cell in column 0 begins a new row, so the previous row ends at the record just before
      // it.
      if (cell.column() == 0) {
        if (ctx->sortEntryCount > 0)
          ctx->sortEntries[ctx->sortEntryCount - 1].lastRecord = ctx->recordCounter - 1;
        const STATUS status = NewEntry(ctx, p, kFirstRowEntries);
        if (status != NOERROR) return status;
        // Title rows stay in front.
        const DWORD row = cell.row();
        // With numbers[0] set and numbers[1] at 3, rows 0, 1 and 2 are marked leading; with
        // numbers[1] at 0, row 0 still is.
        if (ctx->numbers[0] != 0 && (row == 0 || row < ctx->numbers[1]))
          ctx->sortEntries[ctx->sortEntryCount - 1].leading = 1;
        // The empty key sets resultTaken, so the text of row 0 is never taken as its key. Its
        // range still grows with the records that follow.
        if (ctx->numbers[0] != 0 && row == 0) return TakeKey(ctx, "", 0);
      }
    }
  }
  if (ctx->sortEntryCount == 0) return NOERROR;
  ctx->sortEntries[ctx->sortEntryCount - 1].lastRecord = ctx->recordCounter;
  if (ctx->resultTaken) return NOERROR;
  const KeyKind kind = KeyKindOf(ctx->secondText, true);
  if ((kind == KeyKind::kText || kind == KeyKind::kLabel) && ctx->subAction != 0 &&
      DWORD(p.column[DepthSlot(p.rowDepth)]) != ctx->subAction)
    return NOERROR;
  const char* text = nullptr;
  DWORD n = 0;
  if (!KeyOf(r, sig, length, kind, &text, &n) || text == nullptr || n == 0) return NOERROR;
  return TakeKey(ctx, text, n);
}

const ChunkContext* ContextOf(const RTActionContext* ctx) {
  return ctx->chunk != nullptr ? ctx->chunk->context : nullptr;
}

// The chunk's entries are sound for a rewrite: two or more, one with a key.
bool EntriesSound(const RTActionContext* ctx) {
  // This reads the entries held by the chunk, not those still in the action context, so it passes
  // only after a key pass has handed its entries over. Empty keys count as none: lengths 0, 0 and
  // 5 pass, 0 and 0 do not.
  const ChunkContext* c = ContextOf(ctx);
  if (c == nullptr || c->sortEntryCount < 2 || c->sortEntries == nullptr) return false;
  for (WORD i = 0; i < c->sortEntryCount; ++i)
    if (c->sortEntries[i].keyLength != 0) return true;
  return false;
}

// The node each sorted entry's copy starts at: the first node of the list,
// in list order, numbered at or past the entry's first record (as the copy
// would seek it from the list's head), found in one pass over the list
// with the entries taken in record order. Without memory none is kept and
// every copy seeks its own.
void FindEntryStarts(RTActionContext* ctx, RTTableOpState& p, RTRecordList* list) {
  const ChunkContext* c = ContextOf(ctx);
  const WORD count = c->sortEntryCount;
  LSXLsiSession* session = ctx->session;
  auto* starts = static_cast<RTRecordNode**>(QV_ALLOC(session, count * sizeof(RTRecordNode*), 1));
  auto* order = static_cast<WORD*>(QV_ALLOC(session, count * sizeof(WORD), 0));
  if (starts == nullptr || order == nullptr) {
    if (starts != nullptr) QV_FREE(session, starts);
    if (order != nullptr) QV_FREE(session, order);
    return;
  }
  for (WORD i = 0; i < count; ++i) order[i] = i;
  const RTSortEntry* entries = c->sortEntries;
  // Sorts indexes, not entries, because the entries must keep their sorted places. For first
  // records 40, 10 and 25 the order becomes 1, 2, 0, which lets the single pass over the list meet
  // them in ascending order.
  std::sort(order, order + count, [entries](WORD a, WORD b) {
    return entries[a].firstRecord != entries[b].firstRecord
               ? entries[a].firstRecord < entries[b].firstRecord
               : a < b;
  });
  WORD next = 0;
  // The inner loop lets one node serve several entries, as when two first records fall in a gap
  // before the same node. The result is stored under the entry's sorted index, the one
  // CopyNextEntry uses.
  for (RTRecordNode* node = list->head; node != nullptr && next < count; node = node->next)
    while (next < count && entries[order[next]].firstRecord <= node->recordNumber)
      starts[order[next++]] = node;
  QV_FREE(session, order);
  if (p.sortStarts != nullptr) QV_FREE(session, p.sortStarts);
  p.sortStarts = starts;
  p.sortStartList = list;
}

// The chunk's entries in sorted order, once per rewrite.
void SortEntries(RTActionContext* ctx) {
  ChunkContext* c = ctx->chunk->context;
  LSXLsiSession* session = ctx->session;
  // The order words, upper-cased in the session's first scratch text.
  const char* options = ctx->optionText != nullptr ? ctx->optionText : "";
  const size_t n = strnlen(options, kScratchTextSize - 1);
  for (size_t i = 0; i < n; ++i)
    session->scratch1[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(options[i])));
  session->scratch1[n] = '\0';
  // The collation is set before the sort because the comparison depends on it: bit 1 stands for
  // accent sensitivity and bit 2 for case sensitivity, so a chunk with both passes 3.
  SetSortCollation(static_cast<WORD>((ctx->chunk->accentSensitive ? 1 : 0) |
                                     (ctx->chunk->caseSensitive ? 2 : 0)));
  std::sort(c->sortEntries, c->sortEntries + c->sortEntryCount,
            SortEntryLess{SortComparatorFor(session->scratch1)});
}

// The next entry's records copied in at the target's start.
STATUS CopyNextEntry(RTActionContext* ctx, RTTableOpState& p) {
  const ChunkContext* c = ContextOf(ctx);
  if (c == nullptr || p.cursor >= c->sortEntryCount) return NOERROR;
  // The start node is read before the cursor moves on, so the node and the entry come from the
  // same index. Without start nodes a null start goes to the copy.
  const RTRecordNode* start = p.sortStarts != nullptr ? p.sortStarts[p.cursor] : nullptr;
  const RTSortEntry& e = c->sortEntries[p.cursor++];
  // The copy works through the same context as the walk, so the walk's place and signatures are
  // saved here and put back afterwards, also when the copy fails. Otherwise the walk would go on
  // from the copied records.
  RTRecordNode* node = ctx->currentNode;
  const DWORD counter = ctx->recordCounter;
  const WORD previous = ctx->previousSignature;
  const WORD bracketed = ctx->lastBracketedSignature;
  ctx->firstRecord = e.firstRecord;
  ctx->lastRecord = e.lastRecord;
  const STATUS status = AppendSourceRecords(ctx->chunk, ctx, 0, start, p.sortStartList);
  ctx->currentNode = node;
  ctx->recordCounter = counter;
  ctx->firstRecord = ctx->lastRecord = 0;
  ctx->previousSignature = previous;
  ctx->lastBracketedSignature = bracketed;
  ctx->paragraphIdOffset = 0;
  if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
  return status;
}

}  // namespace

int IsSortAction(WORD code) {
  return IsKeyPass(code) || code == kActionSort || code == kActionDropTargets ? 1 : 0;
}

STATUS SortRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                  bool* drop) {
  RTTableOpState* p = TableOpState(ctx);
  if (p == nullptr) return kStatusOutOfMemory;
  switch (ctx->actionCode) {
    case kActionSortKeys:
      return TargetKeyRecord(record, signature, length, ctx, *p);
    case kActionSortByRow:
      return RowKeyRecord(record, signature, length, ctx, *p);
    case kActionSort:
      if (!p->sorted) {
        // The check runs before anything is dropped, so a refused sort removes no target record.
        if (!EntriesSound(ctx)) return kStatusSortRefused;
        // Sorting must come before FindEntryStarts, whose result is indexed by sorted position;
        // the sorted flag then keeps both from running again for later records.
        SortEntries(ctx);
        if (ctx->emit.item != nullptr && ctx->emit.item->state != nullptr &&
            ctx->emit.item->state->loadedRecords != nullptr)
          FindEntryStarts(ctx, *p, ctx->emit.item->state->loadedRecords);
        p->sorted = 1;
      }
      *drop = true;
      // Each record of a target is dropped, but an entry is copied in only at the target's first
      // record, so the first target receives the first sorted entry, the second the next, and so
      // on.
      return ctx->insertionRan ? CopyNextEntry(ctx, *p) : NOERROR;
    case kActionDropTargets:
      *drop = true;
      return NOERROR;
    default:
      return NOERROR;
  }
}

// Catches a sort whose walk ended without error but never reached the check in SortRecord, as when
// no record was handed to it. A status that is already an error passes through unchanged.
STATUS SortAfterWalk(RTActionContext* ctx, STATUS status) {
  if (ctx == nullptr || ctx->actionCode != kActionSort) return status;
  if (status == NOERROR && !EntriesSound(ctx)) return kStatusSortRefused;
  return status;
}

void FinishSortPass(RTActionContext* ctx, VexilRTChunk* chunk, STATUS status) {
  if (ctx == nullptr || !IsSortAction(ctx->actionCode)) return;
  LSXLsiSession* session = ctx->session;
  ChunkContext* c = chunk != nullptr ? chunk->context : nullptr;
  if (IsKeyPass(ctx->actionCode)) {
    // A key pass that found no target also replaces the chunk's entries, so keys of an earlier
    // pass do not linger and a following sort is refused. Any other failure leaves the chunk's
    // earlier entries alone and frees only the new ones.
    if ((status == NOERROR || status == kStatusNoTarget) && c != nullptr) {
      FreeEntries(session, c->sortEntries, c->sortEntryCount);
      c->sortEntries = ctx->sortEntries;
      c->sortEntryCount = ctx->sortEntryCount;
      // Ownership has moved to the chunk's context, so the action context lets go of the array to
      // keep it from being freed twice.
      ctx->sortEntries = nullptr;
      ctx->sortEntryCount = 0;
    } else {
      FreeEntries(session, ctx->sortEntries, ctx->sortEntryCount);
    }
    return;
  }
  // A rewrite uses up the entries even when it fails partway, since their record numbers describe
  // the chunk before the rewrite. A refused sort keeps them, and so does the action that only
  // drops targets.
  if (ctx->actionCode == kActionSort && c != nullptr && status != kStatusSortRefused)
    FreeEntries(session, c->sortEntries, c->sortEntryCount);
}

}  // namespace qv
