// A file resource's "$FileData" written to a file: see file_resource.h.
#include "media/file_resource.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "core/status_codes.h"
#include "platform/nsf.h"
#include "platform/os.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/layouts.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {

namespace {

// Used for the first lookup and for each following one, so a content split over several items of
// this name is gathered in item order.
constexpr const char* kFileDataItem = "$FileData";

// The content gathered record by record, and the first fault met.
struct Gathered {
  std::string bytes;
  // Tells ReadFileResource that the walk was stopped by TakeSegment, not by the enumeration
  // itself, so that it can name the right reason.
  bool overrun = false;
};

// One stored record of a "$FileData" value: a file segment's data, as many
// bytes as its data size says; any other record is passed over.
STATUS TakeSegment(const BYTE* record, WORD signature, DWORD length, void* context) {
  auto* g = static_cast<Gathered*>(context);
  if (signature != SIG_CD_FILESEGMENT) return NOERROR;
  const DWORD fixed = layout::CDFILESEGMENT::kStoredSize;
  if (length < fixed) {
    g->overrun = true;
    return kStatusGenericFailure;
  }
  const WORD data_size = LoadWord(record + layout::CDFILESEGMENT::kStoredDataSizeAt);
  // The check above keeps this subtraction from wrapping below zero. Bytes beyond the data size
  // are ignored: a size of 5 with 6 bytes stored appends 5.
  if (data_size > length - fixed) {
    g->overrun = true;
    return kStatusGenericFailure;
  }
  g->bytes.append(reinterpret_cast<const char*>(record) + fixed, data_size);
  return NOERROR;
}

// Hands the status back unchanged, so a caller can log and return in one statement.
STATUS Refuse(const char* path, STATUS status, const char* why) {
  TaskLogMessage("File resource not written to '%s': %s", 0, path != nullptr ? path : "", why);
  return status;
}

}  // namespace

// The bytes are handed over on failure too, holding what was gathered up to then; only a zero
// status means they are complete.
STATUS ReadFileResource(NOTEHANDLE note, std::string* bytes, const char** why) {
  const char* reason = "";
  Gathered g;
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  STATUS s = NSFItemInfo(note, kFileDataItem, 0, &item, &type, &value, &length);
  while (s == NOERROR) {
    if (type != TYPE_COMPOSITE) {
      s = kStatusGenericFailure;
      reason = "its $FileData is not rich text";
      break;
    }
    s = RichTextEnumRecords(value, length, TakeSegment, &g);
    if (ERR(s) == ERR_ITEM_NOT_FOUND) s = NOERROR;  // zero bytes end the value
    if (s != NOERROR) {
      s = ERR(s);
      reason = g.overrun ? "a file segment's data size passes its record"
                         : "a record runs past its item";
      break;
    }
    // The call writes the next item into item, so the starting point is kept in a copy.
    const BLOCKID previous = item;
    s = NSFItemInfoNext(note, previous, kFileDataItem, 0, &item, &type, &value, &length);
  }
  // No reason yet means a lookup ended the loop. Not found is the normal end, also for a note
  // without the item, which gives empty bytes and success.
  if (reason[0] == '\0') {
    if (ERR(s) == ERR_ITEM_NOT_FOUND) {
      s = NOERROR;
    } else {
      s = ERR(s);
      reason = "its items cannot be read";
    }
  }
  *bytes = std::move(g.bytes);
  if (why != nullptr) *why = reason;
  return s;
}

STATUS SaveFileResourceToFile(NOTEHANDLE note, const char* path) {
  if (path == nullptr || path[0] == '\0') return kStatusGenericFailure;
  std::string bytes;
  const char* why = "";
  const STATUS s = ReadFileResource(note, &bytes, &why);
  if (s != NOERROR) return Refuse(path, s, why);
  // The file is written only after all items were read, so a failed read leaves the target
  // untouched.
  if (OSFileWriteAll(path, bytes.data(), bytes.size()) != 0)
    return Refuse(path, kStatusGenericFailure, std::strerror(errno));
  return NOERROR;
}

}  // namespace qv
