// The per-record arms of the graphic operations, and ConvertBitmaps.
#include "chunk/graphic_arms.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "chunk/actions.h"
#include "chunk/edit_frame.h"
#include "item/rtitem_internal.h"
#include "media/file_walk.h"
#include "media/graphic_records.h"
#include "media/graphic_storage.h"
#include "core/status_codes.h"
#include "platform/nsf.h"
#include "records/layouts.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

constexpr DWORD kSubActionExportGraphic = 2367;
constexpr WORD kStorageTypeAttachment = 1;

// The attachments whose graphics a ConvertBitmaps pass restored: removed only
// once the pass has succeeded, so that a failed pass (whose output is thrown
// away) keeps the stored graphic. Without a list (other callers) the
// attachment goes as soon as its records are read.
thread_local std::vector<std::string>* t_restoredNames = nullptr;

// Where a graphic's look-ahead stops: image data, a storage link, text, a
// hotspot end or a resource.
bool StopsLookAhead(WORD sig) {
  switch (sig) {
    case SIG_CD_IMAGEHEADER2:
    case SIG_CD_STORAGELINK:
    case SIG_CD_IMAGESEGMENT:
    case SIG_CD_BITMAPSEGMENT:
    case SIG_CD_TEXT:
    case SIG_CD_HOTSPOTEND:
    case SIG_CD_RESOURCE:
    case SIG_CD_HREF2:
    case SIG_CD_TABLECELL_HREF:
    case SIG_CD_BACKGROUND_RESOURCE:
      return true;
    default:
      return false;
  }
}
bool IsImageData(WORD sig) {
  return sig == SIG_CD_IMAGESEGMENT || sig == SIG_CD_BITMAPSEGMENT || sig == SIG_CD_IMAGEHEADER2;
}
// The records of a graphic's data run, moved with it into storage.
bool InDataRun(WORD sig) {
  switch (sig) {
    case SIG_CD_METAFILE:
    case SIG_CD_WINMETAHEADER:
    case SIG_CD_BITMAPSEGMENT:
    case SIG_CD_BITMAPHEADER:
    case SIG_CD_IMAGEHEADER2:
    case SIG_CD_IMAGESEGMENT:
    case SIG_CD_IMAGEHEADER:
      return true;
    default:
      return false;
  }
}

const RTRecordNode* LookAhead(const RTRecordNode* graphic) {
  for (const RTRecordNode* n = graphic->next; n != nullptr; n = n->next)
    if (StopsLookAhead(n->signature)) return n;
  return nullptr;
}

bool IsAttachmentLink(const RTRecordNode* n) {
  return n != nullptr && n->signature == SIG_CD_STORAGELINK &&
         StorageLinkView(n).storage_type() == kStorageTypeAttachment;
}

// The graphic whose look-ahead stops at node (walking back over the records
// it looks past), or null.
const RTRecordNode* GraphicLookingAt(const RTRecordNode* node) {
  for (const RTRecordNode* n = node->prev; n != nullptr; n = n->prev) {
    if (n->signature == SIG_CD_GRAPHIC) return LookAhead(n) == node ? n : nullptr;
    if (StopsLookAhead(n->signature)) return nullptr;
  }
  return nullptr;
}

// A storage link of an attachment restored by its graphic (inline).
bool RestoredLink(const RTRecordNode* n) {
  return IsAttachmentLink(n) && GraphicLookingAt(n) != nullptr;
}

// The graphic a data-run record was stored with, or null.
const RTRecordNode* StoringGraphic(const RTRecordNode* node) {
  const RTRecordNode* n = node->prev;
  while (n != nullptr && InDataRun(n->signature)) n = n->prev;
  if (n == nullptr || n->signature != SIG_CD_GRAPHIC) return nullptr;
  const RTRecordNode* found = LookAhead(n);
  return found != nullptr && IsImageData(found->signature) ? n : nullptr;
}

std::string LinkName(const RTRecordNode* link) {
  StorageLinkView v(link);
  DWORD got = 0;
  const char* name = v.Bytes(layout::CDSTORAGELINK::kSize, v.data_length(), &got);
  return name != nullptr ? std::string(name, got) : std::string();
}

void RemoveAttachment(NOTEHANDLE note, const std::string& name) {
  AttachmentWalk walk(note);
  if (!walk.Find(name.data(), name.size())) return;
  const BLOCKID found = walk.item();
  walk.Unlock();
  AttachRemove(note, found);
}

// A failure as a record's status: never 546, which would end the walk as if
// it were done (the rest of the body lost).
STATUS AsRecordStatus(STATUS status) {
  return status == kStatusNoRecord ? kStatusGenericFailure : status;
}

bool NoteHasAttachments(const VexilRTItem* item) {
  if (item == nullptr || item->noteHandle == NULLHANDLE) return false;
  AttachmentWalk walk(item->noteHandle);
  return walk.Next();
}

// Whether the item's loaded records hold a record of the kind (true when
// they are not loaded: the pass will see).
bool MayHold(const VexilRTItem* item, WORD signature) {
  if (item == nullptr || item->state == nullptr || item->state->loadedRecords == nullptr)
    return true;
  for (const RTRecordNode* n = item->state->loadedRecords->head; n != nullptr; n = n->next)
    if (n->signature == signature) return true;
  return false;
}

// A pass whose commit gave the records back leaves them to be read again.
void ReloadWhenDropped(VexilRTItem* item) {
  if (item != nullptr && item->state != nullptr && item->state->loadedRecords == nullptr)
    LoadWholeItemRecords(item);
}

}  // namespace

STATUS BitmapToGifRecord(WORD signature, RTActionContext* ctx, bool* drop) {
  switch (signature) {
    case SIG_CD_BITMAPHEADER: {
      const RTRecordNode* node = ctx->currentNode;
      if (node == nullptr || (node->prev != nullptr && node->prev->signature == SIG_CD_STORAGELINK))
        return NOERROR;
      const STATUS status = ConvertBitmapToGIFRecords(ctx, node);
      if (status != NOERROR) {
        TaskLogMessage("Unable to convert bitmap graphic", status);
        return AsRecordStatus(status);
      }
      *drop = true;
      return NOERROR;
    }
    case SIG_CD_BITMAPSEGMENT:
    case SIG_CD_COLORTABLE:
    case SIG_CD_PATTERNTABLE:
    case SIG_CD_TRANSPARENTTABLE:
      *drop = true;
      return NOERROR;
    default:
      return NOERROR;
  }
}

STATUS GraphicStorageRecord(WORD signature, RTActionContext* ctx, bool* drop) {
  const char* option = ctx->optionText != nullptr ? ctx->optionText : "";
  const bool restore = strcasecmp(option, "inline") == 0;
  const bool store = strcasecmp(option, "storage") == 0;
  RTRecordNode* node = ctx->currentNode;
  if ((!restore && !store) || node == nullptr) return NOERROR;
  if (signature != SIG_CD_GRAPHIC) {
    if (restore) {
      *drop = RestoredLink(node) ||
              (signature == SIG_CD_BITMAPHEADER && RestoredLink(node->prev));
    } else {
      *drop = InDataRun(signature) && StoringGraphic(node) != nullptr;
    }
    return NOERROR;
  }
  const RTRecordNode* found = LookAhead(node);
  if (found == nullptr) return NOERROR;
  if (restore) {
    if (!IsAttachmentLink(found)) return NOERROR;
    const std::string name = LinkName(found);
    const STATUS status = RestoreGraphicFromAttachment(ctx, name.c_str(), nullptr, 0,
                                                       t_restoredNames == nullptr ? 1 : 0);
    if (status == NOERROR && t_restoredNames != nullptr) t_restoredNames->push_back(name);
    *drop = status == NOERROR;
    return AsRecordStatus(status);
  }
  if (!IsImageData(found->signature)) return NOERROR;
  const RTRecordNode* last = node;
  while (last->next != nullptr && InDataRun(last->next->signature)) last = last->next;
  const STATUS status = StoreGraphicAsAttachment(ctx, node, last);
  *drop = status == NOERROR;
  return AsRecordStatus(status);
}

void VexilRTChunk::ConvertBitmaps(const char* mode) {
  const bool all = mode == nullptr || mode[0] == '\0';
  // A pass rebuilds and writes the item back: none runs for a body that
  // has nothing it would change.
  if ((all || std::strchr(mode, 'S') != nullptr) && NoteHasAttachments(item) &&
      MayHold(item, SIG_CD_STORAGELINK)) {
    std::vector<std::string> restored;
    t_restoredNames = &restored;
    const STATUS s =
        RunEditFrame(this, kActionGraphicStorage, kSubActionExportGraphic, 0, 0, 0, "inline", nullptr);
    t_restoredNames = nullptr;
    // The attachments go only now that their records are back in the item.
    if (s == NOERROR)
      for (const std::string& name : restored) RemoveAttachment(item->noteHandle, name);
    ReloadWhenDropped(item);
  }
  if ((all || std::strchr(mode, 'B') != nullptr) && MayHold(item, SIG_CD_BITMAPHEADER)) {
    RunEditFrame(this, kActionBitmapsToGif, 0, 0, 0, 0, all ? "" : mode, nullptr);
    ReloadWhenDropped(item);
  }
}

}  // namespace qv
