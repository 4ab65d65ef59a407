// Item operations that run over the chunk engine or the note's items: the
// item's export as a CD file or through an export filter, the flattening of
// a form's subforms, and the queries of the note's rich-text fields and
// form name.
//
// Contracts:
// - Export: a "$FileData" item is written as the file it holds. Otherwise
//   the item becomes a CD file: through an export filter (found by the
//   filter name, else by the path's extension) from an intermediate CD file
//   made in a private directory of the engine's temporary directory, named
//   by the file part of the ImportExportFile property (default
//   "default.cd") and removed afterwards, the filter's status returned; or,
//   with no filter, straight to the path when the filter name (else the
//   path) ends ".cd". When neither applies nothing is written and 1028 is
//   returned with a log line.
// - GetRTFields fills at most 4,096 bytes (the NUL included): the walk of
//   the note's items stops once the list holds more than 3,964 bytes, or
//   when the next name (at most 131 bytes) would not fit.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "chunk/loaded_record.h"
#include "chunk/subform_name.h"
#include "core/status_codes.h"
#include "core/tempdir.h"
#include "media/file_resource.h"
#include "media/import_filters.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "session/default_form.h"

namespace qv {
namespace {

constexpr char kFileDataItem[] = "$FileData";
constexpr char kDefaultCDFile[] = "default.cd";
constexpr char kCDExtension[] = ".cd";
constexpr WORD kStatusNotConnected = 551;
// Item types the field list names: rich text, and MIME parts.
constexpr WORD kTypeRichText = 1;
constexpr WORD kTypeMimePart = 25;
// The field list: the buffer's size, the length past which the walk
// stops, the longest name taken.
constexpr size_t kFieldListSize = 4096;
constexpr size_t kFieldListStop = 3964;
constexpr size_t kFieldNameLimit = 131;
// The form name: at most 63 bytes and the NUL.
constexpr WORD kFormNameSize = 64;
// Doclink repair before the subforms are flattened.
constexpr WORD kFixupDoclinks = 10;
// Subform references one flattening inserts at most: a subform that holds
// a reference to itself would otherwise be inserted without end.
constexpr int kFlattenedSubformLimit = 256;

bool EndsWithNoCase(const char* text, const char* end) {
  if (text == nullptr) return false;
  const size_t n = std::strlen(text);
  const size_t m = std::strlen(end);
  return n >= m && strcasecmp(text + n - m, end) == 0;
}

// The file part of a name (after its last "/" or "\"); the default name
// for an empty part, "." or "..".
std::string FilePart(const char* name) {
  std::string part = name != nullptr ? name : "";
  const size_t cut = part.find_last_of("/\\");
  if (cut != std::string::npos) part.erase(0, cut + 1);
  if (part.empty() || part == "." || part == "..") part = kDefaultCDFile;
  return part;
}

// The item as a CD file at path: 0, or the item's own code when the
// writer set one, else its status.
STATUS WriteCD(VexilRTItem* item, const char* path) {
  item->ownErrorCode = 0;
  const STATUS status = WriteItemToCDFile(item, path);
  if (status == NOERROR) return NOERROR;
  return item->ownErrorCode != 0 ? static_cast<STATUS>(item->ownErrorCode) : status;
}

// Through the export filter: the intermediate CD file in a directory of
// its own under the engine's temporary directory, removed with it after.
STATUS ExportThroughFilter(VexilRTItem* item, const char* file_path, const std::string& module,
                           const std::string& fourth) {
  std::string directory = std::string(EngineTempDirectory()) + "qvcdXXXXXX";
  if (mkdtemp(directory.data()) == nullptr) {
    TaskLogMessage("Export: no work directory could be made under %s", kStatusGenericFailure,
                   EngineTempDirectory());
    return kStatusGenericFailure;
  }
  const std::string cd_path = directory + "/" + FilePart(item->importExportFile);
  STATUS status = WriteCD(item, cd_path.c_str());
  if (status == NOERROR) {
    std::string written;
    status = CallExportFilter(file_path, module.c_str(), fourth.c_str(), cd_path.c_str(), &written);
  }
  unlink(cd_path.c_str());
  rmdir(directory.c_str());
  return status;
}

// The field list of GetRTFields, walked over the note's items.
struct FieldList {
  char* buffer = nullptr;
  size_t used = 0;
  bool mime = false;
  bool dollar = false;
  char last[kFieldNameLimit + 1] = {};
  bool full = false;
};

STATUS ListField(WORD, WORD, const char* name, WORD name_len, const void* value, DWORD value_len,
                 void* context) {
  auto* list = static_cast<FieldList*>(context);
  if (list->full || value == nullptr || value_len < sizeof(WORD) || name == nullptr ||
      name_len == 0)
    return NOERROR;
  WORD type = 0;
  std::memcpy(&type, value, sizeof type);
  if (type != kTypeRichText && !(list->mime && type == kTypeMimePart)) return NOERROR;
  const size_t n = name_len < kFieldNameLimit ? name_len : kFieldNameLimit;
  char taken[kFieldNameLimit + 1];
  std::memcpy(taken, name, n);
  taken[n] = '\0';
  if (strcasecmp(taken, list->last) == 0) return NOERROR;
  if (taken[0] == '$' && !list->dollar) return NOERROR;
  if (list->used > kFieldListStop) {
    list->full = true;
    return NOERROR;
  }
  const size_t separator = list->used > 0 ? 1 : 0;
  if (list->used + separator + n >= kFieldListSize) {
    list->full = true;
    return NOERROR;
  }
  if (separator != 0) list->buffer[list->used++] = ',';
  std::memcpy(list->buffer + list->used, taken, n);
  list->used += n;
  list->buffer[list->used] = '\0';
  std::memcpy(list->last, taken, n + 1);
  return NOERROR;
}

bool UsableSubformName(const char* name) {
  return name[0] != '\0' && std::strncmp(name, "Formula:", 8) != 0 &&
         std::strcmp(name, "[Formula]") != 0;
}

}  // namespace

WORD VexilRTItem::Export(const char* file_path, const char* filter_name) {
  if (file_path != nullptr && itemName != nullptr && strcasecmp(itemName, kFileDataItem) == 0)
    return SaveFileResourceToFile(noteHandle, file_path);
  ownErrorCode = 0;
  std::string module;
  std::string fourth;
  const bool found =
      (filter_name != nullptr && filter_name[0] != '\0')
          ? FindImportExportFilter(session, filter_name, &module, &fourth, 0, 1) != 0
          : (file_path != nullptr && FindImportExportFilter(session, file_path, &module, &fourth,
                                                            0, 0) != 0);
  if (found && file_path != nullptr) return ExportThroughFilter(this, file_path, module, fourth);
  const bool cd_named = (filter_name != nullptr && filter_name[0] != '\0')
                            ? EndsWithNoCase(filter_name, kCDExtension)
                            : EndsWithNoCase(file_path, kCDExtension);
  if (cd_named && file_path != nullptr && file_path[0] != '\0') return WriteCD(this, file_path);
  TaskLogMessage("Export of %s to %s: no export filter and no CD file name applies", 0,
                 itemName != nullptr ? itemName : "", file_path != nullptr ? file_path : "");
  return kStatusBadArgument;
}

WORD VexilRTItem::FlattenForm(DWORD evaluation_note) {
  evaluationNoteHandle = evaluation_note;
  if (defaultChunk != nullptr) defaultChunk->Fixup(kFixupDoclinks, nullptr);
  if (isConnected) {
    VexilRTChunk* chunk = DefineChunk("Subform 1");
    for (int i = 0; chunk != nullptr && i < kFlattenedSubformLimit; ++i) {
      const DWORD first = static_cast<DWORD>(chunk->GetPropertyNumber("FirstRecord"));
      const RTRecordNode* node = LoadedRecord(this, first);
      if (node == nullptr) break;
      char name[kSubformNameLimit + 1] = {};
      SubformNameOf(session, evaluation_note, reinterpret_cast<const BYTE*>(node->data),
                    node->length, true, name, sizeof name);
      if (UsableSubformName(name)) chunk->AppendSubformBody(name, 1, 1);
      if (chunk->Remove() != NOERROR) break;
      if (i + 1 == kFlattenedSubformLimit)
        TaskLogMessage("FlattenForm: more than %d subforms; the rest are left in place", 0,
                       kFlattenedSubformLimit);
    }
    delete chunk;
  }
  evaluationNoteHandle = noteHandle;
  return 0;
}

WORD VexilRTItem::GetRTFields(char* buffer, int include_mime, int include_dollar) {
  if (!isConnected) return kStatusNotConnected;
  if (buffer == nullptr) return kCodeInvalidArgument;
  buffer[0] = '\0';
  FieldList list;
  list.buffer = buffer;
  list.mime = include_mime != 0;
  list.dollar = include_dollar != 0;
  ItemScanAll(noteHandle, ListField, &list);
  return 0;
}

WORD VexilRTItem::GetFormName(char* buffer, int* default_flag) {
  if (!isConnected) return kStatusNotConnected;
  if (buffer == nullptr) return kCodeInvalidArgument;
  if (default_flag != nullptr) *default_flag = 0;
  buffer[0] = '\0';
  if (ItemGetText(noteHandle, "Form", buffer, kFormNameSize) > 0 && buffer[0] != '\0') return 0;
  const STATUS status = GetDefaultFormName(databaseHandle, buffer);
  if (status == NOERROR && default_flag != nullptr) *default_flag = 1;
  return status;
}

}  // namespace qv
