// The HTML import's state record: one HTMLImport per conversion of an HTML
// document into rich text. It is the cleaner's HTMLImportContext (the
// session, the cleaned document, the note, the option text, the passthrough
// and doclink texts, the unit factors and the document's character set,
// documentCharset) with the import's own fields after it: the record queue
// (RTImportQueue), the switches and scratch of the converters, the fonts,
// the table levels and the style rules.
//
// The record queue collects every record of an import in document order
// before the document conversion writes them into the item: while an import
// is registered in an action context (its emit state's importSink set to the
// import), the emitter hands each record to AddImportRecord (import_queue.h)
// instead of the item's output list.
//
// An import runs on the caller's thread from start to end, and the cleaner
// keeps its option words in process globals: one import at a time.
#pragma once
#include "options/htmlclean.h"
#include "platform/types.h"
#include "records/emitter.h"
#include "records/rtnotes.h"

namespace qv {

class LSXLsiSession;
struct RTRecordList;
struct RTRecordNode;
struct StyleSheet;
struct ImportTableLayout;

// One queued record: a record node whose data (host form, header included,
// zero-padded to an even length) the node owns; its length is the record's
// own, without the pad byte.
using ImportRecord = RTRecordNode;

// The queue: a doubly linked list of ImportRecord from queueHead to
// queueTail. A record goes right after queueCursor, which then moves onto
// it; with no cursor it goes at the end and the cursor stays unset.
// queueTail may lag behind the true end after an insertion elsewhere; the
// queue's operations walk it forward before they rely on it.
struct RTImportQueue {
  ImportRecord* queueCursor = nullptr;
  ImportRecord* queueTail = nullptr;
  ImportRecord* queueHead = nullptr;
  ImportRecord* lastQueued = nullptr;  // the record queued last
};

// A font id as a text record carries it: face, attributes, colour, size.
struct ImportFontId {
  BYTE face = 0;
  BYTE attributes = 0;
  BYTE color = 0;
  BYTE pointSize = 0;
};
static_assert(sizeof(ImportFontId) == 4, "a font id is four bytes");

// Table nesting levels the import takes (level 1 is the outermost table).
constexpr int kImportTableLevels = 10;
// Grid of one table level.
constexpr int kTableGridRows = 256;
constexpr int kTableGridColumns = 64;

// The span grid of one table level: where an HTML cell spanning w columns
// and h rows shows (its last grid cell: w and h), and the flag word of every
// grid cell (0x0002 first cell of a spanning cell, 0x0004 hidden by a column
// span, 0x0008 hidden by a row span).
struct ImportTableState {
  BYTE columnSpans[kTableGridRows][kTableGridColumns];
  BYTE rowSpans[kTableGridRows][kTableGridColumns];
  WORD cellFlags[kTableGridRows][kTableGridColumns];
};
static_assert(sizeof(ImportTableState) == 65536, "a table level is 65,536 bytes");

constexpr int kImportFaceCacheSize = 10;
constexpr int kImportFaceNameSize = 33;
constexpr int kImportListLevels = 50;
constexpr int kImportFontLevels = 10;  // entry 0 and up to 9 nested font elements
constexpr int kImportHeadingLevels = 6;
constexpr int kImportOpenSections = 64;  // sections open at once (nested)
// Kinds of element the body walk may pass over without a conversion of
// their own (their children are still walked), counted by kind.
constexpr int kImportPendingKinds = 40;
// The text scratch of one text run: a text node's characters are
// translated into it piece by piece.
constexpr DWORD kImportTextScratchSize = 65342;
// A link's CSS colour is taken up to this length; the link font text holds
// it with the longest decoration, size, style and weight words.
constexpr DWORD kLinkColorLength = 63;
constexpr DWORD kLinkFontRoom = 128;

struct FieldImageSource;

struct HTMLImport : HTMLImportContext, RTImportQueue {
  // Tree scratch.
  HtmlAttr* currentAttribute = nullptr;  // the attribute a converter found last
  HtmlNode* linkTextNode = nullptr;      // the text node a doclink shows
  int faceIndex = 0;                     // faceCache entry looked up last

  // Options and switches (0 or 1 unless said otherwise).
  DWORD roundtripFlags = 0;  // 1 editor round trip, 2 SupportRoundtrip=, 4 PreserveImageNotes=
  DWORD inPreformatted = 0;
  DWORD resolveLocalResources = 0;
  DWORD resolveDoclinks = 0;
  DWORD passthroughOpen = 0;
  DWORD autoAttachFiles = 0;
  DWORD attachmentIconWanted = 0;
  DWORD allowZeroSize = 0;
  DWORD rightToLeft = 0;  // text runs become right-to-left text records
  DWORD editorMode = 0;
  DWORD retrieveURLImages = 0;
  WORD tableBorderWidth = 0;
  int tableDepth = 0;  // 0 outside tables
  ImportFontId headingFonts[kImportHeadingLevels] = {};  // h1 to h6
  char iconFont[64] = {};
  DWORD iconPtSize = 0;
  char* blankAltString = nullptr;  // tracked
  int inStyleElement = 0;          // the text being walked is CSS
  int cellBordersSet = 0;
  int firstRecordFlag = 0;  // the body's first block queued no paragraph record
  WORD stepStatus = 0;
  double paperColorValue = 0;
  struct FaceCache {
    char names[kImportFaceCacheSize][kImportFaceNameSize] = {};
    BYTE ids[kImportFaceCacheSize] = {};
    WORD count = 0;
  } faceCache;

  // Tables. Index by level, 1 to kImportTableLevels (0 is outside any table
  // and stays unused). A level's ImportTableState is made when a table first
  // reaches it (ImportTableLevel).
  BYTE tableRows = 0;
  BYTE tableColumns = 0;
  ImportTableState* tableStack[kImportTableLevels + 1] = {};
  int captionTableFlags[kImportTableLevels + 1] = {};
  int tabbedTableFlags[kImportTableLevels + 1] = {};
  WORD outerParagraphIds[kImportTableLevels + 1] = {};
  ImportRecord* tableEndRecords[kImportTableLevels + 1] = {};
  // The grid and cell-record index of the table open at each level
  // (tables.h), made when a table first reaches the level.
  ImportTableLayout* tableLayouts[kImportTableLevels + 1] = {};
  // The option text while tables append their options to it: a growing
  // copy of the import's options (tracked), optionText pointing at it.
  char* tableOptionText = nullptr;
  size_t tableOptionRoom = 0;

  // Paths, lists, headings, links.
  char basePathname[512] = {};  // the last byte stays the terminator
  char imageView[136] = {};
  ImportRecord* listParagraphStack[kImportListLevels] = {};  // by listDepth
  WORD listDepth = 0;
  DWORD skipChildren = 0;
  DWORD inHead = 0;
  DWORD linkOpen = 0;
  DWORD skipNextImage = 0;
  DWORD headingFontPending = 0;
  DWORD pageBreakPending = 0;
  ImportFontId savedHeadingFont;
  DWORD savedHeadingColor = 0;
  WORD savedHeadingParagraphId = 0;
  DWORD suppressText = 0;  // text nodes are not converted
  DWORD listItemParagraphOpen = 0;
  // Title popups: bit k of popupOpenBits is set when the abbr or acronym
  // open at popup depth k + 1 built a popup its end must close.
  unsigned long long popupOpenBits = 0;
  WORD popupDepth = 0;
  WORD tabAlignment = 0;
  char fontColorText[64] = {};  // the last byte stays the terminator
  // The font of the URL link open (colour, decoration, size, style, weight
  // words), whole.
  char linkFontText[kLinkFontRoom] = {};
  // The a element whose URL link is open: only its own end closes it.
  const HtmlNode* linkElement = nullptr;
  // The open link is a file hotspot: its own form of hotspot end closes it.
  int fileHotspotOpen = 0;

  // Resources and style rules.
  char* localResourcePrefix = nullptr;  // tracked
  char* resourceDbPath = nullptr;       // tracked
  char resourceReplicaText[28] = {};    // "ReplicaID=%08lX%08lX" or empty
  DWORD resourceDb = 0;
  StyleSheet* styleRules = nullptr;  // null until the first rule is filed
  char* paperColorRecord = nullptr;  // the canonical page-colour record (tracked)
  DWORD paperColorLength = 0;

  // Fonts, counters.
  WORD baseParagraphId = 0;
  BYTE basePtSize = 10;  // 8 to 16
  BYTE htmlSizes[7] = {8, 10, 12, 14, 18, 24, 32};  // HTML font sizes 1 to 7
  ImportFontId fontStack[kImportFontLevels] = {};
  WORD fontNesting = 0;       // font elements open, at most 9
  DWORD queuedTextBytes = 0;  // each text run adds its length plus 20
  WORD headingPointSize = 0;  // 0 outside headings
  char headingSizeText[16] = {};  // the font in force at a heading's start, for its end
  // The divs that opened a section not closed yet, innermost last.
  HtmlNode* openSections[kImportOpenSections] = {};
  WORD openSectionCount = 0;
  char defaultViewUnid[33] = {};

  // The table cell being converted.
  ImportRecord* currentCellRecord = nullptr;
  ImportRecord* currentCellParagraph = nullptr;
  ImportRecord* pendingCellColor = nullptr;
  ImportRecord* cellBackgroundRecord = nullptr;

  // The record lists of an import from rich text.
  RTRecordList* sourceNote = nullptr;
  RTRecordList* sourceItem = nullptr;
  // The other note's item whose graphics the pictures copied last (kept
  // until the import ends), and whether the HTML is a file being imported
  // (its folder is the only place pictures are read from disk).
  FieldImageSource* fieldImageSource = nullptr;
  DWORD fileImport = 0;

  // The walk: the trace level read once per import, the elements passed
  // over without a conversion of their own (by kind, and in all), and the
  // first failure that must become the import's result (no memory).
  WORD traceLevel = 0;
  // Block paragraphs: the id the next paragraph reference carries, and set
  // once a block started a paragraph.
  WORD currentParagraphId = 0;
  DWORD paragraphPending = 0;
  // The queued paragraph definitions by content (definition_index.h).
  void* definitionIndex = nullptr;
  DWORD pendingElements = 0;
  DWORD pendingCounts[kImportPendingKinds] = {};
  STATUS walkFailure = 0;
  // The tracked buffer optionText points into while an entry point owns it.
  char* optionTextOwned = nullptr;
  // A text header for runs of an import that has no target item.
  BYTE ownTextHeader[8] = {};
  char* textScratch = nullptr;  // kImportTextScratchSize bytes, made at first use (tracked)
};

// A new import context of the session (a tracked block): every field zero
// or its default, the document's character set UTF-8; null when memory runs
// out (logged).
HTMLImport* NewHtmlImport(LSXLsiSession* session);
// Gives back everything the import holds (as FreeHtmlImport) and makes it
// a new one of the same session, in place.
void ResetHtmlImport(HTMLImport* import);
// The defaults of a new import: UTF-8 and the unit factors.
void SetImportDefaults(HTMLImport* import);
// Frees the import and all it holds: the queued records, the table
// levels, the style rules, its tracked texts and the cleaner's part (the
// document with its slots). Null does nothing.
void FreeHtmlImport(HTMLImport* import);
// The import's text scratch (kImportTextScratchSize bytes), made at its
// first use and kept until the import is freed; null when memory runs out
// ("Out of memory at %d in %s" logged).
char* ImportTextScratch(HTMLImport* import);
// Frees every record still queued and clears the queue pointers.
void FreeImportQueue(HTMLImport* import);

// The ImportTableState of a table level (1 to kImportTableLevels), made
// zero-filled when a table first reaches the level; null for another level
// or when memory runs out ("Out of memory at %d in %s" logged, 263).
ImportTableState* ImportTableLevel(HTMLImport* import, int level);

// Gives back what the HTML cleaner keeps between runs and puts its option
// words (CleanerOptions) back to their defaults, so that the next cleaning
// starts as a first one. Called at the end of every import and by the
// export's HTML passes.
void ReleaseCleanerTables();

// 1 and the note id (when note_id is given) when the database has a design
// note (form class) of that name whose flags hold both "g" and "K", else 0.
int FindDesignNoteByName(LSXLsiSession* session, DBHANDLE db, const char* name,
                         NOTEID* note_id);

}  // namespace qv
