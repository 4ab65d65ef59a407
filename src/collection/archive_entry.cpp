// The exported methods of the archive export: each fixes the arguments of
// SaveAsMIMEInternal for one kind and target. The file methods first refuse
// a path whose extension belongs to another kind of file. Storing the
// output as a file attachment of a note is not built yet: the attachment
// methods refuse with a log line and write nothing.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "collection/archive_run.h"
#include "collection/collection_internal.h"
#include "core/errhook.h"
#include "platform/status.h"
#include "platform/task.h"

namespace qv {
namespace {

constexpr const char* kRefusedWebArchive[] = {".eml", ".htm", ".html", ".xhtml",
                                              ".epub", ".json", ".csv"};
constexpr const char* kRefusedMailArchive[] = {".mht", ".htm", ".html", ".xhtml",
                                               ".epub", ".json", ".csv"};
constexpr const char* kRefusedHTML[] = {".mht", ".eml", ".epub", ".json", ".csv"};

bool RefusedWebArchive(VexilCollection* c, const char* path) {
  return RefusedExtension(c, path, kRefusedWebArchive,
                          "ORSAN: Invalid extension '%s' for Web Archive file. Should be '.mht'");
}
bool RefusedMailArchive(VexilCollection* c, const char* path) {
  return RefusedExtension(c, path, kRefusedMailArchive,
                          "ORSAN: Invalid extension '%s' for Mail Archive file. Should be '.eml'");
}
bool RefusedHTML(VexilCollection* c, const char* path) {
  return RefusedExtension(c, path, kRefusedHTML, "ORSAN: Invalid extension '%s' for HTML file.");
}

int AttachmentNotBuilt(VexilCollection* c, const char* path) {
  TaskLogMessage("Collection archive export: storing '%s' as an attachment is not implemented; "
                 "nothing was exported",
                 0, path == nullptr ? "" : path);
  c->status = static_cast<WORD>(ERR_QV_NOT_IMPLEMENTED);
  c->errorCode = 0;
  return 0;
}

}  // namespace

void VexilCollection::GenerateWebArchive(const char* content_type, const char* generation,
                                         const char* mime_options, WORD mime_options_length,
                                         const char* options, WORD options_length, char* buffer,
                                         unsigned long* length,
                                         CollectionQueryLinkDataCallback query_link_data,
                                         CollectionActOnTextCallback act_on_text,
                                         VexilRTItem* header, VexilRTItem* footer) {
  SaveAsMIMEInternal(nullptr, 1, content_type, generation, mime_options, mime_options_length,
                     options, options_length, buffer, length, 0, act_on_text, query_link_data,
                     header, footer);
}

int VexilCollection::ExportToWebArchive(const char* path, const char* content_type,
                                        const char* generation, const char* mime_options,
                                        WORD mime_options_length, const char* options,
                                        WORD options_length,
                                        CollectionQueryLinkDataCallback query_link_data,
                                        VexilRTItem* header, VexilRTItem* footer) {
  if (RefusedWebArchive(this, path)) return 0;
  SaveAsMIMEInternal(path, 1, content_type, generation, mime_options, mime_options_length,
                     options, options_length, nullptr, nullptr, 1, nullptr, query_link_data,
                     header, footer);
  return status == 0 ? 1 : 0;
}

int VexilCollection::ExportToWebArchiveAttachment(const char* path, const char*,
                                                  const char*, const char*, WORD, const char*,
                                                  WORD, CollectionQueryLinkDataCallback,
                                                  VexilRTItem*, VexilRTItem*) {
  status = 0;
  errorCode = 0;
  if (RefusedWebArchive(this, path)) return 0;
  return AttachmentNotBuilt(this, path);
}

int VexilCollection::ExportToMailArchive(const char* path, const char* content_type,
                                         const char* generation, const char* mime_options,
                                         WORD mime_options_length, const char* options,
                                         WORD options_length,
                                         CollectionQueryLinkDataCallback query_link_data,
                                         VexilRTItem* header, VexilRTItem* footer) {
  if (RefusedMailArchive(this, path)) return 0;
  SaveAsMIMEInternal(path, 2, content_type, generation, mime_options, mime_options_length,
                     options, options_length, nullptr, nullptr, 1, nullptr, query_link_data,
                     header, footer);
  return status == 0 ? 1 : 0;
}

void VexilCollection::GenerateHTML(const char* generation, const char* options,
                                   WORD options_length, char* buffer, unsigned long* length,
                                   CollectionQueryLinkDataCallback query_link_data,
                                   CollectionActOnTextCallback act_on_text, VexilRTItem* header,
                                   VexilRTItem* footer) {
  SaveAsMIMEInternal(nullptr, 0, nullptr, generation, nullptr, 0, options, options_length, buffer,
                     length, 0, act_on_text, query_link_data, header, footer);
}

void VexilCollection::GenerateHTML(const char* generation, const char* options,
                                   WORD options_length, char* buffer, unsigned long* length,
                                   CollectionQueryLinkDataCallback query_link_data,
                                   VexilRTItem* header, VexilRTItem* footer) {
  GenerateHTML(generation, options, options_length, buffer, length, query_link_data, nullptr,
               header, footer);
}

int VexilCollection::ExportToHTML(const char* path, const char* generation, const char* options,
                                  WORD options_length,
                                  CollectionQueryLinkDataCallback query_link_data,
                                  VexilRTItem* header, VexilRTItem* footer) {
  if (RefusedHTML(this, path)) return 0;
  SaveAsMIMEInternal(path, 0, nullptr, generation, nullptr, 0, options, options_length, nullptr,
                     nullptr, 1, nullptr, query_link_data, header, footer);
  return status == 0 ? 1 : 0;
}

int VexilCollection::ExportToHTML(const char* path, const char* generation, const char* options,
                                  WORD options_length) {
  return ExportToHTML(path, generation, options, options_length, nullptr, nullptr, nullptr);
}

int VexilCollection::ExportToHTMLAttachment(const char* path, const char*, const char*, WORD,
                                            CollectionQueryLinkDataCallback, VexilRTItem*,
                                            VexilRTItem*) {
  status = 0;
  errorCode = 0;
  if (RefusedHTML(this, path)) return 0;
  return AttachmentNotBuilt(this, path);
}

}  // namespace qv
