// SessionGlobals: the session's process-wide working record. Besides the
// fields the session itself keeps here, each subsystem adds its own working
// fields (all zero at creation).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/table_slots.h"
#include "platform/cset.h"
#include "platform/types.h"

namespace qv {

struct XMLProperties;
class zipstorage;
class VexilRTChunk;
struct LinkMatchingCache;
struct LinkMatchingWork;
struct TrackedPoolIndex;

// Owns the tracked pool's lookup indexes (built on first use by the pool,
// dropped when the pool is torn down or the record is deleted).
struct TrackedPoolIndexHolder {
  TrackedPoolIndex* index = nullptr;
  TrackedPoolIndexHolder() = default;
  TrackedPoolIndexHolder(const TrackedPoolIndexHolder&) = delete;
  TrackedPoolIndexHolder& operator=(const TrackedPoolIndexHolder&) = delete;
  ~TrackedPoolIndexHolder();  // session/tracked.cpp
};

// The face-id translation of the last font-table merge: the face id at each
// source position and the id it has in the target note (0xFF: none). Only
// the first count positions are in use; 0 means no translation is needed.
constexpr int kFaceIdRemapSize = 255;
struct FaceIdRemap {
  WORD count = 0;
  BYTE from[kFaceIdRemapSize] = {};
  BYTE to[kFaceIdRemapSize] = {};
};

// Paragraph definitions that can wait for their first reference at once.
constexpr DWORD kPendingParagraphSlots = 1000;

// A private render-options record the session keeps between generations,
// with the preparation its option part holds.
struct KeptRenderOptions {
  XMLProperties* record = nullptr;  // null until a generation needs it
  bool lent = false;                // taken by a generation not yet ended
  bool prepared = false;            // the option part holds the preparation of key
  // A copy of the record as that preparation left it (plain new; only its
  // option part is read), and what the preparation was made from.
  XMLProperties* image = nullptr;
  std::string key;
  std::uint64_t lastTaken = 0;  // renderOptionsTaken when it was taken last
};
// Records kept: the most preparation keys a pass alternates between.
constexpr int kKeptRenderOptionsSlots = 2;

// One option text of the MIME writer and the answers read from it so far:
// for each key and value limit, whether the key is present and its value.
struct MimeOptionAnswer {
  std::string key;  // "Envelope="
  WORD limit = 0;   // the value limit it was read with
  bool found = false;
  std::string value;
};
struct KeptOptionText {
  std::string text;
  std::vector<MimeOptionAnswer> answers;
  std::uint64_t lastUsed = 0;  // MimeOptionTexts::clock when a call last took it
  // The part of the tracking item's text that is the same for every message
  // of this option text (export/mime_inplace), and the settings version it
  // was made at: made again only when the settings may have changed.
  std::string trackLead;
  bool trackLeadWhole = false;  // MimeTrack= given: the lead is the whole text
  bool trackLeadMade = false;
  DWORD trackLeadSettings = 0;
};
// Option texts kept: the most a pass alternates between.
constexpr int kMimeOptionTextSlots = 2;
struct MimeOptionTexts {
  KeptOptionText slots[kMimeOptionTextSlots];
  std::uint64_t clock = 0;  // calls that took a slot
};

// Work buffers of the MIME writer (export/mime_*), kept by the session from
// one message to the next: a call borrows them for its time and gives them
// back emptied, their room kept unless it grew large.
struct MimeWorkBuffers {
  RenderedPictures pictures;  // what the bodies' renders showed, and their GIFs
  std::string bytes;          // a picture's bytes (the related stage)
  std::string base64;         // their base64 text
  std::string lines;          // that text in lines
  // The writer's option reads of the option texts it met last (a pass
  // gives its mail a few texts, one per character set): each key is looked
  // up once per text, not once per message.
  MimeOptionTexts options;
};

struct SessionGlobals {
  const CSETINFO* platformCharset = nullptr;  // CsetGetNative
  const CSETINFO* outputCharset = nullptr;    // loaded by an item for its output

  // The link-matching set-up kept between calls and the identity of the call
  // that built it.
  LinkMatchingCache* linkMatchingCache = nullptr;
  DWORD linkMatchingLock = 0;  // 1 while a link-matching operation runs
  char linkMatchingKey1[256] = {};
  char linkMatchingKey2[256] = {};
  char linkMatchingKey3[256] = {};
  char linkMatchingKey4[64] = {};
  char linkMatchingKey5[64] = {};
  WORD linkMatchingKeyWord = 0;
  std::int64_t linkMatchingTime = 0;  // seconds; 0 = no valid cache
  // The view the key lookups read (0 none): kept open between lookups,
  // closed by their callers when done and by the session when it ends.
  HCOLLECTION cachedKeyView = 0;

  XMLProperties* sessionRenderOptions = nullptr;
  // Private render-options records kept between generations
  // (session/renderopts.cpp), one for each preparation key in use (a mail's
  // HTML and plain-text parts alternate two), and the record being acquired
  // with the preparation key it asks for.
  KeptRenderOptions keptRenderOptions[kKeptRenderOptionsSlots];
  std::uint64_t renderOptionsTaken = 0;  // records taken so far: the slots' clock
  XMLProperties* wantedRenderOptions = nullptr;
  std::string wantedRenderKey;
  MimeWorkBuffers mimeWork;
  char recordScratch[kOneSegBufferSize] = {};  // work buffer of the record emitter
  char oneSegBuffer[kOneSegBufferSize] = {};
  TIMEDATE attachmentDate;

  // The tracked pool.
  DWORD memoryModelFlag = 0;  // 1: new blocks are memory handles
  DWORD keepLockedFlag = 1;   // released blocks stay locked
  cachedstuff_info* cachedStreams = nullptr;
  zipstorage* zipStorage = nullptr;
  // Set by the code that creates the zip storage: closes its reader and
  // deletes it. The session calls it when it ends with a storage still open.
  void (*zipStorageRelease)(zipstorage*) = nullptr;
  trackedblock_info* poolBlocks = nullptr;  // largest capacity first
  // Lookup indexes kept in step with poolBlocks: free blocks by capacity,
  // blocks by data address, the head of each capacity run, the totals.
  TrackedPoolIndexHolder poolIndex;

  // The name space (caller-owned areas).
  char* nameArea = nullptr;  // 3300 bytes
  WORD nameCount = 0;
  char internetDomain[256] = {};
  // True once the directory was asked for the mail server's domain while
  // the Internet domain was unknown: it is not asked again for every note.
  bool serverDomainAsked = false;
  char* nameTextArea = nullptr;  // 4096 bytes

  char exportBuffer[kOneSegBufferSize] = {};  // collection data exporter
  // Work area of the renderer's output sink: each operation of the sink
  // uses it afresh; nothing in it survives a call.
  char sinkScratch[kOneSegBufferSize] = {};

  FaceIdRemap faceIdRemap;  // filled by the font-table merges
  // Added to the paragraph-id shift of every CD file imported (0 unless set).
  WORD cdImportParagraphIdOffset = 0;

  // The current insertion options: the option text a chunk method publishes
  // for the builders of its one engine run (not owned; null between calls).
  // The picture import and the attachment builder read "AltText=",
  // "AlreadyAttached=" and the attachment-icon keys from it; the method that
  // sets it clears it on every return (GlobalScope).
  const char* insertionOptions = nullptr;
  // The hotspot the hotspot methods ask the engine to build (action 2423):
  // its kind (the hotspot type word) and code type (the data flags).
  DWORD hotspotKind = 0;
  DWORD hotspotCodeType = 0;
  // Set by the image-map area run (action 2447) when it gave a graphic the
  // area, so that the method can tell a run that found no graphic from one
  // that added the area; the method clears it before the run.
  DWORD imageAreaAdded = 0;
  // The section being built: its option text (not owned; null when none)
  // and the border colour index that text gave.
  const char* sectionOptions = nullptr;
  WORD sectionBorderColor = 0;
  // The two border colours of the last section made: colour index and RGB
  // value each (the second changes only with an option string).
  DWORD sectionBorderRgb = 0;
  WORD sectionBorderColor2 = 0;
  DWORD sectionBorderRgb2 = 0;
  // The colour a font spec last gave a builder: its RGB value (0: none)
  // and the highlight bits of its colour flags.
  DWORD fontColorRgb = 0;
  WORD fontColorHighlight = 0;
  // Paragraph definitions waiting for their first reference (92-byte
  // tracked copies, kept and emitted by the record emitter), compacted.
  char* pendingParagraphs[kPendingParagraphSlots] = {};
  DWORD pendingParagraphCount = 0;
  int markEmittedNodes = 0;  // the emitter flags its nodes 0x0004 while set
  // The option text of the engine operation under way (not owned; null
  // when none): a generation pass holds its option text here while it runs
  // (GlobalScope). The renderer reads the unique-id options from it, and
  // design-element copies their naming options.
  const char* currentOperationOptions = nullptr;
  // The answers of the chunk engine's queries, valid until the next engine
  // call: for target enumeration the numbers of the first and of the last
  // target record (0: none), for other read-only actions their counts.
  DWORD resultCount = 0;
  DWORD listedMessageCount = 0;
  // The option text of the link-matching operation under way (not owned;
  // null when none); the chunk engine reads the wiki delimiters from it.
  const char* matchingOptions = nullptr;
  // The database of the link-matching operation under way, its replica id
  // and the view whose documents give the keys (0 and zeros when none): the
  // hypertext links built for its matches point at documents there.
  DBHANDLE linkMatchingDatabase = 0;
  DBID linkMatchingReplica;
  UNID linkMatchingView;
  // The link-matching run under way (all zero between runs): the compiled
  // result and properties formulas (compute handles), the result formula's
  // text (not owned), the properties text (a tracked copy of the option
  // string or of the properties formula's latest result; null: absent),
  // whether the item's own link data is set (its URLFont is then the link
  // font), and the number of key tables built from a view so far.
  DHANDLE linkMatchingResultCompute = 0;
  DHANDLE linkMatchingOptionsCompute = 0;
  const char* linkMatchingResultFormula = nullptr;
  char* linkMatchingProperties = nullptr;
  int linkMatchingItemData = 0;
  DWORD linkMatchingTablesBuilt = 0;
  // The run's work buffers (key, matched text, result, keyword list; made
  // and freed by the run, chunk/link_matching_arm.h; null between runs).
  LinkMatchingWork* linkMatchingWork = nullptr;
  // The source of the rich text being copied into a chunk: its database and
  // note handles (0 when none, or once the method that opened them closed
  // them) and an owned copy of its item name (empty: none).
  DWORD copySourceDatabase = 0;
  DWORD copySourceNote = 0;
  char copySourceItemName[kItemNameLimit + 1] = {};
  // The highest paragraph-definition id of the item a copy goes into (50
  // when it has none), written before the copy.
  WORD paragraphIdBase = 0;
  // Generations of MIME parts whose render counted improvements, and those
  // that counted more than five.
  DWORD improvedGenerations = 0;
  DWORD muchImprovedGenerations = 0;
  // The HTML writer's item target while one call runs (both null otherwise):
  // the name of the TEXT items each piece becomes (ConvertToHTMLText; not
  // owned), and the "Everything" chunk of the new rich-text item the
  // pieces are appended to.
  const char* HTMLTextItemName = nullptr;
  VexilRTChunk* HTMLTargetChunk = nullptr;
  TableSlots table;  // the table methods' arguments for the table builder
  // The zip storage the zip actions add their entries to while one call
  // runs (AddImageToZip, AddAttachmentsToZip; not owned, null otherwise),
  // and the manifest text of the EPUB package being written (not owned;
  // null when no package is being written): the attachment action appends
  // the manifest line of every icon it adds.
  zipstorage* zipTarget = nullptr;
  std::string* epubManifest = nullptr;
};

// A session global given a value for one call: the slot holds value from
// construction on and gets its earlier value back when the scope ends, on
// every return. For the globals the engine's builders and emitter read
// beside their arguments (markEmittedNodes, sectionOptions, fontColorRgb).
template <class T>
class GlobalScope {
 public:
  GlobalScope(T& slot, T value) : slot_(slot), saved_(slot) { slot_ = value; }
  ~GlobalScope() { slot_ = saved_; }
  GlobalScope(const GlobalScope&) = delete;
  GlobalScope& operator=(const GlobalScope&) = delete;

 private:
  T& slot_;
  T saved_;
};

// The key table of link matching (plain new; released by the session):
// the keys taken from the documents of a view, in platform text lists, with
// the note id, the matched flag and the first letter of each key by its
// index across the lists, and the matching rules of the run.
constexpr int kLinkMatchingKeyLists = 10;
constexpr DWORD kLinkMatchingKeyLimit = 16350;      // keys, and note ids read from the view
constexpr DWORD kLinkMatchingNoteIdBlock = 65406;   // bytes of the note-id block
constexpr DWORD kLinkMatchingKeyLength = 80;        // a key is cut to this many characters
constexpr WORD kLinkMatchWholeWord = 1;
constexpr WORD kLinkMatchStarts = 2;
constexpr WORD kLinkMatchEnds = 3;
constexpr WORD kLinkMatchSubstring = 4;
struct LinkMatchingCache {
  LSXLsiSession* owner = nullptr;
  DHANDLE keyLists[kLinkMatchingKeyLists] = {};  // ends at the first zero
  DHANDLE noteIdBlock = 0;                       // one 65,406-byte memory handle
  NOTEID* noteIds = nullptr;                     // its locked bytes: one note id per key
  DWORD* matched = nullptr;                      // tracked: one flag per key
  WORD shortestKey = 0;                          // length of the shortest key collected
  WORD matchKind = kLinkMatchWholeWord;
  int singleMatch = 0;                           // each key is applied once
  int replaceExtra = 0;                          // a match grows to its whole word
  WORD letterPositions[26] = {};                 // working state of the record scanned
  BYTE* firstLetters = nullptr;                  // tracked 16,350 bytes: lower-cased, 0 none
  DWORD keyCount = 0;                            // keys in all lists
  UNID view;                                     // the view's identity saved with the table
  // Frees whatever handle or buffer is still set.
  ~LinkMatchingCache();
};

}  // namespace qv
