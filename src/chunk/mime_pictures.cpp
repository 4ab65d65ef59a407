// The check that each picture part of a converted MIME body is a graphic of
// the rich text: see mime_pictures.h.
#include "chunk/mime_pictures.h"

#include <cstring>

#include "VexilRTItem.h"
#include "core/tracked.h"
#include "media/mime_import.h"
#include "platform/status.h"
#include "records/image_data.h"
#include "records/rtnotes.h"

namespace qv {
namespace {

// True when the image of the header node holds exactly the bytes given.
bool HoldsBytes(const RTRecordNode* header, const char* bytes, DWORD length) {
  ImageData image;
  // The stated length and the bytes present must both equal the part's, so a cut-off image fails
  // before any byte is compared.
  if (!FindImageData(header, &image) || image.statedLength != length ||
      image.presentLength != length)
    return false;
  ImageDataReader reader;
  StartImageData(image, length, &reader);
  DWORD at = 0;
  const BYTE* piece = nullptr;
  for (DWORD n = NextImageData(&reader, &piece); n != 0; n = NextImageData(&reader, &piece)) {
    // Checking n against the bytes left keeps memcmp inside the caller's buffer: with length 10
    // and at 8, a piece of 3 fails.
    if (n > length - at || std::memcmp(piece, bytes + at, n) != 0) return false;
    at += n;
  }
  return at == length;
}

// One graphic can answer for several parts with identical bytes, since a match is not used up.
bool InRichText(const RTRecordList* list, const MimeImageNode* picture) {
  for (const RTRecordNode* n = list->head; n != nullptr; n = n->next)
    if (n->signature == SIG_CD_IMAGEHEADER && HoldsBytes(n, picture->data, picture->length))
      return true;
  return false;
}

}  // namespace

bool MimePicturesLanded(VexilRTItem* item, const MimeImageNode* images,
                        const std::vector<MimePicturePart>& pictures, std::string* what) {
  // Without pictures the item's records are not loaded and what stays untouched.
  if (pictures.empty()) return true;
  STATUS load = NOERROR;
  RTRecordList* list = LoadItemRecords(item, nullptr, 0, 0, nullptr, &load);
  bool landed = list != nullptr && load == NOERROR;
  if (!landed) *what = "its rich text could not be read back to find its pictures";
  // Stops at the first part that fails, so what names that one; a failed load skips the loop.
  for (size_t i = 0; landed && i < pictures.size(); ++i) {
    const MimeImageNode* picture = images;
    while (picture != nullptr && picture->partNumber != pictures[i].partNumber)
      picture = picture->next;
    // The null test must come before InRichText, which reads through picture.
    landed = picture != nullptr && picture->data != nullptr && picture->length != 0 &&
             InRichText(list, picture);
    if (!landed)
      *what = "its picture part " + std::to_string(pictures[i].partNumber) +
              " is not shown as a graphic of the rich text";
  }
  // Tests the pointer rather than landed, so a list returned with a load error is freed too.
  if (list != nullptr) {
    FreeItemRecords(item->session, list);
    QV_FREE(item->session, list);
  }
  return landed;
}

}  // namespace qv
