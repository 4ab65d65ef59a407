// Graphic records made from pictures: an image held as a note's attachment,
// an image in memory or an image file becomes the records that show it
// (graphic record, image header, image segments, and as asked alternate
// text, border, HTML attributes and alignment, bracketed by BEGIN and END);
// an old bitmap of an item becomes GIF image records in its place.
//
// Every image is checked before anything is emitted: a refused image emits
// nothing. Images are read bounded (a length, count or marker that points
// past the end refuses the image).
//
// Image types: 1 GIF, 2 JPEG, 3 PNG (4: a PNG as the path variant names it).
// Records go to the emit state in host form through EmitRecord.
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;
struct RTEmitState;
struct RTRecordNode;

constexpr WORD kGraphicImageGif = 1;
constexpr WORD kGraphicImageJpeg = 2;
constexpr WORD kGraphicImagePng = 3;
constexpr WORD kGraphicImagePngFile = 4;

// The width and height an image's own bytes state, read as pictures are
// read for import: a GIF's logical screen, a JPEG's first frame header, a
// PNG's image header chunk (type 3 or 4). False when the bytes (the first
// length of them) do not hold it, or a PNG side passes 65,535.
bool ReadPictureSize(const BYTE* bytes, DWORD length, WORD type, WORD* width, WORD* height);

// The records asked for around an image. Texts are null or empty when not
// given; width and height 0 when not given.
struct GraphicRecordArgs {
  WORD width = 0;
  WORD height = 0;
  const char* altText = nullptr;
  const char* alignment = nullptr;   // "left", "right"; or holding "top", "middle", "bottom"
  const char* hspace = nullptr;
  const char* vspace = nullptr;
  const char* borderThickness = nullptr;  // a number of pixels
  const char* borderOptions = nullptr;    // the path variant's border option text
};

// The records of the attachment name of note (the first "$FILE" item of that
// name, case ignored). BEGIN and END when alternate text, alignment, hspace
// or vspace is given. JPEG and GIF sizes are read from the image, PNG sizes
// from its image header chunk; the asked size (else 100 x 100) stands in
// where none can be read; the graphic record carries an asked size as its
// destination size. 1028 when no attachment has the name; the read's status
// when it cannot be read (logged); 257 for a PNG without its image header
// chunk or larger than 65,535 pixels a side; else the last record's status.
STATUS GenerateCDRecordsFromGraphicFile(NOTEHANDLE note, const char* name, WORD type,
                                        RTEmitState* state, const GraphicRecordArgs& args);

// The records of length bytes of image. BEGIN and END only when an
// alignment is given and no_bracket is 0. An asked width or height replaces
// the read one. 263 for fewer than 10 bytes; 257 for a JPEG without a frame
// header, a PNG without its signature and image header chunk or larger than
// 65,535 pixels a side, or a type other than 1 to 3.
STATUS GenerateCDRecordsFromGraphicBuffer(const BYTE* bytes, DWORD length, WORD type,
                                          RTEmitState* state, const GraphicRecordArgs& args,
                                          int no_bracket);

// The records of the image file at path. BEGIN when any of alternate text,
// alignment, hspace, vspace or border options is given; only then the
// alternate text, the border (the thickness asked, or 0 with border
// options, which are then applied), the HTML attributes, the alignment and
// END follow. 259 when the file cannot be opened (logged "Unable to open
// file '<path>'"); 0 and nothing emitted for an empty file; 263 for a file
// that cannot be read whole or is shorter than 10 bytes; 257 for a type
// other than 1 to 4 or content the type does not fit (types 3 and 4 need the
// PNG signature and image header chunk).
STATUS GenerateCDRecordsFromGraphicPath(const char* path, WORD type, RTEmitState* state,
                                        const GraphicRecordArgs& args);

// Hands a GIF to the action's output as an image header (type GIF, the
// logical screen's size) and its image segments. context is the
// RTActionContext. 257 for a GIF shorter than its logical screen.
STATUS EmitGIFRecordsCallback(void* context, const BYTE* bytes, DWORD length);

// Converts the old bitmap whose header is node (ConvertBitmapToGIF) into GIF
// image records emitted to the action's output. 1028 when node is no bitmap
// header or follows a storage link; else the conversion's status.
STATUS ConvertBitmapToGIFRecords(RTActionContext* ctx, const RTRecordNode* node);

}  // namespace qv
