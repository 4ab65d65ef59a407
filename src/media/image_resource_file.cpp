// The bytes of an image resource written to a file.
#include <cstdio>
#include <cstring>
#include <memory>

#include "VexilRTItem.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "media/attachment_records.h"
#include "options/dbhelpers.h"
#include "options/design.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "records/rtnotes.h"

namespace qv {

namespace {

constexpr char kImageDataItem[] = "$ImageData";

// Writes the segments behind the first image header: 0, or 1028.
STATUS WriteImage(RTRecordList* list, const char* path) {
  RTRecordNode* node = list->head;
  while (node != nullptr && node->signature != SIG_CD_IMAGEHEADER) node = node->next;
  if (node == nullptr || node->next == nullptr || node->next->signature != SIG_CD_IMAGESEGMENT)
    return kStatusBadArgument;
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return kStatusBadArgument;
  bool ok = true;
  for (node = node->next; node != nullptr && node->signature == SIG_CD_IMAGESEGMENT && ok;
       node = node->next) {
    DWORD n = 0;
    const char* bytes = ImageSegmentBytes(node, &n);
    if (bytes == nullptr) break;
    ok = std::fwrite(bytes, 1, n, file) == n;
  }
  ok = std::fclose(file) == 0 && ok;
  if (!ok) {
    std::remove(path);
    return kStatusBadArgument;
  }
  return NOERROR;
}

}  // namespace

STATUS SaveImageResourceToFile(LSXLsiSession* session, const char* server,
                               const char* database_path, const char* name, const char* path) {
  if (session == nullptr || name == nullptr || path == nullptr) return kStatusBadArgument;
  DBHANDLE db = NULLHANDLE;
  if (OpenDatabaseByName(session, server, database_path, &db) != NOERROR)
    return kStatusBadArgument;
  NOTEID id = 0;
  NOTEHANDLE note = NULLHANDLE;
  STATUS status = kStatusBadArgument;
  if (FindImageResourceNote(session, db, name, &id, nullptr, nullptr) != 0 &&
      NoteOpen(db, id, 0, &note) == NOERROR) {
    std::unique_ptr<VexilRTItem> item(new (std::nothrow) VexilRTItem(session));
    if (item == nullptr || item->state == nullptr) {
      status = kStatusOutOfMemory;
    } else {
      STATUS load = NOERROR;
      RTRecordList* list = LoadItemRecords(item.get(), nullptr, 0, note, kImageDataItem, &load);
      if (list == nullptr)
        status = kStatusOutOfMemory;
      else if (load == kStatusOutOfMemory)
        status = load;
      else
        status = WriteImage(list, path);
      if (list != nullptr) {
        FreeItemRecords(session, list);
        QV_FREE(session, list);
      }
    }
    NoteClose(note);
  }
  DbClose(db);
  return status;
}

}  // namespace qv
