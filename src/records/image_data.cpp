// The image behind an image header record: see image_data.h.
#include "records/image_data.h"

#include <cstring>

#include "platform/canon.h"
#include "records/rtnotes.h"

namespace qv {
namespace {

// Where the fields read here lie in host form, from the structure
// descriptors (found once).
struct ImageLayout {
  DWORD headerFixed = 0;  // host size of the image header's fixed part
  WORD headerType = 0;
  WORD headerWidth = 0;
  WORD headerHeight = 0;
  WORD headerDataSize = 0;
  WORD secondDataSize = 0;  // the second header's data size
  DWORD segmentFixed = 0;   // host size of the segment's fixed part; data follows it
  WORD segmentDataSize = 0;
  DWORD bitmapFixed = 0;
  WORD bitmapWidth = 0;
  WORD bitmapHeight = 0;
  DWORD graphicFixed = 0;
  WORD graphicResize = 0;
  WORD graphicWidth = 0;
  WORD graphicHeight = 0;
};

// The host offset of a field; "Outer.inner" names a field of a nested
// structure.
WORD HostOffset(const CanonStruct* s, const char* name) {
  const char* dot = std::strchr(name, '.');
  const std::size_t length = dot != nullptr ? static_cast<std::size_t>(dot - name) : std::strlen(name);
  for (WORD i = 0; s != nullptr && i < s->field_count; ++i) {
    const CanonField& f = s->fields[i];
    if (std::strncmp(f.name, name, length) != 0 || f.name[length] != '\0') continue;
    if (dot == nullptr) return f.host_offset;
    return static_cast<WORD>(f.host_offset + HostOffset(CanonGetStruct(f.struct_type), dot + 1));
  }
  return 0;
}

DWORD HostSize(const CanonStruct* s) { return s != nullptr ? s->host_size : 0xFFFFFFFFu; }

ImageLayout BuildLayout() {
  ImageLayout l;
  const CanonStruct* header = CanonGetStruct(CANON_CDIMAGEHEADER);
  const CanonStruct* second = CanonGetStruct(CANON_CDIMAGEHEADER2);
  const CanonStruct* segment = CanonGetStruct(CANON_CDIMAGESEGMENT);
  const CanonStruct* bitmap = CanonGetStruct(CANON_CDBITMAPHEADER);
  const CanonStruct* graphic = CanonGetStruct(CANON_CDGRAPHIC);
  l.headerFixed = HostSize(header);
  l.headerType = HostOffset(header, "ImageType");
  l.headerWidth = HostOffset(header, "Width");
  l.headerHeight = HostOffset(header, "Height");
  l.headerDataSize = HostOffset(header, "ImageDataSize");
  l.secondDataSize = HostOffset(second, "ImageDataSize");
  l.segmentFixed = HostSize(segment);
  l.segmentDataSize = HostOffset(segment, "DataSize");
  l.bitmapFixed = HostSize(bitmap);
  l.bitmapWidth = HostOffset(bitmap, "Width");
  l.bitmapHeight = HostOffset(bitmap, "Height");
  l.graphicFixed = HostSize(graphic);
  l.graphicResize = HostOffset(graphic, "fResize");
  l.graphicWidth = HostOffset(graphic, "DestSize.width");
  l.graphicHeight = HostOffset(graphic, "DestSize.height");
  return l;
}

const ImageLayout& Layout() {
  static const ImageLayout layout = BuildLayout();
  return layout;
}

WORD Word(const RTRecordNode* node, WORD at) {
  WORD v;
  std::memcpy(&v, node->data + at, sizeof v);
  return v;
}
DWORD Dword(const RTRecordNode* node, WORD at) {
  DWORD v;
  std::memcpy(&v, node->data + at, sizeof v);
  return v;
}

bool IsSegment(const RTRecordNode* node) {
  return node != nullptr && node->signature == SIG_CD_IMAGESEGMENT;
}

// What zero pieces point into.
constexpr DWORD kZeroPiece = 4096;
constexpr BYTE kZeros[kZeroPiece] = {};

}  // namespace

bool ReadImageHeader(const RTRecordNode* node, ImageHeaderFields* fields) {
  const ImageLayout& l = Layout();
  if (node == nullptr || node->signature != SIG_CD_IMAGEHEADER || node->data == nullptr ||
      node->length < l.headerFixed)
    return false;
  if (fields != nullptr) {
    fields->type = Word(node, l.headerType);
    fields->width = Word(node, l.headerWidth);
    fields->height = Word(node, l.headerHeight);
    fields->dataSize = Dword(node, l.headerDataSize);
  }
  return true;
}

bool ReadBitmapHeaderSize(const RTRecordNode* node, WORD* width, WORD* height) {
  const ImageLayout& l = Layout();
  if (node == nullptr || node->signature != SIG_CD_BITMAPHEADER || node->data == nullptr ||
      node->length < l.bitmapFixed)
    return false;
  *width = Word(node, l.bitmapWidth);
  *height = Word(node, l.bitmapHeight);
  return true;
}

bool ReadGraphicDestination(const RTRecordNode* node, WORD* resize, WORD* width, WORD* height) {
  const ImageLayout& l = Layout();
  if (node == nullptr || node->signature != SIG_CD_GRAPHIC || node->data == nullptr ||
      node->length < l.graphicFixed)
    return false;
  *resize = Word(node, l.graphicResize);
  *width = Word(node, l.graphicWidth);
  *height = Word(node, l.graphicHeight);
  return true;
}

DWORD ImageSegmentData(const RTRecordNode* node, const BYTE** data) {
  const ImageLayout& l = Layout();
  if (data != nullptr) *data = nullptr;
  if (!IsSegment(node) || node->data == nullptr || node->length < l.segmentFixed) return 0;
  const DWORD held = node->length - l.segmentFixed;
  const DWORD stated = Word(node, l.segmentDataSize);
  if (data != nullptr) *data = reinterpret_cast<const BYTE*>(node->data) + l.segmentFixed;
  return stated < held ? stated : held;
}

bool FindImageData(const RTRecordNode* node, ImageData* image) {
  ImageHeaderFields fields;
  if (!ReadImageHeader(node, &fields) || image == nullptr) return false;
  *image = ImageData{};
  image->header = node;
  image->statedLength = fields.dataSize;
  const RTRecordNode* next = node->next;
  if (next != nullptr && next->signature == SIG_CD_IMAGEHEADER2) {
    const WORD at = Layout().secondDataSize;
    if (next->data == nullptr || next->length < at + 4u) return false;
    image->secondHeader = true;
    image->statedLength = Dword(next, at);
    next = next->next;
  }
  if (!IsSegment(next)) return true;
  image->firstSegment = next;
  // What the segments hold, up to the stated length: the same walk as the
  // readers'.
  ImageDataReader reader;
  StartImageData(*image, image->statedLength, &reader);
  const BYTE* piece = nullptr;
  for (DWORD n; (n = NextImageData(&reader, &piece)) > 0;) image->presentLength += n;
  return true;
}

void StartImageData(const ImageData& image, DWORD length, ImageDataReader* reader,
                    ImageShortfall shortfall) {
  reader->segment = image.firstSegment;
  reader->left = length;
  reader->shortfall = shortfall;
}

DWORD NextImageData(ImageDataReader* reader, const BYTE** piece) {
  *piece = nullptr;
  while (reader->left > 0 && IsSegment(reader->segment)) {
    const BYTE* data = nullptr;
    DWORD n = ImageSegmentData(reader->segment, &data);
    reader->segment = reader->segment->next;
    if (n == 0) continue;
    if (n > reader->left) n = reader->left;
    reader->left -= n;
    *piece = data;
    return n;
  }
  reader->segment = nullptr;  // the run of segments ended: never read on
  if (reader->left > 0 && reader->shortfall == ImageShortfall::kZeros) {
    const DWORD n = reader->left < kZeroPiece ? reader->left : kZeroPiece;
    reader->left -= n;
    *piece = kZeros;
    return n;
  }
  reader->left = 0;
  return 0;
}

}  // namespace qv
