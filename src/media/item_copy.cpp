// Whole items copied between notes: CopyItemRecords with its record
// callback, and the item methods built on it, VexilRTItem::CopyBackend and
// VexilRTItem::CopyFromBackend.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "VexilRTItem.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "media/attachment_records.h"
#include "media/richtext_copy.h"
#include "media/richtext_copy_internal.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"

namespace qv {

namespace {

constexpr char kFileItem[] = "$FILE";
constexpr DWORD kAttachmentWalkMinimum = 120;  // shorter values name no attachment worth a walk
constexpr WORD kUpdateFlags = 1;

// The work record of one item copy (tracked, zero-filled).
struct RTCopyContext {
  LSXLsiSession* session = nullptr;
  RTEmitState emit;
  VexilRTItem* source = nullptr;
  VexilRTItem* target = nullptr;
  // Nonzero when source and target are items of one note; ReplaceItem then leaves the old
  // attachments alone, since the copied records may still name them.
  int sameNote = 0;
  int reserved = 0;
  WORD spare = 0;
  CopyNotes notes;
};

// One stored value of an item, kept while the item is replaced.
struct SavedValue {
  WORD flags = 0;
  WORD type = 0;
  std::string bytes;  // without the type word
};

// Walks the values stored under the name in note order, so RestoreItemValues can append them again
// in the same sequence. The bytes are copied out of the locked block, so they outlive the deletion
// of the item.
std::vector<SavedValue> SaveItemValues(NOTEHANDLE note, const char* name) {
  std::vector<SavedValue> saved;
  BLOCKID item;
  BLOCKID value;
  WORD type = 0;
  DWORD length = 0;
  STATUS s = NSFItemInfo(note, name, 0, &item, &type, &value, &length);
  while (s == NOERROR) {
    SavedValue v;
    v.type = type;
    ItemDescribe(note, item, &v.flags);
    const auto* p = static_cast<const char*>(MemLock(value));
    // A stored value begins with its 2-byte type word, which ItemAppend takes as a separate
    // argument. A value of 12 bytes is therefore kept as 10.
    if (p != nullptr && length >= 2) v.bytes.assign(p + 2, length - 2);
    if (p != nullptr) MemUnlock(value);
    saved.push_back(std::move(v));
    // The next lookup writes into item, so the current position is copied first and passed as the
    // place to go on from.
    const BLOCKID previous = item;
    s = NSFItemInfoNext(note, previous, name, 0, &item, &type, &value, &length);
  }
  return saved;
}

// Deletes first, because a store that failed halfway may have left some new values under the name.
// The saved values then go back in their old order.
void RestoreItemValues(NOTEHANDLE note, const char* name, const std::vector<SavedValue>& saved) {
  ItemDelete(note, name, 0);
  for (const SavedValue& v : saved)
    ItemAppend(note, v.flags, name, 0, v.type, v.bytes.data(), static_cast<DWORD>(v.bytes.size()));
}

// The $FILE items of the note, in item order.
std::vector<BLOCKID> FileItems(NOTEHANDLE note) {
  std::vector<BLOCKID> items;
  BLOCKID item;
  STATUS s = NSFItemInfo(note, kFileItem, 0, &item, nullptr, nullptr, nullptr);
  while (s == NOERROR) {
    items.push_back(item);
    const BLOCKID previous = item;
    s = NSFItemInfoNext(note, previous, kFileItem, 0, &item, nullptr, nullptr, nullptr);
  }
  return items;
}

// Removes the attachments added after the first count.
void RemoveFilesAfter(NOTEHANDLE note, size_t count) {
  // The list is complete before the first removal, so removing an attachment cannot disturb the
  // walk. With a count of 3 and five items now, those at index 3 and 4 go.
  const std::vector<BLOCKID> items = FileItems(note);
  for (size_t i = count; i < items.size(); ++i) AttachRemove(note, items[i]);
}

// The attachments and embedded objects the old values named leave the note.
void RemoveOldAttachments(LSXLsiSession* session, NOTEHANDLE note,
                          const std::vector<SavedValue>& saved) {
  // Without memory for the walk's context the attachments simply stay. The length test below adds
  // the 2 bytes of the type word again: 118 saved bytes count as 120 and are skipped, 119 are
  // walked.
  void* memory = QV_ALLOC(session, sizeof(RTActionContext), 1);
  if (memory == nullptr) return;
  // The object is built in tracked memory, so its destructor is called by hand before the block is
  // given back with QV_FREE.
  auto* actx = new (memory) RTActionContext;
  actx->session = session;
  actx->sourceNote = note;
  for (const SavedValue& v : saved)
    if (v.type == TYPE_COMPOSITE && v.bytes.size() + 2 > kAttachmentWalkMinimum)
      RichTextEnumBuffer(reinterpret_cast<const BYTE*>(v.bytes.data()),
                         static_cast<DWORD>(v.bytes.size()), RemoveAttachmentStep, actx);
  actx->~RTActionContext();
  QV_FREE(session, memory);
}

// Replaces the target's item by the output list. The old values are kept
// until the store succeeded: a failed store puts them back.
STATUS ReplaceItem(RTCopyContext* ctx) {
  VexilRTItem* target = ctx->target;
  const NOTEHANDLE note = target->noteHandle;
  // Must come before the deletion, as these copies are the one source for putting the item back
  // and for finding its old attachments.
  const std::vector<SavedValue> saved = SaveItemValues(note, target->itemName);
  STATUS s = ItemDelete(note, target->itemName, 0);
  // A name with no item to delete is the normal case for a new destination and counts as success.
  if (ERR(s) == kStatusNoRecord) s = NOERROR;
  if (s != NOERROR) return s;
  s = StoreItemRecords(target->state->outputRecords, target);
  if (s != NOERROR) {
    RestoreItemValues(note, target->itemName, saved);
    return s;
  }
  // Within one note the source may name the same attachments: they stay.
  if (!ctx->sameNote) RemoveOldAttachments(ctx->session, note, saved);
  return NOERROR;
}

// Frees the records first, then the list block that held them. Clearing the pointer makes a second
// call do nothing.
void FreeOutputList(LSXLsiSession* session, RTItemState* state) {
  if (state->outputRecords == nullptr) return;
  FreeItemRecords(session, state->outputRecords);
  QV_FREE(session, state->outputRecords);
  state->outputRecords = nullptr;
}

// Drops the item's loaded records (its stored value changed under them).
void DropLoadedRecords(VexilRTItem* item) {
  RTItemState* state = item->state;
  if (state == nullptr || state->loadedRecords == nullptr) return;
  FreeItemRecords(item->session, state->loadedRecords);
  QV_FREE(item->session, state->loadedRecords);
  state->loadedRecords = nullptr;
  // Cleared together with the list, so the flag does not outlast the records it was set for.
  state->storeWaiting = 0;
}

bool NameGiven(const char* name) { return name != nullptr && name[0] != '\0'; }

// The null outputs ask for nothing but the status, so no value is locked or read.
bool ItemExists(NOTEHANDLE note, const char* name) {
  return NSFItemInfo(note, name, 0, nullptr, nullptr, nullptr, nullptr) == NOERROR;
}

}  // namespace

// Runs once per record of the source value. It turns the stored form into host form, places that
// in the work block and hands it to EmitCopiedRecord, which collects output through ctx->emit; the
// target's stored item is not touched yet.
STATUS CopyItemRecordCallback(const BYTE* record, WORD signature, DWORD length, void* context) {
  auto* ctx = static_cast<RTCopyContext*>(context);
  // Goes in as the stored length and comes back as the host length, which can differ. The check
  // below uses the new length, so the copy into the work block cannot run past its end.
  unsigned long host_length = length;
  const char* host = ctx->target->ConvertFromCanonicalData(
      const_cast<char*>(reinterpret_cast<const char*>(record)), signature, &host_length);
  if (host == nullptr || host_length > kWorkBlockSize) return kStatusGenericFailure;
  std::memcpy(ctx->notes.work, host, host_length);
  return EmitCopiedRecord(&ctx->notes, ctx->notes.work, signature,
                          static_cast<DWORD>(host_length), &ctx->emit);
}

// Collects the whole converted source first and replaces the target's item last, so a failure
// while reading or converting leaves the old item stored. The steps after the walk run on success
// and failure alike.
STATUS CopyItemRecords(VexilRTItem* source, VexilRTItem* target, int same_note, int reserved) {
  if (source == nullptr || target == nullptr || source->itemName == nullptr ||
      target->itemName == nullptr || target->state == nullptr || target->noteHandle == 0)
    return kStatusBadArgument;
  LSXLsiSession* session = target->session;
  // Fonts are merged before any record is copied. Within one note both items already share the
  // note's font table.
  if (!same_note) target->MergeFontTables(source->noteHandle);

  void* memory = QV_ALLOC(session, sizeof(RTCopyContext), 1);
  if (memory == nullptr) return kStatusOutOfMemory;
  auto* ctx = new (memory) RTCopyContext;
  ctx->session = session;
  ctx->emit.session = session;
  ctx->emit.item = target;
  ctx->emit.noteHandle = target->noteHandle;
  ctx->emit.itemName = target->itemName;
  ctx->emit.checksOff = 1;
  ctx->source = source;
  ctx->target = target;
  ctx->sameNote = same_note;
  ctx->reserved = reserved;

  STATUS status = BeginCopyNotes(session, &ctx->notes, target, source->noteHandle, 1, 0);
  ctx->notes.sameNote = same_note != 0;
  // Counted before the records are walked, because copying them can add attachments to the
  // target's note. The number marks where the added ones begin.
  const size_t files_before = same_note ? 0 : FileItems(target->noteHandle).size();
  if (status == NOERROR) status = InitRecordBuffer(&ctx->emit);

  if (status == NOERROR) {
    BLOCKID item;
    BLOCKID value;
    WORD type = 0;
    DWORD length = 0;
    STATUS walk = NSFItemInfo(source->noteHandle, source->itemName, 0, &item, &type, &value,
                              &length);
    while (walk == NOERROR) {
      // Checked for each value, so a source that starts as rich text and goes on with another type
      // also fails. The error code is set on the source item, not on the target.
      if (type != TYPE_COMPOSITE) {
        source->ownErrorCode = static_cast<short>(kCodeNotRichText);
        status = kStatusGenericFailure;
        break;
      }
      walk = RichTextEnumRecords(value, length, CopyItemRecordCallback, ctx);
      // An enumeration that ends with "no record" is taken as finished, so the loop goes on with
      // the next value of the same name.
      if (ERR(walk) == kStatusNoRecord) walk = NOERROR;
      if (walk != NOERROR) {
        status = walk;
        break;
      }
      const BLOCKID previous = item;
      walk = NSFItemInfoNext(source->noteHandle, previous, source->itemName, 0, &item, &type,
                             &value, &length);
    }
  }

  if (status == NOERROR) {
    // The buffer is closed before ReplaceItem, which stores the finished output list.
    CloseRecordBuffer(&ctx->emit);
    status = ReplaceItem(ctx);
  } else {
    // Nothing has been stored at this point, so dropping the buffer handles is enough and the
    // target's item stays as it was.
    FreeRecordBufferHandles(&ctx->emit, 0);
  }
  // ReplaceItem is done with the list by now, whether it stored it or put the old values back.
  FreeOutputList(session, target->state);
  // Takes back what the failed copy attached. If the note had 2 files before and has 4 now, the
  // last two are removed.
  if (status != NOERROR && !same_note) RemoveFilesAfter(target->noteHandle, files_before);
  // The remap belongs to the session and outlasts this call, so it is emptied here; otherwise its
  // entries would still be present for the next copy.
  session->globals->faceIdRemap.count = 0;
  ReleaseCopyNotes(&ctx->notes);
  ctx->~RTCopyContext();
  QV_FREE(session, memory);
  return status;
}

// Copies this item to another place through a temporary item that stands for the destination. An
// existing destination with replace unset is left alone and reported as success.
WORD VexilRTItem::CopyBackend(DWORD note_handle, const char* item_name, int replace) {
  if (note_handle == 0 || !NameGiven(item_name)) return kStatusBadArgument;
  const bool existed = ItemExists(note_handle, item_name);
  if (existed && !replace) return NOERROR;
  auto* temporary = new (std::nothrow) VexilRTItem(session);
  if (temporary == nullptr) return kStatusOutOfMemory;
  STATUS status = temporary->CreateBackend(note_handle, item_name, 0);
  temporary->state->callerOwnsHandles = 1;
  if (status == NOERROR) {
    temporary->isConnected = 1;
    temporary->InitialFontTable();
    // Both handles must match: an equal note handle alone is not taken as proof of the same note.
    const int same_note =
        databaseHandle == temporary->databaseHandle && noteHandle == temporary->noteHandle;
    status = CopyItemRecords(this, temporary, same_note, 0);
    if (status == kStatusNoTarget) status = NOERROR;
    if (status == NOERROR) {
      temporary->modified = 1;
      // The note is written out here only when it is this item's own note and autoSave is set. For
      // another note, saving remains with the caller.
      if (same_note && autoSave) status = NSFNoteUpdate(noteHandle, kUpdateFlags);
    }
  }
  // A destination that was not there stays absent when the copy failed.
  if (status != NOERROR && !existed) ItemDelete(note_handle, item_name, 0);
  delete temporary;
  return status;
}

// The reverse of CopyBackend: the temporary item is the source and this item the target, so this
// item needs a note, a name and a state beforehand.
WORD VexilRTItem::CopyFromBackend(DWORD note_handle, const char* item_name, int /*reserved*/) {
  if (note_handle == 0 || !NameGiven(item_name)) return kStatusBadArgument;
  if (noteHandle == 0 || itemName == nullptr || state == nullptr) return kStatusBadArgument;
  auto* temporary = new (std::nothrow) VexilRTItem(session);
  if (temporary == nullptr) return kStatusOutOfMemory;
  temporary->ConnectBackend(note_handle, item_name, 0);
  // The outcome of the connection is read from the flag, as the call's own result is not looked
  // at.
  if (!temporary->isConnected) {
    delete temporary;
    return kStatusGenericFailure;
  }
  const int same_note =
      databaseHandle == temporary->databaseHandle && noteHandle == temporary->noteHandle;
  STATUS status = CopyItemRecords(temporary, this, same_note, 0);
  if (status == kStatusNoTarget) status = NOERROR;
  if (status == NOERROR) {
    // The records loaded earlier describe the value just replaced. After a failed copy they are
    // kept, because the stored value is then still the old one.
    DropLoadedRecords(this);
    modified = 1;
  }
  delete temporary;
  return status;
}

}  // namespace qv
