// Rich text in memory: record nodes, record lists and their storage segments.
//
// An item body (one or more same-named items of a note, each a run of CD
// records in stored form) is loaded into one doubly linked list of record
// nodes in host form, numbered from 1, and written back as items of at most
// 49,022 bytes. Signatures are kept as the full word for word (0xFFnn) and
// long (0x00nn) records and as the low byte alone for byte records (0x81,
// 0xA3 ...).
#pragma once
#include <atomic>

#include "platform/nsf.h"  // item types
#include "platform/types.h"
#include "records/signatures.h"

namespace qv {

class LSXLsiSession;
struct RTItemState;
class VexilRTItem;

// A WORD and a DWORD of record bytes, stored or host form alike (both are
// little-endian on every host this builds for), at any alignment.
inline WORD LoadWord(const void* p) {
  const auto* b = static_cast<const BYTE*>(p);
  return static_cast<WORD>(b[0] | (b[1] << 8));
}
inline DWORD LoadDword(const void* p) {
  return LoadWord(p) | (static_cast<DWORD>(LoadWord(static_cast<const BYTE*>(p) + 2)) << 16);
}

// Where records name paragraph definitions by id (a WORD at these host
// offsets): references, hide formulas, formula
// references (two ids) and style names.
constexpr DWORD kReferenceIdAt = 2;
constexpr DWORD kHideIdAt = 4;
constexpr DWORD kFormulaRefIdsAt[2] = {2, 4};
constexpr DWORD kStyleNameIdAt = 8;

// Container type of an item state that holds MIME.
constexpr WORD kContainerMime = 3;

// Size limits of records and stored items.
constexpr DWORD kRecordTruncatedLength = kMaxMemSize - 512;  // a record of kMaxMemSize bytes or more is cut to this
constexpr DWORD kRecordTooLongLength = kMaxMemSize;        // from this length on a record is cut
constexpr DWORD kRecordWarnLength = kRecordTruncatedLength + 1;  // from this length on a record is reported
constexpr DWORD kMaxConvertLength = kMaxMemSize - 1024;  // longest record the converter takes
constexpr DWORD kStoreItemLimit = 49022;         // stored items are cut before they pass this
constexpr DWORD kWorkBlockSize = kMaxMemSize;              // conversion work blocks and the store buffer
constexpr DWORD kOutputSegmentSize = kMaxConvertLength;    // output segments of rebuilt lists
constexpr DWORD kTextItemLimit = 65341;          // text read from an item that is not rich text
constexpr DWORD kPabBufferSize = 92;             // data buffer of paragraph references/definitions

// Node flags.
constexpr WORD kNodeMarkedPresent = 0x0001;  // marked by the emitter as already present
constexpr WORD kNodeOwnsData = 0x0002;       // data belongs to the node
constexpr WORD kNodeMarkedByEmitter = 0x0004;
constexpr WORD kNodeOwnsText = 0x0008;       // the text extra holds an owned translated copy
// Where a loaded node's memory lies. A list carves its nodes, their data and
// extras from a few pool blocks of its own, and a record whose host form is
// its stored form keeps pointing into the list's copy of the item value;
// all of that goes with the list. Such memory is never freed on its own:
// FreeRecordNode and ReleaseRecordData know the difference.
constexpr WORD kNodeDataShared = 0x0010;   // data lies in the list's blocks or value copy
constexpr WORD kNodeExtraShared = 0x0020;  // extra (and its text) lies in the list's blocks
constexpr WORD kNodeInArena = 0x0040;      // the node itself lies in the list's blocks

// Per-signature side data of a node.
struct RTTextExtra {  // 0xFF85 (and 0xFFE4 from other callers)
  char* text = nullptr;  // translated text, NUL-terminated, owned when the node has kNodeOwnsText
  WORD length = 0;
  void* reserved = nullptr;  // no loader fills it
};
// The stored position of a picture's record: the item segment that holds it
// and the offset just behind it in the stored item value (the type word
// plus the stored lengths, each rounded up to even, of the segment's
// records up to this one; low 16 bits kept). Picture names are made of it.
struct RTBitmapExtra {  // 0x0095
  DWORD offset = 0;
  WORD segment = 0;   // storage segment number
};
struct RTGraphicExtra {  // 0x0099
  DWORD offset = 0;
  WORD segment = 0;
};
struct RTTableExtra {  // 0xA3, 0xCF
  WORD rows = 0;
  WORD columns = 0;
};
struct RTRecordNode;
struct RTCellExtra {  // 0xA4, 0xD0 inside a tracked table
  RTRecordNode* preTable = nullptr;    // the CDPRETABLEBEGIN that preceded the table, or null
  RTRecordNode* tableBegin = nullptr;  // the table's begin node
};

// One record in host form (plain new, zero-filled).
struct RTRecordNode {
  WORD signature = 0;
  DWORD length = 0;        // host length, header included
  DWORD recordNumber = 0;  // 1 for the first node of a list
  WORD flags = 0;
  char* data = nullptr;    // record bytes in host form, header included
  void* extra = nullptr;   // per-signature side data, or null
  RTRecordNode* next = nullptr;
  RTRecordNode* prev = nullptr;
};

// One storage segment: the copy of one item value (loaded lists) or one
// output buffer (output lists). A zero-filled tracked block.
struct RTRecordSegment {
  char* cursor = nullptr;
  char* buffer = nullptr;
  DWORD usedLength = 0;
  WORD segmentNumber = 0;
  DWORD firstRecord = 0;
  DWORD lastRecord = 0;
  RTRecordSegment* next = nullptr;
};

// The header of one loaded body. A zero-filled tracked block.
struct RTRecordList {
  DWORD noteHandle = 0;
  const char* itemName = nullptr;  // not owned
  BLOCKID valueBlock;
  BLOCKID itemBlock;
  BLOCKID previousItemBlock;
  DWORD valueLength = 0;  // current item value, type word included; 64,382 on output lists
  WORD itemType = 0;      // data type of the first item
  char* cursor = nullptr;
  char* valueCopy = nullptr;
  DWORD recordLength = 0;
  WORD recordSignature = 0;
  DWORD remaining = 0;
  RTRecordNode* tail = nullptr;  // kept by the emitter on output lists
  void* htmlDocument = nullptr;  // MIME containers: the parsed HTML part, set before a store
  void* htmlNodes = nullptr;
  RTRecordSegment* firstSegment = nullptr;
  RTRecordSegment* currentSegment = nullptr;
  RTRecordNode* head = nullptr;
  // The list's own memory for nodes, node data and extras: a chain of pool
  // blocks carved from the front, all released with the list.
  struct ArenaBlock* arena = nullptr;
  char* arenaNext = nullptr;
  DWORD arenaLeft = 0;
};

// size bytes (8-aligned, not zeroed) carved from the list's blocks; null when
// size is above the largest piece a block gives (callers then take a tracked
// block of their own) or no block can be had.
void* CarveListMemory(LSXLsiSession* session, RTRecordList* list, DWORD size);
// The same, taken from the current block without a call when it has room.
inline void* CarveListMemoryInline(LSXLsiSession* session, RTRecordList* list, DWORD size) {
  const DWORD aligned = (size + 7) & ~DWORD{7};
  if (aligned != 0 && aligned <= list->arenaLeft) {
    void* piece = list->arenaNext;
    list->arenaNext += aligned;
    list->arenaLeft -= aligned;
    return piece;
  }
  return CarveListMemory(session, list, size);
}
// The largest piece CarveListMemory gives.
constexpr DWORD kLargestCarvedPiece = 16384;
// Gives the list's blocks back to the pool (its nodes must be gone).
void ReleaseListMemory(LSXLsiSession* session, RTRecordList* list);
// Lets go of a node's data before it is replaced: frees it when the node
// owns it on its own, clears the data flags and pointer.
void ReleaseRecordData(LSXLsiSession* session, RTRecordNode* node);
// The same for the node's extra (and a translated text it owns).
void ReleaseRecordExtra(LSXLsiSession* session, RTRecordNode* node);
// Frees a node taken out of its list: what it owns, then the node itself
// unless it lies in the list's blocks.
void FreeRecordNode(LSXLsiSession* session, RTRecordNode* node);
// True when freeing the node has nothing to do beyond its list's blocks.
inline bool NodeLiesInListMemory(const RTRecordNode* node) {
  const WORD f = node->flags;
  return (f & kNodeInArena) != 0 && (node->extra == nullptr || (f & kNodeExtraShared) != 0) &&
         ((f & kNodeOwnsData) == 0 || (f & kNodeDataShared) != 0 || node->data == nullptr);
}

// Reads the stored header at cursor (without moving it): 0, 265 (cut to
// 64,894, logged) or 546 (zero length or signature).
STATUS ReadRecordHeader(const char* cursor, DWORD* length, WORD* signature);

// Loads the body named item_name of the note (0 and null: the item's own
// note and name) into list (null: a new tracked header). Returns the list as
// far as it was filled, or null; *status (when given) receives the load's
// status, so that a cut or refused record is not taken for a whole body.
RTRecordList* LoadItemRecords(VexilRTItem* item, RTRecordList* list, int translate,
                              DWORD note_handle, const char* item_name, STATUS* status = nullptr);
// Loads into a list whose note handle and item name are set.
STATUS LoadBodyRecords(VexilRTItem* item, RTRecordList* list, int translate);

// The working record of one load.
struct RTLoadContext {
  static constexpr int kTableLevels = 10;  // deepest table nesting taken
  LSXLsiSession* session = nullptr;
  VexilRTItem* item = nullptr;
  DWORD recordCount = 0;
  int translate = 0;
  RTRecordList* list = nullptr;
  RTRecordNode* last = nullptr;
  WORD tableDepth = 0;
  WORD tableIndex = 0;  // levels are used from 1 to kTableLevels
  RTRecordNode* tableBegin[kTableLevels + 1] = {};
  RTRecordNode* tablePreBegin[kTableLevels + 1] = {};
  RTRecordNode* pendingPreTable = nullptr;
  STATUS skipped = 0;  // records were left out (refused by the converter, or corrupt)
};
// Converts and appends one record at cursor; moves the list's cursor on.
STATUS LoadBodyRecordStep(const char* cursor, WORD signature, DWORD length, RTLoadContext* ctx);

// Frees every node, segment and value copy; the header stays with the caller.
STATUS FreeItemRecords(LSXLsiSession* session, RTRecordList* list);
// The same, leaving the list's value copy and cursor fields as they are.
STATUS FreeSourceRecords(LSXLsiSession* session, RTRecordList* list);

// Writes the list back as items of the item's name (appends only).
STATUS StoreItemRecords(RTRecordList* list, VexilRTItem* item);

// A new node for a record of length bytes, with a data buffer of capacity
// bytes (at least length; the bytes past length are zero) that the node owns
// and the caller fills, numbered and linked at the end of list and made its
// tail (a null tail is first found by walking from the head); flags are
// added to the node's own. Null, with the list as it was, when memory runs
// out. Every node the emitter makes comes from here.
RTRecordNode* AppendRecordNode(LSXLsiSession* session, RTRecordList* list, WORD signature,
                               DWORD length, DWORD capacity, WORD flags);

// The same node linked right after the node after (the list's tail moves
// on when after was the tail), numbered after it; the numbers of the nodes
// behind it are left as they were.
RTRecordNode* InsertRecordNodeAfter(LSXLsiSession* session, RTRecordList* list,
                                    RTRecordNode* after, WORD signature, DWORD length,
                                    DWORD capacity, WORD flags);
// The same node linked right before the node before (it becomes the list's
// head when before was), numbered as before is.
RTRecordNode* InsertRecordNodeBefore(LSXLsiSession* session, RTRecordList* list,
                                     RTRecordNode* before, WORD signature, DWORD length,
                                     DWORD capacity, WORD flags);

RTRecordNode* NextRecord(RTRecordList* list, RTRecordNode* node);
RTRecordNode* PrevRecord(RTRecordList* list, RTRecordNode* node);

// Canonical conversion of one record. The host (resp. stored) form of the
// record at record; *length in: its length in the other form, out: the new
// length. The result lies in the item's first work block and stays valid
// until the next conversion for the same state. Null when length or record
// is null, there is no state, the record is longer than 64,382 bytes or
// shorter than its fixed part, or the work block cannot be had.
char* ConvertFromCanonical(LSXLsiSession* session, RTItemState* state, char* record,
                           WORD signature, unsigned long* length);
char* ConvertToCanonical(LSXLsiSession* session, RTItemState* state, char* record,
                         WORD signature, unsigned long* length);
// True when the signature's host form is byte for byte its stored form, so
// that converting its records either way is a plain copy (signatures without
// a layout are copied unchanged and count as such).
bool RecordFormIsIdentity(WORD signature);
// What the record layer knows of a signature's stored form.
struct RecordForm {
  WORD hostFixed = 0;    // host size of the fixed part (0: no layout)
  WORD storedFixed = 0;  // stored size of the fixed part
  bool known = false;    // the signature has a layout; else records are copied unchanged
  bool asStored = false; // the host form is byte for byte the stored form
};
// The forms of all signatures in one flat table, built on first use: word
// signatures (0xFFnn) at 256 + nn, long and byte ones (0x00nn) at nn, and a
// last entry (copied unchanged) for any other value.
extern std::atomic<const RecordForm*> g_record_forms;
const RecordForm* BuildRecordForms();
constexpr int kRecordFormSlots = 513;
// The form of a signature: one load and an index on the per-record path.
inline const RecordForm& RecordFormOf(WORD signature) {
  const RecordForm* table = g_record_forms.load(std::memory_order_acquire);
  if (table == nullptr) table = BuildRecordForms();
  const WORD high = signature >> 8;
  const int slot = high == 0x00   ? (signature & 0xFF)
                   : high == 0xFF ? 256 + (signature & 0xFF)
                                  : kRecordFormSlots - 1;
  return table[slot];
}
// The stored length of a host record of the form, or 0 when the converter
// refuses it (longer than 64,382 bytes, shorter than its fixed part).
inline DWORD StoredLengthOf(const RecordForm& form, DWORD host_length) {
  if (host_length > kMaxConvertLength) return 0;
  if (!form.known) return host_length;
  if (host_length < form.hostFixed) return 0;
  return host_length - form.hostFixed + form.storedFixed;
}
// Host (resp. stored) size of the signature's fixed part; length itself
// when the signature is unknown.
WORD HostFixedLength(WORD signature, WORD length);
WORD StoredFixedLength(WORD signature, WORD length);
// The item's conversion work block which (0 or 1): 65,406 bytes, made on
// first use and kept for the item's life; null when it cannot be had.
char* ItemWorkBlock(LSXLsiSession* session, RTItemState* state, int which);

// Canonical offset just past node within the item value that segment holds.
WORD CanonicalChainLength(VexilRTItem* item, RTRecordSegment* segment, RTRecordNode* node);

}  // namespace qv
