// The related level's pictures of a MIME message: one part for every
// picture the HTML part refers to by "cid:", with the Content-ID the
// HTML generation used for it.
//
// The stage runs one or two passes over the item's records. Pass 0 writes
// the note's own graphics and the icons of attachment hotspots; pass 1
// writes the background picture, the link icons and the image resources
// and only counts the graphics. The render lists the graphics and image
// resources it showed by "cid:" (RenderedPictures); those are the pictures
// that get parts, so that a picture the render passed over (a hidden
// paragraph, layout element or table) gets none, whatever hid it, and one
// it showed that gets no part fails the call. A graphic's Content-ID is
// ImageContentId of its graphic record, the very name the renderer wrote
// after "cid:", so the two agree by construction. Each picture is one part
// through the call's output (part_output.h), which writes its data in its
// own lines or, in the note's part items, puts a picture that would crowd
// the part block into an attachment of the note.
//
// Within a collection export two fixed pictures come first: the capsule's
// navigation bar and the table-of-contents icon. The collection's context
// markers (text records it wrote into the rich text) tell the walk which
// note the pictures that follow belong to.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilCollection.h"
#include "VexilRTItem.h"
#include "core/optstring.h"
#include "core/tempdir.h"
#include "core/tempfiles.h"
#include "media/embedded_pictures.h"
#include "export/graphic_records.h"
#include "export/mime_inplace.h"
#include "export/mime_internal.h"
#include "core/tracked.h"
#include "media/attachment_icons.h"
#include "media/attachments.h"
#include "media/base64.h"
#include "media/context_markers.h"
#include "media/graphic_files.h"
#include "media/icon_font.h"
#include "options/text.h"
#include "platform/assist.h"
#include "platform/cset.h"
#include "platform/base64.h"
#include "media/image_names.h"
#include "media/images.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/image_data.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

// The longest $$BackgroundUsed the writer takes: the renderer writes at
// most 64,381 characters; anything longer was not written by it.
constexpr DWORD kBackgroundTextLimit = 64381;

constexpr char kBackgroundId[] = "<_background_image>";

const char* SubtypeOf(WORD image_type) {
  return image_type == kImageTypeGif ? "gif" : image_type == kImageTypePng ? "png" : "jpeg";
}

struct Stage {
  MimeWriter* w = nullptr;
  // The writer's work buffers (picture bytes, their base64 text and that
  // text in lines), whose room the session keeps from one message to the
  // next.
  MimeWorkBuffers* buffers = nullptr;
  int partCounter = 1;
  int iconCounter = 0;
  int pass = 0;
  UNID source;                 // the note whose pictures are written
  char sourceText[kUnidTextSize] = {};
  bool inAttachment = false;     // between an attachment hotspot's begin and its icon or end
  bool attachmentShown = false;  // the render showed that hotspot's icon
  WORD attachmentIcon = 0;       // the icon's number in the render's list (0: none listed)
  char attachmentFile[kAttachmentNameSize] = {};          // its file name as stored
  char attachmentCaption[kAttachmentNameSize + 1] = {};   // the same in UTF-8
  WORD iconCount = 0;            // attachment icons named (media/attachment_icons.h)
  std::string hotspotName;     // the names of the attachment hotspot met last, reused
  std::string hotspotFile;
  std::vector<std::string> resources;  // Content-IDs of the image resources written
  bool inGraphic = false;              // within a graphic's records
  bool markerNoteOpen = false;         // the evaluation note was opened for a database marker
};

// A part's number in the message: the part counter's value and 3 (the
// top level, the text and the HTML come first).
constexpr int kPartNumberBase = 3;

int PartNumber(const Stage& s) { return s.partCounter + kPartNumberBase; }

// Whether the record is on a list of the render's (sorted).
bool Listed(const std::vector<DWORD>& list, DWORD record) {
  return std::binary_search(list.begin(), list.end(), record);
}

// The picture at record has its part: off the render's list of those owed.
void TakeOff(std::vector<DWORD>& list, DWORD record) {
  const auto at = std::lower_bound(list.begin(), list.end(), record);
  if (at != list.end() && *at == record) list.erase(at);
}

// Sorted, each record once (a picture the render showed twice has one part).
void SortOnce(std::vector<DWORD>& list) {
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

// ---- Writing one part -----------------------------------------------------

// A fixed picture or the background: content_type and id as written; data
// is base64 text (lines of its own in LF, or none); extra_line adds one
// more line end after the data. A picture too large for the note's part
// item goes into an attachment named spill_name.
void WriteTextPicture(Stage& s, const char* content_type, const char* id, std::string_view data,
                      bool extra_line, const char* spill_name) {
  MimeWriter* w = s.w;
  PartHead head;
  head.type = content_type;
  head.id = id;
  head.encoding = "base64";
  head.within = w->relatedBoundary;
  w->out->BeginPart(HeadKind::kPicture, head);
  w->out->Base64Text(data, extra_line, spill_name);
  w->out->EndPart();
}

void WriteEmbedded(Stage& s, EmbeddedPictureKind kind, bool link_icon) {
  const EmbeddedPicture& picture = EmbeddedPictureOf(kind);
  WriteTextPicture(s, picture.contentType, picture.contentId,
                   std::string_view(picture.base64, picture.base64Length), link_icon, nullptr);
}

// ---- The background ------------------------------------------------------

bool IsBase64Text(std::string_view text) {
  for (const char c : text) {
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' ||
                    c == '=' || c == '\r' || c == '\n';
    if (!ok) return false;
  }
  return true;
}

// The background part from $$BackgroundUsed ("image/<format>;" and the
// base64 text the renderer stored), read whole. A value the renderer did
// not write (no ";", another type, anything but base64 after it, longer
// than it writes) gives no part, with a log line.
void WriteBackground(Stage& s) {
  MimeWriter* w = s.w;
  const NOTEHANDLE note = w->item->noteHandle;
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  if (NSFItemInfo(note, "$$BackgroundUsed", 0, &item, &type, &value, &length) != NOERROR) return;
  ++s.partCounter;
  const char* stored = static_cast<const char*>(MemLock(value));
  if (stored == nullptr) return;
  std::string text;
  if (type == TYPE_TEXT && length >= 2) text.assign(stored + 2, length - 2);
  MemUnlock(value);
  const size_t semicolon = text.find(';');
  const std::string content_type = semicolon == std::string::npos ? "" : text.substr(0, semicolon);
  const std::string_view data = semicolon == std::string::npos
                                    ? std::string_view()
                                    : std::string_view(text).substr(semicolon + 1);
  if ((content_type != "image/gif" && content_type != "image/jpeg" &&
       content_type != "image/png") ||
      data.empty() || data.size() > kBackgroundTextLimit || !IsBase64Text(data)) {
    TaskLogMessage("QVDelvane: $$BackgroundUsed of note %s is no picture the renderer stored: "
                   "no background part",
                   0, w->unidText);
    return;
  }
  char spill_name[64];
  std::snprintf(spill_name, sizeof spill_name, "mime0_%s.%s", s.sourceText + 24,
                content_type.c_str() + 6);
  // The text and then one empty line.
  WriteTextPicture(s, content_type.c_str(), kBackgroundId, data, true, spill_name);
}

// ---- Graphics of the note -------------------------------------------------

// The records of one graphic, and whether among them a resource reference
// gives a name: the renderer then shows the resource in its place, while
// one that does not leaves the graphic's own picture.
struct Group : GraphicGroup {
  bool resourceRef = false;
};

Group ScanGroup(MimeWriter* w, const RTRecordNode* graphic) {
  Group g;
  static_cast<GraphicGroup&>(g) = ScanGraphicGroup(graphic, [&](const RTRecordNode* n) {
    if (n->signature == SIG_CD_RESOURCE && !g.resourceRef && MimeImageResourceNamed(w, n))
      g.resourceRef = true;
  });
  return g;
}

// Whether the renderer wrote the graphic as a cid: reference (and not as a
// data: URI, or not at all): the same tests on the same image.
bool GraphicGetsPart(const MimeWriter* w, const Group& g) {
  if (g.imageHeader == nullptr) return false;
  ImageData image;
  if (!FindImageData(g.imageHeader, &image)) return false;
  if (image.secondHeader) return image.statedLength != 0 || g.resourceRef;
  if (g.resourceRef || image.statedLength == 0) return false;
  if (w->dataImages != 0 && image.statedLength <= w->dataImages) return false;
  return !LinkIconCaption(g.caption);
}

// The part of a note's graphic: the image data as base64 (in the note's
// part item, or its bytes in an attachment of the note when it would crowd
// the block).
void WriteImagePart(Stage& s, const RTRecordNode* header, WORD image_type, const char* id) {
  MimeWriter* w = s.w;
  const char* subtype = SubtypeOf(image_type);
  const std::string type = std::string("image/") + subtype;
  PartHead head;
  head.type = type;
  head.id = id;
  head.encoding = "base64";
  head.within = w->relatedBoundary;
  char spill_name[64];
  std::snprintf(spill_name, sizeof spill_name, "mime%lu_%s.%s",
                static_cast<unsigned long>(header->recordNumber), s.sourceText + 24, subtype);
  w->out->BeginPart(HeadKind::kImage, head);
  w->out->ImageData(header, spill_name);
  w->out->EndPart();
}

// Names the part of a note's graphic (its Content-ID into cid, the part
// counter moved): true when this pass writes it, and then the graphic is
// off the render's list of those owed. Memory output with a later part
// number keeps the note unchanged, so it writes none (the host's call for
// that part does).
bool NameGraphicPart(Stage& s, const RTRecordNode* graphic, char (&cid)[kImageContentIdSize]) {
  MimeWriter* w = s.w;
  if (!ImageContentId(graphic, s.source, cid, sizeof cid)) return false;
  ++s.partCounter;
  if (s.pass != 0) return false;
  TakeOff(w->work.pictures.graphicRecords, graphic->recordNumber);
  if (w->partNumber != 0) {
    TaskLogMessage("QVDelvane: image part <%s> (part %d) not written: memory output of part %d "
                   "keeps the note",
                   0, cid, PartNumber(s), w->partNumber);
    return false;
  }
  return true;
}

// Receives the GIF an old bitmap converts to, into the stage's buffer.
STATUS GatherGif(void* context, const BYTE* bytes, DWORD length) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes), length);
  return NOERROR;
}

// The GIF the render made of the bitmap at header (the node of the
// writer's own records), or empty when it made none.
std::string_view RenderedGif(const RenderedPictures& pictures, const RTRecordNode* header) {
  for (const RenderedPictures::BitmapGif& gif : pictures.bitmapGifs)
    if (gif.node == header && gif.record == header->recordNumber)
      return std::string_view(pictures.gifBytes).substr(gif.at, gif.size);
  return {};
}

// The graphic of an old bitmap (no image header, not kept in an
// attachment): the renderer shows it as a GIF made from the bitmap under
// the graphic's part name, so its part holds that GIF. A bitmap that does
// not convert fails the call: its picture would be missing.
void OldBitmap(Stage& s, const RTRecordNode* graphic, const RTRecordNode* bitmap) {
  MimeWriter* w = s.w;
  char cid[kImageContentIdSize];
  if (!NameGraphicPart(s, graphic, cid)) return;
  // The render converted it already to show it; a body rendered without
  // the writer's lists did not.
  std::string_view gif = RenderedGif(w->work.pictures, bitmap);
  STATUS converted = NOERROR;
  if (gif.empty()) {
    std::string& bytes = s.buffers->bytes;
    bytes.clear();
    converted = ConvertBitmapToGIF(w->item, bitmap, GatherGif, &bytes);
    gif = bytes;
  }
  if (converted != NOERROR || gif.empty()) {
    TaskLogMessage("QVDelvane: old bitmap at record %lu of note %s does not convert to GIF",
                   converted, static_cast<unsigned long>(bitmap->recordNumber), w->unidText);
    MimeSetPending(w, converted != NOERROR ? converted : ERR_QV_CORRUPT);
    return;
  }
  std::string& text = s.buffers->base64;
  text.resize((gif.size() + 2) / 3 * 4);
  text.resize(Base64EncodeTo(reinterpret_cast<const unsigned char*>(gif.data()), gif.size(),
                             text.data()));
  char spill_name[80];
  std::snprintf(spill_name, sizeof spill_name, "mime%lu_%s.gif",
                static_cast<unsigned long>(graphic->recordNumber), s.sourceText + 24);
  char id[kImageContentIdSize + 2];
  std::snprintf(id, sizeof id, "<%s>", cid);
  WriteTextPicture(s, "image/gif", id, text, false, spill_name);
}

// One graphic record of the walk: named (the counters move) and, in pass 0,
// written. A graphic the render did not list was not shown by "cid:".
void Graphic(Stage& s, const RTRecordNode* graphic) {
  MimeWriter* w = s.w;
  if (graphic->extra == nullptr) return;  // no stored position: no cid: either
  if (w->work.pictures.listed && !Listed(w->work.pictures.graphicRecords, graphic->recordNumber)) return;
  const Group g = ScanGroup(w, graphic);
  if (g.imageHeader == nullptr && g.bitmapHeader != nullptr && g.storageLink == nullptr &&
      !g.resourceRef) {
    OldBitmap(s, graphic, g.bitmapHeader);
    return;
  }
  if (!GraphicGetsPart(w, g)) return;
  ImageHeaderFields fields;
  ReadImageHeader(g.imageHeader, &fields);
  char cid[kImageContentIdSize];
  if (!NameGraphicPart(s, graphic, cid)) return;
  const std::string id = std::string("<") + cid + ">";
  WriteImagePart(s, g.imageHeader, fields.type, id.c_str());
}

// ---- Attachment icons ----------------------------------------------------

// An attachment hotspot begins: its names from its data (the name, a NUL,
// the file name; the name serves when the file name is missing or empty),
// each cut to 255 bytes and to the record; the attachment of that name is
// marked referenced.
void EnterAttachment(Stage& s, const RTRecordNode* hotspot) {
  MimeWriter* w = s.w;
  s.inAttachment = true;
  // A render that lists its pictures names the icons it showed, with their
  // numbers; a hotspot it passed over (hidden) or showed without an icon
  // gets no part, and the numbers stay the render's.
  s.attachmentShown = !w->work.pictures.listed;
  s.attachmentIcon = 0;
  if (w->work.pictures.listed) {
    const auto& icons = w->work.pictures.attachmentIcons;
    const auto at = std::lower_bound(
        icons.begin(), icons.end(), hotspot->recordNumber,
        [](const RenderedPictures::AttachmentIcon& icon, DWORD record) { return icon.record < record; });
    if (at != icons.end() && at->record == hotspot->recordNumber) {
      s.attachmentShown = true;
      s.attachmentIcon = at->number;
    }
  }
  const std::string& name = s.hotspotName;
  const std::string& file = s.hotspotFile;
  std::memcpy(s.attachmentFile, file.data(), file.size());
  s.attachmentFile[file.size()] = '\0';
  TranslateFromLmbcs(w->session, s.attachmentFile, static_cast<DWORD>(file.size()),
                     s.attachmentCaption, sizeof s.attachmentCaption, CSET_UTF8);
  for (AttachmentNameNode* a = w->attachments; a != nullptr; a = a->next)
    if (name == a->storedName) a->referenced = 1;
}

// The icon of the attachment hotspot met last, numbered as the renderer
// numbers the icons it shows (one for each attachment hotspot it shows),
// drawn with the file name under it. A drawing that fails fails the call
// (its picture would be missing).
void WriteAttachmentIcon(Stage& s) {
  MimeWriter* w = s.w;
  const WORD counted = NextAttachmentIconNumber(&s.iconCount);
  const WORD number = s.attachmentIcon != 0 ? s.attachmentIcon : counted;
  char cid[kAttachmentIconIdSize];
  AttachmentIconContentId(number, cid, sizeof cid);
  ++s.partCounter;
  s.inAttachment = false;
  if (s.pass != 0) return;
  if (w->partNumber != 0) {
    TaskLogMessage("QVDelvane: icon part <%s> (part %d) not written: memory output of part %d "
                   "keeps the note",
                   0, cid, PartNumber(s), w->partNumber);
    return;
  }
  // A file name without "." is drawn with an empty extension.
  const char* dot = std::strrchr(s.attachmentCaption, '.');
  std::string text;
  const STATUS drawn =
      DrawAttachmentIconBase64(w->session, s.attachmentFile, s.attachmentCaption,
                               dot != nullptr ? dot : "", w->mimeOptions, "QVDelvane", &text);
  if (drawn != NOERROR) {
    MimeSetPending(w, drawn);
    return;
  }
  char spill_name[64];
  std::snprintf(spill_name, sizeof spill_name, "mime%s_%s.gif", cid, s.sourceText + 24);
  const std::string id = std::string("<") + cid + ">";
  WriteTextPicture(s, "image/gif", id.c_str(), text, false, spill_name);
}

// The graphic of an attachment hotspot: the hotspot's icon.
void AttachmentIcon(Stage& s, const RTRecordNode* graphic) {
  if (!s.w->attachmentLinks || !s.attachmentShown || graphic->extra == nullptr) return;
  const Group g = ScanGroup(s.w, graphic);
  if (g.imageHeader != nullptr && !GraphicGetsPart(s.w, g)) return;
  WriteAttachmentIcon(s);
}

// ---- Image resources ------------------------------------------------------

// One image-resource reference of pass 1: a part whose Content-ID is the
// name the renderer wrote after "cid:", once per name. A resource found
// nowhere gets no part (the render left its picture out, its name as the
// alt text).
// True when the message carries the part of its name (written now or
// before, or left to the host's call for that part number).
bool ImageResource(Stage& s, const RTRecordNode* node) {
  MimeWriter* w = s.w;
  std::string name, cid;
  const char* kind = nullptr;
  if (!MimeImageResourceId(w, node, &name, &cid, &kind)) {
    // The HTML shows the graphic's own picture, which the resource stands
    // for: the message cannot carry it.
    MimeSetPending(w, ERR_QV_NOT_IMPLEMENTED);
    return false;
  }
  for (const std::string& done : s.resources)
    if (done == cid) return true;
  if (kind == nullptr) return false;
  ++s.partCounter;
  if (w->partNumber != 0) return true;
  const std::string text = MimeImageResourceText(w, node, name, cid);
  // Found nowhere (its line said so): no part without data stands for it.
  // The render asked first and left its picture out.
  if (text.empty()) return true;
  char content_type[16];
  std::snprintf(content_type, sizeof content_type, "image/%s", kind);
  char spill_name[64];
  std::snprintf(spill_name, sizeof spill_name, "mime%lu_%s.%s",
                static_cast<unsigned long>(node->recordNumber), s.sourceText + 24, kind);
  const std::string id = std::string("<") + cid + ">";
  WriteTextPicture(s, content_type, id.c_str(), text, false, spill_name);
  s.resources.push_back(cid);
  return true;
}

// ---- A collection's pictures and context markers ---------------------------

// The value of key in the render options, when present.
bool RenderOption(const MimeWriter* w, const char* key, char (&value)[kValueSize]) {
  value[0] = '\0';
  return w->renderOptions != nullptr && GetOptionValue(w->renderOptions, key, value) != 0;
}

// A fixed picture of the collection. In the memory target it is written
// when the call asks for the whole message (part 0) or for this picture's
// own part number; any other part number would make it a part item of the
// note, which a memory call never changes: not written, with a log line.
void CollectionPicture(Stage& s, EmbeddedPictureKind kind) {
  MimeWriter* w = s.w;
  if (w->partNumber != 0 && w->partNumber != PartNumber(s)) {
    TaskLogMessage("QVDelvane: picture part %s (part %d) not written: memory output of part %d "
                   "keeps the note",
                   0, EmbeddedPictureOf(kind).contentId, PartNumber(s), w->partNumber);
    return;
  }
  WriteEmbedded(s, kind, false);
}

// The navigation bar of the capsule (part 5), unless Capsule= says No (in
// the JSON rendition only when it says Yes), and the table-of-contents
// icon when Threadmap= is given and not No while IncludeTOC= is not No.
// Nothing without a collection, whatever the options say.
void CollectionPictures(Stage& s) {
  MimeWriter* w = s.w;
  if (w->call->collection == nullptr) return;
  char value[kValueSize];
  const bool capsule = RenderOption(w, "Capsule=", value);
  const bool navbar = w->json != 0 ? capsule && EqualsNoCase(value, "Yes")
                                   : !(capsule && EqualsNoCase(value, "No"));
  if (navbar) {
    s.partCounter = 2;
    CollectionPicture(s, EmbeddedPictureKind::kCapsuleNavbar);
  }
  const bool threadmap = RenderOption(w, "Threadmap=", value) && !EqualsNoCase(value, "No");
  const bool toc = !(RenderOption(w, "IncludeTOC=", value) && EqualsNoCase(value, "No"));
  if (threadmap && toc) {
    ++s.partCounter;
    CollectionPicture(s, EmbeddedPictureKind::kTocIcon);
  }
}

// The evaluation note a database marker opened is closed; the item's own
// note is evaluated again.
void CloseMarkerNote(Stage& s) {
  if (!s.markerNoteOpen) return;
  VexilRTItem* item = s.w->item;
  NoteClose(item->evaluationNoteHandle);
  item->evaluationNoteHandle = NULLHANDLE;
  s.markerNoteOpen = false;
}

// A text record of the walk: a context marker of the call's collection
// makes the note it names the source of the pictures that follow (their
// Content-IDs carry its universal id) and the item's evaluation note. A
// text of a marker's form that the collection did not write, that names a
// note handle the platform does not know or a database marker without its
// universal id is ordinary text, with a log line.
void ContextMarkerRecord(Stage& s, const RTRecordNode* node) {
  MimeWriter* w = s.w;
  const ContextMarker marker = ReadContextMarker(w->call->collection, node);
  switch (marker.kind) {
    case ContextMarkerKind::kNone:
      return;
    case ContextMarkerKind::kOrdinary:
      TaskLogMessage("QVDelvane: text at record %lu of note %s looks like a context marker but is "
                     "%s: ordinary text",
                     0, static_cast<unsigned long>(node->recordNumber), w->unidText, marker.reason);
      return;
    case ContextMarkerKind::kNote:
      CloseMarkerNote(s);
      w->item->evaluationNoteHandle = marker.handle;
      break;
    case ContextMarkerKind::kDatabase: {
      CloseMarkerNote(s);
      NOTEHANDLE opened = NULLHANDLE;
      const STATUS status = NoteOpenByUnid(marker.handle, &marker.unid, 0, &opened);
      w->item->evaluationNoteHandle = status == NOERROR ? opened : NULLHANDLE;
      s.markerNoteOpen = status == NOERROR;
      if (status != NOERROR) {
        TaskLogMessage("QVDelvane: the note %s of the context marker at record %lu does not open",
                       status, marker.unidText, static_cast<unsigned long>(node->recordNumber));
        MimeSetPending(w, status);
      }
      break;
    }
  }
  s.source = marker.unid;
  std::memcpy(s.sourceText, marker.unidText, sizeof s.sourceText);
}

// ---- The walk -------------------------------------------------------------

void Walk(Stage& s) {
  MimeWriter* w = s.w;
  RTItemState* state = w->item->state;
  RTRecordList* list = state != nullptr ? state->loadedRecords : nullptr;
  s.inAttachment = false;
  s.inGraphic = false;
  for (RTRecordNode* node = list != nullptr ? list->head : nullptr; node != nullptr;
       node = node->next) {
    const WORD sig = node->signature;
    if (sig == SIG_CD_GRAPHIC) s.inGraphic = true;
    if (sig == SIG_CD_END || sig == SIG_CD_TEXT || sig == SIG_CD_BIDI_TEXT) s.inGraphic = false;
    switch (node->signature) {
      case SIG_CD_TEXT:
        if (w->call->collection != nullptr) ContextMarkerRecord(s, node);
        break;
      case SIG_CD_HOTSPOTBEGIN: {
        if (FileHotspotNames(node, &s.hotspotName, &s.hotspotFile)) EnterAttachment(s, node);
        break;
      }
      case SIG_CD_HOTSPOTEND:
        // An attachment hotspot without a graphic of its own shows its icon
        // all the same: the icon part is drawn without one.
        if (s.inAttachment && s.attachmentShown && s.w->attachmentLinks) WriteAttachmentIcon(s);
        s.inAttachment = false;
        break;
      case SIG_CD_GRAPHIC:
        if (s.inAttachment)
          AttachmentIcon(s, node);
        else
          Graphic(s, node);
        break;
      default: {
        // The renderer shows a resource in place of the graphic whose
        // records hold its reference, and lists every reference it shows
        // (cell backgrounds too); others (action bars, those it passed
        // over) get no cid:. A body generated without the lists shows
        // each reference among a graphic's records.
        if (s.pass != 1) break;
        std::vector<DWORD>& named = w->work.pictures.resourceRecords;
        const bool listed = Listed(named, node->recordNumber);
        if (!listed && (w->work.pictures.listed || !(s.inGraphic && sig == SIG_CD_RESOURCE))) break;
        if (ImageResource(s, node) && listed) TakeOff(named, node->recordNumber);
        break;
      }
    }
  }
}

void Pass(Stage& s, int pass) {
  MimeWriter* w = s.w;
  s.pass = pass;
  s.source = w->unid;
  std::memcpy(s.sourceText, w->unidText, sizeof s.sourceText);
  if (pass == 1) {
    WriteBackground(s);
    if (w->convertFirst == 1) {
      constexpr EmbeddedPictureKind kIcons[kLinkIconKinds] = {
          EmbeddedPictureKind::kDoclink, EmbeddedPictureKind::kViewlink,
          EmbeddedPictureKind::kDblink, EmbeddedPictureKind::kAnchorlink};
      for (int k = 0; k < kLinkIconKinds; ++k) {
        if (w->linkIcons[k] == 0) continue;
        ++s.partCounter;
        WriteEmbedded(s, kIcons[k], true);
      }
    }
  }
  if (w->convertFirst == 1) Walk(s);
  // A note a database marker opened is closed; one a note marker named
  // stays the evaluation note (the collection owns it).
  if (s.markerNoteOpen) {
    CloseMarkerNote(s);
    w->item->evaluationNoteHandle = w->item->noteHandle;
  } else if (w->item->evaluationNoteHandle == NULLHANDLE) {
    w->item->evaluationNoteHandle = w->item->noteHandle;
  }
}

}  // namespace

void MimeRelatedStage(MimeWriter* w) {
  SortOnce(w->work.pictures.resourceRecords);
  SortOnce(w->work.pictures.graphicRecords);
  std::stable_sort(w->work.pictures.attachmentIcons.begin(), w->work.pictures.attachmentIcons.end(),
                   [](const RenderedPictures::AttachmentIcon& a, const RenderedPictures::AttachmentIcon& b) {
                     return a.record < b.record;
                   });
  Stage s;
  s.w = w;
  s.buffers = &w->work;
  CollectionPictures(s);
  if (w->inlineImages || (w->mixed && w->call->linkPartCount == 0)) Pass(s, 0);
  Pass(s, 1);
}

void MimePicturesCarried(MimeWriter* w) {
  struct Owed {
    std::vector<DWORD>* records;
    const char* what;
  };
  const Owed lists[] = {{&w->work.pictures.resourceRecords, "image resource"},
                        {&w->work.pictures.graphicRecords, "graphic"}};
  for (const Owed& owed : lists) {
    if (owed.records->empty()) continue;
    // Logged for every mail: each that goes on unconverted says why.
    TaskLogMessage("QVDelvane: the picture of the %s at record %lu of note %s has no part the "
                   "message can carry (%lu in all): not converted",
                   0, owed.what, static_cast<unsigned long>(owed.records->front()), w->unidText,
                   static_cast<unsigned long>(owed.records->size()));
    MimeSetPending(w, ERR_QV_NOT_IMPLEMENTED);
    owed.records->clear();
  }
}

}  // namespace qv
