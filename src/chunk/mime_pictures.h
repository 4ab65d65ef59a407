// The picture parts of a MIME body that only the rich text can keep: after
// the body is converted, each must be a graphic of the item, byte for byte.
#pragma once
#include <string>
#include <vector>

#include "platform/types.h"

namespace qv {

class VexilRTItem;
struct MimeImageNode;

// A picture part without a file name. Its bytes live in the part itself, or
// in an attachment of the note that holds nothing but that part's body
// (storedName, else empty), which the graphic makes redundant.
struct MimePicturePart {
  unsigned partNumber = 0;  // 1 for the first part of the body
  std::string storedName;
};

// True when every part of pictures is, with all its bytes, the picture of an
// image of the item's rich text (read from the note as stored). Else false,
// with what naming the first part that is not (or the load that failed).
// images is the body's picture list (ImportMimeImages), each node carrying
// its part's number.
bool MimePicturesLanded(VexilRTItem* item, const MimeImageNode* images,
                        const std::vector<MimePicturePart>& pictures, std::string* what);

}  // namespace qv
