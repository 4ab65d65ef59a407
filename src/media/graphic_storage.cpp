// Graphics stored as attachments and back: see graphic_storage.h.
#include "media/graphic_storage.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/status_codes.h"
#include "media/file_walk.h"
#include "platform/canon.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/image_data.h"
#include "records/layouts.h"
#include "records/recordstream.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

// Moves a graphic's records out of the rich text into a file object of the note, and reads such an
// object back. Storing runs in a fixed order: a free name is picked, LayOut measures the records
// into segments, Fill writes them into a zeroed block by those lengths, WriteStoredObject puts the
// block into the database, and EmitReplacement writes what stays visible. LayOut and Fill convert
// the same records separately and must agree on where segments split, so a change to one needs a
// matching change to the other. Restoring finds the attachment by name and feeds its bytes to a
// stream callback.
constexpr DWORD kSegmentLimit = 65406;
// Limit less slack, 65406 - 2048 = 63358, is where a segment that already holds records stops
// taking more. The full limit applies to a record that opens a segment, so one of 64000 bytes
// still fits, alone in its own.
constexpr DWORD kSegmentSlack = 2048;
constexpr DWORD kTypeWordSize = 2;
constexpr int kLastGraphicNumber = 999;
constexpr WORD kStorageTypeAttachment = 1;
constexpr WORD kLoadTypeAttachment = 1;
constexpr WORD kHostTypeRichTextStorage = 0x800;
constexpr WORD kFileItemFlags = ITEM_SIGN | ITEM_SEAL | ITEM_SUMMARY;
constexpr WORD kDefaultSide = 100;
// Clears the two top bits of a platform status, which are flags beside the code, so that callers
// can compare the result with plain codes.
constexpr STATUS kMaskStatus = 0x3FFF;

bool AttachmentExists(NOTEHANDLE note, const char* name) {
  AttachmentWalk walk(note);
  return walk.Find(name, std::strlen(name));
}

// "Graphic", else the first free "Graphic%d" (0 to 999); false when all are taken.
bool FreeGraphicName(NOTEHANDLE note, std::string* name) {
  if (!AttachmentExists(note, "Graphic")) {
    *name = "Graphic";
    return true;
  }
  char candidate[32];
  for (int i = 0; i <= kLastGraphicNumber; ++i) {
    std::snprintf(candidate, sizeof candidate, "Graphic%d", i);
    if (!AttachmentExists(note, candidate)) {
      *name = candidate;
      return true;
    }
  }
  return false;
}

// The stored form of a node's record (the item converts it), or null.
const char* Stored(VexilRTItem* item, const RTRecordNode* n, DWORD* length) {
  // The conversion takes an unsigned long, whose width can differ from DWORD, hence the local. It
  // goes in as the node's length and comes back as the stored one, so callers must size by the
  // returned value and not by n->length.
  unsigned long l = n->length;
  const char* stored = item->ConvertToCanonicalData(n->data, n->signature, &l);
  *length = static_cast<DWORD>(l);
  return stored;
}

STATUS Refuse(STATUS status, const char* why) {
  TaskLogMessage("Unable to store the graphic as an attachment: %s", status, why);
  return status;
}

// The segment lengths of the records from first to last, each segment's
// type word included.
STATUS LayOut(VexilRTItem* item, const RTRecordNode* first, const RTRecordNode* last,
              std::vector<WORD>* segments) {
  DWORD current = 0;  // 0: no segment open
  for (const RTRecordNode* n = first;; n = n->next) {
    DWORD length = 0;
    // A null n means that last does not follow first in the list. Fill and EmitReplacement walk
    // the same range later without testing for null, so they rely on this check having passed.
    if (n == nullptr || Stored(item, n, &length) == nullptr)
      return Refuse(kStatusGenericFailure, "a record has no stored form");
    const DWORD padded = length + (length & 1);
    if (kTypeWordSize + padded > kSegmentLimit)
      return Refuse(kStatusGenericFailure, "a record is too long");
    // Records of 40000 and 30000 bytes: the first makes current 40002, and 40002 + 30000 passes
    // 63358, so 40002 is pushed and the second record opens a segment that ends as 30002.
    if (current == 0 || current + padded > kSegmentLimit - kSegmentSlack) {
      if (current != 0) segments->push_back(static_cast<WORD>(current));
      current = kTypeWordSize;
    }
    current += padded;
    if (n == last) break;
  }
  // The loop pushes a segment when the next one opens, so the last is still pending here. The cast
  // to WORD loses nothing because the checks above keep current at or below 65406.
  segments->push_back(static_cast<WORD>(current));
  if (segments->size() > kStreamMaxValues) return Refuse(kStatusGenericFailure, "too many segments");
  return NOERROR;
}

// Low byte first whatever the host's byte order, and p needs no alignment.
void PutWord(BYTE* p, WORD v) {
  p[0] = static_cast<BYTE>(v & 0xFF);
  p[1] = static_cast<BYTE>(v >> 8);
}

// The object's bytes into block (size bytes, zero-filled).
STATUS Fill(VexilRTItem* item, const RTRecordNode* first, const RTRecordNode* last,
            const std::vector<WORD>& segments, BYTE* block, DWORD size) {
  PutWord(block, static_cast<WORD>(segments.size()));
  DWORD at = kTypeWordSize;
  for (WORD s : segments) {
    PutWord(block + at, s);
    at += kTypeWordSize;
  }
  size_t segment = 0;
  DWORD used = 0;
  for (const RTRecordNode* n = first;; n = n->next) {
    DWORD length = 0;
    const char* stored = Stored(item, n, &length);
    if (stored == nullptr) return kStatusGenericFailure;
    const DWORD padded = length + (length & 1);
    // The split follows the recorded lengths instead of working out the limits again. With lengths
    // 40002 and 30002, used is 40002 after the first record, so the 30000-byte record moves on to
    // segment 1.
    if (used == 0 || used + padded > segments[segment]) {
      if (used != 0) ++segment;
      if (segment >= segments.size() || at + kTypeWordSize > size) return kStatusGenericFailure;
      PutWord(block + at, TYPE_COMPOSITE);
      at += kTypeWordSize;
      used = kTypeWordSize;
    }
    if (at + padded > size) return kStatusGenericFailure;
    // Copies length bytes but advances by padded, so a record of odd length is followed by a zero
    // byte left from the caller's memset.
    std::memcpy(block + at, stored, length);
    at += padded;
    used += padded;
    if (n == last) break;
  }
  // Ending short of size means this conversion gave other lengths than LayOut measured; the head
  // would then not match the records, so the block is refused.
  return at == size ? NOERROR : kStatusGenericFailure;
}

// The object written whole, then the "$FILE" item naming it; on failure
// both are undone.
STATUS WriteStoredObject(DBHANDLE db, NOTEHANDLE note, const std::string& name, DHANDLE block,
                         DWORD size) {
  DWORD object = 0;
  STATUS s = NSFDbAllocObject(db, size, NOTE_CLASS_OBJECT_FILE, 0, &object);
  if (s != NOERROR) return s & kMaskStatus;
  s = NSFDbWriteObject(db, object, block, 0, size);
  if (s == NOERROR) {
    FILEOBJECT header{};
    header.Header.ObjectType = OBJECT_FILE;
    header.Header.RRV = object;
    header.FileNameLength = static_cast<WORD>(name.size());
    header.HostType = kHostTypeRichTextStorage;
    header.FileSize = size;
    std::string value(CanonSize(CANON_FILEOBJECT), '\0');
    char* cursor = value.data();
    s = CanonWrite(&cursor, CANON_FILEOBJECT, &header, 1);
    // The name follows the canonical header without a NUL; FileNameLength is what tells a reader
    // where it ends.
    value += name;
    if (s == NOERROR)
      s = ItemAppend(note, kFileItemFlags, "$FILE", 5, TYPE_OBJECT, value.data(),
                     static_cast<DWORD>(value.size()));
  }
  if (s != NOERROR) DbObjectFree(db, object);
  return s & kMaskStatus;
}

STATUS EmitStorageLink(const std::string& name, RTEmitState* emit) {
  constexpr DWORD kHead = layout::CDSTORAGELINK::kSize;
  const DWORD length = kHead + static_cast<DWORD>(name.size());
  std::vector<BYTE> record(length + (length & 1), 0);
  layout_host::CDSTORAGELINK h{};
  h.Header.Signature = SIG_CD_STORAGELINK;
  h.Header.Length = static_cast<WORD>(record.size());
  h.StorageType = kStorageTypeAttachment;
  h.LoadType = kLoadTypeAttachment;
  h.DataLength = static_cast<WORD>(name.size());
  std::memcpy(record.data(), &h, kHead);
  std::memcpy(record.data() + kHead, name.data(), name.size());
  return EmitRecord(record.data(), SIG_CD_STORAGELINK, static_cast<DWORD>(record.size()), emit);
}

// What stays visible of the stored range.
STATUS EmitReplacement(const RTRecordNode* first, const RTRecordNode* last,
                       const std::string& name, RTEmitState* emit) {
  STATUS s = NOERROR;
  const RTRecordNode* bitmap = nullptr;
  const RTRecordNode* image = nullptr;
  const RTRecordNode* end = nullptr;
  // Graphic and BEGIN records go out as they are met; the others are held so that the link, the
  // bitmap header and the END can follow in that order. The first bitmap header is kept, but the
  // last image header and the last END. Records of other kinds are left out, since the attachment
  // now holds them.
  for (const RTRecordNode* n = first; s == NOERROR; n = n->next) {
    if (n->signature == SIG_CD_GRAPHIC || n->signature == SIG_CD_BEGIN)
      s = EmitRecord(n->data, n->signature, n->length, emit);
    else if (n->signature == SIG_CD_BITMAPHEADER && bitmap == nullptr)
      bitmap = n;
    else if (n->signature == SIG_CD_IMAGEHEADER)
      image = n;
    else if (n->signature == SIG_CD_END)
      end = n;
    if (n == last) break;
  }
  if (s == NOERROR) s = EmitStorageLink(name, emit);
  if (s == NOERROR) {
    if (bitmap != nullptr) {
      s = EmitRecord(bitmap->data, bitmap->signature, bitmap->length, emit);
    } else {
      layout_host::CDBITMAPHEADER h{};
      h.Header.Signature = SIG_CD_BITMAPHEADER;
      h.Header.Length = sizeof h;
      ImageHeaderFields fields;
      const bool sized = ReadImageHeader(image, &fields);
      h.Width = sized ? fields.width : kDefaultSide;
      h.Height = sized ? fields.height : kDefaultSide;
      s = EmitRecord(&h, SIG_CD_BITMAPHEADER, sizeof h, emit);
    }
  }
  if (s == NOERROR && end != nullptr) s = EmitRecord(end->data, end->signature, end->length, emit);
  return s;
}

}  // namespace

// Measuring, filling and storing all come before the first emitted record, so a failure in them
// leaves the output untouched. The block belongs to this function and is freed on each path after
// its allocation.
STATUS StoreGraphicAsAttachment(RTActionContext* ctx, const RTRecordNode* first,
                                const RTRecordNode* last) {
  if (ctx == nullptr || first == nullptr || last == nullptr || ctx->emit.item == nullptr ||
      ctx->emit.item->noteHandle == NULLHANDLE)
    return kStatusOutOfMemory;
  VexilRTItem* item = ctx->emit.item;
  const NOTEHANDLE note = item->noteHandle;
  DBHANDLE db = NULLHANDLE;
  NoteGetInfo(note, _NOTE_DB, &db);
  std::string name;
  if (!FreeGraphicName(note, &name))
    return Refuse(kStatusGenericFailure, "Graphic and Graphic0 to Graphic999 are all taken");
  std::vector<WORD> segments;
  STATUS s = LayOut(item, first, last, &segments);
  if (s != NOERROR) return s;
  // One word for the count and one per segment. Segments of 40002 and 30002 bytes give 2 * 3 +
  // 70004 = 70010.
  DWORD size = kTypeWordSize * static_cast<DWORD>(1 + segments.size());
  for (WORD w : segments) size += w;
  DHANDLE block = NULLHANDLE;
  s = OSMemAlloc(MEM_SHARE, size, &block);
  if (s != NOERROR) return s & kMaskStatus;
  auto* bytes = static_cast<BYTE*>(MemLock(block));
  if (bytes == nullptr) {
    MemFree(block);
    return kStatusOutOfMemory;
  }
  std::memset(bytes, 0, size);
  s = Fill(item, first, last, segments, bytes, size);
  MemUnlock(block);
  if (s == NOERROR) s = WriteStoredObject(db, note, name, block, size);
  MemFree(block);
  if (s != NOERROR) return s;
  return EmitReplacement(first, last, name, &ctx->emit);
}

STATUS RestoreGraphicFromAttachment(RTActionContext* ctx, const char* name, RTRecordNode* node,
                                    int insert, int remove) {
  if (ctx == nullptr || name == nullptr || ctx->emit.item == nullptr ||
      ctx->emit.item->noteHandle == NULLHANDLE)
    return kStatusBadArgument;
  VexilRTItem* item = ctx->emit.item;
  const NOTEHANDLE note = item->noteHandle;
  AttachmentWalk walk(note);
  if (!walk.Find(name, std::strlen(name)))
    return walk.status() == kStatusNoRecord || walk.status() == NOERROR ? kStatusBadArgument
                                                                        : walk.status();
  // The item's id is copied before the walk lets go of its lock, because both the extraction and
  // the later removal need it.
  const BLOCKID found = walk.item();
  walk.Unlock();
  auto restore = std::make_unique<RTStreamRestoreContext>();
  restore->session = ctx->session;
  restore->item = item;
  if (node != nullptr) {
    restore->list = item->state != nullptr ? item->state->loadedRecords : nullptr;
    // New records go in behind currentNode. In a list A, B with node B, insert picks A and gives
    // A, new, B; without insert, or when node is the head, they come after node.
    restore->currentNode = insert && node->prev != nullptr ? node->prev : node;
  } else {
    restore->emit = &ctx->emit;
  }
  STATUS s = AttachExtractWithCallback(note, found, nullptr, 0, StreamEmitRecordCallback,
                                       restore.get());
  // A stream that ends early or on a record of length 0 (546, which would
  // read as "stop the walk" to a caller) is a damaged object.
  if (s == kStatusNoRecord || (s == NOERROR && !RecordStreamComplete(&restore->stream)))
    s = kStatusGenericFailure;
  // Released after the completeness test, which still reads the stream, and before the status is
  // acted on, so that success and failure both pass here.
  ReleaseRecordStream(&restore->stream);
  if (s != NOERROR) {
    TaskLogMessage("Unable to restore the graphic stored as %s", s, name);
    return s;
  }
  // An object that could not be read whole has returned above and keeps its attachment. A failed
  // removal is reported even though the records are already restored.
  if (remove) return AttachRemove(note, found);
  return NOERROR;
}

}  // namespace qv
