// Attachment links of the body walk: an a element whose address names a
// file attached to the note being written becomes that note's file hotspot
// again, followed by the file's icon with its name drawn under it.
//
// Contract: two address forms are recognised, in this order. A server
// attachment address ("xsp/.ibmmodres/domino/OpenAttachment/", no '?',
// holding the note's universal id; the file is the text after the last
// '/'), and, with AutoAttachFiles=, an attachment path ("$File/" and the
// file, no '?', holding the note's universal id). Either applies only when
// the note has an attachment of that name; otherwise the caller goes on to
// a URL link. The caption is the title (when it holds a '.'), the alt text
// of the first picture of the content, or the text of the content (the
// path form), else the file name. The hotspot is a BEGIN naming 0xFFAD and
// the file hotspot record (type 4, flags 8, the file name and the caption
// in LMBCS); the element's end closes it with the file hotspot's own end
// record. The icon is drawn by the image
// assistant (FileIcon= names an image resource to draw on, else its own
// icon) in the import's text scratch, its size read from the GIF, and
// queued as a GIF graphic; the element's content (the exported icon
// picture) is then dropped from the tree. An icon that cannot be drawn
// leaves the content to be converted. A ".icon.gif" picture of the content
// names an icon attachment of an earlier export: it is removed only for an
// editor's page without PreserveImageNotes=, and only an attachment of
// exactly that name. A file that a MIME conversion of the same call listed
// on the item is named as listed, and marked used so that the conversion
// keeps it, when the list shows it under the link's caption. A server
// address may also name a file that the MIME conversion running this
// import read from one of the mail's parts (the parts list it hands the
// import): by either name the list keeps for it, exactly; the hotspot then
// names the attachment the note holds under one of them.
//
// A third form, with AutoAttachFiles= and an image view, is a keyed file:
// ".../<base path>/.../<view>/<key>/$File/<file>". The note the view lists
// under the key (LookupNotesByKey) lends its first attachment, which is
// copied into the note being written under a name free there; the hotspot
// names the copy. The caption is the address's text after "/$File/", or
// the first text of the content. Without a picture in the content the
// hotspot shows the built-in 13 x 11 file icon; with the view-icon picture
// ("vwicn005.gif") the icon is drawn on FileIcon= or the database's
// "custom/fileicon/<extension>.gif"; with another picture the keyed note's
// "icon.gif" is shown (the content's picture then leaves the tree), and on
// an editor's page without PreserveImageNotes= the keyed note is deleted.
// A key that forms no text (the view not before "$File"), a key no note
// has, or a file that cannot be copied leave the address a URL link.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "htmlimport/html_import.h"
#include "htmlimport/import_queue.h"
#include "htmlimport/inline_elements.h"
#include "htmlimport/tree_lookups.h"
#include "item/chunk_context.h"
#include "media/attachments.h"
#include "media/graphic_records.h"
#include "media/image_resources.h"
#include "media/images.h"
#include "media/mime_import.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "media/attachment_write.h"
#include "options/view_lookup.h"
#include "platform/assist.h"
#include "platform/idtable.h"
#include "platform/nsf.h"
#include "platform/task.h"
#include "platform/view.h"
#include "options/text.h"
#include "platform/cset.h"
#include "records/actioncontext.h"
#include "records/rtitemstate.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/signatures.h"

namespace qv {

namespace {

constexpr char kServerAttachmentPrefix[] = "xsp/.ibmmodres/domino/OpenAttachment/";
constexpr size_t kServerAttachmentPrefixLength = sizeof kServerAttachmentPrefix - 1;
constexpr char kIconPicture[] = ".icon.gif";
constexpr size_t kIconPictureSrcMinimum = 10;
// A file name and a caption: at most 255 characters, as the platform keeps
// attachment names.
constexpr size_t kNameRoom = 256;
// LMBCS may take up to three bytes for a character of UTF-8.
constexpr size_t kLmbcsNameRoom = 3 * kNameRoom;
constexpr WORD kFileHotspotType = 4;
constexpr DWORD kFileHotspotFlags = 8;
constexpr int kIconLayout = 1;
constexpr int kIconPointSize = 12;
constexpr WORD kGifType = 1;
constexpr DWORD kRoundtripImageNotes = 4;  // PreserveImageNotes=
constexpr size_t kViewKeyLimit = 31;
constexpr WORD kDeleteStub = 0x200;
constexpr char kViewIconPicture[] = "vwicn005.gif";
constexpr char kKeyedIconFile[] = "icon.gif";
// Room for a copied attachment's name (CopyAttachmentToNote's output).
constexpr size_t kCopiedNameRoom = 512;

// The built-in file icon of a keyed file link without a picture: a 13 x 11
// GIF89a of a sheet with a folded corner and three lines of text.
constexpr BYTE kDefaultFileIcon[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x0D, 0x00, 0x0B, 0x00, 0x81, 0x00, 0x00, 0xFF, 0xFF,
    0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x01, 0x00,
    0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x0B, 0x00, 0x00, 0x08, 0x35,
    0x00, 0x01, 0x00, 0x08, 0x40, 0xB0, 0x60, 0x00, 0x81, 0x08, 0x07, 0x26, 0x1C, 0x78, 0x30,
    0x61, 0x43, 0x84, 0x05, 0x1D, 0x2E, 0x14, 0xF8, 0x50, 0xA1, 0x80, 0x8B, 0x17, 0x15, 0x42,
    0x9C, 0xA8, 0x91, 0x22, 0x00, 0x8C, 0x19, 0x2B, 0x56, 0xDC, 0xB8, 0x11, 0xA4, 0x80, 0x8E,
    0x28, 0x49, 0x52, 0x34, 0x68, 0x50, 0x60, 0x40, 0x00, 0x3B};
constexpr WORD kDefaultFileIconWidth = 13;
constexpr WORD kDefaultFileIconHeight = 11;

struct AttachmentLink {
  char name[kNameRoom] = {};     // as the address gives it (UTF-8)
  char caption[kNameRoom] = {};  // UTF-8
};

void CopyCut(char* out, size_t size, const char* text, size_t n) {
  const size_t kept = n < size - 1 ? n : size - 1;
  std::memcpy(out, text, kept);
  out[kept] = '\0';
}

bool IsImage(const HtmlNode* node) {
  return node->kind == HtmlNodeKind::kElement && node->name != nullptr &&
         strcasecmp(node->name, "img") == 0;
}

// The first picture down the content's first-child chain; text nodes pass
// on to their next sibling.
HtmlNode* ContentPicture(HtmlNode* node) {
  HtmlNode* n = node->first;
  while (n != nullptr) {
    if (n->kind == HtmlNodeKind::kText) {
      n = n->next;
      continue;
    }
    if (IsImage(n)) return n;
    n = n->first;
  }
  return nullptr;
}

// The LMBCS form of a name of the address (UTF-8), NUL-terminated.
void ToLmbcs(const char* text, char* out, size_t size) {
  const DWORD n = Utf8ToLmbcs(text, static_cast<DWORD>(std::strlen(text)), out,
                              static_cast<DWORD>(size - 1));
  if (n == 0) CopyCut(out, size, text, std::strlen(text));
  else out[n] = '\0';
}

// The note has an attachment of that name (LMBCS).
bool Attached(NOTEHANDLE note, const char* name) {
  char lookup[kLmbcsNameRoom];
  CopyCut(lookup, sizeof lookup, name, std::strlen(name));
  return FindAttachmentByName(note, lookup, 0, 0) != 0;
}

// A file that the MIME conversion running this import read from one of the
// mail's parts into an attachment of the note (the parts list it hands the
// import through the chunk): an entry with its attachment mark, one of
// whose names is the address's file name exactly (as the address gives it,
// name, or in LMBCS). The entry's name the note holds an attachment of goes
// into stored (UTF-8, kNameRoom bytes), so that the hotspot names the
// stored file; false when no entry names the file or the note holds
// neither of its names (a hotspot naming a file the note lacks would be a
// broken link).
bool ImportedPart(RTActionContext* action, HTMLImport* import, NOTEHANDLE note, const char* name,
                  const char* lmbcs, char* stored) {
  const VexilRTChunk* chunk = action->chunk;
  const ChunkContext* context = chunk != nullptr ? chunk->context : nullptr;
  if (context == nullptr || context->mimeParts == nullptr) return false;
  const auto names_file = [&](const char* text) {
    return text != nullptr && (std::strcmp(text, name) == 0 || std::strcmp(text, lmbcs) == 0);
  };
  for (const MimeImageNode* part = static_cast<const MimeImageNode*>(context->mimeParts);
       part != nullptr; part = part->next) {
    if (part->fromAttachment == 0 ||
        !(names_file(part->attachmentName) || names_file(part->secondName)))
      continue;
    for (const char* held : {part->attachmentName, part->secondName}) {
      if (held == nullptr || held[0] == '\0' || !Attached(note, held)) continue;
      return TranslateFromLmbcs(import->session, held, static_cast<DWORD>(std::strlen(held)),
                                stored, static_cast<DWORD>(kNameRoom), CSET_UTF8) != 0;
    }
    TaskLogMessage("HTML import: the mail's file %.200s is not attached to the note", 0, name);
    return false;
  }
  return false;
}

// The icon attachment an earlier export left ("<name>.icon.gif"): removed
// only on an editor's page without PreserveImageNotes=, and only when the
// note holds an attachment of exactly that name.
void RemoveOldIcon(HTMLImport* import, NOTEHANDLE note, const char* src) {
  const char* slash = std::strrchr(src, '/');
  const char* file = slash != nullptr ? slash + 1 : src;
  char name[kLmbcsNameRoom];
  ToLmbcs(file, name, sizeof name);
  if (import->editorMode == 0 || (import->roundtripFlags & kRoundtripImageNotes) != 0) {
    TaskLogMessage("HTML import: the icon attachment %.200s of an earlier export is kept", 0,
                   name);
    return;
  }
  char stored[kLmbcsNameRoom + 1] = {};
  const size_t n = std::strlen(name);
  if (n == 0 || n > 0xFFFF ||
      FindAttachmentItem(note, name, static_cast<WORD>(n), stored) != NOERROR ||
      std::strcmp(stored, name) != 0) {
    return;
  }
  if (RemoveAttachmentByName(note, name, 0) == 0) {
    TaskLogMessage("HTML import: the icon attachment %.200s could not be removed", 0, name);
  }
}

// The content's picture: the link wants the file icon; its alt text may
// give the caption and a ".icon.gif" source names an old icon attachment.
void ReadContentPicture(HTMLImport* import, NOTEHANDLE note, HtmlNode* picture, bool alt_replaces,
                        AttachmentLink* link) {
  import->attachmentIconWanted = 1;
  const char* alt = GetHTMLAttributeValue(picture, "alt");
  if (alt != nullptr && alt[0] != '\0' && (alt_replaces || link->caption[0] == '\0'))
    CopyCut(link->caption, sizeof link->caption, alt, std::strlen(alt));
  const char* src = GetHTMLAttributeValue(picture, "src");
  if (src != nullptr && std::strlen(src) >= kIconPictureSrcMinimum &&
      strcasestr(src, kIconPicture) != nullptr) {
    RemoveOldIcon(import, note, src);
  }
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A text node's text without the blanks around it, as caption; false when
// nothing is left.
bool TrimmedCaption(const HtmlNode* t, AttachmentLink* link) {
  const char* text = t->text;
  size_t n = t->textLength;
  while (n > 0 && IsBlank(*text)) {
    ++text;
    --n;
  }
  while (n > 0 && IsBlank(text[n - 1])) --n;
  if (n == 0) return false;
  CopyCut(link->caption, sizeof link->caption, text, n);
  return true;
}

// The text of the content without the blanks around it, as caption.
void ContentCaption(HtmlNode* node, AttachmentLink* link) {
  const HtmlNode* t = FindTextNode(node, nullptr, 0);
  if (t == nullptr) return;
  const char* text = t->text;
  size_t n = t->textLength;
  while (n > 0 && (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n')) {
    ++text;
    --n;
  }
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\r' ||
                   text[n - 1] == '\n'))
    --n;
  if (n > 0) CopyCut(link->caption, sizeof link->caption, text, n);
}

// The file hotspot: BEGIN naming 0xFFAD, then the hotspot record (type 4,
// flags 8) with the file name and the caption.
STATUS QueueFileHotspot(RTActionContext* action, HTMLImport* import, const char* name,
                        const char* caption) {
  namespace H = layout::CDHOTSPOTBEGIN;
  const size_t name_length = std::strlen(name);
  const size_t caption_length = std::strlen(caption);
  const size_t data_length = name_length + 1 + caption_length + 1;
  BYTE record[H::kSize + 2 * kLmbcsNameRoom + 2] = {};
  const size_t length = (H::kSize + data_length + 1) & ~size_t{1};
  if (length > sizeof record) return kStatusBadArgument;
  std::memcpy(record + H::kSize, name, name_length);
  std::memcpy(record + H::kSize + name_length + 1, caption, caption_length);
  const WORD signature = SIG_CD_HOTSPOTBEGIN;
  const WORD record_length = static_cast<WORD>(length);
  const WORD type = kFileHotspotType;
  const DWORD flags = kFileHotspotFlags;
  const WORD data = static_cast<WORD>(data_length);
  std::memcpy(record + layout::WSIG::kSignatureAt, &signature, sizeof signature);
  std::memcpy(record + layout::WSIG::kLengthAt, &record_length, sizeof record_length);
  std::memcpy(record + H::kTypeAt, &type, sizeof type);
  std::memcpy(record + H::kFlagsAt, &flags, sizeof flags);
  std::memcpy(record + H::kDataLengthAt, &data, sizeof data);
  const STATUS begun = EmitBeginRecord(SIG_CD_V4HOTSPOTBEGIN, 0, &action->emit);
  if (begun != NOERROR) return begun;
  return QueueImportRecord(action, import, reinterpret_cast<const char*>(record), signature,
                           static_cast<DWORD>(length));
}

// The file icon with the caption drawn under it, as a GIF graphic. On
// success the element's content (the exported icon) leaves the tree.
// resource names the image resource to draw on ("": FileIcon=, and
// without it the assistant's own icon).
void QueueDrawnIcon(RTActionContext* action, HTMLImport* import, HtmlNode* node,
                    const char* caption, const char* resource_name = "") {
  VexilRTItem* item = action->emit.item;
  BYTE* out = reinterpret_cast<BYTE*>(ImportTextScratch(import));
  if (out == nullptr) {
    import->attachmentIconWanted = 0;
    return;
  }
  char* icon = nullptr;
  char resource[kOptionValueBufferSize] = {};
  if (resource_name[0] != '\0') {
    std::snprintf(resource, sizeof resource, "%s", resource_name);
  } else if (import->optionText != nullptr) {
    GetOptionValue(import->optionText, "FileIcon=", resource);
  }
  if (resource[0] != '\0') {
    icon = EncodeImageResourceBase64(import->session, item->databaseHandle, resource, nullptr,
                                     nullptr, nullptr, "CUSTOM,", 0, 0, nullptr);
  }
  DWORD length = kImportTextScratchSize;
  STATUS status = AnnotateGifToBuffer(icon, caption, out, &length, kIconLayout, kIconPointSize,
                                      std::strrchr(caption, '.'), nullptr,
                                      import->iconFont[0] != '\0' ? import->iconFont : nullptr,
                                      nullptr, nullptr);
  if (icon != nullptr) QV_FREE(import->session, icon);
  if (status == NOERROR && (length == 0 || length > kImportTextScratchSize))
    status = kStatusGenericFailure;
  DWORD width = 0;
  DWORD height = 0;
  if (status == NOERROR) status = GetGIFSize(out, length, &width, &height);
  if (status == NOERROR) {
    GraphicRecordArgs args;
    args.width = static_cast<WORD>(width);
    args.height = static_cast<WORD>(height);
    status = GenerateCDRecordsFromGraphicBuffer(out, length, kGifType, &action->emit, args, 1);
  }
  if (status != NOERROR) {
    TaskLogMessage("HTML import: the icon of the attached file %.200s could not be drawn; the "
                   "link's own content stays", status, caption);
    import->attachmentIconWanted = 0;
    return;
  }
  while (node->first != nullptr) UnlinkHtmlNode(node->first);
}

// The attachment a MIME conversion of the same call listed on the item
// under the file's name (its stored name in the list's character set,
// compared without case); null when there is no list or no such node.
AttachmentNameNode* ListedAttachment(RTActionContext* action, const char* name) {
  const VexilRTItem* item = action->emit.item;
  if (item == nullptr || item->state == nullptr) return nullptr;
  for (AttachmentNameNode* node = item->state->attachmentNames; node != nullptr; node = node->next)
    if (strcasecmp(node->storedNameTranslated, name) == 0) return node;
  return nullptr;
}

// The hotspot for a file of the note, then (when asked) its drawn icon.
// A file the item's attachment list holds is named as listed when the
// list's shown name agrees with the caption (a server address gives an
// unnamed node the caption first; an attachment path takes an unnamed node
// as it is); the node is then marked used, so that the conversion that
// listed it keeps the attachment.
STATUS BuildAttachmentLink(RTActionContext* action, HTMLImport* import, HtmlNode* node,
                           const AttachmentLink& link, bool draw_icon, bool server_address) {
  char name[kLmbcsNameRoom];
  char caption[kLmbcsNameRoom];
  char icon_caption[kLmbcsNameRoom];
  const char* shown = link.caption[0] != '\0' ? link.caption : link.name;
  CopyCut(icon_caption, sizeof icon_caption, shown, std::strlen(shown));
  AttachmentNameNode* listed = ListedAttachment(action, link.name);
  bool agreed = false;
  bool unnamed = false;
  if (listed != nullptr) {
    unnamed = listed->shortNameTranslated[0] == '\0';
    if (server_address && unnamed) {
      CopyCut(listed->shortNameTranslated, sizeof listed->shortNameTranslated, shown,
              std::strlen(shown));
      ToLmbcs(shown, listed->shortName, sizeof listed->shortName);
    }
    agreed = (!server_address && unnamed) || std::strcmp(listed->shortNameTranslated, shown) == 0;
  }
  if (agreed) {
    listed->referenced = 1;
    CopyCut(name, sizeof name, listed->storedName, std::strlen(listed->storedName));
    // An unnamed node shows its stored name rather than no caption.
    const char* listed_caption = unnamed ? listed->storedName : listed->shortName;
    CopyCut(caption, sizeof caption, listed_caption, std::strlen(listed_caption));
    if (caption[0] != '\0')
      TranslateFromLmbcs(import->session, caption, static_cast<DWORD>(std::strlen(caption)),
                         icon_caption, static_cast<DWORD>(sizeof icon_caption), CSET_UTF8);
  } else {
    ToLmbcs(link.name, name, sizeof name);
    ToLmbcs(shown, caption, sizeof caption);
  }
  const STATUS status = QueueFileHotspot(action, import, name, caption);
  if (status != NOERROR) return status;
  import->linkOpen = 1;
  import->linkElement = node;
  import->fileHotspotOpen = 1;
  if (draw_icon && import->attachmentIconWanted != 0)
    QueueDrawnIcon(action, import, node, icon_caption);
  return NOERROR;
}

// The content of a keyed file link, walked a level's siblings first, then
// down to the first children: the first non-empty text gives the caption;
// the first picture is returned, and wants the drawn icon when it is the
// view icon.
HtmlNode* KeyedContent(HTMLImport* import, HtmlNode* node, AttachmentLink* link) {
  HtmlNode* picture = nullptr;
  bool captioned = false;
  for (HtmlNode* level = node->first; level != nullptr;) {
    HtmlNode* down = nullptr;
    for (HtmlNode* n = level; n != nullptr; n = n->next) {
      if (n->kind == HtmlNodeKind::kText) {
        if (!captioned) captioned = TrimmedCaption(n, link);
      } else if (picture == nullptr && IsImage(n)) {
        picture = n;
        const char* src = GetHTMLAttributeValue(n, "src");
        import->attachmentIconWanted =
            src != nullptr && strcasestr(src, kViewIconPicture) != nullptr ? 1 : 0;
      }
      if (down == nullptr) down = n->first;
    }
    level = down;
  }
  return picture;
}

// The note id the view lists first under the key, through the lookup's own
// view (the session's cached key view is kept for its owner). False (logged)
// when the lookup fails or lists no note.
bool KeyedNoteId(HTMLImport* import, DBHANDLE db, const char* key, const char* href, NOTEID* id) {
  SessionGlobals* globals = import->session != nullptr ? import->session->globals : nullptr;
  const HCOLLECTION kept = globals != nullptr ? globals->cachedKeyView : 0;
  if (globals != nullptr) globals->cachedKeyView = 0;
  DHANDLE table = NULLHANDLE;
  const STATUS looked = LookupNotesByKey(import->session, db, import->imageView, key, nullptr,
                                         &table, 0);
  if (globals != nullptr) {
    if (globals->cachedKeyView != 0) ViewCloseCollection(globals->cachedKeyView);
    globals->cachedKeyView = kept;
  }
  if (looked != NOERROR) {
    if (import->traceLevel > 2) TaskLogMessage("Resolved as note id but error", looked);
    TaskLogMessage("HTML import: no file note of key %s could be looked up for %.300s; the link "
                   "stays a URL link",
                   looked, key, href);
    return false;
  }
  if (import->traceLevel > 2) TaskLogMessage("File Resolved as note id", 0);
  const bool found = IdTableScan(table, true, id);
  if (!found) {
    if (import->traceLevel > 2) TaskLogMessage("Resolved as note id but no note id", 0);
    TaskLogMessage("HTML import: no file note has the key %s of %.300s; the link stays a URL link",
                   0, key, href);
  }
  IdTableFree(table);
  return found;
}

// The keyed note's "icon.gif" as the hotspot's picture, the caption as its
// alternative text; on success the content's picture leaves the tree, and
// the keyed note is deleted on an editor's page without
// PreserveImageNotes=.
void QueueKeyedIcon(RTActionContext* action, HTMLImport* import, HtmlNode* node, DBHANDLE db,
                    NOTEHANDLE keyed, NOTEID id, const char* caption) {
  GraphicRecordArgs args;
  args.altText = caption;
  const STATUS built =
      GenerateCDRecordsFromGraphicFile(keyed, kKeyedIconFile, kGifType, &action->emit, args);
  if (built != NOERROR) {
    TaskLogMessage("HTML import: the file note of %.200s shows no icon; the link's own content "
                   "stays",
                   built, caption);
    return;
  }
  while (node->first != nullptr) UnlinkHtmlNode(node->first);
  if (import->editorMode == 0 || (import->roundtripFlags & kRoundtripImageNotes) != 0) return;
  const STATUS deleted = NoteDelete(db, id, kDeleteStub);
  if (deleted != NOERROR) {
    char text[1024] = {};
    StatusGetText(0, deleted, text, sizeof text);
    TaskLogMessage("HTML import: the file note of %.200s could not be deleted: %s", deleted,
                   caption, text);
  }
}

// A keyed file: ".../<view>/<key>/$File/<file>" under the base path. False
// when the address is no keyed file or its file cannot be had (the caller
// goes on to a URL link).
bool ConvertKeyedFile(RTActionContext* action, HTMLImport* import, HtmlNode* node,
                      const char* href, STATUS* status) {
  VexilRTItem* item = action->emit.item;
  const char* view_name = import->imageView;
  const char* file_at = strcasestr(href, "$File");
  const char* view_at = strcasestr(href, view_name);
  if (file_at == nullptr || view_at == nullptr || import->basePathname[0] == '\0' ||
      std::strstr(href, import->basePathname) == nullptr) {
    return false;
  }
  // The key lies between the view and "$File": one character after the
  // view's name up to the character before "$File". A view that does not
  // come before "$File" forms no key.
  const char* key_start = view_at + std::strlen(view_name) + 1;
  if (file_at - 1 <= key_start) return false;
  char key[kViewKeyLimit + 1];
  CopyCut(key, sizeof key, key_start, static_cast<size_t>(file_at - 1 - key_start));
  const DBHANDLE db = item->databaseHandle;
  NOTEID id = 0;
  if (db == NULLHANDLE || !KeyedNoteId(import, db, key, href, &id)) return false;
  NOTEHANDLE keyed = NULLHANDLE;
  const STATUS opened = NoteOpen(db, id, 0, &keyed);
  if (opened != NOERROR) {
    TaskLogMessage("HTML import: the file note of key %s could not be opened; the link stays a "
                   "URL link",
                   opened, key);
    return false;
  }
  char first[kAttachmentNameSize] = {};
  char copied[kCopiedNameRoom] = {};
  STATUS copy = kStatusBadArgument;
  if (FindAttachmentByName(keyed, first, 1, 0) != 0) {
    if (import->traceLevel > 2) TaskLogMessage("Resolved to generate inline", 0);
    copy = CopyAttachmentToNote(db, keyed, item->noteHandle, first, copied);
  }
  if (copy != NOERROR) {
    TaskLogMessage("HTML import: the file of the note of key %s could not be copied; the link "
                   "stays a URL link",
                   copy, key);
    NoteClose(keyed);
    return false;
  }
  // The caption: the address's text after "/$File/", or the content's text.
  AttachmentLink link;
  const char* after = file_at + 5;
  if (*after == '/') ++after;
  CopyCut(link.caption, sizeof link.caption, after, std::strlen(after));
  HtmlNode* picture = KeyedContent(import, node, &link);
  char caption[kLmbcsNameRoom];
  ToLmbcs(link.caption, caption, sizeof caption);
  *status = QueueFileHotspot(action, import, copied, caption);
  if (*status == NOERROR) {
    import->linkOpen = 1;
    import->linkElement = node;
    import->fileHotspotOpen = 1;
    if (picture == nullptr) {
      GraphicRecordArgs args;
      args.width = kDefaultFileIconWidth;
      args.height = kDefaultFileIconHeight;
      *status = GenerateCDRecordsFromGraphicBuffer(kDefaultFileIcon, sizeof kDefaultFileIcon,
                                                   kGifType, &action->emit, args, 1);
    } else if (import->attachmentIconWanted != 0) {
      char resource[kOptionValueBufferSize] = {};
      if (import->optionText == nullptr ||
          !GetOptionValue(import->optionText, "FileIcon=", resource) || resource[0] == '\0') {
        const char* dot = std::strrchr(link.caption, '.');
        if (dot != nullptr)
          std::snprintf(resource, sizeof resource, "custom/fileicon/%.64s.gif", dot + 1);
      }
      QueueDrawnIcon(action, import, node, link.caption, resource);
    } else {
      QueueKeyedIcon(action, import, node, db, keyed, id, link.caption);
    }
  }
  NoteClose(keyed);
  return true;
}

}  // namespace

bool ConvertAttachmentLink(RTActionContext* action, HTMLImport* import, HtmlNode* node,
                           const char* href, const char* title, const char* note_unid,
                           STATUS* status) {
  VexilRTItem* item = action != nullptr ? action->emit.item : nullptr;
  if (item == nullptr || item->noteHandle == NULLHANDLE || note_unid == nullptr) return false;
  const NOTEHANDLE note = item->noteHandle;
  AttachmentLink link;
  const bool names_note =
      note_unid[0] != '\0' && std::strchr(href, '?') == nullptr &&
      strcasestr(href, note_unid) != nullptr;

  // A server attachment address: the file after its last '/'.
  if (names_note &&
      strncasecmp(href, kServerAttachmentPrefix, kServerAttachmentPrefixLength) == 0) {
    const char* file = std::strrchr(href, '/') + 1;
    const size_t n = std::strlen(file);
    char lmbcs[kLmbcsNameRoom];
    if (n > 0 && n < sizeof link.name) {
      CopyCut(link.name, sizeof link.name, file, n);
      ToLmbcs(link.name, lmbcs, sizeof lmbcs);
    }
    // A file the MIME conversion of this call imported, or one the note
    // holds under the address's name.
    char stored[kNameRoom] = {};
    if (n > 0 && n < sizeof link.name &&
        (ImportedPart(action, import, note, link.name, lmbcs, stored) || Attached(note, lmbcs))) {
      if (title != nullptr && std::strchr(title, '.') != nullptr)
        CopyCut(link.caption, sizeof link.caption, title, std::strlen(title));
      HtmlNode* picture = ContentPicture(node);
      if (picture != nullptr) ReadContentPicture(import, note, picture, false, &link);
      if (stored[0] != '\0') {
        // The hotspot names the file as the note holds it; the caption
        // stays the name the address shows.
        if (link.caption[0] == '\0') CopyCut(link.caption, sizeof link.caption, link.name, n);
        CopyCut(link.name, sizeof link.name, stored, std::strlen(stored));
      }
      *status = BuildAttachmentLink(action, import, node, link, picture != nullptr, true);
      return true;
    }
  }
  if (import->autoAttachFiles == 0) return false;

  // With AutoAttachFiles=, an attachment path: the file after "$File/".
  const char* at = names_note ? strcasestr(href, "$File/") : nullptr;
  const char* file = at != nullptr ? at + 6 : "";
  const size_t n = std::strlen(file);
  if (n > 0 && n < sizeof link.name) {
    CopyCut(link.name, sizeof link.name, file, n);
    char lmbcs[kLmbcsNameRoom];
    ToLmbcs(link.name, lmbcs, sizeof lmbcs);
    if (Attached(note, lmbcs)) {
      CopyCut(link.caption, sizeof link.caption, link.name, n);
      import->attachmentIconWanted = 1;
      HtmlNode* picture = ContentPicture(node);
      if (picture != nullptr) ReadContentPicture(import, note, picture, true, &link);
      else ContentCaption(node, &link);
      *status = BuildAttachmentLink(action, import, node, link, true, false);
      return true;
    }
  }

  // With an image view as well, a keyed file of that view.
  if (import->imageView[0] == '\0') return false;
  return ConvertKeyedFile(action, import, node, href, status);
}

}  // namespace qv
