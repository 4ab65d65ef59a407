// Image resources found by name: their picture handed to a caller, or its
// bytes written to a file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "VexilRTItem.h"
#include "core/status_codes.h"
#include "core/tempfiles.h"
#include "core/tracked.h"
#include "media/attachment_records.h"
#include "options/dbhelpers.h"
#include "options/design.h"
#include "platform/nsf.h"
#include "platform/os.h"
#include "platform/status.h"
#include "records/image_data.h"
#include "records/rtnotes.h"

namespace qv {

namespace {

constexpr char kImageDataItem[] = "$ImageData";

// Writes the image's data (as many bytes as the headers state and the
// segments hold) to the file: 0, or 1028 (nothing written). The bytes go to
// a new file of its own beside it, renamed over the file when whole: an
// earlier picture of the name is replaced, a link under it never written
// through.
STATUS WriteImage(const ImageData& image, const char* path) {
  const char* slash = std::strrchr(path, '/');
  std::string work;
  const int fd = MakeTempFileIn(std::string(path, slash != nullptr ? slash + 1 - path : 0), "pic-", &work);
  if (fd < 0) return kStatusBadArgument;
  ::fchmod(fd, OSNewFileMode());
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    ::close(fd);
    std::remove(work.c_str());
    return kStatusBadArgument;
  }
  ImageDataReader reader;
  StartImageData(image, image.presentLength, &reader);
  bool ok = true;
  const BYTE* piece = nullptr;
  for (DWORD n; ok && (n = NextImageData(&reader, &piece)) > 0;)
    ok = std::fwrite(piece, 1, n, file) == n;
  ok = std::fclose(file) == 0 && ok;
  if (!ok || std::rename(work.c_str(), path) != 0) {
    std::remove(work.c_str());
    return kStatusBadArgument;
  }
  return NOERROR;
}

}  // namespace

STATUS UseImageResource(LSXLsiSession* session, const char* server, const char* database_path,
                        const char* name, const std::function<STATUS(const ImageData&)>& use) {
  if (session == nullptr || name == nullptr) return kStatusBadArgument;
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
      if (list == nullptr) {
        status = kStatusOutOfMemory;
      } else if (load == kStatusOutOfMemory) {
        status = load;
      } else {
        // The picture behind the first image header, with its data.
        const RTRecordNode* node = list->head;
        while (node != nullptr && node->signature != SIG_CD_IMAGEHEADER) node = node->next;
        ImageData image;
        status = FindImageData(node, &image) && image.firstSegment != nullptr ? use(image)
                                                                              : kStatusBadArgument;
      }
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

STATUS SaveImageResourceToFile(LSXLsiSession* session, const char* server,
                               const char* database_path, const char* name, const char* path) {
  if (path == nullptr) return kStatusBadArgument;
  return UseImageResource(session, server, database_path, name,
                          [path](const ImageData& image) { return WriteImage(image, path); });
}

}  // namespace qv
