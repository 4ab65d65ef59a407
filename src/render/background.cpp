// The background image of a page: the first picture of the note's background
// item, named by its image resource, inline as a data: URL, or in a MIME
// generation as the related part "_background_image" whose data the note
// keeps in $$BackgroundUsed for the MIME writer.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/errhook.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "media/base64.h"
#include "media/graphic_files.h"
#include "media/images.h"
#include "platform/nsf.h"
#include "platform/task.h"
#include "records/image_data.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "render/format_text.h"
#include "render/frame.h"
#include "render/graphics/graphic_source.h"
#include "session/xmlprops.h"

namespace qv {
namespace {

// The most base64 characters of the picture: inline in the page's URL, and
// in the note's $$BackgroundUsed text (an item's text must stay below 64 KB).
constexpr DWORD kDataUrlLimit = 48000;
constexpr DWORD kMimeTextLimit = 64381;
constexpr const char* kBackgroundPart = "cid:_background_image";
constexpr const char* kBackgroundUsedItem = "$$BackgroundUsed";

bool HasItem(NOTEHANDLE note, const char* name) {
  BLOCKID item{};
  BLOCKID value{};
  WORD type = 0;
  DWORD length = 0;
  return NSFItemInfo(note, name, 0, &item, &type, &value, &length) == NOERROR;
}

// The background item of a note: the first of the names present, or null.
const char* BackgroundItemName(NOTEHANDLE note, bool own_note) {
  static const char* const kOwn[] = {"$BackgroundBody", "$BackgroundR5", "$Background"};
  for (std::size_t i = own_note ? 0 : 1; i < sizeof kOwn / sizeof kOwn[0]; ++i) {
    if (HasItem(note, kOwn[i])) return kOwn[i];
  }
  return nullptr;
}

// The records of a background item, and the other note when it came from
// one; everything is let go when it goes.
class BackgroundRecords {
 public:
  explicit BackgroundRecords(LSXLsiSession* session) : session_(session) {}
  ~BackgroundRecords() {
    if (list_ != nullptr) {
      FreeItemRecords(session_, list_);
      QV_FREE(session_, list_);
    }
    delete item_;
    if (other_ != NULLHANDLE) NoteClose(other_);
  }
  BackgroundRecords(const BackgroundRecords&) = delete;
  BackgroundRecords& operator=(const BackgroundRecords&) = delete;

  // Loads the background item of note, else of the note other_id of its
  // database. False when neither has one or it does not load.
  bool Load(NOTEHANDLE note, NOTEID other_id) {
    NOTEHANDLE from = note;
    const char* name = BackgroundItemName(note, true);
    if (name == nullptr && other_id != 0) {
      DBHANDLE db = NULLHANDLE;
      NoteGetInfo(note, _NOTE_DB, &db);
      if (db == NULLHANDLE || NoteOpen(db, other_id, 0, &other_) != NOERROR) {
        other_ = NULLHANDLE;
        return false;
      }
      name = BackgroundItemName(other_, false);
      from = other_;
    }
    if (name == nullptr) return false;
    item_ = new (std::nothrow) VexilRTItem(session_);
    if (item_ == nullptr || item_->state == nullptr) return false;
    if (item_->ConnectBackend(from, name, 0) != NOERROR || !item_->isConnected) return false;
    STATUS loaded = NOERROR;
    list_ = LoadItemRecords(item_, nullptr, 0, 0, nullptr, &loaded);
    return list_ != nullptr;
  }
  bool FromOtherNote() const { return other_ != NULLHANDLE; }
  VexilRTItem* item() const { return item_; }
  const RTRecordNode* head() const { return list_ != nullptr ? list_->head : nullptr; }

 private:
  LSXLsiSession* session_;
  NOTEHANDLE other_ = NULLHANDLE;
  VexilRTItem* item_ = nullptr;
  RTRecordList* list_ = nullptr;
};

// What the first picture of the item is made of.
struct Picture {
  const RTRecordNode* resource = nullptr;  // a shared image resource it names
  const RTRecordNode* image_header = nullptr;
  const RTRecordNode* bitmap_header = nullptr;
  bool url_reference = false;  // a storage link to a URL: nothing to show here
};

bool EndsRun(WORD signature) {
  return signature == SIG_CD_GRAPHIC || signature == SIG_CD_TEXT || signature == SIG_CD_END;
}

// The first picture: the first graphic record (or a bitmap header without
// one) and the records of its run.
bool FirstPicture(const RTRecordNode* head, Picture* out) {
  const RTRecordNode* start = head;
  while (start != nullptr && start->signature != SIG_CD_GRAPHIC &&
         start->signature != SIG_CD_BITMAPHEADER) {
    start = start->next;
  }
  if (start == nullptr) return false;
  if (start->signature == SIG_CD_BITMAPHEADER) {
    out->bitmap_header = start;
    return true;
  }
  for (const RTRecordNode* n = start->next; n != nullptr && !EndsRun(n->signature); n = n->next) {
    ImageResourceRef ref;
    if (n->signature == SIG_CD_RESOURCE && out->resource == nullptr && ReadImageResourceRef(n, &ref)) {
      out->resource = n;
    } else if (n->signature == SIG_CD_IMAGEHEADER && out->image_header == nullptr) {
      out->image_header = n;
    } else if (n->signature == SIG_CD_BITMAPHEADER && out->bitmap_header == nullptr) {
      out->bitmap_header = n;
    } else if (n->signature == SIG_CD_STORAGELINK) {
      out->url_reference = true;
    }
  }
  return true;
}

// The image resource's name (cut at "|") into out; false for a formula name
// (its value is known only to a render of the page) or an empty one.
bool ResourceUrl(const RTRecordNode* node, char* out, std::size_t size) {
  ImageResourceRef ref;
  if (!ReadImageResourceRef(node, &ref) || (ref.flags & kImageResourceFormula) != 0) return false;
  DWORD n = 0;
  while (n < ref.name_length && ref.name[n] != '|' && ref.name[n] != '\0') ++n;
  if (n == 0) return false;
  FormatText(out, size, "%.*s", static_cast<int>(n), ref.name);
  return true;
}

// The GIF an old bitmap converts to, gathered into a tracked block.
struct GifBytes {
  LSXLsiSession* session = nullptr;
  trackedblock_info* block = nullptr;
  DWORD length = 0;
  DWORD capacity = 0;
};

STATUS GatherGif(void* context, const BYTE* bytes, DWORD length) {
  auto* g = static_cast<GifBytes*>(context);
  if (length > g->capacity - g->length) return kStatusOutOfMemory;
  std::memcpy(static_cast<BYTE*>(g->block->data) + g->length, bytes, length);
  g->length += length;
  return NOERROR;
}

// Writes "<prefix><base64 of the picture>" into out (room for size bytes
// with the NUL), the base64 in the style's lines when breaks is set, at
// most limit characters of it. Returns the text's length; 0 when the
// picture does not convert or its text would pass the limit.
DWORD EncodePicture(LSXLsiSession* session, VexilRTItem* item, const Picture& pic,
                    const char* prefix, WORD style, int breaks, DWORD limit, char* out,
                    DWORD size) {
  const DWORD prefix_length = static_cast<DWORD>(std::strlen(prefix));
  if (prefix_length >= size) return 0;
  std::memcpy(out, prefix, prefix_length + 1);
  const WORD lf = style == kBase64StyleCrLf ? 0 : 1;
  if (pic.image_header != nullptr) {
    const DWORD length = Base64SizeOfGraphic(pic.image_header, lf, breaks);
    if (length == 0 || length > limit || prefix_length + length >= size) return 0;
    const DWORD written = EncodeImageBase64(session, out + prefix_length, size - prefix_length,
                                            pic.image_header, nullptr, style, breaks, nullptr);
    return written == 0 ? 0 : prefix_length + written;
  }
  // Old bitmaps are converted to GIF first; the GIF of a picture whose text
  // fits the limit is never larger than the limit.
  GifBytes gif;
  gif.session = session;
  gif.capacity = limit;
  gif.block = VexilAllocBlock(session, __LINE__, __FILE__, limit, 0);
  if (gif.block == nullptr || gif.block->data == nullptr) return 0;
  const STATUS st = ConvertBitmapToGIF(item, pic.bitmap_header, GatherGif, &gif);
  DWORD result = 0;
  if (st == NOERROR && gif.length > 0) {
    const DWORD length = Base64SizeOfLength(gif.length, lf, breaks);
    if (length <= limit && prefix_length + length < size) {
      result = prefix_length + Base64Encode(session, out + prefix_length, gif.block->data,
                                            gif.length, nullptr, style, breaks);
    }
  } else if (st != NOERROR) {
    TaskLogMessage("Background image: the bitmap does not convert", st);
  }
  VexilReleaseBlock(session, gif.block);
  return result;
}

const char* FormatName(const Picture& pic) {
  if (pic.image_header == nullptr) return "gif";  // an old bitmap, converted
  ImageHeaderFields header;
  ReadImageHeader(pic.image_header, &header);
  switch (header.type) {
    case kImageTypeGif:
      return "gif";
    case kImageTypeJpeg:
      return "jpeg";
    case kImageTypePng:
      return "png";
    default:
      return nullptr;
  }
}

}  // namespace

int RenderBodyBackground(LSXLsiSession* session, NOTEHANDLE note, NOTEID other_note_id,
                         XMLProperties* props) {
  if (session == nullptr || note == NULLHANDLE) return 0;
  BackgroundRecords records(session);
  if (!records.Load(note, other_note_id)) return 0;
  Picture pic;
  if (!FirstPicture(records.head(), &pic) || pic.url_reference) return 0;
  char* url = session->messageBuffer;
  if (pic.resource != nullptr) return ResourceUrl(pic.resource, url, kMessageBufferSize) ? 1 : 0;
  if (pic.image_header == nullptr && pic.bitmap_header == nullptr) return 0;
  const char* format = FormatName(pic);
  if (format == nullptr) return 0;
  char prefix[32];
  if (props != nullptr && props->mime_part_mode != 0 && !records.FromOtherNote()) {
    // The MIME writer attaches the picture from the note's text item.
    FormatText(prefix, sizeof prefix, "image/%s;", format);
    const DWORD length = EncodePicture(session, records.item(), pic, prefix, kBase64StyleLf, 1,
                                       kMimeTextLimit, url, kMessageBufferSize);
    if (length == 0) {
      TaskLogMessage("Background image: the picture is not taken (too large or unreadable)", 0);
      return 0;
    }
    if (ItemSetTextWithFlag(note, kBackgroundUsedItem, url, static_cast<WORD>(length), 0) != NOERROR) {
      url[0] = '\0';
      return 0;
    }
    FormatText(url, kMessageBufferSize, "%s", kBackgroundPart);
    return 1;
  }
  FormatText(prefix, sizeof prefix, "data:image/%s;base64,", format);
  if (EncodePicture(session, records.item(), pic, prefix, kBase64StyleCrLf, 0, kDataUrlLimit, url,
                    kMessageBufferSize) == 0) {
    TaskLogMessage("Background image: the picture is not taken (too large or unreadable)", 0);
    url[0] = '\0';
    return 0;
  }
  return 1;
}

}  // namespace qv
