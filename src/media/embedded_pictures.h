// The fixed pictures of a MIME message: the navigation bar and the
// table-of-contents icon of a document exported in a collection, the four
// link icons, and the two pictures of a themed title bar of a book's
// navigation. One table: each picture's Content-ID, content type, pixel
// size, byte size and base64 text (76 characters a line; the writers end
// each line with their own line end).
#pragma once
#include "platform/types.h"

namespace qv {

enum class EmbeddedPictureKind {
  kCapsuleNavbar = 0,
  kTocIcon,
  kDoclink,   // the link icons in the order of the writer's link-icon flags
  kViewlink,
  kDblink,
  kAnchorlink,
  kTitlebarLeft,      // the two pictures of a themed title bar (EPUB navigation)
  kGradientTitleBar,
};
constexpr int kEmbeddedPictureCount = 8;
// Characters of a full line of a picture's base64 text.
constexpr DWORD kEmbeddedLineWidth = 76;

struct EmbeddedPicture {
  const char* contentId;    // "<_a_doclink>", angle brackets included
  const char* contentType;  // "image/gif"
  int width;
  int height;
  DWORD bytes;              // the picture's size decoded
  const char* base64;       // unbroken text
  DWORD base64Length;
};

// The row of a picture (kind is one of the enumerators).
const EmbeddedPicture& EmbeddedPictureOf(EmbeddedPictureKind kind);

// Writes the picture, decoded, to path: a new file of its own beside it,
// renamed over it when whole, so a link of that name is replaced and never
// written through. 0, or ERR_QV_IO when the file cannot be written.
STATUS SaveEmbeddedPicture(EmbeddedPictureKind kind, const char* path);

}  // namespace qv
