// Graphic records made from pictures: see graphic_records.h.
#include "media/graphic_records.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/status_codes.h"
#include "media/attachments.h"
#include "media/graphic_files.h"
#include "options/colors.h"
#include "options/lengths.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/image_data.h"
#include "records/layouts.h"
#include "records/signatures.h"

namespace qv {
namespace {

// Turns GIF, JPEG and PNG bytes into the run of records that shows them. The three Generate
// functions differ in where the bytes come from and which options they honour; each settles an
// ImagePlan and hands it to EmitImage, which sends the records in a fixed order. Refusals over
// type, size or content come before that call, so they leave no records behind. The old-bitmap
// route uses no plan: ConvertBitmapToGIF calls back with a finished GIF, and only an image header
// and segments are sent.
constexpr WORD kGraphicVersion = 1;        // BEGIN and END around a graphic
constexpr BYTE kGraphicRecordVersion = 2;  // the graphic record's own version
constexpr BYTE kGraphicPixelSize = 0x01;
constexpr BYTE kGraphicTextFlows = 0x02;
constexpr WORD kDefaultSide = 100;
constexpr WORD kSecondHeaderType = 4;
constexpr DWORD kSmallestImage = 10;
constexpr DWORD kSideLimit = 0xFFFF;
constexpr WORD kBorderStyleSolid = 1;
constexpr DWORD kAttributesSize = 512;

constexpr WORD kFloatLeft = 1, kFloatRight = 2;
constexpr WORD kAlignTop = 2, kAlignMiddle = 1, kAlignBottom = 5;

// Byte positions inside the image file formats (GIF logical screen, JPEG
// frame header, PNG image header chunk): the files' own layouts, not CD
// records.
constexpr DWORD kGifWidthByte = 6, kGifHeightByte = 8;
constexpr DWORD kJpegSearchStart = 2, kJpegTail = 10;
// Counted from the marker's code byte: two length bytes and one precision byte lie between, so the
// height starts 4 bytes on and the width 6.
constexpr DWORD kJpegHeightAfterMarker = 4, kJpegWidthAfterMarker = 6;
constexpr BYTE kJpegFrameFirst = 0xC0, kJpegFrameLast = 0xC3;
constexpr BYTE kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// The 8 signature bytes and the chunk's 4 length bytes put the chunk type at 12; width and height
// follow as 4 bytes each, so 24 bytes must be present.
constexpr DWORD kPngChunkTypeByte = 12, kPngWidthByte = 16, kPngHeightByte = 20, kPngHeaderEnd = 24;

bool Given(const char* text) { return text != nullptr && text[0] != '\0'; }

WORD Le16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
WORD Be16(const BYTE* p) { return static_cast<WORD>((p[0] << 8) | p[1]); }
// Each byte is widened to DWORD before the shift; as an int, a first byte of 0x80 or more would be
// shifted into the sign bit.
DWORD Be32(const BYTE* p) {
  return (DWORD{p[0]} << 24) | (DWORD{p[1]} << 16) | (DWORD{p[2]} << 8) | DWORD{p[3]};
}

// Rounds up: 10,240 bytes need 1 segment, 10,241 need 2, and 0 need none. EmitSegments cuts the
// data by the same limit, so the count in a header matches the segments sent.
DWORD SegmentsFor(DWORD length) {
  return (length + kImageSegmentDataLimit - 1) / kImageSegmentDataLimit;
}

// The size an image states; false when it states none.
bool GifSize(const BYTE* b, DWORD n, WORD* w, WORD* h) {
  // The height's two bytes are at 8 and 9, so 10 bytes are the least that can be read.
  if (n < kGifHeightByte + 2) return false;
  *w = Le16(b + kGifWidthByte);
  *h = Le16(b + kGifHeightByte);
  return true;
}

// The first frame header (0xC0 to 0xC3) from byte 2 on; other markers are
// stepped over by their length. Gives up within the last 10 bytes.
bool JpegSize(const BYTE* b, DWORD n, WORD* w, WORD* h) {
  DWORD i = kJpegSearchStart;
  // The first test keeps n - kJpegTail from wrapping below zero for short input, since both are
  // unsigned.
  while (n >= kJpegTail && i < n - kJpegTail) {
    if (b[i] != 0xFF) {
      ++i;
      continue;
    }
    // A marker may be preceded by several 0xFF fill bytes; m ends on the first byte that is not
    // 0xFF, which is the marker's code.
    DWORD m = i + 1;
    while (m < n && b[m] == 0xFF) ++m;
    // The furthest read is the width's second byte at m + 7. This one test also covers the two
    // length bytes read below.
    if (m + kJpegWidthAfterMarker + 2 > n) return false;
    if (b[m] >= kJpegFrameFirst && b[m] <= kJpegFrameLast) {
      *h = Be16(b + m + kJpegHeightAfterMarker);
      *w = Be16(b + m + kJpegWidthAfterMarker);
      return true;
    }
    // The length counts its own two bytes but not the marker. With FF E0 at bytes 2 and 3 and a
    // length of 16, m is 3 and the next marker is sought at 3 + 1 + 16 = 20. Even a length of 0
    // moves i forward, so the loop ends.
    i = m + 1 + Be16(b + m + 1);
  }
  return false;
}

// The two failures are kept apart so that callers can log different reasons; ReadPictureSize
// treats both as false.
enum class PngRead { kSize, kNoPng, kTooLarge };

PngRead PngSize(const BYTE* b, DWORD n, WORD* w, WORD* h) {
  if (n < kPngHeaderEnd || std::memcmp(b, kPngSignature, sizeof kPngSignature) != 0 ||
      std::memcmp(b + kPngChunkTypeByte, "IHDR", 4) != 0)
    return PngRead::kNoPng;
  const DWORD width = Be32(b + kPngWidthByte), height = Be32(b + kPngHeightByte);
  // The image header record holds its sides as WORDs, so a larger side would be cut: 65,537 would
  // become 1.
  if (width > kSideLimit || height > kSideLimit) return PngRead::kTooLarge;
  *w = static_cast<WORD>(width);
  *h = static_cast<WORD>(height);
  return PngRead::kSize;
}

}  // namespace

// On false, width and height keep the values the caller gave them, because the readers store a
// size only once it has been found in full.
bool ReadPictureSize(const BYTE* bytes, DWORD length, WORD type, WORD* width, WORD* height) {
  if (bytes == nullptr) return false;
  switch (type) {
    case kGraphicImageGif:
      return GifSize(bytes, length, width, height);
    case kGraphicImageJpeg:
      return JpegSize(bytes, length, width, height);
    case kGraphicImagePng:
    case kGraphicImagePngFile:
      return PngSize(bytes, length, width, height) == PngRead::kSize;
    default:
      return false;
  }
}

namespace {

// What the records of one image hold, settled before any is emitted.
struct ImagePlan {
  WORD type = 0;
  // These defaults survive only in the attachment variant, when neither the image nor the caller
  // gives a side.
  WORD width = kDefaultSide;
  WORD height = kDefaultSide;
  DWORD headerDataSize = 0;
  DWORD headerSegments = 0;
  bool secondHeader = false;
  bool graphicSize = false;   // the graphic record carries the asked size
  bool bracket = false;       // BEGIN and END around the records
  bool trailer = true;        // records 6-9 are due (the path variant: only bracketed)
  bool borderColor = false;   // the border's colour marked as RGB black
  bool pathBorder = false;    // the path variant's border rule
};

// Logs the refusal and gives the status back, so a caller can refuse in a single return statement.
STATUS Refuse(STATUS status, const char* what, const char* where) {
  TaskLogMessage("Unable to import the picture %s: %s", status, where != nullptr ? where : "",
                 what);
  return status;
}

// The type's size read into plan; a status when the image is refused.
STATUS ReadSize(const BYTE* b, DWORD n, ImagePlan* plan, const char* where) {
  WORD w = 0, h = 0;
  switch (plan->type) {
    case kGraphicImageGif:
      if (!GifSize(b, n, &w, &h)) return Refuse(kStatusOutOfMemory, "too short", where);
      break;
    case kGraphicImageJpeg:
      if (!JpegSize(b, n, &w, &h)) return Refuse(kStatusGenericFailure, "no JPEG frame header", where);
      break;
    case kGraphicImagePng:
    case kGraphicImagePngFile:
      switch (PngSize(b, n, &w, &h)) {
        case PngRead::kSize:
          break;
        case PngRead::kNoPng:
          return Refuse(kStatusGenericFailure, "no PNG image header", where);
        case PngRead::kTooLarge:
          return Refuse(kStatusGenericFailure, "wider or higher than 65,535 pixels", where);
      }
      break;
    default:
      return Refuse(kStatusGenericFailure, "unsupported image type", where);
  }
  // Reached only when a size was read; a refused image leaves the plan's sides alone.
  plan->width = w;
  plan->height = h;
  return NOERROR;
}

bool IsPng(WORD type) { return type == kGraphicImagePng || type == kGraphicImagePngFile; }

STATUS EmitGraphic(const ImagePlan& plan, const GraphicRecordArgs& args, RTEmitState* state) {
  layout_host::CDGRAPHIC g{};
  g.Header.Signature = SIG_CD_GRAPHIC;
  g.Header.Length = sizeof g;
  g.Version = kGraphicRecordVersion;
  // Only the attachment variant sets graphicSize. One asked side is enough: width 200 with height
  // 0 gives a destination of 200 x 0 with the resize flag set, the other side keeping its zero.
  if (plan.graphicSize && (args.width != 0 || args.height != 0)) {
    if (args.width != 0) g.DestSize.width = args.width;
    if (args.height != 0) g.DestSize.height = args.height;
    g.fResize = 1;
    g.bFlags = kGraphicPixelSize;
  }
  // The same whole-word test, ignoring case, makes EmitAlignment send a float record, so the flag
  // and that record go together. Change both or neither.
  if (Given(args.alignment) &&
      (strcasecmp(args.alignment, "left") == 0 || strcasecmp(args.alignment, "right") == 0))
    g.bFlags |= kGraphicTextFlows;
  return EmitRecord(&g, SIG_CD_GRAPHIC, sizeof g, state);
}

STATUS EmitImageHeader(WORD type, WORD width, WORD height, DWORD data_size, DWORD segments,
                       RTEmitState* state) {
  layout_host::CDIMAGEHEADER h{};
  h.Header.Signature = SIG_CD_IMAGEHEADER;
  h.Header.Length = sizeof h;
  h.ImageType = type;
  h.Width = width;
  h.Height = height;
  h.ImageDataSize = data_size;
  h.SegCount = segments;
  return EmitRecord(&h, SIG_CD_IMAGEHEADER, sizeof h, state);
}

STATUS EmitSecondHeader(DWORD length, RTEmitState* state) {
  layout_host::CDIMAGEHEADER2 h{};
  // The header field takes only the low byte of the signature, while EmitRecord is given the whole
  // value.
  h.Header.Signature = static_cast<BYTE>(SIG_CD_IMAGEHEADER2);
  h.Header.Length = sizeof h;
  h.ImageType = kSecondHeaderType;
  h.ImageDataSize = length;
  h.SegCount = SegmentsFor(length);
  return EmitRecord(&h, SIG_CD_IMAGEHEADER2, sizeof h, state);
}

// The bytes as image segments of at most 10,240 data bytes each.
STATUS EmitSegments(const BYTE* bytes, DWORD length, RTEmitState* state) {
  constexpr DWORD kHead = layout::CDIMAGESEGMENT::kSize;
  BYTE record[kHead + kImageSegmentDataLimit];
  STATUS status = NOERROR;
  for (DWORD at = 0; at < length && status == NOERROR; at += kImageSegmentDataLimit) {
    // The last segment takes what is left. For 10,245 bytes the first holds 10,240 and the second
    // 5.
    const DWORD data = length - at < kImageSegmentDataLimit ? length - at : kImageSegmentDataLimit;
    // Odd data is padded to an even size: 5 data bytes give DataSize 5 and SegSize 6. The limit
    // itself is even, so the padded size never exceeds the buffer.
    const DWORD seg = data + (data & 1);
    layout_host::CDIMAGESEGMENT h{};
    h.Header.Signature = SIG_CD_IMAGESEGMENT;
    h.Header.Length = kHead + seg;
    h.DataSize = static_cast<WORD>(data);
    h.SegSize = static_cast<WORD>(seg);
    std::memcpy(record, &h, kHead);
    std::memcpy(record + kHead, bytes + at, data);
    // The buffer is reused for each segment, so without this the pad byte would carry a byte of
    // the segment before.
    if (seg != data) record[kHead + data] = 0;
    status = EmitRecord(record, SIG_CD_IMAGESEGMENT, kHead + seg, state);
  }
  return status;
}

STATUS EmitAltText(const char* text, RTEmitState* state) {
  constexpr DWORD kHead = layout::CDALTTEXT::kSize;
  const size_t n = std::strlen(text);
  // The record's length field is a WORD and counts head and text together, so a longer text would
  // wrap it.
  if (n + kHead > 0xFFFF) return kStatusBadArgument;
  auto record = std::make_unique<BYTE[]>(kHead + n);
  layout_host::CDALTTEXT h{};
  h.Header.Signature = SIG_CD_ALTTEXT;
  h.Header.Length = static_cast<WORD>(kHead + n);
  h.wLength = static_cast<WORD>(n);
  std::memcpy(record.get(), &h, kHead);
  std::memcpy(record.get() + kHead, text, n);
  return EmitRecord(record.get(), SIG_CD_ALTTEXT, static_cast<DWORD>(kHead + n), state);
}

STATUS EmitBorder(const ImagePlan& plan, const GraphicRecordArgs& args, RTEmitState* state) {
  CDBorderInfo border;
  // Without a thickness the border is still sent, with all four sides 0; this happens when only
  // border options asked for it.
  const WORD width = Given(args.borderThickness) ? ParseBorderWidth(args.borderThickness, 0) : 0;
  border.borderStyle = kBorderStyleSolid;
  border.thicknessTop = border.thicknessLeft = border.thicknessBottom = border.thicknessRight =
      width;
  if (plan.borderColor) border.color.flags = kColorFlagRgb;
  // Applied last, on top of the style and thickness already set, so the option text works on a
  // filled border.
  if (plan.pathBorder && Given(args.borderOptions))
    ParseBorderOptions(state->session, SIG_CD_BORDERINFO, &border, args.borderOptions, 0);
  return EmitRecord(&border, SIG_CD_BORDERINFO, sizeof border, state);
}

// "hspace='..' " and "vspace='..'" as the other attributes of an HTML
// attribute record, padded to an even length.
STATUS EmitSpacing(const GraphicRecordArgs& args, RTEmitState* state) {
  char text[kAttributesSize];
  int n = 0;
  if (Given(args.hspace)) n = std::snprintf(text, sizeof text, "hspace='%s' ", args.hspace);
  // snprintf returns the length it wanted to write, so a result of 512 or more means the text was
  // cut. It is refused rather than sent without its closing quote.
  if (n < 0 || static_cast<size_t>(n) >= sizeof text) return kStatusBadArgument;
  if (Given(args.vspace)) {
    const int m = std::snprintf(text + n, sizeof text - n, "vspace='%s'", args.vspace);
    if (m < 0 || static_cast<size_t>(n + m) >= sizeof text) return kStatusBadArgument;
    n += m;
  }
  constexpr DWORD kHead = layout::CDIDNAME::kSize;
  BYTE record[kHead + kAttributesSize + 1] = {};
  // Only the record length is rounded up; wExtraLen keeps the true count. For hspace 5 and vspace
  // 3 the text has 11 + 10 = 21 characters, so the record is kHead + 22 bytes long, and its last
  // byte is 0 from the array's initializer.
  const DWORD length = kHead + n + (n & 1);
  layout_host::CDIDNAME h{};
  h.Header.Signature = SIG_CD_IDNAME;
  h.Header.Length = static_cast<WORD>(length);
  h.wExtraLen = static_cast<WORD>(n);
  std::memcpy(record, &h, kHead);
  std::memcpy(record + kHead, text, n);
  return EmitRecord(record, SIG_CD_IDNAME, length, state);
}

STATUS EmitAlignment(const char* alignment, RTEmitState* state) {
  if (strcasecmp(alignment, "left") == 0 || strcasecmp(alignment, "right") == 0) {
    layout_host::CDFLOAT f{};
    f.Header.Signature = static_cast<BYTE>(SIG_CD_FLOAT);
    f.Header.Length = sizeof f;
    f.Float = strcasecmp(alignment, "left") == 0 ? kFloatLeft : kFloatRight;
    return EmitRecord(&f, SIG_CD_FLOAT, sizeof f, state);
  }
  WORD value = 0;
  // These words may stand anywhere in the text, so "absmiddle" gives kAlignMiddle. The first match
  // wins, with "top" tried before the others.
  if (strcasestr(alignment, "top") != nullptr) {
    value = kAlignTop;
  } else if (strcasestr(alignment, "middle") != nullptr) {
    value = kAlignMiddle;
  } else if (strcasestr(alignment, "bottom") != nullptr) {
    value = kAlignBottom;
  } else {
    // An alignment with none of the known words, such as "center", sends no record and is no
    // error.
    return NOERROR;
  }
  layout_host::CDVERTICALALIGN v{};
  v.Header.Signature = static_cast<BYTE>(SIG_CD_VERTICALALIGN);
  v.Header.Length = sizeof v;
  v.Alignment = value;
  return EmitRecord(&v, SIG_CD_VERTICALALIGN, sizeof v, state);
}

// The records of a checked image, in order.
STATUS EmitImage(const BYTE* bytes, DWORD length, const ImagePlan& plan,
                 const GraphicRecordArgs& args, RTEmitState* state) {
  STATUS status = NOERROR;
  // Keeps the first failure. The emit call in the argument runs before step looks at the status,
  // so records after a failed one are still tried, END among them; a caller must go by the
  // returned status, not by whether records arrived.
  const auto step = [&status](STATUS s) {
    if (status == NOERROR) status = s;
  };
  if (plan.bracket) step(EmitBeginRecord(SIG_CD_GRAPHIC, kGraphicVersion, state));
  step(EmitGraphic(plan, args, state));
  // Type 4 is only a name the caller may use for a PNG; the record carries type 3 for both.
  step(EmitImageHeader(IsPng(plan.type) ? kGraphicImagePng : plan.type, plan.width, plan.height,
                       plan.headerDataSize, plan.headerSegments, state));
  if (plan.secondHeader) step(EmitSecondHeader(length, state));
  // Tested outside step so that no segments are sent once a header has failed.
  if (status == NOERROR) status = EmitSegments(bytes, length, state);
  if (plan.trailer) {
    if (Given(args.altText)) step(EmitAltText(args.altText, state));
    // The thickness alone brings a border where the trailer is due; border options count only in
    // the path variant.
    if (Given(args.borderThickness) || (plan.pathBorder && Given(args.borderOptions)))
      step(EmitBorder(plan, args, state));
    if (Given(args.hspace) || Given(args.vspace)) step(EmitSpacing(args, state));
    if (Given(args.alignment)) step(EmitAlignment(args.alignment, state));
  }
  if (plan.bracket) step(EmitEndRecord(SIG_CD_GRAPHIC, kGraphicVersion, state));
  return status;
}

// A PNG's headers: the first states no data, the second the bytes.
void PlanPng(ImagePlan* plan, DWORD first_segments) {
  // The byte count goes into the second header, where EmitSecondHeader works out the segment count
  // from the same length.
  plan->headerDataSize = 0;
  plan->headerSegments = first_segments;
  plan->secondHeader = true;
}

// The whole file at path, read into *bytes.
STATUS ReadWholeFile(const char* path, std::unique_ptr<BYTE[]>* bytes, DWORD* length) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    TaskLogMessage("Unable to open file '%s'", kStatusNoInput, path);
    return kStatusNoInput;
  }
  struct stat st {};
  STATUS status = NOERROR;
  // Asks about the open descriptor rather than the path, so the type and size belong to the file
  // that will be read. Directories and devices are turned away here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    TaskLogMessage("Unable to open file '%s'", kStatusNoInput, path);
    status = kStatusNoInput;
  } else if (st.st_size > static_cast<off_t>(0xFFFFFFF0u)) {
    // The bound keeps the cast to DWORD exact and the + 2 of the allocation below from wrapping.
    status = Refuse(kStatusOutOfMemory, "too large", path);
  } else {
    *length = static_cast<DWORD>(st.st_size);
    bytes->reset(new (std::nothrow) BYTE[*length + 2]);
    if (*bytes == nullptr) {
      status = kStatusOutOfMemory;
    } else {
      DWORD got = 0;
      // read may return less than asked, so it is repeated until the stated size is reached. An
      // error or an early end leaves got short, and the file is refused below. An empty file skips
      // the loop and succeeds with length 0.
      while (got < *length) {
        const ssize_t n = ::read(fd, bytes->get() + got, *length - got);
        if (n <= 0) break;
        got += static_cast<DWORD>(n);
      }
      if (got != *length) status = Refuse(kStatusOutOfMemory, "short read", path);
    }
  }
  ::close(fd);
  return status;
}

}  // namespace

STATUS GenerateCDRecordsFromGraphicBuffer(const BYTE* bytes, DWORD length, WORD type,
                                          RTEmitState* state, const GraphicRecordArgs& args,
                                          int no_bracket) {
  if (state == nullptr || (bytes == nullptr && length > 0)) return kStatusBadArgument;
  if (length < kSmallestImage) return Refuse(kStatusOutOfMemory, "too short", "in memory");
  ImagePlan plan;
  plan.type = type;
  // ReadSize would accept type 4, so it has to be turned away before that call.
  if (type == kGraphicImagePngFile) return Refuse(kStatusGenericFailure, "unsupported image type", "in memory");
  const STATUS status = ReadSize(bytes, length, &plan, "in memory");
  if (status != NOERROR) return status;
  // An asked side replaces the read one in the image header itself: a 640 x 480 GIF asked at width
  // 320 gets a 320 x 480 header. The size is read first even when both sides are asked, because
  // that is also the check of the content.
  if (args.width != 0) plan.width = args.width;
  if (args.height != 0) plan.height = args.height;
  if (IsPng(type)) {
    PlanPng(&plan, length / kImageSegmentDataLimit);
  } else {
    plan.headerDataSize = length;
    plan.headerSegments = SegmentsFor(length);
  }
  // trailer keeps its default of true, so alternate text, border and spacing are sent even when no
  // bracket is made.
  plan.bracket = Given(args.alignment) && no_bracket == 0;
  plan.borderColor = true;
  return EmitImage(bytes, length, plan, args, state);
}

STATUS GenerateCDRecordsFromGraphicPath(const char* path, WORD type, RTEmitState* state,
                                        const GraphicRecordArgs& args) {
  if (state == nullptr || path == nullptr) return kStatusBadArgument;
  std::unique_ptr<BYTE[]> bytes;
  DWORD length = 0;
  STATUS status = ReadWholeFile(path, &bytes, &length);
  if (status != NOERROR) return status;
  // Must come before the length check below, which would refuse an empty file instead of passing
  // over it.
  if (length == 0) return NOERROR;
  if (length < kSmallestImage) return Refuse(kStatusOutOfMemory, "too short", path);
  ImagePlan plan;
  plan.type = type;
  status = ReadSize(bytes.get(), length, &plan, path);
  if (status != NOERROR) return status;
  if (args.width != 0) plan.width = args.width;
  if (args.height != 0) plan.height = args.height;
  if (IsPng(type)) {
    PlanPng(&plan, 0);
  } else {
    plan.headerDataSize = length;
    plan.headerSegments = SegmentsFor(length);
  }
  // borderThickness is not among these: given alone it makes no bracket, and since trailer follows
  // bracket, no border either.
  plan.bracket = Given(args.altText) || Given(args.alignment) || Given(args.hspace) ||
                 Given(args.vspace) || Given(args.borderOptions);
  plan.trailer = plan.bracket;
  plan.pathBorder = true;
  return EmitImage(bytes.get(), length, plan, args, state);
}

STATUS GenerateCDRecordsFromGraphicFile(NOTEHANDLE note, const char* name, WORD type,
                                        RTEmitState* state, const GraphicRecordArgs& args) {
  if (state == nullptr || name == nullptr || note == NULLHANDLE) return kStatusBadArgument;
  char* data = nullptr;
  DWORD length = 0;
  STATUS status = ReadAttachedFile(note, name, &data, &length, 0);
  // Takes ownership before the status is looked at, so each return below frees the buffer; bytes
  // stays valid until EmitImage is done.
  std::unique_ptr<char[]> owned(data);
  if (status == kStatusNoRecord) return kStatusBadArgument;
  if (status != NOERROR) return status;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(data);
  ImagePlan plan;
  plan.type = type;
  WORD w = 0, h = 0;
  bool sized = false;
  if (type == kGraphicImageGif) {
    sized = GifSize(bytes, length, &w, &h);
  } else if (type == kGraphicImageJpeg) {
    sized = JpegSize(bytes, length, &w, &h);
  } else if (IsPng(type)) {
    switch (PngSize(bytes, length, &w, &h)) {
      case PngRead::kSize:
        sized = true;
        break;
      case PngRead::kNoPng:
        // Only a PNG is refused for an unreadable size. A GIF or JPEG without one, or another
        // type, goes on with sized false.
        return Refuse(kStatusGenericFailure, "no PNG image header", name);
      case PngRead::kTooLarge:
        return Refuse(kStatusGenericFailure, "wider or higher than 65,535 pixels", name);
    }
  }
  // The header keeps the picture's own size here, unlike in the other variants: a 640 x 480 GIF
  // asked at width 320 keeps 640 x 480, and the graphic record carries the 320. The asked sides
  // enter the header only where none could be read, each falling back to 100 by itself.
  if (sized) {
    plan.width = w;
    plan.height = h;
  } else {
    plan.width = args.width != 0 ? args.width : kDefaultSide;
    plan.height = args.height != 0 ? args.height : kDefaultSide;
  }
  if (IsPng(type)) {
    PlanPng(&plan, 0);
  } else {
    plan.headerDataSize = length;
    plan.headerSegments = SegmentsFor(length);
  }
  plan.graphicSize = true;
  // Border thickness makes no bracket here, yet a border is still sent for it, because trailer
  // stays true.
  plan.bracket = Given(args.altText) || Given(args.alignment) || Given(args.hspace) ||
                 Given(args.vspace);
  plan.borderColor = true;
  return EmitImage(bytes, length, plan, args, state);
}

STATUS EmitGIFRecordsCallback(void* context, const BYTE* bytes, DWORD length) {
  auto* ctx = static_cast<RTActionContext*>(context);
  WORD w = 0, h = 0;
  // The size is read before anything is sent, so a GIF that is too short leaves no lone header
  // behind.
  if (ctx == nullptr || bytes == nullptr || !GifSize(bytes, length, &w, &h))
    return kStatusGenericFailure;
  // The segment count is taken from this one length, so the callback relies on getting the whole
  // GIF in a single call.
  const STATUS status =
      EmitImageHeader(kGraphicImageGif, w, h, length, SegmentsFor(length), &ctx->emit);
  if (status != NOERROR) return status;
  return EmitSegments(bytes, length, &ctx->emit);
}

STATUS ConvertBitmapToGIFRecords(RTActionContext* ctx, const RTRecordNode* node) {
  if (ctx == nullptr) return kStatusBadArgument;
  // ctx serves twice: its item converts the stored records, and it returns as the callback's
  // context to receive the GIF records. A null node or item is turned away inside the call.
  return ConvertBitmapToGIF(ctx->emit.item, node, EmitGIFRecordsCallback, ctx);
}

}  // namespace qv
