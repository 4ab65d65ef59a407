// Graphics written to files: bytes as a new file, the image of a graphic's
// records (its image segments as stored, or its old bitmap converted to
// GIF), and old bitmaps converted to GIF through the platform's graphic
// conversion.
//
// Files are never written through a name that is already there: the bytes
// go to a new file created exclusively beside the target (never through a
// link) and that file then takes the target's name, replacing whatever
// stood there. So a planted link at the target is replaced, not followed,
// and a half-written file is never seen under the target's name.
#pragma once
#include "platform/graphic.h"
#include "platform/types.h"

namespace qv {

class VexilRTItem;
struct RTRecordNode;

// Writes length bytes as the file at path (as above). 0; 0xFFFF when the
// file cannot be created or written (nothing is left behind).
STATUS WriteFileData(const char* path, const BYTE* bytes, WORD length);

// The same for any length.
STATUS WriteNewFile(const char* path, const BYTE* bytes, DWORD length);

// Converts the old bitmap whose header is node into GIF and hands it to
// output: every record from node on whose signature is a bitmap header,
// bitmap segment, colour, pattern or transparency table is taken in its
// stored form (the item converts it) until the first other record. 1028
// when node is no bitmap header, directly follows a storage link, or the
// item cannot convert a record; otherwise the graphic conversion's status
// (platform/graphic.h: a header outside its limits gives its fault) or
// output's. A damaged bitmap is drawn as far as its data goes and its fault
// goes to *damage (when given; NOERROR for a whole one). A failing
// conversion call also raises "ORSAN: " and the status's text to the host.
STATUS ConvertBitmapToGIF(VexilRTItem* item, const RTRecordNode* node, GraphicOutput output,
                          void* context, STATUS* damage = nullptr);

// Converts the bitmap of node (as ConvertBitmapToGIF) into the file at path.
// 1028 as there and when path is empty; 0xFFFF when the file cannot be
// written.
STATUS WriteBitmapAsGIF(VexilRTItem* item, const char* path, const RTRecordNode* node);

// Writes the picture of the graphic at node into the file at path: from node
// on, the first image header or bitmap header is sought (a paragraph,
// paragraph reference or text record, or the end of the list, ends the
// search with 1028). A bitmap header goes through WriteBitmapAsGIF; an image
// header must be followed by an image segment (or a second image header and
// one), else 1028, and its image's bytes (as many as the headers state and
// the segments hold) are written as stored. 0xFFFF when the file cannot be
// written.
STATUS SaveGraphicToFile(VexilRTItem* item, const char* path, const RTRecordNode* node);

}  // namespace qv
