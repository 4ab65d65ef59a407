// Pictures that come back as the stored objects they were shown from:
// image resources of a database (by the resource database's path, the
// local prefix, a database-relative or a replica URL, the editor's alt
// text), the icons of links, files of the folder a file import reads,
// attachments of the note being written or of a picture note (by
// universal id, or by key in a view), named by the src of an img.
//
// Contract: each step says whether it claims the src; a step that does not
// leaves the import as it was, so the next one is tried. Names are taken
// from the src only within its own text; a disk path is read only when it
// resolves inside the folder of the file being imported. Picture notes and
// profiles are deleted only when an editor's page comes back (editor mode)
// and PreserveImageNotes= is not in force, and only once their picture was
// copied; every other import leaves them with one log line.
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/images.h"
#include "core/globals.h"
#include "core/tracked.h"
#include "htmlimport/border_css.h"
#include "htmlimport/images.h"
#include "htmlimport/option_words.h"
#include "media/attachments.h"
#include "media/graphic_records.h"
#include "options/design.h"
#include "options/view_lookup.h"
#include "platform/design.h"
#include "platform/idtable.h"
#include "platform/nsf.h"
#include "platform/task.h"
#include "platform/view.h"
#include "records/actioncontext.h"

namespace qv {
namespace {

constexpr WORD kNoMemory = 263;
constexpr WORD kDeleteStub = 0x200;
constexpr WORD kRoundtripImageNotes = 4;
constexpr size_t kAttachmentNameRoom = 256;
constexpr size_t kViewKeyLimit = 31;
constexpr WORD kAttachmentGraphicSource = 3;  // BuildGraphic: an attachment of the note

bool StartsNoCase(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// Case-insensitive substring search; an empty part matches nothing.
const char* FindNoCase(const char* text, const char* part) {
  if (text == nullptr || part == nullptr || part[0] == '\0') return nullptr;
  return strcasestr(text, part);
}

bool Contains(const char* text, const char* part) { return FindNoCase(text, part) != nullptr; }

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool AllHex(const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!IsHex(text[i])) return false;
  return true;
}

void Trace(const HTMLImport* import, const char* text) {
  if (import->traceLevel > 2) TaskLogMessage("%s", 0, text);
}

VexilRTItem* WrittenItem(RTActionContext* action) {
  return action != nullptr ? action->emit.item : nullptr;
}

// The parent of the element is an a element.
bool InsideLink(const HtmlNode* element) {
  const HtmlNode* parent = element->parent;
  return parent != nullptr && parent->kind == HtmlNodeKind::kElement && parent->name != nullptr &&
         strcasecmp(parent->name, "a") == 0;
}

// The image resource of that name exists in the import's resource
// database; the element's unknown sides take the resource's size.
bool ResourceExists(HTMLImport* import, HTMLImageAttributes* a, const char* name) {
  if (import->resourceDb == 0 || name == nullptr || name[0] == '\0') return false;
  DWORD width = a->width;
  DWORD height = a->height;
  if (FindImageResourceNote(import->session, import->resourceDb, name, nullptr, &width,
                            &height) == 0)
    return false;
  if (a->width == 0 && width <= 0xFFFF) a->width = static_cast<WORD>(width);
  if (a->height == 0 && height <= 0xFFFF) a->height = static_cast<WORD>(height);
  return true;
}

// A graphic that refers to the image resource name; replica is the
// replica option text (empty: the resource of the database being written).
WORD ResourceReference(RTActionContext* action, HTMLImageAttributes* a, const char* name,
                       const char* replica, bool with_alt) {
  ImageArguments args;
  args.width = a->width;
  args.height = a->height;
  args.altText = with_alt ? a->altText : nullptr;
  args.wrap = a->align;
  args.horizontalSpace = a->hspace;
  args.verticalSpace = a->vspace;
  args.borderWidth = a->borderText;
  return static_cast<WORD>(
      BuildImage(kNamedElementType, kSharedImageClass, name, replica, 0, action, args));
}

GraphicRecordArgs RecordArgs(const HTMLImageAttributes* a) {
  GraphicRecordArgs args;
  args.width = a->width;
  args.height = a->height;
  args.altText = a->altText;
  args.alignment = a->align;
  args.hspace = a->hspace;
  args.vspace = a->vspace;
  args.borderThickness = a->borderText;
  return args;
}

// The image type an attachment name gives: GIF and PNG by their
// extensions, any other picture read as a JPEG.
WORD AttachmentType(const char* name) {
  if (Contains(name, ".gif")) return kImportImageGif;
  if (Contains(name, ".png")) return kImportImagePng;
  return kImportImageJpeg;
}

// The src names a picture file by one of the extensions a picture note or
// an attachment holds.
bool NamesPicture(const char* src) {
  return Contains(src, ".gif") || Contains(src, ".jp") || Contains(src, ".png");
}

// The attachment name of note copied as the graphic (name: the stored
// name). The builder's status; 1028 when the note has no such attachment.
WORD CopyAttachment(RTActionContext* action, HTMLImport* import, HTMLImageAttributes* a,
                    NOTEHANDLE note, const char* name) {
  Trace(import, "Resolved to generate inline");
  Trace(import, "About to GenerateCDRecordsFromGraphicFile");
  return static_cast<WORD>(GenerateCDRecordsFromGraphicFile(note, name, AttachmentType(name),
                                                            &action->emit, RecordArgs(a)));
}

// Deleting what the picture came from is for an editor's page coming back
// (its pictures were uploaded only to be placed here), never under
// PreserveImageNotes=.
bool MayDeletePictureSources(const HTMLImport* import) {
  return import->editorMode != 0 && (import->roundtripFlags & kRoundtripImageNotes) == 0;
}

// Reads 32 hexadecimal digits as a universal id (four groups of eight).
bool ReadUnid(const char* text, UNID* unid) {
  if (!AllHex(text, 32)) return false;
  DWORD w[4];
  for (int g = 0; g < 4; ++g) {
    char group[9];
    std::memcpy(group, text + 8 * g, 8);
    group[8] = '\0';
    w[g] = static_cast<DWORD>(std::strtoul(group, nullptr, 16));
  }
  unid->File.Innards[1] = w[0];
  unid->File.Innards[0] = w[1];
  unid->Note.Innards[1] = w[2];
  unid->Note.Innards[0] = w[3];
  return true;
}

// Link icons: the link stands for the picture, or an icon resource shows it.
bool LinkIcon(RTActionContext* action, HTMLImport* import, const HtmlNode* element,
              HTMLImageAttributes* a, const char* src, WORD* status) {
  if (import->linkOpen == 0 || !InsideLink(element)) return false;
  static const char* const kLinkIcons[] = {
      "icons/doclink.gif", "icons/viewlink.gif", "icons/dblink.gif", "icons/textlink.gif",
      "cid:_a_doclink",    "cid:_a_viewlink",    "cid:_a_dblink",    "cid:_a_textlink"};
  for (const char* icon : kLinkIcons) {
    if (!Contains(src, icon)) continue;
    Trace(import, "Inside first condition");
    *status = 0;
    return true;
  }
  if (import->resolveLocalResources == 0) return false;
  if (Contains(src, "/icons/fileatt.gif") && ResourceExists(import, a, "icons/fileatt.gif")) {
    Trace(import, "Inside second condition");
    *status = ResourceReference(action, a, "icons/fileatt.gif", import->resourceReplicaText, true);
    return true;
  }
  if ((Contains(src, "/icons/fileattsm.gif") || Contains(src, "/icons/vwicn005.gif")) &&
      ResourceExists(import, a, "icons/fileattsm.gif")) {
    Trace(import, "Inside third condition");
    // A link that draws its own attachment icon needs no second one.
    *status = import->attachmentIconWanted != 0
                  ? 0
                  : ResourceReference(action, a, "icons/fileattsm.gif",
                                      import->resourceReplicaText, true);
    return true;
  }
  return false;
}

// Image resources named by a path or URL of their database.
bool ResourceByPath(RTActionContext* action, HTMLImport* import, HTMLImageAttributes* a,
                    const char* src, WORD* status) {
  const char* db_path = import->resourceDbPath;
  if (import->resourceDb != 0 && db_path != nullptr && db_path[0] != '\0') {
    const char* at = FindNoCase(src, db_path);
    const size_t n = std::strlen(db_path);
    if (at != nullptr && at[n] != '\0' && ResourceExists(import, a, at + n + 1)) {
      Trace(import, "Inside third and a half condition");
      *status = ResourceReference(action, a, at + n + 1, import->resourceReplicaText, true);
      return true;
    }
  }
  const char* prefix = import->localResourcePrefix;
  if (import->resolveLocalResources != 0 && prefix != nullptr && prefix[0] != '\0') {
    const char* at = FindNoCase(src, prefix);
    if (at != nullptr) {
      // With the prefix "/images/": images/x.gif first, then x.gif.
      const char* name = at + 1;
      bool found = ResourceExists(import, a, name);
      if (!found) {
        name = at + std::strlen(prefix);
        found = ResourceExists(import, a, name);
      }
      if (found) {
        Trace(import, "Inside fourth condition");
        *status = ResourceReference(action, a, name, import->resourceReplicaText, true);
        return true;
      }
    }
  }
  const char* base = import->basePathname;
  const size_t base_length = std::strlen(base);
  if (import->resolveLocalResources != 0 && src[0] == '/' && src[1] != '/' &&
      Contains(src, "OpenImageResource") && base_length > 0 &&
      strncasecmp(src + 1, base, base_length) == 0 && src[1 + base_length] == '/' &&
      ResourceExists(import, a, src + 2 + base_length)) {
    Trace(import, "Inside fifth condition");
    *status = ResourceReference(action, a, src + 2 + base_length, import->resourceReplicaText, true);
    return true;
  }
  // "/__" + 16 replica digits + ".nsf/" + name: the replica names the
  // database, no lookup. Replica texts other than 16 hexadecimal digits
  // never reach the option text, and a replica of zeros (a page written
  // without knowing the resource's database) names no database.
  if (std::strncmp(src, "/__", 3) == 0 && Contains(src, "OpenImageResource") &&
      std::strlen(src) > 24 && AllHex(src + 3, 16) && std::strncmp(src + 3, "0000000000000000", 16) != 0) {
    Trace(import, "Inside fifth plus condition");
    char replica[32];
    std::snprintf(replica, sizeof replica, "ReplicaID='%.16s'", src + 3);
    *status = ResourceReference(action, a, src + 24, replica, true);
    return true;
  }
  // The editor keeps a resource as "cid:name" with an alt text
  // "name ... from __<replica>".
  if (import->editorMode != 0 && a->altText != nullptr && std::strlen(src) > 4 &&
      std::strncmp(src, "cid:", 4) == 0) {
    const char* name = src + 4;
    const char* from = std::strstr(a->altText, " from __");
    if (std::strncmp(a->altText, name, std::strlen(name)) == 0 && from != nullptr &&
        std::strlen(from) >= 28 && AllHex(from + 8, 16) &&
        std::strncmp(from + 8, "0000000000000000", 16) != 0) {
      char replica[32];
      std::snprintf(replica, sizeof replica, "ReplicaID='%.16s'", from + 8);
      *status = ResourceReference(action, a, name, replica, false);
      return true;
    }
  }
  return false;
}

// A picture file of the folder a file import reads: an absolute path
// ('/' first, not "//") that resolves, links followed, to a regular file
// inside that folder. Anything else is no disk path here.
bool DiskFile(RTActionContext* action, HTMLImport* import, HtmlNode* element,
              HTMLImageAttributes* a, const char* src, WORD* status) {
  if (import->fileImport == 0 || src[0] != '/' || src[1] == '/' || import->basePathname[0] != '/')
    return false;
  char folder[PATH_MAX];
  char file[PATH_MAX];
  if (realpath(import->basePathname, folder) == nullptr) return false;
  if (realpath(src, file) == nullptr) {
    TaskLogMessage("HTML import: the picture file %.300s is not there; its src is taken as a URL",
                   0, src);
    return false;
  }
  const size_t n = std::strlen(folder);
  const bool inside = std::strncmp(file, folder, n) == 0 && (file[n] == '/' || folder[n - 1] == '/');
  struct stat info;
  if (!inside || stat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
    TaskLogMessage("HTML import: the picture file %.300s lies outside the folder of the page and "
                   "is not read",
                   0, src);
    return false;
  }
  Trace(import, "Inside sixth condition");
  CalcBorderSetFromHTML(import, element, a->boxText, sizeof a->boxText, 1);
  WORD type = kImportImageJpeg;
  if (Contains(src, ".gif"))
    type = kImportImageGif;
  else if (Contains(src, ".png"))
    type = kImportImagePng;
  GraphicRecordArgs args = RecordArgs(a);
  args.borderOptions = a->boxText[0] != '\0' ? a->boxText : nullptr;
  *status = static_cast<WORD>(GenerateCDRecordsFromGraphicPath(file, type, &action->emit, args));
  return true;
}

// A picture note by universal id: ".../0/<32 hex digits>/$File/...".
bool PictureNoteByUnid(RTActionContext* action, HTMLImport* import, HTMLImageAttributes* a,
                       const char* src, WORD* status) {
  const char* zero = std::strstr(src, "/0/");
  if (zero == nullptr || std::strlen(zero) < 41 || zero[35] != '/' ||
      strncasecmp(zero + 36, "$File", 5) != 0)
    return false;
  if (!(Contains(src, ".gif") || Contains(src, ".jp") || Contains(src, ".png")) ||
      !Contains(src, import->basePathname))
    return false;
  UNID unid;
  if (!ReadUnid(zero + 3, &unid)) return false;
  Trace(import, "Resolved as local profile image");
  Trace(import, "Resolved as unid");
  VexilRTItem* item = WrittenItem(action);
  const DBHANDLE db = item != nullptr ? item->databaseHandle : 0;
  NOTEHANDLE note = NULLHANDLE;
  const STATUS opened = db != 0 ? NoteOpenByUnid(db, &unid, 0, &note) : 1028;
  if (opened != NOERROR) {
    if (import->traceLevel > 2) TaskLogMessage("Resolved as unid but unable to open", opened);
    TaskLogMessage("HTML import: the picture note of %.300s is not in the database", 0, src);
    *status = static_cast<WORD>(opened & 0x3FFF);
    return true;
  }
  char name[kAttachmentNameRoom] = {};
  WORD result = 0;
  bool copied = false;
  if (FindAttachmentByName(note, name, 1, 0) != 0) {
    result = CopyAttachment(action, import, a, note, name);
    copied = result == NOERROR;
  }
  // The profile a picture note names is read whole.
  char key[kAttachmentNameRoom] = {};
  const WORD key_length = ItemGetText(note, "AttachKey", key, sizeof key);
  if (key_length > 0 && import->traceLevel > 0) TaskLogMessage("Recognized as profile note", 0);
  NoteClose(note);
  if (key_length > 0 && copied) {
    if (MayDeletePictureSources(import)) {
      result = static_cast<WORD>(ProfileRemove(db, key, key_length, nullptr, 0) & 0x3FFF);
    } else {
      TaskLogMessage("HTML import: the profile %.100s of a picture note is kept (only an "
                     "editor's page removes it)",
                     0, key);
    }
  }
  *status = result;
  return true;
}

// An attachment of the note being written: "$File/x.png" or "./$File/x.png".
bool OwnAttachment(RTActionContext* action, HTMLImport* import, HTMLImageAttributes* a,
                   const char* src, WORD* status) {
  const char* name = nullptr;
  if (StartsNoCase(src, "$File/"))
    name = src + 6;
  else if (StartsNoCase(src, "./$File/"))
    name = src + 8;
  if (name == nullptr || !NamesPicture(src)) return false;
  VexilRTItem* item = WrittenItem(action);
  char stored[kAttachmentNameRoom] = {};
  std::snprintf(stored, sizeof stored, "%s", name);
  *status = 0;
  if (item == nullptr || item->noteHandle == 0 ||
      FindAttachmentByName(item->noteHandle, stored, 0, 0) == 0) {
    TaskLogMessage("HTML import: the note holds no attachment %.300s for its picture", 0, name);
    return true;
  }
  *status = CopyAttachment(action, import, a, item->noteHandle, stored);
  return true;
}

// Picture notes listed by key in a view: ".../<view>/<key>/$File/<file>".
// resource_db: the resource database's "$TQIV" view, else the view
// imageView of the database being written.
bool PictureNoteByKey(RTActionContext* action, HTMLImport* import, HTMLImageAttributes* a,
                      const char* src, bool resource_db, WORD* status) {
  const char* view_name = import->imageView;
  if (view_name[0] == '\0' || !Contains(src, "$File") || !NamesPicture(src)) return false;
  const char* view_at = FindNoCase(src, view_name);
  if (view_at == nullptr) return false;
  if (resource_db) {
    if (import->resourceDbPath == nullptr || !Contains(src, import->resourceDbPath)) return false;
  } else if (!Contains(src, import->basePathname)) {
    return false;
  }
  // The key lies between the view and "$File": one character after the
  // view's name up to the character before "$File". No key, no lookup.
  const char* key_start = view_at + std::strlen(view_name) + 1;
  const char* file_at = key_start <= src + std::strlen(src) ? FindNoCase(key_start, "$File") : nullptr;
  if (file_at == nullptr || file_at - 1 <= key_start) return false;
  char key[kViewKeyLimit + 1];
  size_t key_length = static_cast<size_t>(file_at - 1 - key_start);
  if (key_length > kViewKeyLimit) key_length = kViewKeyLimit;
  std::memcpy(key, key_start, key_length);
  key[key_length] = '\0';
  Trace(import, resource_db ? "Resolved as local db resource image" : "Resolved as local image");

  VexilRTItem* item = WrittenItem(action);
  const DBHANDLE db = resource_db ? import->resourceDb : item != nullptr ? item->databaseHandle : 0;
  if (db == 0) return false;
  // The lookup reads the session's cached key view when one is open: the
  // view of this lookup is opened on its own and closed after it, and the
  // cached one is kept for its owner.
  SessionGlobals* globals = import->session != nullptr ? import->session->globals : nullptr;
  const HCOLLECTION kept = globals != nullptr ? globals->cachedKeyView : 0;
  if (globals != nullptr) globals->cachedKeyView = 0;
  DHANDLE table = NULLHANDLE;
  const STATUS looked =
      LookupNotesByKey(import->session, db, resource_db ? "$TQIV" : view_name, key, nullptr,
                       &table, 0);
  if (globals != nullptr) {
    if (globals->cachedKeyView != 0) ViewCloseCollection(globals->cachedKeyView);
    globals->cachedKeyView = kept;
  }
  if (looked != NOERROR) {
    if (import->traceLevel > 2) TaskLogMessage("Resolved as note id but error", looked);
    TaskLogMessage("HTML import: no picture note of key %s could be looked up for %.300s", looked,
                   key, src);
    *status = static_cast<WORD>(looked & 0x3FFF);
    return true;
  }
  Trace(import, "Resolved as note id");
  *status = 0;
  NOTEID id = 0;
  if (!IdTableScan(table, true, &id)) {
    Trace(import, "Resolved as note id but no note id");
    TaskLogMessage("HTML import: no picture note has the key %s of %.300s", 0, key, src);
    IdTableFree(table);
    return true;
  }
  NOTEHANDLE note = NULLHANDLE;
  const STATUS opened = NoteOpen(db, id, 0, &note);
  if (opened != NOERROR) {
    *status = static_cast<WORD>(opened & 0x3FFF);
    IdTableFree(table);
    return true;
  }
  char name[kAttachmentNameRoom] = {};
  bool there = false;
  if (resource_db) {
    there = FindAttachmentByName(note, name, 1, 0) != 0;
  } else {
    std::snprintf(name, sizeof name, "%s", file_at + 5 + (file_at[5] == '/' ? 1 : 0));
    there = name[0] != '\0' && FindAttachmentByName(note, name, 0, 0) != 0;
  }
  bool copied = false;
  if (there) {
    *status = CopyAttachment(action, import, a, note, name);
    copied = *status == NOERROR;
  } else {
    TaskLogMessage("HTML import: the picture note of key %s holds no picture for %.300s", 0, key,
                   src);
  }
  NoteClose(note);
  if (copied) {
    if (MayDeletePictureSources(import)) {
      *status = static_cast<WORD>(NoteDelete(db, id, kDeleteStub) & 0x3FFF);
    } else if ((import->roundtripFlags & kRoundtripImageNotes) == 0) {
      TaskLogMessage("HTML import: the picture note of key %s is kept (only an editor's page "
                     "removes it)",
                     0, key);
    }
  }
  IdTableFree(table);
  return true;
}

}  // namespace

bool ResolveResourcePicture(RTActionContext* action, HTMLImport* import, HtmlNode* element,
                            HTMLImageAttributes* a, const char* src, WORD* status) {
  return LinkIcon(action, import, element, a, src, status) || ResourceByPath(action, import, a, src, status) ||
         DiskFile(action, import, element, a, src, status);
}

bool ResolveAttachmentElement(RTActionContext* action, HTMLImport* import, HTMLImageAttributes* a,
                              const char* src, WORD* status) {
  const char* file = FindNoCase(src, "$File");
  if (file == nullptr || !Contains(src, "?OpenElement") || Contains(src, "FieldElemFormat"))
    return false;
  // The name after "$File/", up to the next '/' (or the query).
  const char* name = file[5] != '\0' ? file + 6 : file + 5;
  const size_t name_length = std::strcspn(name, "/?");
  char* stored = static_cast<char*>(QV_ALLOC(import->session, name_length + 1, 1));
  if (stored == nullptr) {
    *status = kNoMemory;
    return true;
  }
  std::memcpy(stored, name, name_length);
  stored[name_length] = '\0';
  // Room for every option the element gives, whatever its alt text holds.
  const size_t room = 160 + (a->altText != nullptr ? std::strlen(a->altText) : 0);
  char* options = static_cast<char*>(QV_ALLOC(import->session, room, 1));
  if (options == nullptr) {
    QV_FREE(import->session, stored);
    *status = kNoMemory;
    return true;
  }
  OptionWords words = StartOptionWords(options, room);
  if (a->width > 0 || a->widthGiven != 0) AddOptionNumber(&words, "ImageWidth", a->width);
  if (a->height > 0 || a->heightGiven != 0) AddOptionNumber(&words, "ImageHeight", a->height);
  if (a->altText != nullptr) AddOptionWord(&words, "AltText", a->altText);
  if (a->hspace != nullptr) AddOptionWord(&words, "HSpace", a->hspace);
  if (a->vspace != nullptr) AddOptionWord(&words, "VSpace", a->vspace);
  if (a->borderText != nullptr) AddOptionWord(&words, "Border", a->borderText);
  *status = static_cast<WORD>(BuildGraphic(kAttachmentGraphicSource, stored, options, action));
  QV_FREE(import->session, options);
  QV_FREE(import->session, stored);
  return true;
}

bool ResolveNotePicture(RTActionContext* action, HTMLImport* import, HTMLImageAttributes* a,
                        const char* src, WORD* status) {
  return PictureNoteByUnid(action, import, a, src, status) ||
         OwnAttachment(action, import, a, src, status) ||
         PictureNoteByKey(action, import, a, src, true, status) ||
         PictureNoteByKey(action, import, a, src, false, status);
}

}  // namespace qv
