// Images stored in rich text (an image header, an optional second image
// header and image segments; records/image_data.h) as base64 text, the
// length of that text in advance, and the width and height of an image.
//
// The image's data: the bytes of the image segments behind the header, as
// many as the headers state and the segments hold (the smaller of the two;
// a segment never gives more than its record holds). Every encoder and
// every size here counts those bytes, so a size given in advance is what
// the encoder writes.
//
// Base64 lines (standard alphabet, "=" padding; line styles of
// media/base64.h): without line breaks one text with nothing between its
// 76-character pieces; with them, pieces of 57 input bytes (54 for style 2)
// each become a line ended by the style's line end: CR LF (style 0), LF
// (1), LF and a space after every full line (2, 72-character lines), CR LF
// with the whole line escaped for a JSON string (3).
#pragma once
#include <cstdio>

#include "platform/types.h"

namespace qv {

class LSXLsiSession;
struct RTRecordNode;
struct XMLProperties;

// Default width and height of an image whose size is not found.
constexpr DWORD kDefaultImageSide = 100;

// The length of the base64 text of length bytes: 4 characters for every
// started 3 bytes; with line breaks one line end per started 76-character
// line, of 1 byte (lf != 0) or 2.
DWORD Base64SizeOfLength(DWORD length, WORD lf, int breaks);

// The same for the data of the image whose header is node; 0 when node is
// not an image header or nothing follows it.
DWORD Base64SizeOfGraphic(const RTRecordNode* node, WORD lf, int breaks);

// Room for the text the encoders write for length bytes in the style: exact
// for styles 0 to 2 and without line breaks; for style 3, whose escaping
// depends on the characters, the most it can be (every character escaped).
// Without the terminating NUL.
DWORD Base64TextCapacity(DWORD length, WORD style, int breaks);

// Encodes the image of the header node into the named cached stream of the
// session, staged in the session's message buffer (which it overwrites and
// leaves empty): whenever the staged text passes half the buffer it is
// appended to the stream, the rest at the end. Returns the length of the
// text; 0 when node is not an image header followed by image data, or when
// the stream does not take the text.
DWORD RetrieveImageData(LSXLsiSession* session, const char* stream_name, const RTRecordNode* node,
                        WORD style, int breaks);

// Encodes the image of the header node, line by line: to the file when one
// is given (writes unchecked, as every file write of the encoders), else
// appended to the NUL-terminated text, which holds capacity bytes with its
// NUL. With a render context as sink whose flush threshold is set, each
// time the text passes half the threshold it is appended at the context's
// main output cursor, the sink is flushed (translation and encoding as the
// context asks, then delivery) through the flush the renderer installed,
// and the text starts again empty; what the text holds at the end is the
// caller's to hand on. Returns the length of the base64 text; 0 when node
// is not an image header followed by image data, when the text or the
// sink's buffer cannot take the next line, or when a flush fails (the text
// is then cut back to what it held, or to empty after a hand-over).
DWORD EncodeImageBase64(LSXLsiSession* session, char* text, DWORD capacity,
                        const RTRecordNode* node, std::FILE* file, WORD style, int breaks,
                        XMLProperties* sink);

// How the encoders hand the text at a render context's cursor on: the
// renderer installs its flush (translate, encode, deliver; not the final
// flush of a render). Without one the text stays in the context's buffer.
// Returns the flush installed before.
using ImageSinkFlush = STATUS (*)(XMLProperties* sink);
ImageSinkFlush SetImageSinkFlush(ImageSinkFlush flush);

// The logical screen size of a GIF: outputs that are 0 become 100; when the
// length bytes begin "GIF" and hold at least 10, width = bytes 6-7 and
// height = bytes 8-9 (low byte first). 0; 1028 when an output is null.
STATUS GetGIFSize(const BYTE* bytes, DWORD length, DWORD* width, DWORD* height);

// The width and height of the graphic at node: outputs that are 0 become
// 100; then the records from node on are read until both were found or the
// list ends: a bitmap header's size, a graphic record's destination size
// when its resize flag is set, an image header's size (each value when not
// 0); an image header with a non-zero type ends the reading of image
// segments; until then a segment beginning "GIF" gives its screen size and
// ends the walk, one beginning "BM" counts as a typed image, and any other
// is scanned for a JPEG frame header within its data. 0; 1028 when an
// output is null.
STATUS GetGraphicSize(const RTRecordNode* node, DWORD* width, DWORD* height);

}  // namespace qv
