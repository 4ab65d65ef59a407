// The per-record arms of the graphic and attachment operations.
#include "chunk/graphic_op_arms.h"

#include <strings.h>

#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "records/action_codes.h"
#include "media/base64.h"
#include "media/extract.h"
#include "media/file_walk.h"
#include "media/graphic_check.h"
#include "media/graphic_files.h"
#include "media/images.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "records/image_data.h"
#include "records/layouts.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {


constexpr WORD kEncodeAttachment = 1;   // mode of action 2825
constexpr WORD kLineStyleBreaks = 1;    // line style: base64 lines
constexpr WORD kLineStyleRaw = 2;       // line style: raw bytes when they fit
// The base64 style of the encoded images: LF line ends.
constexpr WORD kImageBase64Style = 4;
constexpr DWORD kTwipsPerInch = 1440;
constexpr DWORD kPixelsPerInch = 96;
constexpr double kLargestSide = 65535.0;
constexpr BYTE kGraphicVersionPixels = 2;
constexpr BYTE kGraphicFlagPixels = 0x01;

template <typename T>
void Put(BYTE* record, DWORD at, T value) {
  std::memcpy(record + at, &value, sizeof value);
}

// Action 2827: the graphic record at hand, its resize flag cleared and,
// when an image or bitmap header follows, its destination size set to the
// picture's (scaled by the one destination side given), in pixels.
STATUS ResetDimensions(const BYTE* record, DWORD length, RTActionContext* ctx,
                       const void** out) {
  namespace G = layout::CDGRAPHIC;
  namespace R = layout::RECTSIZE;
  const GraphicView graphic(record, length);
  if (!graphic.Whole() || length > kComposedRecordSize) {
    TaskLogMessage("A graphic record of %lu bytes is left as stored: its size cannot be reset", 0,
                   static_cast<unsigned long>(length));
    return NOERROR;
  }
  const RTRecordNode* next = ctx->currentNode != nullptr ? ctx->currentNode->next : nullptr;
  WORD width = 0, height = 0;
  bool sized = false;
  if (next != nullptr && next->signature == SIG_CD_IMAGEHEADER) {
    const ImageHeaderView header(next);
    width = header.width();
    height = header.height();
    sized = true;
  } else if (next != nullptr && next->signature == SIG_CD_BITMAPHEADER) {
    const BitmapHeaderView header(next);
    width = header.width();
    height = header.height();
    sized = true;
  }
  BYTE* made = ctx->composedRecord;
  std::memcpy(made, record, length);
  Put<WORD>(made, G::kfResizeAt, 0);
  if (sized) {
    const WORD dest_width = graphic.dest_size().width();
    const WORD dest_height = graphic.dest_size().height();
    const bool in_pixels = graphic.version() >= kGraphicVersionPixels &&
                           (graphic.flags() & kGraphicFlagPixels) != 0;
    // A picture without a side has no size to give (and nothing to scale by).
    if (width == 0 || height == 0) {
      TaskLogMessage("A graphic is left as it was: its picture is %u x %u pixels", 0,
                     static_cast<unsigned>(width), static_cast<unsigned>(height));
      return NOERROR;
    }
    double factor = 1.0;
    if ((dest_width == 0) != (dest_height == 0)) {
      double given = dest_width != 0 ? dest_width : dest_height;
      if (!in_pixels) given = given * kPixelsPerInch / kTwipsPerInch;
      factor = given / (dest_width != 0 ? width : height);
    }
    const double new_height = height * factor;
    const double new_width = width * factor;
    if (new_height > kLargestSide || new_width > kLargestSide) {
      TaskLogMessage("A graphic is left as it was: its size of %.0f x %.0f pixels does not fit", 0,
                     new_width, new_height);
      return NOERROR;
    }
    Put<WORD>(made, G::kDestSizeAt + R::kheightAt, static_cast<WORD>(new_height));
    Put<WORD>(made, G::kDestSizeAt + R::kwidthAt, static_cast<WORD>(new_width));
    Put<BYTE>(made, G::kVersionAt, kGraphicVersionPixels);
    Put<BYTE>(made, G::kbFlagsAt, static_cast<BYTE>(graphic.flags() | kGraphicFlagPixels));
    Put<WORD>(made, G::kfResizeAt, 1);
  }
  if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
  *out = made;
  return NOERROR;
}

// The line style's base64 form of ExtractAttachment: the most characters
// the text of size bytes takes (every line with its end and extras).
DWORD AttachmentTextBound(DWORD size, WORD style) {
  const Base64LineStyle& row = Base64StyleOf(style);
  const unsigned long long chars = (static_cast<unsigned long long>(size) + 2) / 3 * 4;
  const DWORD width = row.extractWidth != 0 ? row.extractWidth : kBase64PlainWidth;
  const unsigned long long lines = (chars + width - 1) / width;
  const unsigned long long extras = row.lineEndLength + (row.continuationSpace ? 1 : 0) +
                                    (row.jsonEscaped ? 2 : 0);
  const unsigned long long total = chars + lines * extras;
  return total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(total);
}

// Action 2825 (sub-action: the maximum length; first number: the mode;
// second number: the line style), mode 1: the attachment the first file hotspot names, as
// base64 text in the session's message buffer, its length the result
// length; nothing when the text would pass the maximum length or the buffer.
STATUS EncodeAttachment(const BYTE* record, DWORD length, RTActionContext* ctx) {
  LSXLsiSession* session = ctx->session;
  ctx->resultTaken = 1;
  const HotspotBeginView hotspot(record, length);
  DWORD got = 0;
  const char* data = hotspot.Bytes(layout::CDHOTSPOTBEGIN::kSize, hotspot.data_length(), &got);
  char name[kScratchTextSize];
  DWORD n = 0;
  while (data != nullptr && n < got && n + 1 < sizeof name && data[n] != '\0') {
    name[n] = data[n];
    ++n;
  }
  name[n] = '\0';
  const VexilRTItem* item = ctx->chunk != nullptr ? ctx->chunk->item : nullptr;
  if (n == 0 || item == nullptr || item->noteHandle == NULLHANDLE) return NOERROR;
  const WORD style = static_cast<WORD>(ctx->numbers[1]);
  DWORD size = 0;
  {
    AttachmentWalk walk(item->noteHandle);
    if (!walk.Find(name, n)) return NOERROR;
    size = walk.header().FileSize;
  }
  const DWORD bound = AttachmentTextBound(size, style);
  if (bound > ctx->subAction || bound >= kMessageBufferSize) return NOERROR;
  DWORD count = 0;
  const STATUS status = ExtractAttachment(session, item->noteHandle, session->messageBuffer,
                                          kMessageBufferSize, name, nullptr, nullptr, style, &count);
  if (status != NOERROR || count > ctx->subAction) {
    session->messageBuffer[0] = '\0';
    session->messageWord = 0;
    return NOERROR;
  }
  session->messageWord = static_cast<WORD>(count);
  return NOERROR;
}

// Action 2825, mode 0: the first image's bytes (line style 2, when they
// are fewer than the maximum length) or base64 text (lines for line style
// 1) in the message buffer, its length the result length.
STATUS EncodeImage(RTActionContext* ctx) {
  LSXLsiSession* session = ctx->session;
  ctx->resultTaken = 1;
  const RTRecordNode* node = ctx->currentNode;
  ImageData image;
  if (node == nullptr || !FindImageData(node, &image)) return NOERROR;
  const DWORD most = ctx->subAction;
  const WORD line_style = static_cast<WORD>(ctx->numbers[1]);
  if (line_style == kLineStyleRaw && image.presentLength < most) {
    ImageDataReader reader;
    StartImageData(image, image.presentLength, &reader);
    DWORD at = 0;
    const BYTE* piece = nullptr;
    for (DWORD len; (len = NextImageData(&reader, &piece)) > 0 && at + len < kMessageBufferSize;) {
      std::memcpy(session->messageBuffer + at, piece, len);
      at += len;
    }
    session->messageWord = static_cast<WORD>(at);
    return NOERROR;
  }
  const int breaks = line_style == kLineStyleBreaks ? 1 : 0;
  const DWORD size = Base64SizeOfLength(image.presentLength, kImageBase64Style, breaks);
  if (size >= most) return NOERROR;
  session->messageBuffer[0] = '\0';
  const DWORD written = EncodeImageBase64(session, session->messageBuffer, kMessageBufferSize,
                                          node, nullptr, kImageBase64Style, breaks, nullptr);
  session->messageWord = static_cast<WORD>(written);
  return NOERROR;
}

// Whether text holds one of the extensions (case ignored).
bool HoldsExtension(const char* text, const char* const* extensions) {
  for (; *extensions != nullptr; ++extensions)
    if (strcasestr(text, *extensions) != nullptr) return true;
  return false;
}

// Action 2367: the file name of the first picture, built in the session's
// first scratch text (the option text when it names an accepted extension,
// else the base name with the type's extension), and the picture written
// there. The scratch text is emptied when the file was written.
STATUS ExportFirstGraphic(WORD signature, RTActionContext* ctx) {
  static const char* const kImageExtensions[] = {".gif", ".jpg", ".jpeg", ".png", nullptr};
  static const char* const kBitmapExtensions[] = {".gif", nullptr};
  LSXLsiSession* session = ctx->session;
  VexilRTItem* item = ctx->chunk != nullptr ? ctx->chunk->item : nullptr;
  ctx->resultTaken = 1;
  const bool bitmap = signature == SIG_CD_BITMAPHEADER;
  const char* option = ctx->optionText != nullptr ? ctx->optionText : "";
  char* path = session->scratch1;
  if (HoldsExtension(option, bitmap ? kBitmapExtensions : kImageExtensions)) {
    FormatScratchText(path, "%s", option);
  } else {
    const char* base = option;
    int base_length = static_cast<int>(std::strlen(option));
    if (base_length == 0 && item != nullptr && item->importExportFile != nullptr) {
      base = item->importExportFile;
      const char* cd = strstr(base, ".cd");
      base_length = static_cast<int>(cd != nullptr ? cd - base : std::strlen(base));
    }
    const char* extension = ".gif";
    if (!bitmap) {
      const WORD type = ImageHeaderView(ctx->currentNode).image_type();
      extension = type == kImageTypeGif ? ".gif" : type == kImageTypeJpeg ? ".jpg" : ".png";
    }
    FormatScratchText(path, "%.*s%s", base_length, base, extension);
  }
  const STATUS status = bitmap ? WriteBitmapAsGIF(item, path, ctx->currentNode)
                               : SaveGraphicToFile(item, path, ctx->currentNode);
  if (status == NOERROR) path[0] = '\0';
  // A failure is the record's status; never 546, which ends a walk as done.
  return status == kStatusNoRecord ? kStatusGenericFailure : status;
}

bool BeginsGraphic(const BYTE* record, WORD signature, DWORD length) {
  return signature == SIG_CD_GRAPHIC ||
         (signature == SIG_CD_BEGIN && BeginRecordView(record, length).signature() == SIG_CD_GRAPHIC);
}

// The record that must stand before a picture record outside any graphic:
// a record of the kind with none of its accepted predecessors before it is
// an orphan. Image and metafile headers with nothing before them are kept.
struct OrphanRule {
  WORD signature;
  WORD accepted[3];
  bool keptWithoutPredecessor;
};
constexpr OrphanRule kOrphanRules[] = {
    {SIG_CD_IMAGEHEADER, {SIG_CD_GRAPHIC, 0, 0}, true},
    {SIG_CD_WINMETAHEADER, {SIG_CD_GRAPHIC, 0, 0}, true},
    {SIG_CD_WINMETASEG, {SIG_CD_GRAPHIC, SIG_CD_WINMETAHEADER, SIG_CD_WINMETASEG}, false},
    {SIG_CD_BITMAPHEADER, {SIG_CD_GRAPHIC, SIG_CD_WINMETAHEADER, SIG_CD_WINMETASEG}, false},
    {SIG_CD_BITMAPSEGMENT, {SIG_CD_GRAPHIC, SIG_CD_BITMAPHEADER, SIG_CD_WINMETASEG}, false},
    {SIG_CD_COLORTABLE, {SIG_CD_BITMAPSEGMENT, SIG_CD_BITMAPHEADER, 0}, false},
    {SIG_CD_PATTERNTABLE, {SIG_CD_BITMAPHEADER, SIG_CD_BITMAPSEGMENT, SIG_CD_COLORTABLE}, false},
};

bool IsPictureData(WORD signature) {
  switch (signature) {
    case SIG_CD_IMAGESEGMENT:
    case SIG_CD_IMAGEHEADER:
    case SIG_CD_BITMAPHEADER:
    case SIG_CD_BITMAPSEGMENT:
    case SIG_CD_COLORTABLE:
    case SIG_CD_PATTERNTABLE:
    case SIG_CD_WINMETASEG:
    case SIG_CD_WINMETAHEADER:
      return true;
    default:
      return false;
  }
}

// Action 2822 on a record outside a graphic's run: an orphan picture
// record is dropped with the picture records that follow it (after an
// orphan metafile segment, only the metafile segments).
STATUS DropOrphan(WORD signature, RTActionContext* ctx, bool* drop) {
  const OrphanRule* rule = nullptr;
  for (const OrphanRule& r : kOrphanRules)
    if (r.signature == signature) rule = &r;
  const RTRecordNode* node = ctx->currentNode;
  if (rule == nullptr || node == nullptr) return NOERROR;
  const RTRecordNode* before = node->prev;
  if (before == nullptr) {
    if (rule->keptWithoutPredecessor) return NOERROR;
  } else {
    for (WORD accepted : rule->accepted)
      if (accepted != 0 && before->signature == accepted) return NOERROR;
  }
  ++ctx->session->globals->resultCount;
  *drop = true;
  DWORD following = 0;
  for (const RTRecordNode* n = node->next; n != nullptr; n = n->next) {
    const bool follows = signature == SIG_CD_WINMETASEG ? n->signature == SIG_CD_WINMETASEG
                                                        : IsPictureData(n->signature);
    if (!follows) break;
    ++following;
  }
  if (following != 0) ctx->skipThrough = ctx->recordCounter + following;
  return NOERROR;
}

}  // namespace

bool IsGraphicOpAction(WORD code) {
  switch (code) {
    case kActionExportGraphic:
    case kActionVerifyGraphics:
    case kActionRepairGraphics:
    case kActionEncodedValue:
    case kActionResetDimensions:
    case kActionRefreshAttachmentIcon:
    case kActionRenameAttachment:
      return true;
    default:
      return false;
  }
}

STATUS GraphicOpRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                       const void** out, DWORD* out_length, bool* drop) {
  (void)out_length;
  switch (ctx->actionCode) {
    case kActionResetDimensions:
      return signature == SIG_CD_GRAPHIC ? ResetDimensions(record, length, ctx, out) : NOERROR;
    case kActionEncodedValue:
      if (ctx->resultTaken) return NOERROR;
      if (ctx->numbers[0] == kEncodeAttachment) {
        if (signature != SIG_CD_HOTSPOTBEGIN && signature != SIG_CD_V4HOTSPOTBEGIN) return NOERROR;
        return EncodeAttachment(record, length, ctx);
      }
      return signature == SIG_CD_IMAGEHEADER ? EncodeImage(ctx) : NOERROR;
    case kActionExportGraphic:
      if (ctx->resultTaken ||
          (signature != SIG_CD_IMAGEHEADER && signature != SIG_CD_BITMAPHEADER))
        return NOERROR;
      return ExportFirstGraphic(signature, ctx);
    case kActionVerifyGraphics:
      if (!BeginsGraphic(record, signature, length)) return NOERROR;
      return CheckGraphicRecords(record, signature, length, ctx);
    case kActionRepairGraphics:
      if (!BeginsGraphic(record, signature, length)) return DropOrphan(signature, ctx, drop);
      // The check emits the graphic's records (this one among them) and
      // moves the walk past them; an unfixable graphic stays as it was.
      *drop = true;
      {
        const STATUS status = CheckGraphicRecords(record, signature, length, ctx);
        return status == kGraphicUnfixable ? NOERROR : status;
      }
    case kActionRefreshAttachmentIcon:
    case kActionRenameAttachment:
      return AttachmentIconRecord(signature, ctx, drop);
    default:
      return NOERROR;
  }
}

}  // namespace qv
