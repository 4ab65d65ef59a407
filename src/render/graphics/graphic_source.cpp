// The source step of the graphic renderer: image resources referenced by
// the graphic, and the graphic's own image as a data: URI, a file beside
// the page, a server URL or MIME part, or an image resource.
#include "render/graphics/graphic_source.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/errhook.h"
#include "core/fitted_text.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tempdir.h"
#include "core/tracked.h"
#include "media/attachment_records.h"
#include "media/graphic_files.h"
#include "media/icon_font.h"
#include "media/image_names.h"
#include "media/image_resources.h"
#include "media/images.h"
#include "options/dbhelpers.h"
#include "options/design.h"
#include "options/formula_text.h"
#include "options/text.h"
#include "platform/assist.h"
#include "platform/cset.h"
#include "platform/env.h"
#include "platform/nsf.h"
#include "platform/task.h"
#include "records/digest.h"
#include "records/image_data.h"
#include "records/layouts.h"
#include "records/resource_layout.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "render/hotspots/link_event.h"
#include "render/render_output.h"
#include "render/sink/sink.h"
#include "render/text_writers.h"

namespace qv {
namespace {

constexpr DWORD kResourceFlagsAt = resource_layout::kFlagsAt;
constexpr DWORD kResourceTypeAt = resource_layout::kKindAt;
constexpr DWORD kResourceClassAt = resource_layout::kClassAt;
constexpr DWORD kResourceLengthAt = resource_layout::kLengthAt;
constexpr DWORD kResourceServerHintAt = resource_layout::kServerHintAt;
constexpr DWORD kResourceFileHintAt = resource_layout::kFileHintAt;
constexpr DWORD kResourceTextAt = resource_layout::kVariableAt;
// A named element's text is the 8-byte replica id of its database, then
// its name.
constexpr DWORD kReplicaIdSize = 8;
constexpr WORD kResourceNamedElement = resource_layout::kKindNamedElement;
constexpr WORD kResourceClassImage = 19;
constexpr WORD kStorageReference = 4;
constexpr DWORD kInlineDataLimit = 65406;  // above: the data URI in pieces
constexpr DWORD kPieceSize = 1024;
constexpr std::size_t kPathSize = 512;
constexpr std::size_t kNameSize = 260;
constexpr std::size_t kValueSize = 2048;
constexpr DWORD kFormulaResultSize = 1024;
constexpr const char* kDefaultOpenImageResource = "?OpenImageResource";
constexpr const char* kDefaultOpenElement = "?OpenElement&FieldElemFormat=";


// Text escaped into the value of the attribute the tag has open.
void Escaped(StartTag* tag, const char* text) {
  if (text != nullptr && text[0] != '\0') tag->ValueText(text, static_cast<DWORD>(std::strlen(text)), 1, 0);
}

// An attribute of fixed text in quotation marks, as the source step writes
// them all.
void Quoted(StartTag* tag, const char* name, const char* value) { tag->Attribute(name, value, '"'); }

const char* Or(const char* text, const char* fallback) {
  return text != nullptr && text[0] != '\0' ? text : fallback;
}

// Per-graphic values: U the note's universal id, S and O the stored
// position, the image type's extension, data-URI subtype and alt word, I
// the item name made safe for a file name.
struct Values {
  UNID unid;
  char u[33] = {};
  WORD s = 0;
  DWORD o = 0;
  bool stored = false;
  const char* ext = "gif";
  const char* subtype = "gif";
  const char* alt_word = "GIF";
  int kind = kImageKindGif;
  char item[kNameSize] = {};
};

void NoteUnid(const XMLProperties* p, UNID* unid) {
  *unid = UNID{};
  if (p->context_unid_set) {  // a collection's marker named the note
    *unid = p->context_unid;
    return;
  }
  if (p->originator_given) {
    unid->File = p->originator.File;
    unid->Note = p->originator.Note;
    return;
  }
  const NOTEHANDLE note = p->item != nullptr ? p->item->noteHandle : NULLHANDLE;
  if (note == NULLHANDLE) return;
  ORIGINATORID oid{};
  NoteGetInfo(note, _NOTE_OID, &oid);
  unid->File = oid.File;
  unid->Note = oid.Note;
}

void Derive(const XMLProperties* p, const GraphicRun* run, Values* v) {
  NoteUnid(p, &v->unid);
  std::snprintf(v->u, sizeof v->u, "%08lX%08lX%08lX%08lX",
                static_cast<unsigned long>(v->unid.File.Innards[1]),
                static_cast<unsigned long>(v->unid.File.Innards[0]),
                static_cast<unsigned long>(v->unid.Note.Innards[1]),
                static_cast<unsigned long>(v->unid.Note.Innards[0]));
  v->stored = ImageStoredPosition(run->graphic, &v->s, &v->o);
  if (run->image_header != nullptr && run->image_type != kImageTypeGif) {
    const bool png = run->image_type == kImageTypePng;
    v->ext = png ? "png" : "jpg";
    v->subtype = png ? "png" : "jpeg";
    v->alt_word = png ? "PNG" : "JPEG";
    v->kind = png ? kImageKindPng : kImageKindOther;
  }
  const char* item = p->item != nullptr && p->item->itemName != nullptr ? p->item->itemName : "";
  if (!CleanImageFileName(item, std::strlen(item), v->item, sizeof v->item)) {
    std::snprintf(v->item, sizeof v->item, "item");
  }
}

bool HasAlt(const GraphicRun* run) { return run->alt_text != nullptr; }
bool Wai(const XMLProperties* p) { return RenderOptionOn(p, ropt::WAICompliant); }

// P: the URL prefix of files beside the page; false, logged and empty, when
// it does not fit.
bool FilePrefix(const XMLProperties* p, char* out, std::size_t size) {
  const char* dir = Or(p->image_url_directory, "");
  if (FormatFitted(out, size, "%s%s%s", dir[0] != '\0' && dir[1] == ':' ? "file://" : "", dir,
                   dir[0] != '\0' ? "/" : "")) {
    return true;
  }
  TaskLogMessage("PXMLGr: the image URL folder's name does not fit in %lu bytes", 0,
                 static_cast<unsigned long>(size));
  return false;
}

// B: the base of server URLs, without a trailing slash (so that "/" gives
// "/0/..." and never a host-relative "//0/...").
void ServerBase(const XMLProperties* p, char* out, std::size_t size) {
  std::snprintf(out, size, "%s", Or(p->inplace_image_url_directory, "/"));
  std::size_t n = std::strlen(out);
  while (n > 0 && out[n - 1] == '/') out[--n] = '\0';
}

// The folder of image files, made on first use: true when it exists (false,
// logged, for a folder name longer than the buffer).
bool ImageFolder(XMLProperties* p, char* out, std::size_t size) {
  if (!FormatFitted(out, size, "%s", Or(p->image_directory, EngineTempDirectory()))) {
    TaskLogMessage("PXMLGr: the image folder's name does not fit in %lu bytes", 0,
                   static_cast<unsigned long>(size));
    return false;
  }
  std::size_t n = std::strlen(out);
  while (n > 1 && (out[n - 1] == '/' || out[n - 1] == '\\')) out[--n] = '\0';
  if (!p->graphic.image_dir_created) {
    if (!CreateDirectoryPath(out)) return false;
    p->graphic.image_dir_created = 1;
  }
  return true;
}

bool FileExists(const char* path) {
  struct stat st{};
  return ::lstat(path, &st) == 0;
}

// ---------------------------------------------------------------------------
// A. Image resources referenced by the graphic.

}  // namespace

bool RenderImageFolder(XMLProperties* p, char* out, std::size_t size) {
  return ImageFolder(p, out, size);
}

bool ReadImageResourceRef(const RTRecordNode* n, ImageResourceRef* r) {
  if (n == nullptr || n->data == nullptr || n->length < kResourceTextAt) return false;
  if (BoundedView(n).Word(kResourceTypeAt) != kResourceNamedElement ||
      BoundedView(n).Word(kResourceClassAt) != kResourceClassImage) {
    return false;
  }
  r->flags = BoundedView(n).Dword(kResourceFlagsAt);
  const DWORD server_hint = BoundedView(n).Word(kResourceServerHintAt);
  const DWORD hints = server_hint + BoundedView(n).Word(kResourceFileHintAt);
  const DWORD id_at = kResourceTextAt + hints;
  if (id_at + kReplicaIdSize > n->length) return false;
  r->file_hint = n->data + kResourceTextAt + server_hint;
  r->file_hint_length = hints - server_hint;
  r->replica[0] = BoundedView(n).Dword(id_at);
  r->replica[1] = BoundedView(n).Dword(id_at + 4);
  const DWORD name_at = id_at + kReplicaIdSize;
  DWORD length = BoundedView(n).Word(kResourceLengthAt);
  if (length > n->length - name_at) length = n->length - name_at;
  r->name = n->data + name_at;
  r->name_length = length;
  return true;
}

bool ImageResourceName(LSXLsiSession* session, NOTEHANDLE note, const ImageResourceRef& r,
                       char* out, std::size_t size) {
  out[0] = '\0';
  if (r.flags & kImageResourceFormula) {
    if (note == NULLHANDLE || r.name_length == 0) return false;
    WORD type = 0;
    char result[kFormulaResultSize] = {};
    if (EvaluateFormulaText(session, note, r.name, static_cast<WORD>(r.name_length), NULLHANDLE,
                            &type, result, sizeof result, 0, 0, 1) != 0) {
      return false;
    }
    std::snprintf(out, size, "%s", result);
  } else {
    DWORD n = 0;
    while (n < r.name_length && r.name[n] != '|' && r.name[n] != '\0') ++n;
    std::snprintf(out, size, "%.*s", static_cast<int>(n), r.name);
  }
  return out[0] != '\0';
}

namespace {

// The resource's name: its text up to "|", or its formula's result.
bool ResourceName(XMLProperties* p, const ImageResourceRef& r, char* out, std::size_t size) {
  return ImageResourceName(p->session, p->item != nullptr ? p->item->evaluationNoteHandle : NULLHANDLE,
                           r, out, size);
}

void ResourceAlt(StartTag* tag, const ImageResourceRef& r, const char* name) {
  tag->OpenAttribute("alt", '"');
  Escaped(tag, name);
  switch (r.replica[0]) {
    case 0x0E00:
      tag->ValueMarkup(" from user mail file");
      break;
    case 0x0E01:
      tag->ValueMarkup(" from address book");
      break;
    case 0x0E02:
      tag->ValueMarkup(" from headlines");
      break;
    case 0x0E03:
      tag->ValueMarkup(" from bookmark db");
      break;
    default:
      if (r.replica[0] != 0 || r.replica[1] != 0) {
        char database[40];
        std::snprintf(database, sizeof database, " from __%08lX%08lX.nsf",
                      static_cast<unsigned long>(r.replica[1]), static_cast<unsigned long>(r.replica[0]));
        tag->ValueMarkup(database);
      }
      break;
  }
  tag->CloseAttribute();
}

// A database path named by the document: relative to the data directory and
// never climbing out of it (no server part, no absolute path, no "..").
bool LocalDatabasePath(const char* text, DWORD length, char* out, std::size_t size) {
  out[0] = '\0';
  if (length == 0 || length >= size || text[0] == '/' || text[0] == '\\') return false;
  std::snprintf(out, size, "%.*s", static_cast<int>(length), text);
  if (std::strlen(out) != length || std::strchr(out, ':') != nullptr || std::strstr(out, "!!") != nullptr) {
    out[0] = '\0';
    return false;
  }
  for (const char* part = out; *part != '\0';) {
    const std::size_t n = std::strcspn(part, "/\\");
    if (n == 2 && part[0] == '.' && part[1] == '.') {
      out[0] = '\0';
      return false;
    }
    part += n + (part[n] != '\0' ? 1 : 0);
  }
  return true;
}

// The database the resource comes from (DISK with ImageResourceToDisk=):
// for a resource of another database (a replica id), the path the page
// gives for it, else the well-known database of the special replica ids,
// else the local database with that replica id; the server only for the
// user's mail file. Empty: the rendering item's database.
void ResourceDatabase(XMLProperties* p, const ImageResourceRef& r, char* server, char* path) {
  server[0] = '\0';
  path[0] = '\0';
  if (r.replica[0] == 0 && r.replica[1] == 0) return;
  if (LocalDatabasePath(r.file_hint, r.file_hint_length, path, kPathSize)) return;
  switch (r.replica[0]) {
    case 0x0E00: {  // the user's mail file
      char file[kPathSize] = {};
      if (EnvGetText("MailFile", file, sizeof file) == 0) return;
      EnvGetText("MailServer", server, kNameSize);
      std::snprintf(path, kPathSize, "%s", file);
      return;
    }
    case 0x0E01:
      std::snprintf(path, kPathSize, "names.nsf");
      return;
    case 0x0E02:
      std::snprintf(path, kPathSize, "Headline.nsf");
      return;
    case 0x0E03:
      std::snprintf(path, kPathSize, "bookmark.nsf");
      return;
    default: {
      TIMEDATE id{};
      id.Innards[0] = r.replica[0];
      id.Innards[1] = r.replica[1];
      if (LocateDatabaseByReplicaId(p->session, &id, path) != NOERROR) path[0] = '\0';
      return;
    }
  }
}

// The resource (looked up by its name) saved as the file clean in the image
// folder (DISK with ImageResourceToDisk=): from its own database, then from
// the rendering item's.
STATUS SaveResourceFile(XMLProperties* p, const ImageResourceRef& r, const char* name, const char* clean,
                        char* file, std::size_t size) {
  char folder[kPathSize];
  if (!ImageFolder(p, folder, sizeof folder)) return kStatusBadArgument;
  if (!FormatFitted(file, size, "%s/%s%s", folder, clean, std::strchr(clean, '.') == nullptr ? ".gif" : "")) {
    TaskLogMessage("PXMLGr: the file name of image resource '%s' does not fit in %lu bytes", 0, name,
                   static_cast<unsigned long>(size));
    return kStatusBadArgument;
  }
  if (DebugLevel() > 0) TaskLogMessage("DBG: Saving '%s' to '%s'.", 0, name, file);
  char server[kNameSize];
  char path[kPathSize];
  ResourceDatabase(p, r, server, path);
  STATUS st = kStatusBadArgument;
  if (path[0] != '\0') {
    st = SaveImageResourceToFile(p->session, server[0] != '\0' ? server : nullptr, path, name, file);
    if (st != 0) TaskLogMessage("DBG: Trouble saving '%s' to '%s'.", st, name, file);
  }
  if (st != 0) {
    const char* db_path = p->item != nullptr ? p->item->databasePath : nullptr;
    const char* item_server = p->item != nullptr ? p->item->server : nullptr;
    st = SaveImageResourceToFile(p->session, item_server, db_path, name, file);
    if (st != 0) TaskLogMessage("DBG: Trouble saving '%s' to '%s'.", st, name, file);
  }
  return st;
}

// A formula-named resource of the page's own database inline as a data: URI
// when DataImages= allows its size: into the src attribute the tag has
// open, the URI (held in picture), the attribute's end (and an alt text
// under WAICompliant=). False when the resource is missing or too large:
// the caller adds its URL instead.
bool AddResourceData(XMLProperties* p, const GraphicRun* run, const char* name, StartTag* tag,
                     InlinePicture* picture) {
  if (p->data_image_limit == 0) return false;
  DBHANDLE db = NULLHANDLE;
  if (p->item != nullptr && p->item->noteHandle != NULLHANDLE) NoteGetInfo(p->item->noteHandle, _NOTE_DB, &db);
  if (db == NULLHANDLE) return false;
  const DWORD size = ImageResourceBase64Size(p->session, db, name, 0, 0);
  if (size == 0 || size > p->data_image_limit) return false;
  const char* dot = std::strrchr(name, '.');
  const char* subtype = dot == nullptr || strncasecmp(dot, ".gif", 4) == 0 ? "gif"
                        : strncasecmp(dot, ".j", 2) == 0                  ? "jpeg"
                                                                          : "png";
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "data:image/%s;base64,", subtype);
  int plain = 0;
  DWORD length = 0;
  char* text = EncodeImageResourceBase64(p->session, db, name, nullptr, &length, &plain, prefix, 0, 0, nullptr);
  if (text == nullptr) return false;
  picture->HoldResource(p->session, text, static_cast<DWORD>(std::strlen(prefix)) + length, plain != 0);
  tag->ValueStreamed(InlinePicture::Write, picture);
  tag->CloseAttribute();
  if (Wai(p) && !HasAlt(run)) Quoted(tag, "alt", "Inline data image");
  return true;
}

}  // namespace

bool AddResourceSource(XMLProperties* p, GraphicRun* run, StartTag* tag, InlinePicture* picture,
                       STATUS* status) {
  for (RTRecordNode* n = run->graphic->next; n != nullptr && n != run->end; n = n->next) {
    ImageResourceRef r;
    if (n->signature != SIG_CD_RESOURCE || !ReadImageResourceRef(n, &r)) continue;
    char name[kNameSize];
    if (!ResourceName(p, r, name, sizeof name)) {
      TaskLogMessage("PXMLGr: image resource of record %lu has no name", 0,
                     static_cast<unsigned long>(n->recordNumber));
      continue;
    }
    // A MIME body carries the resource as a part; a page the same generator
    // renders without producing a MIME body (the HTML export) has no parts
    // and names the resource by its server URL.
    const bool mime = p->mime_output != 0;
    const bool epub = RenderOptionOn(p, ropt::EPubPage);
    const RenderedPictures* pictures = p->rendered_pictures;
    if (mime && pictures != nullptr && pictures->resourceMissing != nullptr &&
        pictures->resourceMissing(pictures->resourceContext, n)) {
      // Nothing to carry: the picture is left out, its name standing for it.
      TaskLogMessage("PXMLGr: image resource '%s' of record %lu is in no database: the picture is "
                     "left out, its name as the alt text",
                     0, name, static_cast<unsigned long>(n->recordNumber));
      if (!HasAlt(run)) {
        tag->OpenAttribute("alt", '"');
        Escaped(tag, name);
        tag->CloseAttribute();
      }
      return true;
    }
    tag->OpenAttribute("src", '"');
    if (epub) {
      if (p->database_number != 0) {
        char folder[32];
        std::snprintf(folder, sizeof folder, "imageres/db%d/", p->database_number);
        tag->ValueMarkup(folder);
      } else {
        tag->ValueMarkup("imageres/");
      }
      Escaped(tag, name);
      tag->CloseAttribute();
      if (!HasAlt(run)) {
        tag->OpenAttribute("alt", '"');
        tag->ValueMarkup("Image resource: ");
        Escaped(tag, name);
        tag->CloseAttribute();
      }
    } else if (p->image_handling == kHandlingDisk && RenderOptionOn(p, ropt::ImageResourceToDisk)) {
      char clean[kNameSize];
      if (!CleanImageFileName(name, std::strlen(name), clean, sizeof clean)) {
        std::snprintf(clean, sizeof clean, "%s_%s_%lu.gif", "resource", "image",
                      static_cast<unsigned long>(n->recordNumber));
      }
      char file[kPathSize];
      const STATUS st = SaveResourceFile(p, r, name, clean, file, sizeof file);
      if (st != 0) *status = st;
      if (p->image_url_directory != nullptr && p->image_url_directory[0] != '\0') {
        char prefix[kPathSize];
        FilePrefix(p, prefix, sizeof prefix);
        Escaped(tag, prefix);
      }
      Escaped(tag, clean);
      if (std::strchr(clean, '.') == nullptr) tag->ValueMarkup(".gif");
      tag->CloseAttribute();
    } else if (!mime && (r.flags & kImageResourceFormula) != 0 &&
               !RenderOptionOn(p, ropt::ImageResourceToDisk) &&
               AddResourceData(p, run, name, tag, picture)) {
      // the resource inline
    } else if (mime) {
      if (RenderOptionOn(p, ropt::LogImprovements)) ++p->stream.improvement_count;
      // On the writer's list: a resource whose part it cannot write (a
      // bitmap or SVG resource) then fails the conversion.
      if (p->rendered_pictures != nullptr) p->rendered_pictures->resourceRecords.push_back(n->recordNumber);
      char id[kImageResourceIdSize];
      ImageResourceContentId(name, std::strlen(name), id, sizeof id);
      tag->ValueMarkup("cid:");
      Escaped(tag, id);
      tag->CloseAttribute();
      if (Wai(p) && !HasAlt(run)) ResourceAlt(tag, r, name);
    } else {
      // The server URL of the resource in the database of that replica id.
      // A replica id of zeros is the database the item is in: its URL
      // carries that database's replica id, as no server holds a database
      // of zeros.
      DWORD replica[2] = {r.replica[0], r.replica[1]};
      if (replica[0] == 0 && replica[1] == 0) {
        replica[0] = p->replica_info.ID.Innards[0];
        replica[1] = p->replica_info.ID.Innards[1];
      }
      char database[32];
      std::snprintf(database, sizeof database, "/__%08lX%08lX.nsf/",
                    static_cast<unsigned long>(replica[1]), static_cast<unsigned long>(replica[0]));
      tag->ValueMarkup(database);
      Escaped(tag, name);
      Escaped(tag, Or(p->open_strings[3], kDefaultOpenImageResource));
      tag->CloseAttribute();
    }
    if (DebugLevel() > 2) TaskLogMessage("PXMLGr - Step 12b", 0);
    return true;
  }
  return false;
}

bool GraphicSourceMissing(const XMLProperties* p, const GraphicRun* run) {
  (void)p;
  if (run->storage_link != nullptr || run->bitmap_header != nullptr) return false;
  if (run->image_header == nullptr) return true;
  ImageData image;
  return !FindImageData(run->image_header, &image) || image.firstSegment == nullptr ||
         image.presentLength == 0;
}

namespace {

// B. The image inline as a data: URI, held in picture until the tag is
// written.
STATUS AddDataImage(XMLProperties* p, const GraphicRun* run, const Values& v, bool pieces,
                    StartTag* tag, InlinePicture* picture) {
  const DWORD size = Base64SizeOfGraphic(run->image_header, 0, 0);
  trackedblock_info* block = VexilAllocLargeBlock(p->session, __LINE__, __FILE__, size + 1, 1);
  if (block == nullptr || block->data == nullptr) {
    if (p->output_status == 0) p->output_status = kStatusOutOfMemory;
    tag->CloseAttribute();
    return kStatusOutOfMemory;
  }
  char* text = static_cast<char*>(block->data);
  const DWORD length = EncodeImageBase64(p->session, text, size + 1, run->image_header, nullptr, 0, 0, nullptr);
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "data:image/%s;base64,", v.subtype);
  picture->HoldBlock(p->session, block, length, prefix, pieces);
  tag->ValueStreamed(InlinePicture::Write, picture);
  tag->CloseAttribute();
  if (Wai(p) && !HasAlt(run)) tag->AttributeFormat("alt", '"', "Inline %s data image", v.subtype);
  return p->output_status;
}

// C. The attachment icon with the attachment's name drawn under it: the
// GIF in a tracked block of the drawing's full capacity.
constexpr DWORD kAnnotatedIconCapacity = 65406;
constexpr std::size_t kCaptionSize = 257;

struct AnnotatedIcon {
  LSXLsiSession* session = nullptr;
  trackedblock_info* block = nullptr;
  DWORD length = 0;
  ~AnnotatedIcon() {
    if (block != nullptr) VexilReleaseBlock(session, block);
  }
  const BYTE* bytes() const { return static_cast<const BYTE*>(block->data); }
};

bool WantsAnnotatedIcon(const XMLProperties* p, const GraphicRun* run) {
  return p->graphic.attachment_icon_open && !RenderOptionOn(p, ropt::UseAttachCaption) &&
         p->graphic.attachment_caption_name[0] != '\0' && run->caption_marker != nullptr;
}

// The icon the graphic holds, as "GIF," or "JPEG," and its base64 text in
// the session's message buffer; null when the record behind the graphic is
// no GIF or JPEG image header or its text does not fit.
const char* IconImageText(XMLProperties* p, const GraphicRun* run) {
  const RTRecordNode* header = run->graphic->next;
  ImageHeaderFields fields;
  if (header == nullptr || header->signature != SIG_CD_IMAGEHEADER || !ReadImageHeader(header, &fields) ||
      (fields.type != kImageTypeGif && fields.type != kImageTypeJpeg)) {
    return nullptr;
  }
  const char* kind = fields.type == kImageTypeGif ? "GIF," : "JPEG,";
  const DWORD prefix = static_cast<DWORD>(std::strlen(kind));
  const DWORD size = Base64SizeOfGraphic(header, 0, 0);
  char* text = p->session->messageBuffer;
  if (size == 0 || prefix + size >= kMessageBufferSize) return nullptr;
  std::memcpy(text, kind, prefix + 1);
  if (EncodeImageBase64(p->session, text + prefix, kMessageBufferSize - prefix, header, nullptr, 0, 0,
                        nullptr) == 0) {
    return nullptr;
  }
  return text;
}

// Draws the icon with the attachment's file name as caption, in the
// render's icon font (a face for the caption's script when it holds one)
// and point size. The drawing's status; 263 without memory.
STATUS DrawAnnotatedIcon(XMLProperties* p, const GraphicRun* run, AnnotatedIcon* icon) {
  const char* stored = p->graphic.attachment_file_name;
  char caption[kCaptionSize];
  TranslateFromLmbcs(p->session, stored, static_cast<DWORD>(std::strlen(stored)), caption, sizeof caption,
                     CSET_UTF8);
  char face[sizeof p->icon_font];
  std::snprintf(face, sizeof face, "%s", p->icon_font);
  int points = p->icon_pt_size;
  GetIconFont(p->session, stored, nullptr, 0, face, sizeof face, &points);
  const char* dot = std::strrchr(caption, '.');
  const char* image = IconImageText(p, run);
  icon->session = p->session;
  icon->block = VexilAllocBlock(p->session, __LINE__, __FILE__, kAnnotatedIconCapacity, 0);
  if (icon->block == nullptr || icon->block->data == nullptr) return kStatusOutOfMemory;
  icon->length = kAnnotatedIconCapacity;
  const STATUS st = AnnotateGifToBuffer(image, caption, static_cast<BYTE*>(icon->block->data), &icon->length, 1,
                                        points, dot, nullptr, face[0] != '\0' ? face : nullptr, nullptr,
                                        nullptr);
  if (st != NOERROR) icon->length = 0;
  return st;
}

// C. A file beside the page: its path and URL by the naming options. False,
// with both empty, when there is no folder or a name does not fit its
// buffer (logged: the image is not written under a cut name).
bool NameFile(XMLProperties* p, const GraphicRun* run, const Values& v, const AnnotatedIcon* icon,
              char* path, char* url) {
  path[0] = '\0';
  url[0] = '\0';
  char folder[kPathSize];
  if (!ImageFolder(p, folder, sizeof folder)) return false;
  char prefix[kPathSize];
  // Both named, or neither: a path without its URL (or the other way) is no
  // use to the page.
  const auto named = [&](bool fits) {
    if (fits) return true;
    TaskLogMessage("PXMLGr: the file name of the image of record %lu does not fit in %lu bytes", 0,
                   static_cast<unsigned long>(run->graphic->recordNumber),
                   static_cast<unsigned long>(kPathSize));
    path[0] = '\0';
    url[0] = '\0';
    return false;
  };
  if (!FilePrefix(p, prefix, sizeof prefix)) return false;
  const char* ext = v.ext;
  char own[kNameSize];
  if (RenderOptionOn(p, ropt::ImageUseName) && run->element_name_length > 0 &&
      CleanImageFileName(run->element_name, run->element_name_length, own, sizeof own)) {
    const bool add = std::strlen(own) < 4 || std::strchr(own, '.') == nullptr;
    return named(FormatFitted(path, kPathSize, "%s/%s%s%s", folder, own, add ? "." : "", add ? ext : "") &&
                 FormatFitted(url, kPathSize, "%s%s%s%s", prefix, own, add ? "." : "", add ? ext : ""));
  }
  char md5[40] = {};
  if (RenderOptionOn(p, ropt::ImageMD5AsName) && icon != nullptr &&
      DataMD5Hex(icon->bytes(), icon->length, md5) == 0) {
    return named(FormatFitted(path, kPathSize, "%s/%s.gif", folder, md5) &&
                 FormatFitted(url, kPathSize, "%s%s.gif", prefix, md5));
  }
  if (RenderOptionOn(p, ropt::ImageMD5AsName) && icon == nullptr && run->image_header != nullptr &&
      RecordsMD5Hex(run->image_header, md5) == 0) {
    return named(FormatFitted(path, kPathSize, "%s/%s.%s", folder, md5, ext) &&
                 FormatFitted(url, kPathSize, "%s%s.%s", prefix, md5, ext));
  }
  char name[kNameSize];
  if (!named(FormatFitted(name, sizeof name, "%s_%d_%lx.%s", v.item, v.s,
                          static_cast<unsigned long>(v.o & 0xFFFF), ext))) {
    return false;
  }
  if (RenderOptionOn(p, ropt::ImageUNIDAsFolder) || RenderOptionOn(p, ropt::ImageMD5AsName)) {
    const char* uid = p->stream.unique_id[0] != '\0' ? p->stream.unique_id : v.u;
    // With ImageUNIDFldAsFolder= each item gets a folder of its own.
    const bool item_folder = RenderOptionOn(p, ropt::ImageUNIDFldAsFolder);
    char sub[kPathSize];
    if (!named(FormatFitted(sub, sizeof sub, "%s/%s%s%s", folder, uid, item_folder ? "/" : "",
                            item_folder ? v.item : "") &&
               (!item_folder || FormatFitted(name, sizeof name, "%d_%lx.%s", v.s,
                                             static_cast<unsigned long>(v.o & 0xFFFF), ext)))) {
      return false;
    }
    if (!CreateDirectoryPath(sub)) return false;
    const char* dir = Or(p->image_url_directory, "");
    return named(FormatFitted(path, kPathSize, "%s/%s", sub, name) &&
                 FormatFitted(url, kPathSize, "%s%s/%s/%s%s%s",
                              dir[0] != '\0' && dir[1] == ':' ? "file://" : "", dir[0] != '\0' ? dir : ".",
                              uid, item_folder ? v.item : "", item_folder ? "/" : "", name));
  }
  if (RenderOptionOn(p, ropt::ImageUNIDAsPrefix)) {
    return named(FormatFitted(path, kPathSize, "%s/%s_%s", folder, v.u, name) &&
                 FormatFitted(url, kPathSize, "%s%s_%s", prefix, v.u, name));
  }
  const char* subdir = p->default_subdirectory;
  if (subdir != nullptr && subdir[0] != '\0') {
    char sub[kPathSize];
    if (!named(FormatFitted(sub, sizeof sub, "%s/%s", folder, subdir))) return false;
    if (!CreateDirectoryPath(sub)) return false;
    return named(FormatFitted(path, kPathSize, "%s/%s", sub, name) &&
                 FormatFitted(url, kPathSize, "%s%s/%s", prefix, subdir, name));
  }
  return named(FormatFitted(path, kPathSize, "%s/%s", folder, name) &&
               FormatFitted(url, kPathSize, "%s%s", prefix, name));
}

// The names event of a picture written beside the page: the kind text
// "Image," and the file's extension (",FileIcon" behind it for an
// attachment icon); the host may name the file and its URL, whose folders
// are then made. False, with a log line, when the host's names are too long
// or their folder cannot be made: the picture is not written.
bool NamesFromHost(XMLProperties* p, const GraphicRun* run, const Values& v, char* path, char* url) {
  const char* dot = std::strrchr(path, '.');
  const char* ext = dot != nullptr && std::strchr(dot, '/') == nullptr ? dot + 1 : v.ext;
  char kind[kNameSize];
  if (!FormatFitted(kind, sizeof kind, "Image,%s%s", ext,
                    p->graphic.attachment_icon_open ? ",FileIcon" : "")) {
    std::snprintf(kind, sizeof kind, "Image,%s%s", v.ext,
                  p->graphic.attachment_icon_open ? ",FileIcon" : "");
  }
  if (RaiseNamesEvent(p, kind, path, kPathSize, url, kPathSize) == NamesAnswer::kTooLong) {
    TaskLogMessage("PXMLGr: the names the host gave for the image of record %lu are too long: it "
                   "is not written",
                   0, static_cast<unsigned long>(run->graphic->recordNumber));
    return false;
  }
  char folder[kPathSize];
  std::snprintf(folder, sizeof folder, "%s", path);
  char* last = std::strrchr(folder, '/');
  if (last == nullptr || last == folder) return true;
  *last = '\0';
  if (CreateDirectoryPath(folder)) return true;
  TaskLogMessage("PXMLGr: the folder of the image of record %lu cannot be made", 0,
                 static_cast<unsigned long>(run->graphic->recordNumber));
  return false;
}

STATUS AddDiskImage(XMLProperties* p, GraphicRun* run, Values v, StartTag* tag) {
  STATUS status = 0;
  AnnotatedIcon icon;
  const bool annotated = WantsAnnotatedIcon(p, run);
  if (annotated) {
    status = DrawAnnotatedIcon(p, run, &icon);
    if (status == kStatusOutOfMemory) return status;
    if (status != NOERROR) {
      TaskLogMessage("PXMLGr: the caption of the icon of record %lu was not drawn", status,
                     static_cast<unsigned long>(run->graphic->recordNumber));
    } else {
      run->annotated = 1;  // a GIF whose sizes count as written
      v.ext = "gif";
      v.alt_word = "GIF";
    }
  }
  char path[kPathSize] = {};
  char url[kPathSize] = {};
  if (!NameFile(p, run, v, run->annotated ? &icon : nullptr, path, url)) {
    TaskLogMessage("PXMLGr: no folder for the image of record %lu", 0,
                   static_cast<unsigned long>(run->graphic->recordNumber));
    status = kStatusBadArgument;
  } else if (RenderOptionOn(p, ropt::RaiseImageNamesEvent) && !NamesFromHost(p, run, v, path, url)) {
    status = kStatusBadArgument;
  } else if (!(RenderOptionOn(p, ropt::ImageOverwrite) == false && FileExists(path))) {
    if (DebugLevel() > 0) TaskLogMessage("DBG: Saving image to '%s'", 0, path);
    status = run->annotated ? WriteFileData(path, icon.bytes(), static_cast<WORD>(icon.length))
                            : SaveGraphicToFile(p->item, path, run->graphic);
    if (status != 0) TaskLogMessage("PXMLGr: image of record %lu not saved to '%s'", status,
                                    static_cast<unsigned long>(run->graphic->recordNumber), path);
  }
  // Only a MIME body carries the file as a part of that name; a page of the
  // HTML export (rendered by the MIME-part generator, no MIME body) names
  // the file itself.
  if (RenderOptionOn(p, ropt::UseImageResourceRef) && p->mime_output != 0) tag->ValueMarkup("cid:");
  Escaped(tag, url);
  tag->CloseAttribute();
  if (Wai(p) && !HasAlt(run)) tag->AttributeFormat("alt", '"', "Inline %s image", v.alt_word);
  return status;
}

// The text of the run's alt record, when it names a link icon.
const char* LinkIcon(const GraphicRun* run, int* which) {
  const RTRecordNode* alt = run->alt_text;
  if (alt == nullptr || alt->length < layout::CDALTTEXT::kSize) return nullptr;
  DWORD length = AltTextView(alt).length();
  if (length > alt->length - layout::CDALTTEXT::kSize)
    length = alt->length - layout::CDALTTEXT::kSize;
  if (length < 12 || length > 14) return nullptr;
  const char* text = alt->data + layout::CDALTTEXT::kSize;
  struct Icon {
    const char* alt;
    const char* part;
    int index;
  };
  static const Icon icons[] = {{"Notes doclink", "_a_doclink", 0},
                               {"Notes viewlink", "_a_viewlink", 1},
                               {"Notes dblink", "_a_dblink", 2}};
  for (const Icon& icon : icons) {
    const DWORD n = static_cast<DWORD>(std::strlen(icon.alt));
    if (length >= n && std::strncmp(text, icon.alt, n) == 0) {
      *which = icon.index;
      return icon.part;
    }
  }
  return nullptr;
}

bool InOffsetList(const XMLProperties* p, DWORD record) {
  for (const auto* e = static_cast<const ImageOffsetInfo*>(p->image_offsets); e != nullptr; e = e->next) {
    if (e->part_name == nullptr && e->record_number == record) return true;
  }
  return false;
}

// A graphic whose own picture the MIME render shows by "cid:": on the
// writer's list, which gives it its part.
void ListShownGraphic(XMLProperties* p, const RTRecordNode* graphic) {
  if (p->rendered_pictures != nullptr) p->rendered_pictures->graphicRecords.push_back(graphic->recordNumber);
}

// D. Server URLs and MIME parts.
STATUS AddServerImage(XMLProperties* p, GraphicRun* run, const Values& v, StartTag* tag) {
  char base[kPathSize];
  ServerBase(p, base, sizeof base);
  const char* open = Or(p->open_strings[4], kDefaultOpenElement);
  const bool relative = RenderOptionOn(p, ropt::ImageRelativeToPage);
  // A part name only where the call produces a MIME body, which carries the
  // picture as that part; the HTML export's page (the MIME-part generator
  // without a MIME body) is a web page and names the picture by its server URL.
  const bool mime = p->mime_output != 0;
  const RTRecordNode* link = run->storage_link;
  if (link != nullptr) {
    DWORD length = StorageLinkView(link).data_length();
    if (link->length < layout::CDSTORAGELINK::kSize) length = 0;
    if (length > link->length - layout::CDSTORAGELINK::kSize)
      length = link->length - layout::CDSTORAGELINK::kSize;
    char ref[kNameSize];
    std::snprintf(ref, sizeof ref, "%.*s", static_cast<int>(length),
                  link->data + layout::CDSTORAGELINK::kSize);
    char value[kValueSize];
    if (StorageLinkView(link).storage_type() == kStorageReference) {
      std::snprintf(value, sizeof value, "%s", ref);
    } else if (relative) {
      std::snprintf(value, sizeof value, "%s/$File/%s/%s.gif?OpenElement", v.u, ref, ref);
    } else {
      std::snprintf(value, sizeof value, "%s/0/%s/$File/%s/%s.gif?OpenElement", base, v.u, ref, ref);
    }
    Escaped(tag, value);
    tag->CloseAttribute();
    return 0;
  }
  char cid[kImageContentIdSize];
  if (run->image_header == nullptr) {  // an old bitmap: a GIF
    if (mime && v.stored) {
      FormatImageContentId(kImageKindGif, v.s, v.o, v.unid.Note.Innards[1], v.unid.Note.Innards[0],
                           cid, sizeof cid);
      tag->ValueMarkup("cid:");
      tag->ValueMarkup(cid);
      tag->CloseAttribute();
      ListShownGraphic(p, run->graphic);
    } else {
      char value[kValueSize];
      if (relative) {
        std::snprintf(value, sizeof value, "%s/%s/%d.%lx%sgif", base, v.item, v.s,
                      static_cast<unsigned long>(v.o), open);
      } else {
        std::snprintf(value, sizeof value, "%s/0/%s/%s/%d.%lx%sgif", base, v.u, v.item, v.s,
                      static_cast<unsigned long>(v.o), open);
      }
      Escaped(tag, value);
      tag->CloseAttribute();
      tag->Attribute("border", "0");
      run->border_written = 1;
    }
    if (Wai(p) && !HasAlt(run)) Quoted(tag, "alt", "Inline GIF image");
    return 0;
  }
  if (mime && v.stored) {
    int which = -1;
    const char* icon = InOffsetList(p, run->graphic->recordNumber) ? nullptr : LinkIcon(run, &which);
    tag->ValueMarkup("cid:");
    if (icon != nullptr) {
      tag->ValueMarkup(icon);
      p->link_icons[which] = 1;
    } else {
      FormatImageContentId(v.kind, v.s, v.o, v.unid.Note.Innards[1], v.unid.Note.Innards[0], cid,
                           sizeof cid);
      tag->ValueMarkup(cid);
      ListShownGraphic(p, run->graphic);
    }
    tag->CloseAttribute();
  } else {
    char value[kValueSize];
    if (relative) {
      std::snprintf(value, sizeof value, "%s%s%s/%d.%lx%s%s", base, base[0] != '\0' ? "/" : "", v.item,
                    v.s, static_cast<unsigned long>(v.o), open, v.ext);
    } else if (RenderOptionOn(p, ropt::EPubPage) && v.stored) {
      std::snprintf(value, sizeof value, "../images/%s-%s%d_%lx.%s", v.u, v.item, v.s,
                    static_cast<unsigned long>(v.o), v.ext);
    } else {
      std::snprintf(value, sizeof value, "%s/0/%s/%s/%d.%lx%s%s", base, v.u, v.item, v.s,
                    static_cast<unsigned long>(v.o), open, v.ext);
    }
    Escaped(tag, value);
    tag->CloseAttribute();
  }
  if (Wai(p) && !HasAlt(run)) {
    if (p->graphic.attachment_icon_open && p->graphic.attachment_caption_name[0] != '\0') {
      // The caption name is HTML text already.
      tag->OpenAttribute("alt", '"');
      tag->ValueMarkup(p->graphic.attachment_caption_name);
      tag->CloseAttribute();
    } else {
      tag->AttributeFormat("alt", '"', "Inline %s image", v.alt_word);
    }
  }
  return 0;
}

// E. An image resource made for the image.
STATUS AddResourceImage(XMLProperties* p, const GraphicRun* run, const Values& v, StartTag* tag) {
  char name[kNameSize];
  char own[kNameSize];
  if (RenderOptionOn(p, ropt::ImageUseName) && run->element_name_length > 0 &&
      CleanImageFileName(run->element_name, run->element_name_length, own, sizeof own)) {
    std::snprintf(name, sizeof name, "%s", own);
  } else if (!FormatFitted(name, sizeof name, "%s_%s_%d_%lx.%s", v.u, v.item, v.s,
                           static_cast<unsigned long>(v.o), v.ext)) {
    TaskLogMessage("PXMLGr: the resource name of the image of record %lu does not fit in %lu bytes", 0,
                   static_cast<unsigned long>(run->graphic->recordNumber),
                   static_cast<unsigned long>(sizeof name));
    tag->CloseAttribute();
    return kStatusBadArgument;
  }
  DBHANDLE db = p->image_database;
  if (db == NULLHANDLE && p->item != nullptr && p->item->noteHandle != NULLHANDLE) {
    NoteGetInfo(p->item->noteHandle, _NOTE_DB, &db);
  }
  const STATUS status = WriteImageResourceItems(name, run->graphic, db, RenderOptionOn(p, ropt::ImageOverwrite));
  if (status != 0) TaskLogMessage("PXMLGr: image resource '%s' not saved", status, name);
  char prefix[kPathSize];
  FilePrefix(p, prefix, sizeof prefix);
  Escaped(tag, prefix);
  Escaped(tag, name);
  Escaped(tag, Or(p->open_strings[3], kDefaultOpenImageResource));
  tag->CloseAttribute();
  if (Wai(p) && !HasAlt(run)) {
    tag->OpenAttribute("alt", '"');
    tag->ValueMarkup("Image resource ");
    Escaped(tag, name);
    tag->CloseAttribute();
  }
  return status;
}

}  // namespace

STATUS AddGraphicSource(XMLProperties* p, GraphicRun* run, StartTag* tag, InlinePicture* picture) {
  if (DebugLevel() > 2) TaskLogMessage("PXMLGr - Step 17e", 0);
  Values v;
  Derive(p, run, &v);
  // B. Inline data.
  if (run->image_header != nullptr && p->data_image_limit > 0) {
    ImageHeaderFields header;
    ReadImageHeader(run->image_header, &header);
    ImageData image;
    FindImageData(run->image_header, &image);
    if (p->data_image_limit > kInlineDataLimit) return AddDataImage(p, run, v, true, tag, picture);
    if (image.statedLength <= p->data_image_limit) return AddDataImage(p, run, v, false, tag, picture);
  }
  switch (p->image_handling) {
    case kHandlingDisk:
      if (run->storage_link != nullptr &&
          StorageLinkView(run->storage_link).storage_type() == kStorageReference) {
        return AddServerImage(p, run, v, tag);
      }
      return AddDiskImage(p, run, v, tag);
    case kHandlingResource:
      return AddResourceImage(p, run, v, tag);
    default:
      return AddServerImage(p, run, v, tag);
  }
}

bool ImageResourceFolder(XMLProperties* p, char* out, std::size_t size) { return ImageFolder(p, out, size); }

InlinePicture::~InlinePicture() {
  if (block_ != nullptr) VexilReleaseBlock(session_, block_);
  if (resource_ != nullptr) {
    if (plain_) {
      delete[] resource_;
    } else {
      QV_FREE(session_, resource_);
    }
  }
}

void InlinePicture::HoldBlock(LSXLsiSession* session, trackedblock_info* block, DWORD length,
                              const char* prefix, bool pieces) {
  session_ = session;
  block_ = block;
  text_ = static_cast<const char*>(block->data);
  length_ = length;
  std::snprintf(prefix_, sizeof prefix_, "%s", prefix);
  pieces_ = pieces;
  flush_first_ = false;
}

void InlinePicture::HoldResource(LSXLsiSession* session, char* text, DWORD length, bool plain) {
  session_ = session;
  resource_ = text;
  plain_ = plain;
  text_ = text;
  length_ = length;
  prefix_[0] = '\0';
  pieces_ = true;
  flush_first_ = true;
}

bool InlinePicture::Write(void* context, StartTag::ValueStream& out) {
  const auto* h = static_cast<const InlinePicture*>(context);
  if (h->prefix_[0] != '\0' && (!out.Put(h->prefix_, std::strlen(h->prefix_)) || !out.FlushWhenDue())) {
    return false;
  }
  const DWORD piece = h->pieces_ ? kPieceSize : h->length_;
  for (DWORD at = 0; at < h->length_; at += piece) {
    const DWORD n = h->length_ - at < piece ? h->length_ - at : piece;
    if ((h->flush_first_ && !out.FlushWhenDue()) || !out.Put(h->text_ + at, n) ||
        (!h->flush_first_ && !out.FlushWhenDue())) {
      return false;
    }
  }
  return true;
}

}  // namespace qv
