// The zipstorage object: construction and destruction, its entry nodes and
// the names it accepts.
#include "zip/zip_storage.h"

#include <minizip/unzip.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <strings.h>

#include "LSXLsiSession.h"
#include "core/tracked.h"
#include "platform/timedate.h"
#include "zip/zip_writer.h"

namespace qv {

zipstorage::zipstorage(LSXLsiSession* owner) : session(owner) {
  TimeGetCurrent(&modifiedTime);
  accessedTime = modifiedTime;
}

zipstorage::~zipstorage() {
  // Writer and reader are closed first: minizip closes its stream through the storage's file
  // functions, which work on file and image, so both must still exist.
  AbandonWriter();
  if (zipReader != nullptr) unzClose(zipReader);  // closes its open entry too
  zipReader = nullptr;
  if (file != nullptr) std::fclose(file);
  file = nullptr;
  ReleaseImage();
  QV_FREE(session, archiveName);
  archiveName = nullptr;
  while (entries != nullptr) {
    zipstorage_entry* next = entries->next;
    FreeZipStorageEntry(entries, 1);
    entries = next;
  }
}

void zipstorage::AbandonWriter() {
  if (zipWriter != nullptr) ZipWriterClose(session, zipWriter);
  zipWriter = nullptr;
  // Only the temporary file is removed; whatever stands at targetPath stays as it was.
  if (stagingPath != nullptr) ::unlink(stagingPath);
  QV_FREE(session, stagingPath);
  QV_FREE(session, targetPath);
  stagingPath = nullptr;
  targetPath = nullptr;
}

// The fields are cleared together because cursor points into the block and the stream's position
// is cursor - image.
void zipstorage::ReleaseImage() {
  QV_FREE(session, image);
  image = nullptr;
  cursor = nullptr;
  usedLength = 0;
  capacity = 0;
}

// The walk leaves last at the tail, where a new node is linked. "A.htm" and "a.htm" share one
// node.
zipstorage_entry* zipstorage::WrittenEntry(const char* name) {
  zipstorage_entry* last = nullptr;
  for (zipstorage_entry* e = entries; e != nullptr; e = e->next) {
    if (e->name != nullptr && strcasecmp(e->name, name) == 0) return e;
    last = e;
  }
  auto* node = new zipstorage_entry;
  node->session = session;
  node->name = QV_STRDUP(session, name, 0);
  if (node->name == nullptr) {
    delete node;
    return nullptr;
  }
  if (last == nullptr) {
    node->ordinal = 1;
    entries = node;
  } else {
    // A WORD ordinal stops at 65,535 instead of wrapping to 0, the value that marks a listed
    // entry; later entries share it.
    node->ordinal = last->ordinal < 0xFFFF ? static_cast<WORD>(last->ordinal + 1) : last->ordinal;
    node->previous = last;
    last->next = node;
  }
  return node;
}

// Without bit 0 the node stays linked and keeps its session, ordinal and flags. With it the node
// is deleted but not unlinked, so the caller must have read next already.
void FreeZipStorageEntry(zipstorage_entry* entry, int flags) {
  if (entry == nullptr) return;
  QV_FREE(entry->session, entry->name);
  entry->name = nullptr;
  QV_FREE(entry->session, entry->data);
  entry->data = nullptr;
  entry->dataCursor = nullptr;
  entry->dataLength = 0;
  entry->allocatedSize = 0;
  if (flags & 1) delete entry;
}

const char* ZipLogName(const LSXLsiSession* session) {
  return session != nullptr && session->displayName[0] != '\0' ? session->displayName
                                                                : kProductDisplayName;
}

const char* EntryNameFault(const char* name, std::size_t length) {
  if (name == nullptr || length == 0) return "an empty name";
  const auto first = static_cast<unsigned char>(name[0]);
  if (first == '/' || first == '\\' || (length >= 2 && std::isalpha(first) && name[1] == ':'))
    return "an absolute name";
  std::size_t segment = 0;  // where the current segment began
  // Runs one step past the last byte so that the final segment is checked too: in "a/.." (length
  // 4) the segment begins at 2, and at i = 4 the difference is 2. A segment of three dots passes.
  for (std::size_t i = 0; i <= length; ++i) {
    if (i == length || name[i] == '/' || name[i] == '\\') {
      if (i - segment == 2 && name[segment] == '.' && name[segment + 1] == '.')
        return "a \"..\" segment";
      segment = i + 1;
      continue;
    }
    const auto c = static_cast<unsigned char>(name[i]);
    // Bytes from 0x80 up are accepted, so UTF-8 names pass.
    if (c < 0x20 || c == 0x7F) return "a control byte";
  }
  return nullptr;
}

}  // namespace qv
