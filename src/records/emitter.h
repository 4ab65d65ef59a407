// The record emitter: the one road by which new, copied and rebuilt CD
// records reach an item.
//
// EmitRecord appends a copy of a host-form record as a new node at the end
// of the item's output record list and keeps the rich text sound on the way:
// it numbers paragraph definitions and references, emits waiting paragraph
// definitions before their first reference, tracks table nesting (nine
// levels) with per-level cell state, fits cell paragraphs into their cells,
// renumbers cell rows, refuses records that would break a table or nest file
// hotspots, and drops what an image-data item must not hold. While the HTML
// import runs, records go unchanged to its own queue instead.
//
// The working state, RTEmitState, is embedded right after the session
// pointer of the records that emit rich text (the chunk engine's action
// context, the record-copy context, the HTML import context). Their owners
// fill the identity fields, switches and templates, open the output with
// InitRecordBuffer, emit record by record in document order, and close it
// with CloseRecordBuffer.
//
// Not reentrant: the session's record scratch buffer, its pending paragraph
// definitions, RelaxStructureChecks and LastEmittedSignature are shared by
// every emission of the process.
#pragma once
#include "platform/types.h"
#include "records/pabdef.h"
#include "records/signatures.h"

namespace qv {

class LSXLsiSession;
class VexilRTItem;
struct RTRecordNode;

// Table levels: index 0 is outside any table, 1 to 9 the nesting levels (a
// tenth nested table shares level 9).
constexpr int kEmitTableLevels = 10;
constexpr int kEmitMaxTableDepth = kEmitTableLevels - 1;
constexpr int kEmitColumnSlots = 64;          // columns 0 to 63 have a slot
constexpr int kEmitBorderColumns = 30;        // border sync covers columns 0 to 29
constexpr int kEmitHandleSlots = 125;
constexpr DWORD kEmitSegmentReserve = 16384;  // room kept free in an output segment

// Own error code left in the state after a refused structure.
constexpr WORD kEmitRefusedCode = 20022;

// One Notes memory handle kept by the embedding record (handle first).
struct RTEmitHandle {
  DHANDLE handle = 0;
  DWORD reserved[2] = {};
};
static_assert(sizeof(RTEmitHandle) == 12, "handle table entry");

// The HTML import's record queue; the import defines it and installs the
// function that appends to it.
struct RTImportQueue;

// The record-emit state. Per-level arrays are indexed by table depth.
struct RTEmitState {
  LSXLsiSession* session = nullptr;
  char* segmentStart = nullptr;   // start of the current output segment
  char* writeCursor = nullptr;    // write position in it
  DWORD segmentCapacity = 0;      // 64,382 for segments from InitRecordBuffer
  DHANDLE bufferHandle = 0;       // locked memory handle of the embedding record
  VexilRTItem* item = nullptr;    // the item whose output list receives the records
  int tableDepth = 0;             // 0 to 9
  WORD lastParagraphId = 0;       // last definition or reference numbered
  WORD forcedParagraphId = 0;     // the next definition or reference takes it; then cleared
  WORD tableStartParagraphId[kEmitTableLevels] = {};
  WORD cellColumn[kEmitTableLevels] = {};
  WORD cellRow[kEmitTableLevels] = {};
  WORD forcedReferenceId = 0;     // the next reference takes it (after forcedParagraphId)
  WORD hotspotParagraphId = 0;
  // For each level and column: the paragraph definition of that column's
  // cell in the table's first row.
  CDPABDEFEXT levelTables[kEmitTableLevels][kEmitColumnSlots];
  WORD columnSpacing[kEmitTableLevels] = {};  // word at byte 8 of the level's table begin
  WORD cellLeft[kEmitTableLevels] = {};
  WORD cellRight[kEmitTableLevels] = {};
  int cellCovered[kEmitTableLevels] = {};       // cell flags 0x04 or 0x08
  int cellSpansColumns[kEmitTableLevels] = {};  // column span of 2 or more
  WORD columnBottomBorder[kEmitBorderColumns] = {};
  int syncCellBorders = 0;
  int inTable[kEmitTableLevels] = {};
  int inNotedHotspot = 0;     // hotspot type with any of the bits 0x1, 0x4, 0x8
  int inHtmlPassthru = 0;
  int awaitingFirstCell[kEmitTableLevels] = {};
  int captureCellParagraph[kEmitTableLevels] = {};
  int fitCellMargins[kEmitTableLevels] = {};  // set by the chunk engine
  WORD cellReferenceId[kEmitTableLevels] = {};
  int inLinkHotspot = 0;
  int inFileHotspot = 0;
  int inV4FileHotspot = 0;
  int inType1or22Hotspot = 0;
  int inTextSpan = 0;
  int checksOff = 0;          // no structure rules (whole-item copies)
  int tableJustEnded = 0;
  BYTE textRunState = 0;      // 0 other, 1 empty text, 2 text, 3 END of text
  BYTE rowCounter[kEmitTableLevels] = {};
  DWORD noteHandle = 0;       // the note whose universal id messages quote
  const char* itemName = nullptr;  // set by the embedding record; not read here
  RTEmitHandle handleTable[kEmitHandleSlots] = {};
  WORD handleCount = 0;
  WORD ownErrorCode = 0;      // 20022 after a refused structure
  int mergeFlag = 0;          // text merging is off: cleared on every record
  int marginsByLevel = 0;     // fit cell paragraphs only at levels with fitCellMargins
  char* mergeText = nullptr;  // cleared on every record
  RTRecordNode* mergeNode = nullptr;
  CDPABDEFEXT paragraphTemplate;  // the embedding record's current definition template
  int markExistingNodes = 0;      // the HTML import sets it for its first record
  CDPABDEFEXT savedTemplates[kEmitTableLevels];
  BYTE referenceTemplate[4] = {};  // signature 131, length 4, id
  BYTE savedReferenceTemplates[kEmitTableLevels][4] = {};
  RTImportQueue* importSink = nullptr;  // set: records go to the HTML import's queue
  int textEmitted = 0;  // a text record reached the output list
};

// Process-wide: when set no structure rule refuses a record (the item's Save
// stores its argument here; graphic repairs set it for their work).
extern int RelaxStructureChecks;
// The signature of the last record appended by EmitRecord.
extern WORD LastEmittedSignature;

// The function that appends a record to the HTML import's queue; installed
// by the import. Without it a record for a queue fails with 257.
using ImportRecordFunction = STATUS (*)(const char* record, WORD signature, DWORD length,
                                        RTImportQueue* queue);
ImportRecordFunction& ImportRecordHook();

// Appends a copy of record (host form, header included; signature and length
// are taken from the arguments) to the output list of state->item. Returns 0
// also when a drop rule swallowed the record; 257 without an item or item
// state; 263 when memory runs out; 1027 when a structure rule refused it
// (ownErrorCode 20022); 1028 for a record longer than 64,382 bytes or too
// short for the fields its signature has; with importSink set, what the
// import's queue returns. The caller's record is never changed or kept.
STATUS EmitRecord(const void* record, WORD signature, DWORD length, RTEmitState* state);

// The 6-byte BEGIN (221) and END (222) records around bracketed_signature.
STATUS EmitBeginRecord(WORD bracketed_signature, WORD version, RTEmitState* state);
STATUS EmitEndRecord(WORD bracketed_signature, WORD version, RTEmitState* state);
// An 8-byte colour record (210 text colour, 211 cell background) with the
// RGB value's low three bytes and flags | 0x0001.
STATUS EmitColorRecord(BYTE signature, DWORD colour, WORD flags, RTEmitState* state);
// A text record: the caller's 8-byte header (null: face 1, plain, colour 0,
// 10 points) with signature and length set, then length bytes of text.
// 263 when no buffer can be had.
STATUS EmitTextRecord(const char* text, DWORD length, const void* header, RTEmitState* state);
// The 140-byte table label record: at most 127 bytes of the label (up to a
// NUL), a zero byte, the flags at byte 138.
STATUS EmitNamedRecord(WORD flags, const char* text, WORD length, RTEmitState* state);
// The 20-byte data-flags record carrying two values.
STATUS EmitShortRecord(BYTE signature, DWORD value1, DWORD value2, RTEmitState* state);
// Closes an open hotspot: a 2-byte hotspot end under signature, then its END
// record. Returns the status of the END.
STATUS EmitHotspotEnd(RTEmitState* state, WORD signature);

// Opens an output segment of 64,382 bytes on the item's output record list,
// creating the list on first use. 0, 257 without item or state, or 263.
STATUS InitRecordBuffer(RTEmitState* state);
// Records the used length and last record number of the current segment. 0.
STATUS CloseRecordBuffer(RTEmitState* state);
// Frees the memory handles of handleTable from first on, empties the table,
// and unlocks and frees bufferHandle. 0.
STATUS FreeRecordBufferHandles(RTEmitState* state, WORD first);

// The session's pending paragraph definitions: copies (room for 92 bytes at
// least) of definitions that the next paragraph reference with their id
// must find emitted, whole. AddPendingParagraph copies the whole definition
// and returns 0, 263 without memory or 257 when 1,000 are waiting already.
STATUS AddPendingParagraph(LSXLsiSession* session, const void* definition, DWORD length);
// The waiting definition with the id, or null.
const CDPABDEFEXT* FindPendingParagraph(LSXLsiSession* session, WORD id);
// Frees every waiting definition.
void FreePendingParagraphs(LSXLsiSession* session);

}  // namespace qv
