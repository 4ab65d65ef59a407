// The exported methods of the data export: each fixes the arguments of
// SaveAsIterInternal for one format and target. The file methods first
// refuse a path whose extension belongs to another kind of file.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "collection/export_run.h"
#include "collection/collection_internal.h"
#include "core/errhook.h"
#include "platform/task.h"

namespace qv {
namespace {

// Extensions turned away for XML output, each with its leading dot. The lists name what is
// refused, not what is accepted, so an extension for a new format has to be added to the list of
// every other format that should turn it away. A path such as "out.json" matches an entry here and
// in the CSV list, but not in the JSON one.
constexpr const char* kRefusedXML[] = {".mht", ".eml", ".epub", ".csv", ".htm", ".html", ".xhtml", ".json"};
constexpr const char* kRefusedJSON[] = {".mht", ".eml", ".epub", ".csv", ".htm", ".html", ".xhtml"};
// ".txt" is left out on purpose of the check: the refusal message for CSV offers it beside ".csv",
// so list and message must change together.
constexpr const char* kRefusedCSV[] = {".mht", ".eml", ".epub", ".json", ".htm", ".html", ".xhtml"};

bool RefusedXML(VexilCollection* c, const char* path) {
  return RefusedExtension(c, path, kRefusedXML, "ORSAN: Invalid extension '%s' for XML file. Should be '.xml'");
}
bool RefusedJSON(VexilCollection* c, const char* path) {
  return RefusedExtension(c, path, kRefusedJSON, "ORSAN: Invalid extension '%s' for JSON file. Should be '.json'");
}
bool RefusedCSV(VexilCollection* c, const char* path) {
  // The text is a format with a single %s for the extension; a reworded message has to keep
  // exactly that one placeholder.
  return RefusedExtension(c, path, kRefusedCSV,
                          "ORSAN: Invalid extension '%s' for CSV file. Should be '.csv' or '.txt'");
}

// A buffer of the heap for the second Generate overloads (the caller's).
char* NewHeapBuffer() { return static_cast<char*>(std::calloc(kExportBufferSize, 1)); }

}  // namespace

// The null path and the caller's buffer select output to memory. No size goes along with
// out_buffer, so the caller must provide the room; the overload that allocates for itself uses
// kExportBufferSize.
void VexilCollection::GenerateXML(const char* render, const char* item_list, const char* linked_item_list,
                                  const char* options, WORD options_length, char* out_buffer,
                                  CollectionQueryLinkDataCallback query_link_data,
                                  CollectionActOnTextCallback act_on_text) {
  SaveAsIterInternal(nullptr, render, item_list, linked_item_list, kExportKindXML, options, options_length,
                     out_buffer, 0, query_link_data, act_on_text);
}

// Returns a block from calloc that the caller must release with free, not delete. Null means only
// that the allocation failed; a failed export still returns the buffer, so the pointer alone does
// not prove success.
char* VexilCollection::GenerateXML(const char* item_list, const char* options, WORD options_length,
                                   const char* linked_item_list) {
  // The block is zeroed, so it reads as an empty string if the export writes nothing into it.
  char* buffer = NewHeapBuffer();
  if (buffer == nullptr) return nullptr;
  // The linked list comes last in this signature but goes ahead of options in the call. Both are
  // const char*, so swapping them would compile without an error.
  SaveAsIterInternal(nullptr, "XHTML", item_list, linked_item_list, kExportKindXML, options, options_length,
                     buffer, 0, nullptr, nullptr);
  return buffer;
}

void VexilCollection::GenerateJSON(const char* render, const char* item_list, const char* linked_item_list,
                                   const char* options, WORD options_length, char* out_buffer,
                                   CollectionQueryLinkDataCallback query_link_data,
                                   CollectionActOnTextCallback act_on_text) {
  SaveAsIterInternal(nullptr, render, item_list, linked_item_list, kExportKindJSON, options, options_length,
                     out_buffer, 0, query_link_data, act_on_text);
}

// Ownership and the null result are as in the short GenerateXML: free the block, and do not take a
// non-null pointer as success.
char* VexilCollection::GenerateJSON(const char* item_list, const char* options, WORD options_length,
                                    const char* linked_item_list) {
  char* buffer = NewHeapBuffer();
  if (buffer == nullptr) return nullptr;
  SaveAsIterInternal(nullptr, "XHTML", item_list, linked_item_list, kExportKindJSON, options, options_length,
                     buffer, 0, nullptr, nullptr);
  return buffer;
}

void VexilCollection::GenerateCSV(const char* render, const char* item_list, const char* linked_item_list,
                                  const char* options, WORD options_length, char* out_buffer,
                                  CollectionQueryLinkDataCallback query_link_data,
                                  CollectionActOnTextCallback act_on_text) {
  // Only the format constant sets this call apart from its XML and JSON counterparts, so a change
  // to the shared argument order must be made in all three.
  SaveAsIterInternal(nullptr, render, item_list, linked_item_list, kExportKindCSV, options, options_length,
                     out_buffer, 0, query_link_data, act_on_text);
}

char* VexilCollection::GenerateCSV(const char* item_list, const char* options, WORD options_length,
                                   const char* linked_item_list) {
  char* buffer = NewHeapBuffer();
  // Leaves before the export runs, because a null path together with a null buffer would give it
  // no target.
  if (buffer == nullptr) return nullptr;
  SaveAsIterInternal(nullptr, "XHTML", item_list, linked_item_list, kExportKindCSV, options, options_length,
                     buffer, 0, nullptr, nullptr);
  return buffer;
}

int VexilCollection::ExportToXML(const char* path, const char* render, const char* item_list,
                                 const char* linked_item_list, const char* options, WORD options_length,
                                 CollectionQueryLinkDataCallback query_link_data) {
  // The check comes before the export, so a refused path never reaches SaveAsIterInternal. The 0
  // returned here does not depend on status.
  if (RefusedXML(this, path)) return 0;
  // A file export reverses the memory form: the path is set, the buffer is null and the flag after
  // it is 1 instead of 0. There is no text callback in this signature, hence the final null.
  SaveAsIterInternal(path, render, item_list, linked_item_list, kExportKindXML, options, options_length,
                     nullptr, 1, query_link_data, nullptr);
  // Turns the member status into a success flag: status 0 gives 1, and any other value, say 546,
  // gives 0. It must be read after the export has returned.
  return status == 0 ? 1 : 0;
}

int VexilCollection::ExportToXML(const char* path, const char* item_list, const char* options,
                                 WORD options_length, const char* linked_item_list) {
  if (RefusedXML(this, path)) return 0;
  // The render name is fixed to "XHTML" and no link callback is passed; callers who need either
  // use the longer overload.
  SaveAsIterInternal(path, "XHTML", item_list, linked_item_list, kExportKindXML, options, options_length,
                     nullptr, 1, nullptr, nullptr);
  return status == 0 ? 1 : 0;
}

int VexilCollection::ExportToJSON(const char* path, const char* render, const char* item_list,
                                  const char* linked_item_list, const char* options, WORD options_length,
                                  CollectionQueryLinkDataCallback query_link_data) {
  if (RefusedJSON(this, path)) return 0;
  SaveAsIterInternal(path, render, item_list, linked_item_list, kExportKindJSON, options, options_length,
                     nullptr, 1, query_link_data, nullptr);
  return status == 0 ? 1 : 0;
}

// The second argument is the item list here but the render name in the longer overload, and both
// are const char*, so check the positions when switching between them.
int VexilCollection::ExportToJSON(const char* path, const char* item_list, const char* options,
                                  WORD options_length, const char* linked_item_list) {
  if (RefusedJSON(this, path)) return 0;
  SaveAsIterInternal(path, "XHTML", item_list, linked_item_list, kExportKindJSON, options, options_length,
                     nullptr, 1, nullptr, nullptr);
  return status == 0 ? 1 : 0;
}

int VexilCollection::ExportToCSV(const char* path, const char* render, const char* item_list,
                                 const char* linked_item_list, const char* options, WORD options_length,
                                 CollectionQueryLinkDataCallback query_link_data) {
  // For CSV, "out.json" ends here with 0, while "out.txt" matches no entry of the list.
  if (RefusedCSV(this, path)) return 0;
  SaveAsIterInternal(path, render, item_list, linked_item_list, kExportKindCSV, options, options_length,
                     nullptr, 1, query_link_data, nullptr);
  return status == 0 ? 1 : 0;
}

// Unlike the short XML and JSON forms, this one takes no options_length, so its fourth argument is
// already the linked list.
int VexilCollection::ExportToCSV(const char* path, const char* item_list, const char* options,
                                 const char* linked_item_list) {
  if (RefusedCSV(this, path)) return 0;
  // The first 0 stands in the options_length position and the 1 is the file flag; keep them apart
  // when editing the call.
  SaveAsIterInternal(path, "XHTML", item_list, linked_item_list, kExportKindCSV, options, 0, nullptr, 1,
                     nullptr, nullptr);
  return status == 0 ? 1 : 0;
}

}  // namespace qv
