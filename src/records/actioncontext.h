// RTActionContext: the chunk engine's work record of one action (taken
// zero-filled from the tracked pool by the driver and released at the end of
// the call). The record-emit state sits right after the session pointer, so
// that the builders, the record copier and the HTML import reach the same
// emitter through it. The driver fills the fields; the per-record machinery
// reads and updates them.
#pragma once
#include "platform/types.h"
#include "records/emitter.h"
#include "records/fontparts.h"
#include "records/pabdef.h"

namespace qv {

class LSXLsiSession;
class VexilRTChunk;
class VexilRTItem;
struct RTRecordNode;
struct chunkdef_info;
struct RTSortEntry;
struct RTTableOpState;

// The link a link operation writes, as the chunk holds it: the kind (1 a
// Notes link without own text, 3 a Notes link with text, 4 a URL link), the
// target (replica id text or URL) and the view UNID, note UNID, comment,
// server hint and anchor texts (each may be null). Not owned.
struct RTLinkSettings {
  WORD kind = 0;
  const char* target = nullptr;
  const char* view = nullptr;
  const char* note = nullptr;
  const char* comment = nullptr;
  const char* serverHint = nullptr;
  const char* anchor = nullptr;
};

// A record range of the item, as record numbers of a walk (first 0: none).
// An enumeration run leaves its targets' range in the session's result
// slots; a removal or a chunk copy is handed the range it works on.
struct RTRecordRange {
  DWORD first = 0;
  DWORD last = 0;
};

constexpr int kWalkNestingLimit = 100;   // BEGIN groups open in one walk
constexpr DWORD kComposedRecordSize = 4096;
// Paragraph definitions one change-paragraph call saves under new ids.
constexpr DWORD kSavedDefinitionLimit = 1000;

struct RTActionContext {
  LSXLsiSession* session = nullptr;
  RTEmitState emit;
  WORD actionCode = 0;
  DWORD subAction = 0;     // the first number of the call
  DWORD numbers[3] = {};   // numbers 2 to 4
  const char* optionText = nullptr;
  DWORD recordCounter = 0;          // record being walked, from 1
  DWORD previousRecordCounter = 0;
  WORD previousSignature = 0;
  WORD sortEntryCount = 0;
  RTSortEntry* sortEntries = nullptr;
  DWORD firstRecord = 0;  // copy or removal range; first 0: none or the whole item
  DWORD lastRecord = 0;
  int nestingIndex = 0;   // BEGIN groups open in the walk, with their begun signatures
  WORD nestingSignatures[kWalkNestingLimit] = {};
  int resultTaken = 0;
  int positionCounter = 0;
  const char* secondText = nullptr;  // search text, field font spec, button label
  int pendingEndInsertion = 0;
  DWORD resumeRecord = 0;
  chunkdef_info* currentLevel = nullptr;
  chunkdef_info* levelList = nullptr;
  BYTE paragraphRecord[2] = {0x81, 0x02};  // kept for emitting paragraph breaks
  int wildcard = 0;
  int impliedProperties = 0;
  int rebuild = 0;
  RTFontSpec fontSpec;  // the action's parsed font spec and its given-mask
  RTParagraphChange paragraphChange;
  char wikiOpen[3] = {};
  char wikiClose[3] = {};
  RTRecordNode* currentNode = nullptr;
  RTRecordNode* firstGeneratedNode = nullptr;
  VexilRTChunk* chunk = nullptr;
  VexilRTChunk* sourceChunk = nullptr;

  // The further fields of the engine's work.
  const char* imageOptionText = nullptr;
  void* data = nullptr;        // the rewrite pass: the target directory of its files
  void* optionSlot = nullptr;  // the rewrite pass: the list of inline pictures it names
  int changed = 0;
  WORD lastBracketedSignature = 0;   // signature bracketed by the last BEGIN seen
  CDPABDEFEXT paragraphDefinition;   // reset by the default-paragraph look-up
  WORD requestedParagraphId = 0;
  WORD paragraphIdShift = 0;
  WORD paragraphIdOffset = 0;
  WORD maxParagraphId = 0;           // highest paragraph-definition id of the item
  int marginKind = 0;
  BYTE composedRecord[kComposedRecordSize] = {};
  int reEmit = 0;
  CDPABDEFEXT insertionParagraph;    // in force at the insertion point
  int defaultBeforeClosingReference = 0;
  int skipLeadingParagraphs = 0;
  DBHANDLE sourceDatabase = NULLHANDLE;
  NOTEHANDLE sourceNote = NULLHANDLE;
  RTRecordNode* pendingTextRun = nullptr;  // first input node of the current text run
  RTLinkSettings* link = nullptr;    // the chunk's link settings for a link action
  int textWrapperDropped = 0;        // a make-link walk dropped a text run's wrapper
  // An HTML import run for a host that must get the whole page: one that
  // would pass over elements it cannot convert yet fails instead of
  // keeping only their text.
  int wholeImportOnly = 0;
  // Link matching: the held text run went out with its wrapper through
  // the END node (null: through the list's end); the walk drops the run's
  // other records up to it.
  int heldRunFlushed = 0;
  const RTRecordNode* heldRunEnd = nullptr;
  // Taking a language tag off: no language span is open after this input
  // record (the runs of one walk come in order, so the look back for the
  // span open before a run stops here).
  const RTRecordNode* languageClosedAt = nullptr;

  // The record walk's state (all zero at the start of a call).
  int hotspotDepth = 0;             // hotspots open around the record
  int layerDepth = 0;               // layers open around the record
  int walkTableDepth = 0;           // tables open around the record
  WORD regionFlag = 0;              // inside a large-paragraph region
  int preTable = 0;                 // a table was announced and its begin is still to come
  chunkdef_info* levelMatched = nullptr;  // the level last matched; currentLevel is the one sought
  int targetOpen = 0;               // between a target's first record and its end
  int acted = 0;                    // the record at hand was handed to the per-record stage
  int done = 0;                     // a single-target chunk had its target
  int insertionRan = 0;             // the target-start stage ran for the record
  DWORD skipThrough = 0;            // records numbered up to it were handled already
  int paragraphDefinitionSeen = 0;
  int paragraphReferenceSeen = 0;
  int strayTableEnd = 0;            // a table end came with no table open
  RTRecordNode* resumeNode = nullptr;  // the node of resumeRecord
  // The walked item's paragraph definitions by id, gathered once when a
  // level's test needs them (chunk/scope_tests.cpp); freed at the call's end.
  const RTRecordNode** paragraphDefinitions = nullptr;
  DWORD paragraphDefinitionSlots = 0;
  int paragraphDefinitionsGathered = 0;
  // The item's first paragraph, which has no paragraph record of its own,
  // holds only definition records so far: a paragraph record or reference
  // then still belongs to it.
  int firstParagraphOpen = 0;
  // The instance numbers of the last level's targets, when a call records
  // them (one bit per number from 1; numbers past the last bit are not kept).
  BYTE* instanceSeen = nullptr;
  DWORD instanceSeenBits = 0;

  // The merged-cell finder (records/census.h): the target cell's record
  // number, its own 1-based row and column once reached, and the covering
  // merged cell's 1-based row and column (0 and 0: none covers it).
  DWORD mergedTarget = 0;
  int mergedTargetRow = 0;
  int mergedTargetColumn = 0;
  int mergedRow = 0;
  int mergedColumn = 0;

  // The table and cell operations and the sort passes (chunk/table_op_arms.cpp):
  // their working state for one call, taken when their first record comes
  // and released with the context.
  RTTableOpState* tableOps = nullptr;

  // Change paragraph of part of an item (chunk/paragraph_change_arm.cpp):
  // the new ids start above paragraphIdBase; each definition changed under
  // a new id has its old and new id here; the in-force id found last (the
  // stored id of the reference at or before inForceNode, 0 for none); the
  // stored id the paragraph after a changed target gets back.
  WORD paragraphIdBase = 0;
  DWORD savedDefinitionCount = 0;
  WORD savedDefinitionOld[kSavedDefinitionLimit] = {};
  WORD savedDefinitionNew[kSavedDefinitionLimit] = {};
  const RTRecordNode* inForceNode = nullptr;
  WORD inForceId = 0;
  WORD paragraphRestoreId = 0;
  // The element property change (chunk/element_change_arm.cpp): its walk
  // flags (what the walk has met and added so far), zero at the start of
  // a call.
  DWORD elementChangeFlags = 0;
};

// Makes ctx (value-initialised) the context of a call on item in session as
// the action driver makes it: the session and the emit state's identity
// (session, item, note, item name), the default paragraph definition (host
// form: id 1, left and first-line margins one inch, first tab half an inch,
// the margin extension with offsets of one inch and a right margin of
// 100 %) and the paragraph-reference template (id 1), the last paragraph id
// 1 and cell paragraphs fitted by level. The driver then adds the chunk,
// the action code and the call's arguments.
void InitActionContext(RTActionContext* ctx, LSXLsiSession* session, VexilRTItem* item);

// Re-emits the pending text run: from its first node up to and including the
// first text or END node; when that was a text node after a BEGIN, the walk
// goes on emitting every node but text nodes and ends with the next END.
// Returns the status of the last emit (0 with nothing pending).
STATUS FlushPendingRecords(RTActionContext* ctx);
// The same walk with the first text or END node replaced by a new text record
// of text (header as EmitTextRecord's); the rest of a bracketed run follows
// from the node replaced, so that its END is emitted once. 263 when the new
// record's buffer cannot be had.
STATUS FlushPendingRecordsWithText(const char* text, WORD length, const void* header,
                                   RTActionContext* ctx);

// The default paragraph definition of a call (host form): id 1, left and
// first-line margins one inch, first tab half an inch, the margin extension
// with offsets of one inch and a right margin of 100 %.
void FillDefaultParagraph(CDPABDEFEXT* def);

}  // namespace qv
