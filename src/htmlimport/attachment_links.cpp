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
// in LMBCS); the element's end closes it. The icon is drawn by the image
// assistant (FileIcon= names an image resource to draw on, else its own
// icon) in the import's text scratch, its size read from the GIF, and
// queued as a GIF graphic; the element's content (the exported icon
// picture) is then dropped from the tree. An icon that cannot be drawn
// leaves the content to be converted. A ".icon.gif" picture of the content
// names an icon attachment of an earlier export: it is removed only for an
// editor's page without PreserveImageNotes=, and only an attachment of
// exactly that name.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "htmlimport/html_import.h"
#include "htmlimport/import_queue.h"
#include "htmlimport/inline_elements.h"
#include "htmlimport/tree_lookups.h"
#include "media/attachments.h"
#include "media/graphic_records.h"
#include "media/image_resources.h"
#include "media/images.h"
#include "core/optstring.h"
#include "platform/assist.h"
#include "platform/task.h"
#include "records/actioncontext.h"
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
void QueueDrawnIcon(RTActionContext* action, HTMLImport* import, HtmlNode* node,
                    const char* caption) {
  VexilRTItem* item = action->emit.item;
  BYTE* out = reinterpret_cast<BYTE*>(ImportTextScratch(import));
  if (out == nullptr) {
    import->attachmentIconWanted = 0;
    return;
  }
  char* icon = nullptr;
  char resource[kOptionValueBufferSize] = {};
  if (import->optionText != nullptr && GetOptionValue(import->optionText, "FileIcon=", resource) &&
      resource[0] != '\0') {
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

// The hotspot for a file of the note, then (when asked) its drawn icon.
STATUS BuildAttachmentLink(RTActionContext* action, HTMLImport* import, HtmlNode* node,
                           const AttachmentLink& link, bool draw_icon) {
  char name[kLmbcsNameRoom];
  char caption[kLmbcsNameRoom];
  ToLmbcs(link.name, name, sizeof name);
  ToLmbcs(link.caption[0] != '\0' ? link.caption : link.name, caption, sizeof caption);
  const STATUS status = QueueFileHotspot(action, import, name, caption);
  if (status != NOERROR) return status;
  import->linkOpen = 1;
  import->linkElement = node;
  if (draw_icon && import->attachmentIconWanted != 0)
    QueueDrawnIcon(action, import, node, link.caption[0] != '\0' ? link.caption : link.name);
  return NOERROR;
}

}  // namespace

bool ConvertAttachmentLink(RTActionContext* action, HTMLImport* import, HtmlNode* node,
                           const char* href, const char* title, const char* note_unid,
                           STATUS* status) {
  VexilRTItem* item = action != nullptr ? action->emit.item : nullptr;
  if (item == nullptr || item->noteHandle == NULLHANDLE || note_unid == nullptr) return false;
  const NOTEHANDLE note = item->noteHandle;
  if (std::strchr(href, '?') != nullptr || strcasestr(href, note_unid) == nullptr) return false;
  AttachmentLink link;

  // A server attachment address: the file after its last '/'.
  if (strncasecmp(href, kServerAttachmentPrefix, kServerAttachmentPrefixLength) == 0) {
    const char* file = std::strrchr(href, '/') + 1;
    const size_t n = std::strlen(file);
    char lmbcs[kLmbcsNameRoom];
    if (n > 0 && n < sizeof link.name) {
      CopyCut(link.name, sizeof link.name, file, n);
      ToLmbcs(link.name, lmbcs, sizeof lmbcs);
    }
    if (n > 0 && n < sizeof link.name && Attached(note, lmbcs)) {
      if (title != nullptr && std::strchr(title, '.') != nullptr)
        CopyCut(link.caption, sizeof link.caption, title, std::strlen(title));
      HtmlNode* picture = ContentPicture(node);
      if (picture != nullptr) ReadContentPicture(import, note, picture, false, &link);
      *status = BuildAttachmentLink(action, import, node, link, picture != nullptr);
      return true;
    }
  }

  // With AutoAttachFiles=, an attachment path: the file after "$File/".
  if (import->autoAttachFiles != 0) {
    const char* at = strcasestr(href, "$File/");
    if (at == nullptr) return false;
    const char* file = at + 6;
    const size_t n = std::strlen(file);
    if (n == 0 || n >= sizeof link.name) return false;
    CopyCut(link.name, sizeof link.name, file, n);
    char lmbcs[kLmbcsNameRoom];
    ToLmbcs(link.name, lmbcs, sizeof lmbcs);
    if (!Attached(note, lmbcs)) return false;
    CopyCut(link.caption, sizeof link.caption, link.name, n);
    import->attachmentIconWanted = 1;
    HtmlNode* picture = ContentPicture(node);
    if (picture != nullptr) ReadContentPicture(import, note, picture, true, &link);
    else ContentCaption(node, &link);
    *status = BuildAttachmentLink(action, import, node, link, true);
    return true;
  }
  return false;
}

}  // namespace qv
