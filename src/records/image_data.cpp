// The image behind an image header record: see image_data.h.
#include "records/image_data.h"

#include <cstring>

#include "records/layouts.h"
#include "records/rtnotes.h"

namespace qv {
namespace {

// Checks image records by signature and length before reading their fields, and walks the segments
// behind an image header. FindImageData steps over an optional second header to the first segment,
// then runs the reader itself to count the bytes present. A caller starts a reader with
// StartImageData and calls NextImageData until it returns 0. Pieces point into the records or the
// shared zeros, so the nodes must outlive them.
bool IsSegment(const RTRecordNode* node) {
  return node != nullptr && node->signature == SIG_CD_IMAGESEGMENT;
}

// What zero pieces point into.
constexpr DWORD kZeroPiece = 4096;
constexpr BYTE kZeros[kZeroPiece] = {};

}  // namespace

bool ReadImageHeader(const RTRecordNode* node, ImageHeaderFields* fields) {
  if (node == nullptr || node->signature != SIG_CD_IMAGEHEADER) return false;
  const ImageHeaderView header(node);
  if (!header.Whole()) return false;
  if (fields != nullptr) {
    fields->type = header.image_type();
    fields->width = header.width();
    fields->height = header.height();
    fields->dataSize = header.image_data_size();
  }
  return true;
}

bool ReadBitmapHeaderSize(const RTRecordNode* node, WORD* width, WORD* height) {
  if (node == nullptr || node->signature != SIG_CD_BITMAPHEADER) return false;
  const BitmapHeaderView header(node);
  if (!header.Whole()) return false;
  *width = header.width();
  *height = header.height();
  return true;
}

bool ReadGraphicDestination(const RTRecordNode* node, WORD* resize, WORD* width, WORD* height) {
  if (node == nullptr || node->signature != SIG_CD_GRAPHIC) return false;
  const GraphicView graphic(node);
  if (!graphic.Whole()) return false;
  *resize = graphic.resize();
  *width = graphic.dest_size().width();
  *height = graphic.dest_size().height();
  return true;
}

DWORD ImageSegmentData(const RTRecordNode* node, const BYTE** data) {
  if (data != nullptr) *data = nullptr;
  if (!IsSegment(node)) return 0;
  const ImageSegmentView segment(node);
  if (!segment.Whole()) return 0;
  // Whole() has passed, so this subtraction cannot wrap below zero.
  const DWORD held = node->length - ImageSegmentView::kSize;
  const DWORD stated = segment.data_size();
  if (data != nullptr) *data = reinterpret_cast<const BYTE*>(node->data) + ImageSegmentView::kSize;
  return stated < held ? stated : held;
}

bool FindImageData(const RTRecordNode* node, ImageData* image) {
  ImageHeaderFields fields;
  if (!ReadImageHeader(node, &fields) || image == nullptr) return false;
  *image = ImageData{};
  image->header = node;
  image->statedLength = fields.dataSize;
  const RTRecordNode* next = node->next;
  // The second header's size replaces the first's even when the two differ.
  if (next != nullptr && next->signature == SIG_CD_IMAGEHEADER2) {
    const ImageHeader2View second(next);
    if (!second.Holds(layout::CDIMAGEHEADER2::kImageDataSizeAt, sizeof(DWORD))) return false;
    image->secondHeader = true;
    image->statedLength = second.image_data_size();
    next = next->next;
  }
  if (!IsSegment(next)) return true;
  image->firstSegment = next;
  // What the segments hold, up to the stated length: the same walk as the
  // readers'.
  ImageDataReader reader;
  // The default shortfall, kEnd, keeps made-up zeros out of presentLength.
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
    // A segment without data is skipped, because returning 0 here would tell the caller that the
    // image had ended.
    if (n == 0) continue;
    // Cuts the last piece to the length asked: with 12000 asked and segments of 10240 and 5000
    // bytes, the pieces are 10240 and 1760.
    if (n > reader->left) n = reader->left;
    reader->left -= n;
    *piece = data;
    return n;
  }
  reader->segment = nullptr;  // the run of segments ended: never read on
  if (reader->left > 0 && reader->shortfall == ImageShortfall::kZeros) {
    // A long shortfall takes several calls, since kZeros holds one block: 10000 missing bytes come
    // as 4096, 4096 and 1808.
    const DWORD n = reader->left < kZeroPiece ? reader->left : kZeroPiece;
    reader->left -= n;
    *piece = kZeros;
    return n;
  }
  // Clearing the count makes every later call on this reader return 0 too.
  reader->left = 0;
  return 0;
}

}  // namespace qv
