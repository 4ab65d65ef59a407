// The exported methods of the archive export: each fixes the arguments of
// SaveAsMIMEInternal for one kind and target. The file methods first refuse
// a path whose extension belongs to another kind of file. The attachment
// methods export into a block and store it as a file attachment of the
// note that AttachDBHandle= and AttachNoteHandle= name: only a whole
// output (the export succeeded, one output in the block) is attached, and
// only to a note of that open database.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "collection/archive_run.h"
#include "collection/collection_internal.h"
#include "LSXLsiSession.h"
#include "core/errhook.h"
#include "core/optstring.h"
#include "core/tracked.h"
#include "media/attachment_write.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"

namespace qv {
namespace {

// Turns each public export call into one SaveAsMIMEInternal call with a fixed kind: 0 for HTML, 1
// for web archive, 2 for mail archive. The file methods pass a path and no buffer, the Generate
// methods a caller's buffer and no path, and both leave the outcome in the collection's status and
// errorCode. The attachment methods share one helper, which exports into a temporary pool block,
// checks the result and the target note, and only then writes the attachment. Methods that return
// int give 1 for success and 0 for a refusal or failure.
constexpr const char* kSourceName = "archive_entry.cpp";

// The lists name what is refused, not what is accepted: ".txt" is in none of them. Each leaves out
// its own kind's extensions, so the HTML list lacks ".htm", ".html" and ".xhtml".
constexpr const char* kRefusedWebArchive[] = {".eml", ".htm", ".html", ".xhtml",
                                              ".epub", ".json", ".csv"};
constexpr const char* kRefusedMailArchive[] = {".mht", ".htm", ".html", ".xhtml",
                                               ".epub", ".json", ".csv"};
constexpr const char* kRefusedHTML[] = {".mht", ".eml", ".epub", ".json", ".csv"};

// True means refused; the callers then return 0 before any export starts.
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

// The status goes ahead of these values in the call. "%ld" needs a long, hence the 0L and the
// casts of the length at the call sites.
constexpr const char* kAttachFailed = "%s: failed to attach file '%s' with length %ld at %d in %s";

// The attachment holds one output: a capsule, or the one document of a
// collection of one without table of contents. Anything else would leave
// only the last of several outputs in the block.
bool OneOutput(VexilCollection* c, const char* options, WORD options_length) {
  // A throwaway run, so that the capsule and contents options are read by the same code the export
  // uses. ArchiveReadCapsule may append to the options, which here changes only this copy.
  ArchiveRun r;
  r.collection = c;
  // A length of 0 means the text is null-terminated; otherwise the length is an upper bound.
  // SaveAsMIMEInternal reads its options by the same rule.
  if (options != nullptr)
    r.options.assign(options, options_length == 0 ? std::strlen(options)
                                                   : strnlen(options, options_length));
  ArchiveReadCapsule(r);
  // Without Capsule= the mode is 2 and the contents default to off: a collection of one passes and
  // a collection of three is refused. One document with IncludeTOC=Yes is refused too, since the
  // contents would be a second output. A capsule passes whatever its count, because its contents
  // are inside it.
  return r.capsule == 1 || (c->Count == 1 && !r.toc);
}

// Reads a decimal option; absent options, an absent key or text that does not start with a number
// all give 0.
DWORD OptionNumber(const char* options, const char* key) {
  char value[kOptionValueBufferSize] = "";
  if (options == nullptr || GetOptionValue(options, key, value) == 0) return 0;
  return static_cast<DWORD>(std::strtoul(value, nullptr, 10));
}

// Exports into a block of the session's pool (kind 0 HTML, 1 web archive)
// and stores the output as an attachment: 1 when stored and the export's
// status is 0.
int ExportToAttachment(VexilCollection* c, const char* path, WORD kind, const char* content_type,
                       const char* generation, const char* mime_options,
                       WORD mime_options_length, const char* options, WORD options_length,
                       CollectionQueryLinkDataCallback query_link_data, VexilRTItem* header,
                       VexilRTItem* footer) {
  LSXLsiSession* s = c->session;
  const char* name = path == nullptr ? "" : path;
  // Checked before the block is allocated, so a refused call costs no export.
  if (!OneOutput(c, options, options_length)) {
    RaiseErrorText("ORSAN: An attachment holds one output: export with Capsule=Yes");
    TaskLogMessage(kAttachFailed, 0, s->displayName, name, 0L, __LINE__, kSourceName);
    c->status = kArchiveBadArgument;
    c->errorCode = kArchiveOwnCode;
    return 0;
  }
  trackedblock_info* block =
      VexilAllocBlock(s, __LINE__, kSourceName, kArchiveBufferSize, 1);
  // A block can come back without data and must still be released.
  if (block == nullptr || block->data == nullptr) {
    if (block != nullptr) VexilReleaseBlock(s, block);
    // The attachment methods have cleared the status, so it must be set here or the failure would
    // read as 0.
    c->status = 263;
    return 0;
  }
  char* data = static_cast<char*>(block->data);
  // Goes in as the block's capacity; an export that gets through its documents writes the output's
  // length back. For HTML that length is counted from the ninth byte, so it matches the output
  // pointer below.
  unsigned long length = kArchiveBufferSize;
  // With both a buffer and a length given, ArchiveSave writes no file even where the file flag is
  // 1. The path still matters: the output's names and extension are derived from it.
  c->SaveAsMIMEInternal(path, kind, content_type, generation, mime_options, mime_options_length,
                        options, options_length, data, &length, kind == 0 ? 1 : 0, nullptr,
                        query_link_data, header, footer);
  // The HTML writer leaves its page from the ninth byte of the block.
  const char* output = kind == 0 ? data + 8 : data;
  const DBHANDLE db = OptionNumber(options, "AttachDBHandle=");
  const NOTEHANDLE note = OptionNumber(options, "AttachNoteHandle=");
  // The note must be an open note of the open database named.
  DBHANDLE note_db = NULLHANDLE;
  if (note != NULLHANDLE) NoteGetInfo(note, _NOTE_DB, &note_db);
  // SaveAsMIMEInternal clears the status on entry, so this tests the present export alone.
  if (c->status != 0 || length == 0 || db == NULLHANDLE || note == NULLHANDLE || note_db != db) {
    TaskLogMessage(kAttachFailed, 0, s->displayName, name, static_cast<long>(length), __LINE__,
                   kSourceName);
    VexilReleaseBlock(s, block);
    // An export's own failure is kept; only a status of 0 is replaced, for an empty output or a
    // target that does not match.
    if (c->status == 0) {
      c->status = kArchiveBadArgument;
      c->errorCode = kArchiveOwnCode;
    }
    return 0;
  }
  // The attachment is named by the path's file name: the folders it was
  // exported under are not carried into the note.
  const char* file_name = name;
  // Both separators count, and the last one wins: "out/2024/a.mht" is attached as "a.mht".
  for (const char* p = name; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') file_name = p + 1;
  // The output points into the block, so the block is released only after this write.
  const STATUS stored = WriteAttachmentObject(db, note, file_name, output, length);
  if (kind == 0)
    TaskLogMessage("%s: attached file '%s' with length %ld at %d in %s", stored, s->displayName,
                   name, static_cast<long>(length), __LINE__, kSourceName);
  VexilReleaseBlock(s, block);
  if (stored != NOERROR) {
    c->status = static_cast<WORD>(stored);
    return 0;
  }
  return c->status == 0 ? 1 : 0;
}

}  // namespace

// The caller reads the result from status and from the length, which goes in as capacity and comes
// back as size. Without a buffer or a length, the export works in a buffer of its own that is
// dropped at the end. A null callback leaves the one set by an earlier call in force.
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

// One failed document is enough for a 0, though the export goes on past it and the other outputs
// may have been written.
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

int VexilCollection::ExportToWebArchiveAttachment(
    const char* path, const char* content_type, const char* generation, const char* mime_options,
    WORD mime_options_length, const char* options, WORD options_length,
    CollectionQueryLinkDataCallback query_link_data, VexilRTItem* header, VexilRTItem* footer) {
  // Cleared here because the refusals and the allocation come before SaveAsMIMEInternal's own
  // reset; a failed allocation sets only the status and would otherwise leave an old errorCode
  // beside it.
  status = 0;
  errorCode = 0;
  if (RefusedWebArchive(this, path)) return 0;
  return ExportToAttachment(this, path, 1, content_type, generation, mime_options,
                            mime_options_length, options, options_length, query_link_data,
                            header, footer);
}

// Kind 2 uses the same MIME writer as kind 1; what changes is the ".eml" extension and the "-EML"
// suffix of the forms looked up.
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

// The page starts at the ninth byte of the buffer and the length returned leaves out the first
// eight. The page is measured up to kHtmlCallerBufferSize whatever length came in, so the buffer
// must have that size.
void VexilCollection::GenerateHTML(const char* generation, const char* options,
                                   WORD options_length, char* buffer, unsigned long* length,
                                   CollectionQueryLinkDataCallback query_link_data,
                                   CollectionActOnTextCallback act_on_text, VexilRTItem* header,
                                   VexilRTItem* footer) {
  // Null MIME options make the export use the ordinary options in their place.
  SaveAsMIMEInternal(nullptr, 0, nullptr, generation, nullptr, 0, options, options_length, buffer,
                     length, 0, act_on_text, query_link_data, header, footer);
}

// If no text callback was set earlier either, OutputToEvent= and OutputAllToEvent= are removed
// from the options.
void VexilCollection::GenerateHTML(const char* generation, const char* options,
                                   WORD options_length, char* buffer, unsigned long* length,
                                   CollectionQueryLinkDataCallback query_link_data,
                                   VexilRTItem* header, VexilRTItem* footer) {
  GenerateHTML(generation, options, options_length, buffer, length, query_link_data, nullptr,
               header, footer);
}

// The path also chooses the extension of per-document outputs: "a.HTM" gives ".htm", and a path
// with no known extension gives ".html".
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
  // The null link callback keeps any callback the collection already holds.
  return ExportToHTML(path, generation, options, options_length, nullptr, nullptr, nullptr);
}

int VexilCollection::ExportToHTMLAttachment(const char* path, const char* generation,
                                            const char* options, WORD options_length,
                                            CollectionQueryLinkDataCallback query_link_data,
                                            VexilRTItem* header, VexilRTItem* footer) {
  // Cleared for the same reason as in the web archive attachment.
  status = 0;
  errorCode = 0;
  if (RefusedHTML(this, path)) return 0;
  return ExportToAttachment(this, path, 0, nullptr, generation, nullptr, 0, options,
                            options_length, query_link_data, header, footer);
}

}  // namespace qv
