// Image records in host form. The image behind an image header record
// (0x7D) of a record list: an
// optional second image header (0x52, for PNG) and the image segments
// (0x7C) that hold its bytes. The one reader of image segments: the image
// encoders and sizes, the image digest, the image bytes copied to a buffer
// and written to a file all take the bytes from the one walk here
// (StartImageData/NextImageData); they differ only in the length they ask
// for and in what a shortfall of the segments gives.
//
// The fields are read from the host form; a record too short for the
// fields read is taken as holding none (a short header is no image header,
// a short segment holds no data), and a segment never gives more bytes than
// its record holds, whatever its data size says.
#pragma once
#include "platform/types.h"
#include "records/rtnotes.h"  // the image signatures: SIG_CD_IMAGEHEADER, ...

namespace qv {

// Image types of the image header.
constexpr WORD kImageTypeGif = 1;
constexpr WORD kImageTypeJpeg = 2;
constexpr WORD kImageTypePng = 3;

// The largest data size of one image segment.
constexpr DWORD kImageSegmentDataLimit = 10240;

// The fields of an image header node; false when the node is null, not an
// image header or shorter than the header's fixed part.
struct ImageHeaderFields {
  WORD type = 0;
  WORD width = 0;
  WORD height = 0;
  DWORD dataSize = 0;
};
bool ReadImageHeader(const RTRecordNode* node, ImageHeaderFields* fields);

// The width and height of a bitmap header (0x95); false when the node is
// not one or is shorter than its fixed part.
bool ReadBitmapHeaderSize(const RTRecordNode* node, WORD* width, WORD* height);
// The resize flag and destination size of a graphic record (0x99); false
// when the node is not one or is shorter than its fixed part.
bool ReadGraphicDestination(const RTRecordNode* node, WORD* resize, WORD* width, WORD* height);

// The data bytes of an image segment node: a pointer to them and their
// count, the segment's data size cut to what the record holds. 0 (and a
// null pointer) for any other node or a segment shorter than its fixed part.
DWORD ImageSegmentData(const RTRecordNode* node, const BYTE** data);

// The image of a header node.
struct ImageData {
  const RTRecordNode* header = nullptr;
  const RTRecordNode* firstSegment = nullptr;  // null when no segment follows
  bool secondHeader = false;   // a second image header follows the header
  DWORD statedLength = 0;      // the second header's data size, else the header's
  DWORD presentLength = 0;     // the bytes the segments hold, up to statedLength
};

// Finds the image of node: the header's fields, the second header when the
// next record is one, and the run of image segments after them (ended by the
// first record that is not one). False when node is not an image header or
// the second header is too short to hold its data size (the image's length
// is then unknown); an image without segments is found with firstSegment
// null and presentLength 0.
bool FindImageData(const RTRecordNode* node, ImageData* image);

// What a reader gives where the segments end before the length asked for.
enum class ImageShortfall : BYTE {
  kEnd,    // nothing: the reader ends with the segments (the image's data
           // is then min(stated length, bytes present))
  kZeros,  // zero bytes up to the length asked (the digest's rule: the
           // stated length, made up with zeros)
};

// Reads the bytes of an image in pieces, one segment at a time, up to a
// given length.
struct ImageDataReader {
  const RTRecordNode* segment = nullptr;  // the next segment to read
  DWORD left = 0;                         // bytes still to hand out
  ImageShortfall shortfall = ImageShortfall::kEnd;
};
// Every byte the segments hold, as a length to ask for.
constexpr DWORD kAllImageSegments = 0xFFFFFFFF;
// Starts a reader over at most length bytes of the image's segments (from
// its first segment on; segments too short to hold data give none), with
// zeros after the segments up to length when shortfall says so.
void StartImageData(const ImageData& image, DWORD length, ImageDataReader* reader,
                    ImageShortfall shortfall = ImageShortfall::kEnd);
// The next piece (never empty): its pointer and length; 0 at the end. Zero
// pieces point into a shared block of zeros.
DWORD NextImageData(ImageDataReader* reader, const BYTE** piece);

}  // namespace qv
