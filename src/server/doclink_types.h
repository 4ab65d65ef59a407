// The doclink replacer's records: the per-note state of one rewrite, the
// chain of output segments the new body is written into, and the slots of
// the NDL link texts a note collects before they are attached to it.
//
// The replacer rewrites the rich-text body of one note so that its Notes
// links (database, view and document links) become links a mail reader
// outside Notes can follow. It copies every record it keeps, and composes
// every record it makes, into a chain of output segments; when the whole
// body is walked the segments replace the body's items (server/
// doclink_output.h). Links that ask for an NDL file get one NDL text each,
// kept in the job context until the note is rewritten and then attached
// to it as files (server/doclink_ndl.h).
#pragma once
#include "platform/canon.h"
#include "platform/types.h"

namespace qv {

// The bits of a replacement's output type (QRVADocLinkType, a Configuration
// document's output type): what a Notes link becomes.
constexpr WORD kTypeNotesLinkText = 0x01;
constexpr WORD kTypeNdlFile = 0x02;
constexpr WORD kTypeUrlText = 0x04;
constexpr WORD kTypeUrlHotspot = 0x08;
constexpr WORD kTypeNoReference = 0x10;
constexpr WORD kTypeWebHotspot = 0x20;

struct QVJobContext;
struct QVMemBlock;

// Text slots of a link's identities and texts, each with its zero.
constexpr int kDocLinkTextSize = 128;     // the visible text of the link being replaced
constexpr int kDocLinkAnchorSize = 512;   // anchor text
constexpr int kDocLinkServerSize = 80;    // server (common name)
constexpr int kDocLinkFileHintSize = 512; // comment or file hint
// NDL texts one note may collect.
constexpr int kNdlTextSlots = 200;

// One NDL text of the current note: a task-pool block holding the text and
// its zero, and the text's length. An emptied slot has no text.
struct NdlTextSlot {
  char* text;
  WORD length;
};

// States of an output segment, in the order a segment passes through them.
constexpr WORD kSegmentMade = 0;      // the record exists, no memory yet
constexpr WORD kSegmentAllocated = 1; // memory allocated, not locked
constexpr WORD kSegmentLocked = 2;    // locked: records are appended behind the cursor
constexpr WORD kSegmentFinished = 3;  // unlocked, its used length known
constexpr WORD kSegmentAppended = 4;  // appended to the note as an item (memory is the note's)

// The bytes of one segment, and so of one body item the rewrite writes:
// the item's type word and its records, each padded to an even length.
constexpr DWORD kBodySegmentCapacity = kMaxMemSize;

// One output segment: a platform memory block that becomes one item of the
// body. Taken from the job context's task pool.
struct BodySegment {
  BYTE* base;        // start of the locked memory
  BYTE* cursor;      // where the next record goes
  DWORD capacity;    // kBodySegmentCapacity
  WORD state;        // kSegment*
  DHANDLE memory;    // the segment's memory handle
  BLOCKID block;     // the value block handed to the note: {memory, 0}
  DWORD used;        // cursor minus base, set when finished
  BLOCKID item;      // the item appended from it (kSegmentAppended)
  BodySegment* next;
};

// Held records: the records of one link, kept back in arrival order (each
// padded to an even length) until the replacer knows whether and how the
// link is replaced. A block holds kHeldBlockCapacity bytes; a record larger
// than that gets a block of its own sized to it, so that it stays in its
// place among the others.
constexpr DWORD kHeldBlockCapacity = 32768;
struct HeldRecordBlock {
  BYTE* data;              // the held bytes
  DWORD capacity;          // kHeldBlockCapacity, or the one large record's padded length
  DWORD used;
  QVMemBlock* pool_block;  // the task-pool block holding this record (and data, when it fits)
  DHANDLE memory;          // data's own memory for a record larger than a pool block; else 0
  HeldRecordBlock* next;
};

// The replacer's state of one note, zeroed when the note's rewrite starts.
// The output side (segments and record builders) reads the output type
// bits, the note, the segment chain and the job context; the record walk
// keeps the rest.
struct DocLinkReplaceState {
  WORD output_type;             // QRVADocLinkType
  WORD converted_links;         // links that passed the inclusion test
  BodySegment* current_segment;
  BodySegment* first_segment;
  NOTEHANDLE note;              // the note being rewritten
  int note_link_known;          // the held link's target has been read
  int holding;                  // records are being held back
  int link_found;               // set by the pre-scan, cleared when the notice is placed
  int link_record_seen;         // a link record occurred in the held sequence
  int stop_scan;                // the pre-scan met a record that ends it
  int inside_file_hotspot;      // inside an attachment hotspot
  HeldRecordBlock* held_records;
  WORD bracket_signature;       // element of the BEGIN that started the held sequence; 0: a hotspot
  WORD first_held_signature;
  char anchor[kDocLinkAnchorSize];
  char server[kDocLinkServerSize];
  char file_hint[kDocLinkFileHintSize];
  NOTELINK note_link;           // the link's target: replica id, view and note
  QVJobContext* ctx;
  // The first output step of the rewrite that failed (a record that could
  // not be written or held): the walk stops there and the note's body is
  // left as it was. 0 while every step succeeded.
  STATUS output_status;
};

}  // namespace qv
