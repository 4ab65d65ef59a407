// EmitRecord: the drop rules, the structure rules and the append of one
// record to an item's output list; the session's pending paragraph
// definitions.
#include "records/emitter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "VexilRTItem.h"
#include "core/errhook.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "platform/nsf.h"
#include "platform/task.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"

namespace qv {

int RelaxStructureChecks = 0;
WORD LastEmittedSignature = 0;

ImportRecordFunction& ImportRecordHook() {
  static ImportRecordFunction hook = nullptr;
  return hook;
}

namespace {

// The texts of the structure refusals.
constexpr char kInvalidTableFormat[] = "ORSAN: Invalid table format.  Operation failed!";
constexpr char kTableWithoutCell[] = "ORSAN: Table must contain at least one cell. Operation failed!";
constexpr char kTableEndOutside[] = "ORSAN: Table end outside of table.  Operation failed!";
constexpr char kLayoutInTable[] = "ORSAN: Layout region cannot be inside table.  Operation failed!";
constexpr char kNestedFileHotspot[] = "ORSAN: Non-nestable file hotspot.  Operation failed!";
constexpr char kCellOutsideTable[] =
    "%s: Table cell outside of table. UNID %08lX%08lX%08lX%08lX.  Operation failed!";

// Fixed bytes of the records the emitter rewrites.
constexpr BYTE kParagraphRecord[2] = {0x81, 0x02};
constexpr BYTE kReferenceLength = 4;
constexpr BYTE kTableBeginLength = 14;
constexpr BYTE kTableCellLength = 18;
// Table begin: the column spacing word.
constexpr DWORD kTableSpacingAt = 8;
// Table cell bytes.
constexpr DWORD kCellRowAt = 2;
constexpr DWORD kCellColumnAt = 3;
constexpr DWORD kCellLeftAt = 4;
constexpr DWORD kCellRightAt = 6;
constexpr DWORD kCellBorderAt = 10;
constexpr DWORD kCellFlagsAt = 11;
constexpr DWORD kCellBordersWordAt = 12;
constexpr DWORD kCellColumnSpanAt = 15;
constexpr BYTE kCellUsesBordersWord = 0x02;
constexpr BYTE kCellCoveredFlags = 0x04 | 0x08;
// BEGIN/END and hotspot begins: the bracketed signature and the hotspot type.
constexpr DWORD kBracketedAt = 4;
constexpr DWORD kHotspotTypeAt = 4;
constexpr WORD kNotedHotspotBits = 0x1 | 0x4 | 0x8;
constexpr WORD kHotspotLink = 11;
constexpr WORD kHotspotFile = 4;
constexpr WORD kHotspotFileV4 = 10;
constexpr WORD kHotspotPopup = 1;
constexpr WORD kHotspotPopupV5 = 22;
// Link records: the kind word.
constexpr DWORD kLinkKindAt = 8;

WORD Get16(const char* record, DWORD at) {
  WORD v;
  std::memcpy(&v, record + at, 2);
  return v;
}
void Put16(char* record, DWORD at, WORD v) { std::memcpy(record + at, &v, 2); }

// The records whose byte header the emitter writes: a paragraph reference,
// a table begin and a table cell.
bool HeaderWritten(WORD sig) {
  return sig == SIG_CD_PABREFERENCE || IsTableBegin(sig) || IsTableCell(sig);
}

// Their header holds the record's own length, which is longer than the
// fields when a stored record carries bytes behind them: those bytes stay
// with it, and the header still says where the next record starts.
void PutByteLength(char* r, DWORD length) { r[1] = static_cast<char>(length); }

// The shortest record of a signature the emitter inspects: every field it
// reads or rewrites lies inside.
DWORD ShortestRecord(WORD sig) {
  if (sig == SIG_CD_PABDEFINITION) return kPabFlagsAt + 2;
  if (sig == SIG_CD_PABREFERENCE) return kReferenceLength;
  if (IsTableBegin(sig)) return kTableBeginLength;
  if (IsTableCell(sig)) return kTableCellLength;
  if (sig == SIG_CD_BEGIN || sig == SIG_CD_END) return kBracketedAt + 2;
  if (sig == SIG_CD_HOTSPOTBEGIN || sig == SIG_CD_V4HOTSPOTBEGIN) return kHotspotTypeAt + 2;
  if (IsResource(sig)) return kLinkKindAt + 2;
  return 2;  // a byte-signature header
}

STATUS Refuse(RTEmitState* st, const char* text) {
  st->ownErrorCode = kEmitRefusedCode;
  RaiseErrorText(text);
  return kStatusStructureRefused;
}

// Writes bytes into the current output segment when they fit.
void WriteSegment(RTEmitState* st, const void* bytes, DWORD n) {
  if (st->segmentStart == nullptr || st->writeCursor == nullptr) return;
  const DWORD used = static_cast<DWORD>(st->writeCursor - st->segmentStart);
  if (used + n > st->segmentCapacity) return;
  std::memcpy(st->writeCursor, bytes, n);
  st->writeCursor += n;
}

RTRecordNode* LastNode(RTRecordList* list) {
  if (list == nullptr || list->head == nullptr) return nullptr;
  if (list->tail == nullptr)
    for (list->tail = list->head; list->tail->next != nullptr; list->tail = list->tail->next) {
    }
  return list->tail;
}

// A node's data: the record rounded up to even, and for paragraph
// definitions and references the room of a whole definition, as loaded
// nodes have (an output list becomes the item's loaded list).
DWORD NodeCapacity(WORD sig, DWORD length) {
  const DWORD even = (length + 1) & ~1u;
  if (sig == SIG_CD_PABDEFINITION || sig == SIG_CD_PABREFERENCE)
    return even > kPabBufferSize ? even : kPabBufferSize;
  return even;
}

// The node's own flags come with it; the session may ask for a mark.
WORD NodeFlags(const SessionGlobals* g) {
  return g->markEmittedNodes ? kNodeMarkedByEmitter : 0;
}

// Index of the first pending definition with the id, or -1.
int PendingIndex(const SessionGlobals* g, WORD id) {
  for (DWORD i = 0; i < g->pendingParagraphCount; ++i) {
    const char* p = g->pendingParagraphs[i];
    if (p != nullptr && Get16(p, kPabIdAt) == id) return static_cast<int>(i);
  }
  return -1;
}

// Frees one pending definition and closes the gap.
void RemovePending(LSXLsiSession* session, int index) {
  SessionGlobals* g = session->globals;
  QV_FREE(session, g->pendingParagraphs[index]);
  for (DWORD i = static_cast<DWORD>(index); i + 1 < g->pendingParagraphCount; ++i)
    g->pendingParagraphs[i] = g->pendingParagraphs[i + 1];
  --g->pendingParagraphCount;
  g->pendingParagraphs[g->pendingParagraphCount] = nullptr;
  while (g->pendingParagraphCount > 0 && g->pendingParagraphs[g->pendingParagraphCount - 1] == nullptr)
    --g->pendingParagraphCount;
}

STATUS OutOfMemory(int line) {
  TaskLogMessage("Out of memory at %d in %s", kStatusOutOfMemory, line, __FILE__);
  return kStatusOutOfMemory;
}

// Appends a waiting definition as its own node, copies it into the output
// segment and lets it go from the pool.
STATUS EmitPendingDefinition(RTEmitState* st, LSXLsiSession* session, int index) {
  SessionGlobals* g = session->globals;
  const char* def = g->pendingParagraphs[index];
  const WORD sig = Get16(def, 0);
  // As long as its header says: the copy holds that many bytes (a
  // definition longer than the full layout goes out whole).
  DWORD length = Get16(def, 2);
  if (length < 2) length = 2;
  RTRecordNode* node = AppendRecordNode(session, st->item->state->outputRecords, sig, length,
                                        NodeCapacity(sig, length), NodeFlags(g));
  if (node == nullptr) return OutOfMemory(__LINE__);
  std::memcpy(node->data, def, length);
  WriteSegment(st, def, length);
  RemovePending(session, index);
  return NOERROR;
}

STATUS ParagraphDefinitionRules(RTEmitState* st, LSXLsiSession* session, char* r, DWORD length) {
  const int level = st->tableDepth;
  WORD id = Get16(r, kPabIdAt);
  if (st->forcedParagraphId != 0) {
    id = st->forcedParagraphId;
    st->forcedParagraphId = 0;
  } else if (id == 0) {
    id = static_cast<WORD>(st->lastParagraphId + 1);
  }
  Put16(r, kPabIdAt, id);
  st->lastParagraphId = id;

  // Cell fitting: L and R are the cell's own margins less the column spacing.
  const bool fitting = !st->marginsByLevel || st->fitCellMargins[level];
  const bool exact = st->fitCellMargins[level] != 0;
  const auto L = static_cast<short>(st->cellLeft[level] + st->columnSpacing[level]);
  const auto R = static_cast<short>(st->cellRight[level] - st->columnSpacing[level]);
  if (fitting && st->inTable[level]) {
    if (!st->cellCovered[level]) {
      if (!st->cellSpansColumns[level]) {
        for (DWORD at : {kPabLeftMarginAt, kPabFirstLineAt}) {
          const auto v = static_cast<short>(Get16(r, at));
          Put16(r, at, static_cast<WORD>(exact ? L : std::max(v, L)));
        }
      }
      const auto v = static_cast<short>(Get16(r, kPabRightMarginAt));
      Put16(r, kPabRightMarginAt, static_cast<WORD>(exact ? R : std::min(v, R)));
    }
    Put16(r, kPabFlagsAt, static_cast<WORD>(Get16(r, kPabFlagsAt) | kPabCellFlags));
  }

  // The first row's definitions become the column slots of the level.
  const WORD column = st->cellColumn[level];
  if (st->captureCellParagraph[level] && st->cellRow[level] == 0 && column < kEmitColumnSlots) {
    CDPABDEFEXT& slot = st->levelTables[level][column];
    std::memcpy(&slot, r, std::min<DWORD>(length, sizeof slot));
    if (fitting) {
      slot.leftMargin = slot.firstLineLeftMargin = static_cast<WORD>(L);
      slot.rightMargin = static_cast<WORD>(R);
    }
  }
  st->captureCellParagraph[level] = 0;

  const int pending = PendingIndex(session->globals, id);
  if (pending >= 0) RemovePending(session, pending);
  return NOERROR;
}

STATUS ParagraphReferenceRules(RTEmitState* st, LSXLsiSession* session, char* r,
                               DWORD length) {
  const int level = st->tableDepth;
  WORD id;
  if (st->forcedParagraphId != 0) {
    id = st->forcedParagraphId;
    st->forcedParagraphId = 0;
    st->forcedReferenceId = 0;
  } else if (st->forcedReferenceId != 0) {
    id = st->forcedReferenceId;
    st->forcedReferenceId = 0;
  } else {
    id = Get16(r, 2);
    if (id == 0) {
      id = st->lastParagraphId != 0 ? st->lastParagraphId : 1;
      st->lastParagraphId = id;
    }
  }
  Put16(r, 2, id);
  if (st->inTable[level]) st->cellReferenceId[level] = id;
  r[0] = static_cast<char>(SIG_CD_PABREFERENCE);
  PutByteLength(r, length);

  const int pending = PendingIndex(session->globals, id);
  if (pending >= 0) return EmitPendingDefinition(st, session, pending);
  return NOERROR;
}

void TableBeginRules(RTEmitState* st, char* r, DWORD length) {
  const int level = st->tableDepth;
  st->savedTemplates[level] = st->paragraphTemplate;
  std::memcpy(st->savedReferenceTemplates[level], st->referenceTemplate, 4);
  st->inTable[level] = 1;
  st->awaitingFirstCell[level] = 1;
  st->rowCounter[level] = 0;
  st->tableStartParagraphId[level] = st->lastParagraphId;
  st->columnSpacing[level] = Get16(r, kTableSpacingAt);
  PutByteLength(r, length);
  // A table follows a paragraph break: one goes into the segment when the
  // last record was none.
  if (LastEmittedSignature != SIG_CD_PARAGRAPH && LastEmittedSignature != SIG_CD_END &&
      LastEmittedSignature != SIG_CD_PRETABLEBEGIN)
    WriteSegment(st, kParagraphRecord, sizeof kParagraphRecord);
}

// A border value kept when it is single or double.
unsigned KeptBorder(unsigned v) { return v == 1 || v == 2 ? v : 0; }

STATUS TableCellRules(RTEmitState* st, LSXLsiSession* session, char* r, DWORD length) {
  const int level = st->tableDepth;
  if (!st->inTable[level] && !RelaxStructureChecks) {
    st->ownErrorCode = kEmitRefusedCode;
    ORIGINATORID oid;
    if (st->noteHandle != 0) NoteGetInfo(st->noteHandle, _NOTE_OID, &oid);
    std::snprintf(session->messageBuffer, kMessageBufferSize, kCellOutsideTable,
                  session->displayName, static_cast<unsigned long>(oid.File.Innards[1]),
                  static_cast<unsigned long>(oid.File.Innards[0]),
                  static_cast<unsigned long>(oid.Note.Innards[1]),
                  static_cast<unsigned long>(oid.Note.Innards[0]));
    RaiseErrorText(session->messageBuffer);
    TaskLogMessage("%s", 0, session->messageBuffer);
    return kStatusStructureRefused;
  }

  const auto column = static_cast<BYTE>(r[kCellColumnAt]);
  if (!st->awaitingFirstCell[level] && column == 0) ++st->rowCounter[level];
  const BYTE row = st->rowCounter[level];
  r[kCellRowAt] = static_cast<char>(row);

  const auto flags = static_cast<BYTE>(r[kCellFlagsAt]);
  st->cellCovered[level] = (flags & kCellCoveredFlags) != 0;
  st->cellSpansColumns[level] = static_cast<BYTE>(r[kCellColumnSpanAt]) >= 2;
  st->cellLeft[level] = Get16(r, kCellLeftAt);
  st->cellRight[level] = Get16(r, kCellRightAt);
  st->cellColumn[level] = column;
  st->cellRow[level] = row;
  if (column < kEmitColumnSlots) {
    CDPABDEFEXT& slot = st->levelTables[level][column];
    slot.leftMargin = slot.firstLineLeftMargin =
        static_cast<WORD>(st->columnSpacing[level] + st->cellLeft[level]);
    slot.rightMargin = static_cast<WORD>(st->cellRight[level] - st->columnSpacing[level]);
  }
  PutByteLength(r, length);
  st->awaitingFirstCell[level] = 0;
  st->captureCellParagraph[level] = 1;
  st->cellReferenceId[level] = 0;

  if (st->syncCellBorders && column < kEmitBorderColumns) {
    // A cell's top border follows the bottom border of the cell above it.
    const bool wide = (flags & kCellUsesBordersWord) != 0;
    const WORD word = Get16(r, kCellBordersWordAt);
    const auto byte = static_cast<BYTE>(r[kCellBorderAt]);
    const WORD above = st->columnBottomBorder[column];
    st->columnBottomBorder[column] =
        static_cast<WORD>(wide ? (word >> 12) & 0xF : (byte >> 6) & 0x3);
    const unsigned top = wide ? (word >> 8) & 0xF : (byte >> 4) & 0x3;
    if (row != 0 && top != above) {
      if (wide) {
        Put16(r, kCellBordersWordAt, static_cast<WORD>((word & ~0x0F00u) | ((above & 0xFu) << 8)));
      } else {
        r[kCellBorderAt] = static_cast<char>(KeptBorder(byte & 0x3) |
                                             (KeptBorder((byte >> 2) & 0x3) << 2) |
                                             (KeptBorder(above) << 4) |
                                             (KeptBorder((byte >> 6) & 0x3) << 6));
      }
    }
  }
  return NOERROR;
}

STATUS TableEndRules(RTEmitState* st) {
  const int level = st->tableDepth;
  if (!st->inTable[level]) return RelaxStructureChecks ? NOERROR : Refuse(st, kTableEndOutside);
  // Only a table that began at this level saved templates to restore.
  st->paragraphTemplate = st->savedTemplates[level];
  std::memcpy(st->referenceTemplate, st->savedReferenceTemplates[level], 4);
  if (st->awaitingFirstCell[level] && !RelaxStructureChecks) return Refuse(st, kTableWithoutCell);
  st->awaitingFirstCell[level] = 0;
  st->inTable[level] = 0;
  st->captureCellParagraph[level] = 0;
  st->cellReferenceId[level] = 0;
  st->tableJustEnded = 1;
  return NOERROR;
}

STATUS HotspotBeginRules(RTEmitState* st, WORD sig, const char* r) {
  const WORD type = Get16(r, kHotspotTypeAt);
  if ((type & kNotedHotspotBits) != 0) {
    st->inNotedHotspot = 1;
    st->hotspotParagraphId =
        st->lastParagraphId <= 1 ? st->lastParagraphId : static_cast<WORD>(st->lastParagraphId - 1);
  }
  if (type == kHotspotLink) st->inLinkHotspot = 1;
  if (type == kHotspotFile || type == kHotspotFileV4) {
    // File hotspots do not nest; a V4 one may open inside an older one.
    int& opened = sig == SIG_CD_HOTSPOTBEGIN ? st->inFileHotspot : st->inV4FileHotspot;
    const bool inside = sig == SIG_CD_HOTSPOTBEGIN ? (st->inFileHotspot || st->inV4FileHotspot)
                                                   : st->inV4FileHotspot != 0;
    if (!inside)
      opened = 1;
    else if (!RelaxStructureChecks)
      return Refuse(st, kNestedFileHotspot);
  }
  if (type == kHotspotPopup || type == kHotspotPopupV5) st->inType1or22Hotspot = 1;
  return NOERROR;
}

STATUS StructureRules(RTEmitState* st, LSXLsiSession* session, WORD sig, char* r, DWORD length) {
  const int level = st->tableDepth;
  switch (sig) {
    case SIG_CD_PARAGRAPH:
      st->tableJustEnded = 0;
      return NOERROR;
    case SIG_CD_PABDEFINITION:
      return ParagraphDefinitionRules(st, session, r, length);
    case SIG_CD_PABREFERENCE:
      return ParagraphReferenceRules(st, session, r, length);
    case SIG_CD_TABLEBEGIN:
    case SIG_CD_NESTEDTABLEBEGIN:
      TableBeginRules(st, r, length);
      return NOERROR;
    case SIG_CD_TABLECELL:
    case SIG_CD_NESTEDTABLECELL:
      return TableCellRules(st, session, r, length);
    case SIG_CD_TABLEEND:
    case SIG_CD_NESTEDTABLEEND:
      return TableEndRules(st);
    case SIG_CD_LAYOUT:
      if (st->inTable[level] && !RelaxStructureChecks) return Refuse(st, kLayoutInTable);
      return NOERROR;
    case SIG_CD_HOTSPOTBEGIN:
    case SIG_CD_V4HOTSPOTBEGIN:
      return HotspotBeginRules(st, sig, r);
    case SIG_CD_HOTSPOTEND:
    case SIG_CD_V4HOTSPOTEND:
      st->inFileHotspot = st->inV4FileHotspot = st->inLinkHotspot = 0;
      st->inType1or22Hotspot = st->inNotedHotspot = 0;
      return NOERROR;
    case SIG_CD_HTMLBEGIN:
      st->inHtmlPassthru = 1;
      return NOERROR;
    case SIG_CD_HTMLEND:
      st->inHtmlPassthru = 0;
      return NOERROR;
    default:
      if (IsResource(sig)) {
        const WORD kind = Get16(r, kLinkKindAt);
        if (kind == 1 || kind == 2) st->inLinkHotspot = 1;
      }
      return NOERROR;
  }
}

// Text-run bookkeeping and the close of a table level.
void TrackTextRun(RTEmitState* st, RTItemState* item_state, WORD sig, const char* r, DWORD length) {
  const bool bracket = sig == SIG_CD_BEGIN || sig == SIG_CD_END;
  const bool text_bracket = bracket && Get16(r, kBracketedAt) == SIG_CD_TEXT;
  if (sig == SIG_CD_TEXT) {
    st->textEmitted = 1;
    if (length <= 8) {
      st->textRunState = 1;
      if (st->inTextSpan > 0) item_state->emptyTextInSpan = 1;
    } else {
      st->textRunState = 2;
    }
  } else if (text_bracket && sig == SIG_CD_END) {
    st->textRunState = 3;
    st->inTextSpan = 0;
  } else if (text_bracket) {
    st->inTextSpan = 1;
  } else {
    st->textRunState = 0;
    if (IsTableEnd(sig) && st->tableDepth > 0) {
      for (CDPABDEFEXT& slot : st->levelTables[st->tableDepth]) slot = CDPABDEFEXT();
      --st->tableDepth;
    }
  }
}

}  // namespace

STATUS EmitRecord(const void* record, WORD signature, DWORD length, RTEmitState* st) {
  if (st == nullptr) return kStatusBadArgument;
  if (st->importSink != nullptr) {
    const ImportRecordFunction add = ImportRecordHook();
    if (add == nullptr) return kStatusGenericFailure;
    return add(static_cast<const char*>(record), signature, length, st->importSink);
  }
  VexilRTItem* item = st->item;
  if (item == nullptr || item->state == nullptr) return kStatusGenericFailure;
  LSXLsiSession* session = st->session != nullptr ? st->session : item->session;
  if (session == nullptr || session->globals == nullptr) return kStatusGenericFailure;
  // Nothing longer than the store converts, nothing too short for the
  // fields below, no byte header written with a length it cannot hold.
  if (record == nullptr || length > kMaxConvertLength || length < ShortestRecord(signature) ||
      (HeaderWritten(signature) && length > 0xFF))
    return kStatusBadArgument;
  SessionGlobals* g = session->globals;
  RTItemState* item_state = item->state;

  char* r = g->recordScratch;
  std::memmove(r, record, length);

  // Nesting, and the second of two empty texts.
  if (IsTableBegin(signature) && st->tableDepth < kEmitMaxTableDepth) ++st->tableDepth;
  if (signature == SIG_CD_TEXT && length == 8 && st->textRunState == 1) return NOERROR;

  // What the item does not take.
  if (signature == SIG_CD_LARGE_PARAGRAPH && item_state->dropLargeParagraphs) return NOERROR;
  if (item_state->imageData) {
    if (signature == SIG_CD_TEXTEFFECT || signature == SIG_CD_TEXT ||
        signature == SIG_CD_PABDEFINITION || signature == SIG_CD_PABREFERENCE)
      return NOERROR;
    if ((signature == SIG_CD_BEGIN || signature == SIG_CD_END) &&
        Get16(r, kBracketedAt) == SIG_CD_TEXT)
      return NOERROR;
  } else if (signature == SIG_CD_PABREFERENCE) {
    RTRecordList* out = item_state->outputRecords;
    if (st->markExistingNodes && out != nullptr)
      for (RTRecordNode* n = out->head; n != nullptr; n = n->next) n->flags |= kNodeMarkedPresent;
    // A reference right after a reference replaces it; its id goes into the
    // node already there, unless its definition still waits to be emitted.
    RTRecordNode* last = LastNode(out);
    if (last != nullptr && last->signature == SIG_CD_PABREFERENCE && last->length >= 4) {
      WORD id = Get16(r, 2);
      if (id == 0) {
        id = st->lastParagraphId != 0 ? st->lastParagraphId : 1;
        st->lastParagraphId = id;
      }
      if (PendingIndex(g, id) < 0) {
        // A replacing reference that carries bytes behind its id keeps them:
        // in the node when they fit in the bytes it already holds, else as a
        // node of its own when its byte header can say its length.
        if (length > 4 && length <= last->length) {
          std::memcpy(last->data, r, length);
          last->data[0] = static_cast<char>(SIG_CD_PABREFERENCE);
          Put16(last->data, 2, id);
          PutByteLength(last->data, length);
          last->length = length;
          return NOERROR;
        }
        if (length <= 4 || length > 0xFF) {
          if (Get16(last->data, 2) != id) Put16(last->data, 2, id);
          return NOERROR;
        }
      }
    }
  }

  // Segment room (a state with no segment open yet gets one).
  const long long used =
      st->segmentStart != nullptr ? static_cast<long long>(st->writeCursor - st->segmentStart) : 0;
  if (item_state->outputRecords == nullptr || st->segmentStart == nullptr ||
      used + length > static_cast<long long>(st->segmentCapacity) - kEmitSegmentReserve) {
    STATUS status = CloseRecordBuffer(st);
    if (status == NOERROR) status = InitRecordBuffer(st);
    if (status != NOERROR) return status;
  }

  if (!st->checksOff) {
    const STATUS status = StructureRules(st, session, signature, r, length);
    if (status != NOERROR) return status;
    // Between a table begin and its first cell only begins and cells may
    // come, and the row height that stored tables carry there.
    const int level = st->tableDepth;
    if (!RelaxStructureChecks && st->inTable[level] && st->awaitingFirstCell[level] &&
        !IsTableBegin(signature) && !IsTableCell(signature) && signature != SIG_CD_TABLEROWHEIGHT)
      return Refuse(st, kInvalidTableFormat);
  }

  TrackTextRun(st, item_state, signature, r, length);

  item->autoMergeText = 0;
  st->mergeFlag = 0;
  st->mergeText = nullptr;
  st->mergeNode = nullptr;

  RTRecordNode* node = AppendRecordNode(session, item_state->outputRecords, signature, length,
                                        NodeCapacity(signature, length), NodeFlags(g));
  if (node == nullptr) return OutOfMemory(__LINE__);
  std::memcpy(node->data, r, length);
  LastEmittedSignature = signature;
  return NOERROR;
}

STATUS AddPendingParagraph(LSXLsiSession* session, const void* definition, DWORD length) {
  if (session == nullptr || session->globals == nullptr || definition == nullptr)
    return kStatusBadArgument;
  SessionGlobals* g = session->globals;
  if (g->pendingParagraphCount >= kPendingParagraphSlots) return kStatusGenericFailure;
  // Room for the full layout at least (readers of the copy see all of it)
  // and for every byte its header counts, so that it can be emitted whole.
  const DWORD header = length >= 4 ? Get16(static_cast<const char*>(definition), 2) : 0;
  const DWORD room = std::max({length, header, static_cast<DWORD>(sizeof(CDPABDEFEXT))});
  auto* copy = static_cast<char*>(QV_ALLOC(session, room, 1));
  if (copy == nullptr) return kStatusOutOfMemory;
  std::memcpy(copy, definition, length);
  g->pendingParagraphs[g->pendingParagraphCount++] = copy;
  return NOERROR;
}

const CDPABDEFEXT* FindPendingParagraph(LSXLsiSession* session, WORD id) {
  if (session == nullptr || session->globals == nullptr) return nullptr;
  const int i = PendingIndex(session->globals, id);
  return i < 0 ? nullptr
               : reinterpret_cast<const CDPABDEFEXT*>(session->globals->pendingParagraphs[i]);
}

void FreePendingParagraphs(LSXLsiSession* session) {
  if (session == nullptr || session->globals == nullptr) return;
  SessionGlobals* g = session->globals;
  for (DWORD i = 0; i < g->pendingParagraphCount; ++i) {
    if (g->pendingParagraphs[i] != nullptr) QV_FREE(session, g->pendingParagraphs[i]);
    g->pendingParagraphs[i] = nullptr;
  }
  g->pendingParagraphCount = 0;
}

}  // namespace qv
