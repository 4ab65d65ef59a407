// Names of a rich-text picture: the part name ("cid:" value and Content-ID)
// every writer gives it, its stored position, its kind, and file names made
// safe from names found in the document.
#pragma once
#include <cstddef>

#include "platform/types.h"

namespace qv {

struct RTRecordNode;

// Picture kinds of the part name: GIF (also a picture without image
// header, an old bitmap), PNG, and any other image.
constexpr int kImageKindGif = 1;
constexpr int kImageKindOther = 2;
constexpr int kImageKindPng = 3;

// Room for a part name with its NUL.
constexpr std::size_t kImageContentIdSize = 48;

// The picture's node of a graphic: the graphic record itself, or for an old
// bitmap without graphic record its bitmap header. The segment and offset
// the loader kept for it (records/rtnotes.h); false when the node is
// neither or was not loaded from a stored value.
bool ImageStoredPosition(const RTRecordNode* node, WORD* segment, DWORD* offset);

// The kind of the picture whose graphic (or bitmap header) is node: the
// image header among the records behind it up to the next graphic, text or
// END record gives its type (1 GIF, 3 PNG, other values JPEG); none, GIF.
int ImageKindOfRun(const RTRecordNode* node);

// The one part name of a picture: "_%d_%.6d%.6X%08lX%08lX" of the kind, the
// segment, the offset and the note part of the universal id (its two words,
// first the higher), in upper case.
void FormatImageContentId(int kind, WORD segment, DWORD offset, DWORD note_high,
                          DWORD note_low, char* out, std::size_t size);

// The part name of the picture at node (as above) of the note with that
// universal id; false (out empty) when the node has no stored position.
bool ImageContentId(const RTRecordNode* node, const UNID& unid, char* out, std::size_t size);

// A file name taken from the document (an image's own name, a resource
// name) made safe to write beside a page: it ends at the first "|",
// separators ("/", "\\", ":"), control characters and a leading dot (a
// hidden file) become "_", and it is cut to size - 1 bytes. False (out
// empty) when nothing usable is left: an empty name, ".", ".." or a name of
// dots only; callers then use their default name form.
bool CleanImageFileName(const char* name, std::size_t length, char* out, std::size_t size);

// The part name of an image resource: its Content-ID (in angle brackets)
// and the HTML's "cid:" value alike. The resource's name as CleanImageFileName
// takes it, each byte but letters, digits, ".", "-" and "_" written "=" and
// two hex digits: 7-bit, no brackets, no blanks, no "%" (a cid: URL reads it
// as it stands), and two such file names give the same part name only when
// they are the same. False (out empty) when the name gives no usable file
// name or the result does not fit.
bool ImageResourceContentId(const char* name, std::size_t length, char* out, std::size_t size);

// Room for an image resource's part name with its NUL.
constexpr std::size_t kImageResourceIdSize = 800;

}  // namespace qv
