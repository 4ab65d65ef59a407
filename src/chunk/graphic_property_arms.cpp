// The graphic property arms. A graphic is a graphic record (0x99) followed
// by its picture: an image header with its segments (a second image header
// first for PNG), an old bitmap's header and segments, a storage link to
// the picture kept elsewhere, or a link to a shared image resource; its
// alternate text, caption and attributes stand among them.
#include "chunk/graphic_property_arms.h"

#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "chunk/property_arms.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "media/attachment_records.h"
#include "media/image_names.h"
#include "media/image_resources.h"
#include "media/images.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "records/action_codes.h"
#include "records/actioncontext.h"
#include "records/digest.h"
#include "records/emitter.h"
#include "records/image_data.h"
#include "records/layouts.h"
#include "records/signatures.h"
#include "render/graphics/graphic_source.h"

namespace qv {
namespace {

// Twips of an inch, and twips of a pixel at 96 pixels per inch.
constexpr double kTwipsPerInch = 1440.0;
constexpr DWORD kTwipsPerPixel = 15;
// The graphic record's flag byte: the destination size is in pixels.
constexpr BYTE kGraphicSizeInPixels = 0x01;
// The version a changed graphic record gets.
constexpr BYTE kChangedGraphicVersion = 2;
// Storage types of a storage link.
constexpr WORD kStorageAttachment = 1;
constexpr WORD kStorageUrl = 4;
// The longest alternate text the property gives.
constexpr DWORD kAltTextLimit = 255;
// What the size getters give for a size the image data does not tell.
constexpr DWORD kUnknownSize = 100;

bool IsGraphicEnd(const BYTE* record, WORD signature, DWORD length) {
  return signature == SIG_CD_END &&
         BeginRecordView(record, length).signature() == SIG_CD_GRAPHIC;
}

// The image kind of an image header: "JPEG" for type 2, "GIF" for type 1,
// "PNG" for type 3 or when a second image header follows it, else "GIF".
const char* ImageKindName(const RTRecordNode* header, bool lower_extension) {
  const WORD type = ImageHeaderView(header).image_type();
  const char* kind = "GIF";
  if (type == kImageTypeJpeg)
    kind = "JPEG";
  else if (type == kImageTypePng ||
           (type != kImageTypeGif && header->next != nullptr &&
            header->next->signature == SIG_CD_IMAGEHEADER2))
    kind = "PNG";
  if (!lower_extension) return kind;
  return kind[0] == 'J' ? "jpg" : kind[0] == 'P' ? "png" : "gif";
}

// The image-resource test of an image header without inline data: the
// records after it up to a text record, a hotspot end, a storage link or a
// link record; a link record of a named element of the shared-image class
// there makes the graphic an image resource (its reference into *ref).
bool ImageResourceOf(const RTRecordNode* header, ImageResourceRef* ref) {
  if (header == nullptr || header->signature != SIG_CD_IMAGEHEADER ||
      !ImageHeaderView(header).Whole() || ImageHeaderView(header).seg_count() != 0)
    return false;
  for (const RTRecordNode* n = header->next; n != nullptr; n = n->next) {
    const WORD sig = n->signature;
    if (IsResource(sig)) return ReadImageResourceRef(n, ref);
    if (sig == SIG_CD_TEXT || sig == SIG_CD_HOTSPOTEND || sig == SIG_CD_STORAGELINK) return false;
  }
  return false;
}

bool IsFormula(const ImageResourceRef& ref) { return (ref.flags & kImageResourceFormula) != 0; }

// The size of the graphic record, when it was resized: the destination
// height (or width) in its unit; 0 when not resized.
WORD DestinationSize(const BYTE* record, DWORD length, bool height, bool* pixels) {
  const GraphicView g(record, length);
  *pixels = (g.flags() & kGraphicSizeInPixels) != 0;
  if (g.resize() == 0) return 0;
  return height ? g.dest_size().height() : g.dest_size().width();
}

// The size of an image from its data (GetGraphicSize), 100 for a value it
// does not give.
void DataSize(const RTRecordNode* node, DWORD* width, DWORD* height) {
  *width = kUnknownSize;
  *height = kUnknownSize;
  if (GetGraphicSize(node, width, height) != NOERROR) *width = *height = kUnknownSize;
  if (*width == 0) *width = kUnknownSize;
  if (*height == 0) *height = kUnknownSize;
}

void Put(char* slot, const char* text) { std::snprintf(slot, kScratchTextSize, "%s", text); }

// Actions 29, 31, 92, 93: the height or width, in inches for a resized
// graphic record without the pixel flag (29, 31), else in pixels.
void SizeRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  const WORD code = ctx->actionCode;
  const bool height = code == kActionGraphicHeight || code == kActionGraphicHeightPixels;
  const bool in_pixels = code == kActionGraphicHeightPixels || code == kActionGraphicWidthPixels;
  char* out = ctx->session->scratch3;
  DWORD value = 0;
  switch (signature) {
    case SIG_CD_GRAPHIC: {
      bool pixels = false;
      const WORD size = DestinationSize(record, length, height, &pixels);
      if (size == 0) return;
      if (pixels)
        std::snprintf(out, kScratchTextSize, "%ld", static_cast<long>(size));
      else if (in_pixels)
        std::snprintf(out, kScratchTextSize, "%ld", static_cast<long>(size / kTwipsPerPixel));
      else
        std::snprintf(out, kScratchTextSize, "%5.3f", size / kTwipsPerInch);
      ctx->resultTaken = 1;
      return;
    }
    case SIG_CD_BITMAPHEADER: {
      const BitmapHeaderView b(record, length);
      value = height ? b.height() : b.width();
      break;
    }
    case SIG_CD_IMAGEHEADER: {
      const ImageHeaderView h(record, length);
      value = height ? h.height() : h.width();
      break;
    }
    case SIG_CD_IMAGESEGMENT: {
      DWORD w = 0, h = 0;
      DataSize(ctx->currentNode, &w, &h);
      value = height ? h : w;
      break;
    }
    default:
      return;
  }
  if (value == 0) return;
  std::snprintf(out, kScratchTextSize, "%ld", static_cast<long>(value));
  ctx->resultTaken = 1;
}

// Action 52: width / height of the first picture that tells both.
void RatioRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  DWORD w = 0, h = 0;
  if (signature == SIG_CD_BITMAPHEADER) {
    w = BitmapHeaderView(record, length).width();
    h = BitmapHeaderView(record, length).height();
  } else if (signature == SIG_CD_IMAGEHEADER) {
    w = ImageHeaderView(record, length).width();
    h = ImageHeaderView(record, length).height();
  } else if (signature == SIG_CD_IMAGESEGMENT) {
    DataSize(ctx->currentNode, &w, &h);
  } else {
    return;
  }
  if (w == 0 || h == 0) return;
  std::snprintf(ctx->session->scratch3, kScratchTextSize, "%5.4f",
                static_cast<double>(w) / static_cast<double>(h));
  ctx->resultTaken = 1;
}

// Actions 53 and 94: the unit of the size getters.
void UnitRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  const bool abbreviated = ctx->actionCode == kActionGraphicUnitAbbrev;
  bool pixels = true;
  if (signature == SIG_CD_GRAPHIC) {
    if (DestinationSize(record, length, true, &pixels) == 0) return;
  } else if (signature == SIG_CD_BITMAPHEADER) {
    if (BitmapHeaderView(record, length).height() == 0) return;
  } else if (signature == SIG_CD_IMAGEHEADER) {
    if (ImageHeaderView(record, length).height() == 0) return;
  } else if (signature != SIG_CD_IMAGESEGMENT) {
    return;
  }
  Put(ctx->session->scratch3,
      pixels ? (abbreviated ? "px" : "pixels") : (abbreviated ? "in" : "inches"));
  ctx->resultTaken = 1;
}

// Action 50: the picture's format; "Undetermined" until a record decides.
void FormatRecord(WORD signature, RTActionContext* ctx) {
  char* out = ctx->session->scratch1;
  const RTRecordNode* node = ctx->currentNode;
  if (signature == SIG_CD_BITMAPHEADER) {
    Put(out, "Notes Bitmap");
  } else if (signature == SIG_CD_STORAGELINK && StorageLinkView(node).storage_type() == kStorageUrl) {
    Put(out, "URL reference");
  } else if (signature == SIG_CD_IMAGEHEADER) {
    ImageResourceRef ref;
    if (ImageResourceOf(node, &ref))
      std::snprintf(out, kScratchTextSize, "%s Image Resource%s", ImageKindName(node, false),
                    IsFormula(ref) ? " (formula)" : "");
    else
      Put(out, ImageKindName(node, false));
  } else {
    Put(out, "Undetermined");
    return;
  }
  ctx->resultTaken = 1;
}

// Action 90: the picture's file extension.
void ExtensionRecord(WORD signature, RTActionContext* ctx) {
  char* out = ctx->session->scratch1;
  const RTRecordNode* node = ctx->currentNode;
  if (signature == SIG_CD_BITMAPHEADER)
    Put(out, "bmp");
  else if (signature == SIG_CD_STORAGELINK && StorageLinkView(node).storage_type() == kStorageUrl)
    out[0] = '\0';
  else if (signature == SIG_CD_IMAGEHEADER)
    Put(out, ImageKindName(node, true));
  else
    return;
  ctx->resultTaken = 1;
}

// Action 67: how the picture of the first graphic record is kept.
void StorageRecord(WORD signature, RTActionContext* ctx) {
  if (signature != SIG_CD_GRAPHIC) return;
  ctx->resultTaken = 1;
  const char* answer = "Undetermined";
  for (const RTRecordNode* n = ctx->currentNode->next; n != nullptr; n = n->next) {
    const WORD sig = n->signature;
    if (sig == SIG_CD_GRAPHIC || sig == SIG_CD_TEXT || IsHotspotEnd(sig)) break;
    if (sig == SIG_CD_IMAGESEGMENT || sig == SIG_CD_BITMAPSEGMENT) {
      answer = "Inline";
      break;
    }
    if (sig == SIG_CD_STORAGELINK) {
      const WORD type = StorageLinkView(n).storage_type();
      answer = type == kStorageAttachment ? "Storage Link Attachment"
               : type == kStorageUrl      ? "Storage Link URL"
                                          : "Storage Link";
      break;
    }
    if (IsResource(sig)) {
      ImageResourceRef ref;
      answer = !ReadImageResourceRef(n, &ref) ? "Unknown"
               : IsFormula(ref)              ? "Image Resource (formula)"
                                             : "Image Resource";
      break;
    }
  }
  Put(ctx->session->scratch1, answer);
}

// The image header right after the graphic record, or after the one that
// follows it.
const RTRecordNode* HeaderBehind(const RTRecordNode* graphic) {
  const RTRecordNode* n = graphic->next;
  for (int i = 0; i < 2 && n != nullptr; ++i, n = n->next)
    if (n->signature == SIG_CD_IMAGEHEADER) return n;
  return nullptr;
}

// The image resource (not a formula) the graphic names; false for none.
bool NamedResourceOf(const RTRecordNode* graphic, ImageResourceRef* ref) {
  return ImageResourceOf(HeaderBehind(graphic), ref) && !IsFormula(*ref);
}

// Action 51: where the first graphic with a stored position lies in the
// stored item ("segment.offset" of its first old-bitmap header, else of
// itself), or the name of the image resource it shows.
void OffsetRecord(WORD signature, RTActionContext* ctx) {
  const RTRecordNode* node = ctx->currentNode;
  WORD segment = 0;
  DWORD offset = 0;
  if (signature != SIG_CD_GRAPHIC || !ImageStoredPosition(node, &segment, &offset)) return;
  ctx->resultTaken = 1;
  char* out = ctx->session->scratch1;
  ImageResourceRef ref;
  if (NamedResourceOf(node, &ref)) {
    const DWORD n = ref.name_length < kScratchTextSize - 1 ? ref.name_length : kScratchTextSize - 1;
    std::memcpy(out, ref.name, n);
    out[n] = '\0';
    return;
  }
  for (const RTRecordNode* n = node->next; n != nullptr && n->signature != SIG_CD_TEXT; n = n->next) {
    WORD s = 0;
    DWORD o = 0;
    if (n->signature == SIG_CD_BITMAPHEADER && ImageStoredPosition(n, &s, &o)) {
      segment = s;
      offset = o;
      break;
    }
  }
  std::snprintf(out, kScratchTextSize, "%d.%lx", static_cast<int>(segment),
                static_cast<unsigned long>(offset));
}

// Action 56: the part name of the first graphic with a stored position:
// the one the MIME writer gives the picture's part (the resource's part
// name for an image resource).
void ContentIdRecord(WORD signature, RTActionContext* ctx) {
  const RTRecordNode* node = ctx->currentNode;
  WORD segment = 0;
  DWORD offset = 0;
  if (signature != SIG_CD_GRAPHIC || !ImageStoredPosition(node, &segment, &offset)) return;
  ctx->resultTaken = 1;
  char* out = ctx->session->scratch1;
  out[0] = '\0';
  ImageResourceRef ref;
  if (NamedResourceOf(node, &ref)) {
    ImageResourceContentId(ref.name, ref.name_length, out, kScratchTextSize);
    return;
  }
  VexilRTItem* item = ctx->emit.item;
  NOTEHANDLE note = NULLHANDLE;
  if (item != nullptr)
    note = item->evaluationNoteHandle != NULLHANDLE ? item->evaluationNoteHandle : item->noteHandle;
  ORIGINATORID oid{};
  if (note != NULLHANDLE) NoteGetInfo(note, _NOTE_OID, &oid);
  UNID unid{};
  unid.File = oid.File;
  unid.Note = oid.Note;
  ImageContentId(node, unid, out, kImageContentIdSize);
}

// Action 86: the data length of every picture of the targets.
void LengthRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  DWORD add = 0;
  if (signature == SIG_CD_IMAGEHEADER)
    add = ImageHeaderView(record, length).image_data_size();
  else if (signature == SIG_CD_IMAGEHEADER2)
    add = ImageHeader2View(record, length).image_data_size();
  else if (signature == SIG_CD_BITMAPSEGMENT)
    add = BitmapSegmentView(record, length).data_size();
  DWORD& sum = PropertyLong1(ctx->session);
  // Damaged sizes never wrap the sum round.
  sum = add > 0xFFFFFFFFu - sum ? 0xFFFFFFFFu : sum + add;
}

// Action 78: the MD5 of the first picture's data.
void DigestRecord(WORD signature, RTActionContext* ctx) {
  LSXLsiSession* s = ctx->session;
  const RTRecordNode* node = ctx->currentNode;
  if (signature == SIG_CD_BITMAPHEADER) {
    s->scratch1[0] = '\0';
    ctx->resultTaken = 1;
    return;
  }
  if (signature == SIG_CD_STORAGELINK) {
    const StorageLinkView link(node);
    DWORD n = 0;
    const char* name = link.Bytes(layout::CDSTORAGELINK::kSize, link.data_length(), &n);
    if (link.storage_type() != kStorageAttachment || name == nullptr || n == 0) return;
    ctx->resultTaken = 1;
    if (n > kScratchTextSize - 1) n = kScratchTextSize - 1;
    const void* nul = std::memchr(name, '\0', n);
    if (nul != nullptr) n = static_cast<DWORD>(static_cast<const char*>(nul) - name);
    std::memcpy(s->scratch2, name, n);
    s->scratch2[n] = '\0';
    VexilRTItem* item = ctx->emit.item;
    char digest[33] = {};
    if (item != nullptr && AttachmentRecordsMD5(item->noteHandle, digest, s->scratch2) == NOERROR)
      Put(s->scratch1, digest);
    return;
  }
  if (signature != SIG_CD_IMAGEHEADER) return;
  ctx->resultTaken = 1;
  s->scratch1[0] = '\0';
  ImageResourceRef ref;
  if (ImageResourceOf(node, &ref)) {
    if (IsFormula(ref)) return;
    DWORD n = 0;
    while (n < ref.name_length && n < kScratchTextSize - 1 && ref.name[n] != '\0') ++n;
    std::memcpy(s->scratch2, ref.name, n);
    s->scratch2[n] = '\0';
    VexilRTItem* item = ctx->emit.item;
    char digest[33] = {};
    if (item != nullptr &&
        ImageResourceMD5(s, item->databaseHandle, s->scratch2, digest) == NOERROR)
      Put(s->scratch1, digest);
    return;
  }
  char digest[33] = {};
  if (RecordsMD5Hex(node, digest) == NOERROR) Put(s->scratch1, digest);
}

// Action 91: the first alternate text before the first graphic ends.
void AltTextRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  if (IsGraphicEnd(record, signature, length)) {
    ctx->resultTaken = 1;
    return;
  }
  if (signature != SIG_CD_ALTTEXT) return;
  ctx->resultTaken = 1;
  const AltTextView alt(record, length);
  DWORD n = 0;
  const char* text = alt.Bytes(layout::CDALTTEXT::kSize, alt.length(), &n);
  if (n > kAltTextLimit) n = kAltTextLimit;
  if (text != nullptr) std::memcpy(ctx->session->scratch3, text, n);
  ctx->session->scratch3[text != nullptr ? n : 0] = '\0';
}

// Actions 30, 32, 40: the graphic record changed, re-emitted in its place.
STATUS ChangeGraphicRecord(const BYTE* record, DWORD length, RTActionContext* ctx, bool* drop) {
  const DWORD size = layout::CDGRAPHIC::kSize;
  if (length < size) return NOERROR;  // too short to hold what changes
  BYTE copy[layout::CDGRAPHIC::kSize];
  std::memcpy(copy, record, size);
  const DWORD number = ctx->numbers[0];
  BYTE& flags = copy[layout::CDGRAPHIC::kbFlagsAt];
  if (ctx->actionCode == kActionSetImageInPixels) {
    flags = static_cast<BYTE>(number != 0 ? flags | kGraphicSizeInPixels
                                          : flags & ~kGraphicSizeInPixels);
  } else {
    const DWORD at = layout::CDGRAPHIC::kDestSizeAt +
                     (ctx->actionCode == kActionSetGraphicHeight ? layout::RECTSIZE::kheightAt
                                                                 : layout::RECTSIZE::kwidthAt);
    const WORD value = static_cast<WORD>(number);
    std::memcpy(copy + at, &value, sizeof value);
    flags = 0;
    copy[layout::CDGRAPHIC::kVersionAt] = kChangedGraphicVersion;
    const WORD resize = value != 0 ? 1 : 0;
    std::memcpy(copy + layout::CDGRAPHIC::kfResizeAt, &resize, sizeof resize);
  }
  if (std::memcmp(copy, record, size) == 0) return NOERROR;
  if (!ctx->rebuild) return NOERROR;
  // The record's bytes past its fixed part stay as they were.
  if (length == size) {
    *drop = true;
    return EmitRecord(copy, SIG_CD_GRAPHIC, length, &ctx->emit);
  }
  BYTE* whole = ctx->composedRecord;
  if (length > sizeof ctx->composedRecord) return NOERROR;
  std::memcpy(whole, record, length);
  std::memcpy(whole, copy, size);
  *drop = true;
  return EmitRecord(whole, SIG_CD_GRAPHIC, length, &ctx->emit);
}

}  // namespace

int IsGraphicPropertyAction(WORD code) {
  switch (code) {
    case kActionGraphicHeight:
    case kActionSetGraphicHeight:
    case kActionGraphicWidth:
    case kActionSetGraphicWidth:
    case kActionImageInPixels:
    case kActionSetImageInPixels:
    case kActionGraphicFormat:
    case kActionGraphicOffset:
    case kActionGraphicRatio:
    case kActionGraphicUnit:
    case kActionGraphicContentId:
    case kActionGetGraphicStorage:
    case kActionGraphicMD5:
    case kActionGraphicLength:
    case kActionGraphicExt:
    case kActionGraphicAltText:
    case kActionGraphicHeightPixels:
    case kActionGraphicWidthPixels:
    case kActionGraphicUnitAbbrev:
      return 1;
    default:
      return 0;
  }
}

STATUS GraphicPropertyRecord(const BYTE* record, WORD signature, DWORD length,
                             RTActionContext* ctx, bool* drop) {
  if (ctx == nullptr || ctx->session == nullptr || ctx->currentNode == nullptr) return NOERROR;
  const WORD code = ctx->actionCode;
  if (code == kActionSetGraphicHeight || code == kActionSetGraphicWidth ||
      code == kActionSetImageInPixels)
    return signature == SIG_CD_GRAPHIC ? ChangeGraphicRecord(record, length, ctx, drop) : NOERROR;
  if (code == kActionGraphicLength) {
    LengthRecord(record, signature, length, ctx);
    return NOERROR;
  }
  if (ctx->resultTaken) return NOERROR;
  switch (code) {
    case kActionGraphicHeight:
    case kActionGraphicWidth:
    case kActionGraphicHeightPixels:
    case kActionGraphicWidthPixels:
      SizeRecord(record, signature, length, ctx);
      break;
    case kActionGraphicRatio:
      RatioRecord(record, signature, length, ctx);
      break;
    case kActionGraphicUnit:
    case kActionGraphicUnitAbbrev:
      UnitRecord(record, signature, length, ctx);
      break;
    case kActionImageInPixels:
      if (signature == SIG_CD_GRAPHIC) {
        Put(ctx->session->scratch1,
            (GraphicView(record, length).flags() & kGraphicSizeInPixels) != 0 ? "TRUE" : "FALSE");
        ctx->resultTaken = 1;
      }
      break;
    case kActionGraphicFormat:
      FormatRecord(signature, ctx);
      break;
    case kActionGraphicExt:
      ExtensionRecord(signature, ctx);
      break;
    case kActionGetGraphicStorage:
      StorageRecord(signature, ctx);
      break;
    case kActionGraphicOffset:
      OffsetRecord(signature, ctx);
      break;
    case kActionGraphicContentId:
      ContentIdRecord(signature, ctx);
      break;
    case kActionGraphicMD5:
      DigestRecord(signature, ctx);
      break;
    case kActionGraphicAltText:
      AltTextRecord(record, signature, length, ctx);
      break;
    default:
      break;
  }
  return NOERROR;
}

}  // namespace qv
