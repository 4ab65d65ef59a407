// The per-record arms of the graphic operations, and ConvertBitmaps.
#include "chunk/graphic_arms.h"

#include <cstring>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "chunk/actions.h"
#include "chunk/edit_frame.h"
#include "item/rtitem_internal.h"
#include "media/file_walk.h"
#include "media/graphic_records.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

constexpr DWORD kSubActionExportGraphic = 2367;

bool NoteHasAttachments(const VexilRTItem* item) {
  if (item == nullptr || item->noteHandle == NULLHANDLE) return false;
  AttachmentWalk walk(item->noteHandle);
  return walk.Next();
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
        return status;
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

void VexilRTChunk::ConvertBitmaps(const char* mode) {
  const bool all = mode == nullptr || mode[0] == '\0';
  if ((all || std::strchr(mode, 'S') != nullptr) && NoteHasAttachments(item)) {
    RunEditFrame(this, kActionGraphicStorage, kSubActionExportGraphic, 0, 0, 0, "inline", nullptr);
    ReloadWhenDropped(item);
  }
  if (all || std::strchr(mode, 'B') != nullptr) {
    RunEditFrame(this, kActionBitmapsToGif, 0, 0, 0, 0, all ? "" : mode, nullptr);
    ReloadWhenDropped(item);
  }
}

}  // namespace qv
