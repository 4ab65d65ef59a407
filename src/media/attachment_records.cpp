// Attachment digests and the attachments a target's records name.
#include "media/attachment_records.h"

#include <cstring>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/status_codes.h"
#include "media/file_walk.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/digest.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/rtnotes.h"

namespace qv {

namespace {

// The records are read as the item stores them (the walk hands the stored
// bytes, not converted to host form): their fields at the stored offsets.
constexpr DWORD kOleFixed = layout::CDOLEBEGIN::kStoredSize;          // the name follows
// The name length is read at its stored offset and not through the struct, because the record
// bytes arrive in item form and not in host form.
constexpr DWORD kOleNameLengthAt = layout::CDOLEBEGIN::kStoredAttachNameLengthAt;
constexpr DWORD kHotspotFixed = layout::CDHOTSPOTBEGIN::kStoredSize;  // its data (a file name) follows
constexpr DWORD kHotspotTypeAt = layout::CDHOTSPOTBEGIN::kStoredTypeAt;
constexpr WORD kFileHotspotTypes[] = {4, 10};

constexpr WORD kOleDeleteFlags = 1;

// The digest of the first attachment of the name, read through callback.
STATUS DigestAttachment(NOTEHANDLE note, char* text, const char* name, const void* key,
                        AttachExtractCallback callback, bool stream) {
  if (text == nullptr || name == nullptr) return kStatusBadArgument;
  AttachmentWalk walk(note);
  if (!walk.Find(name, std::strlen(name))) return kStatusBadArgument;
  const BLOCKID item = walk.item();
  // The item id is copied out first, so the walk can let go of the note before the extraction
  // reads the attachment by that id.
  walk.Unlock();
  RTDigestContext context;
  MD5Init(&context);
  STATUS status = AttachExtractWithCallback(note, item, key, 0, callback, &context);
  // A rich-text stream can be extracted without error and still stop in the middle of a value.
  // This test turns such an ending into a failure, and it runs only when the extraction itself
  // succeeded, so the first error is kept.
  if (status == NOERROR && stream && !RecordStreamComplete(&context.stream))
    status = kStatusGenericFailure;
  // The digest is finished on failure too, so text is always filled once an attachment was found;
  // it means something only when the status is 0.
  MD5FinalHex(&context, text);
  return status;
}

bool IsFileHotspot(WORD type) {
  for (WORD t : kFileHotspotTypes)
    if (t == type) return true;
  return false;
}

}  // namespace

STATUS AttachmentMD5(NOTEHANDLE note, char* text, const char* name, const void* key) {
  return DigestAttachment(note, text, name, key, MD5UpdateCallback, false);
}

// No key is passed, and StreamRecordCallback picks the bytes to digest in place of the plain MD5
// update, so the result differs in meaning from AttachmentMD5.
STATUS AttachmentRecordsMD5(NOTEHANDLE note, char* text, const char* name) {
  return DigestAttachment(note, text, name, nullptr, StreamRecordCallback, true);
}

STATUS RemoveAttachmentStep(const BYTE* record, WORD signature, DWORD length, void* context) {
  auto* ctx = static_cast<RTActionContext*>(context);
  // Every record counts, whatever its signature, and counting comes before the range test, so the
  // first record is number 1. With a range of 2 to 3, records 2 and 3 are handled and the others
  // skipped.
  ++ctx->recordCounter;
  if (ctx->firstRecord != 0 &&
      (ctx->recordCounter < ctx->firstRecord || ctx->recordCounter > ctx->lastRecord))
    return NOERROR;
  const NOTEHANDLE note = ctx->sourceNote;
  // Names are read only inside the record.
  char name[MAXPATH + 1];
  if (signature == SIG_CD_OLEBEGIN) {
    if (length < kOleFixed) return NOERROR;
    const WORD n = LoadWord(record + kOleNameLengthAt);
    // The length test above keeps this subtraction from wrapping. The MAXPATH limit leaves one
    // byte of the buffer for the NUL.
    if (n == 0 || n > length - kOleFixed || n > MAXPATH) return NOERROR;
    std::memcpy(name, record + kOleFixed, n);
    name[n] = '\0';
    OleDelete(note, name, kOleDeleteFlags, 0, 0);
  } else if (signature == SIG_CD_HOTSPOTBEGIN || signature == SIG_CD_V4HOTSPOTBEGIN) {
    // At least one byte must follow the fixed part, and the length is tested first because the
    // type field is read from inside that part.
    if (length <= kHotspotFixed ||
        !IsFileHotspot(LoadWord(record + kHotspotTypeAt)))
      return NOERROR;
    const auto* start = reinterpret_cast<const char*>(record + kHotspotFixed);
    // The search for the NUL is bounded by the record, so a name that runs to the record's end
    // without one is skipped.
    const auto* end = static_cast<const char*>(std::memchr(start, '\0', length - kHotspotFixed));
    if (end == nullptr || end == start) return NOERROR;
    AttachmentWalk walk(note);
    if (walk.Find(start, static_cast<size_t>(end - start))) {
      const BLOCKID item = walk.item();
      // The walk is released before the removal changes the items it was stepping through.
      walk.Unlock();
      AttachRemove(note, item);
    }
  }
  return NOERROR;
}

STATUS RemoveTargetAttachments(VexilRTChunk* chunk, RTActionContext* ctx) {
  if (chunk == nullptr || ctx == nullptr || chunk->item == nullptr ||
      chunk->item->noteHandle == NULLHANDLE || chunk->item->itemName == nullptr)
    return kStatusBadArgument;
  VexilRTItem* item = chunk->item;
  ctx->sourceDatabase = item->databaseHandle;
  ctx->sourceNote = item->noteHandle;
  chunk->status = 0;
  // The counter is reset once for the whole call and not for each item. If the first item holds 10
  // records, the first record of the second item is number 11.
  ctx->recordCounter = 0;
  BLOCKID block;
  BLOCKID value;
  WORD type = 0;
  DWORD length = 0;
  STATUS status = NSFItemInfo(item->noteHandle, item->itemName, 0, &block, &type, &value, &length);
  while (status == NOERROR) {
    if (type != TYPE_COMPOSITE) {
      ctx->emit.ownErrorCode = kCodeNotRichText;
      return kStatusGenericFailure;
    }
    status = RichTextEnumRecords(value, length, RemoveAttachmentStep, ctx);
    // An enumeration that ends with "no record" counts as a completed item, so the loop goes on to
    // the next one.
    if (ERR(status) == kStatusNoRecord) status = NOERROR;
    if (status != NOERROR) return status;
    // NSFItemInfoNext writes the next item into block, so the current one is kept in a separate
    // variable to continue from.
    const BLOCKID previous = block;
    status = NSFItemInfoNext(item->noteHandle, previous, item->itemName, 0, &block, &type, &value,
                             &length);
  }
  // Running out of items is the normal end. A note without any item of the name therefore gives 0
  // as well.
  return ERR(status) == kStatusNoRecord ? NOERROR : status;
}

}  // namespace qv
