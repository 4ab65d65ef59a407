/*
 * Reads names and captions out of raw rich-text records and draws attachment icons as base64 GIF
 * text. The two record readers work alike: they check that the fixed header is there, read a
 * length word from it, cut that length to the bytes the record really has, and only then look at
 * the data behind the header. The drawing function borrows a tracked block from the session for
 * the GIF and gives it back on every path once it has one.
 */
#include "export/graphic_records.h"

#include <cstring>
#include <string_view>

#include "LSXLsiSession.h"
#include "core/tracked.h"
#include "media/attachments.h"
#include "media/icon_font.h"
#include "platform/assist.h"
#include "platform/base64.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/layouts.h"

namespace qv {
namespace {

// Where a file hotspot's data begins (the stored name, a NUL, the name to
// show) and the words that give its type and the data's length.
constexpr WORD kFileHotspot = 4;
constexpr WORD kFileHotspotV4 = 10;
// An alternate-text record: its text's length and where the text begins.
// The drawn icon of an attachment: its block, and the room offered to the
// drawing (the block less what the platform keeps for itself).
constexpr DWORD kIconBlockSize = 65406;
constexpr DWORD kIconOffer = 65342;

}  // namespace

bool FileHotspotNames(const RTRecordNode* node, std::string* stored, std::string* shown) {
  if (node == nullptr || node->data == nullptr || node->length < layout::CDHOTSPOTBEGIN::kSize)
    return false;
  const WORD type = LoadWord(node->data + layout::CDHOTSPOTBEGIN::kTypeAt);
  DWORD length = LoadWord(node->data + layout::CDHOTSPOTBEGIN::kDataLengthAt);
  if ((type != kFileHotspot && type != kFileHotspotV4) || length == 0) return false;
  // The check on the fixed size at the top keeps this subtraction from wrapping below zero.
  if (length > node->length - layout::CDHOTSPOTBEGIN::kSize)
    length = node->length - layout::CDHOTSPOTBEGIN::kSize;
  const std::string_view data(node->data + layout::CDHOTSPOTBEGIN::kSize, length);
  const size_t nul = data.find('\0');
  // Without a NUL, nul is npos and the whole data is the stored name. "a.txt", NUL, "b.txt" gives
  // a.txt and b.txt; "a.txt" alone gives a.txt for both.
  const std::string_view first = data.substr(0, nul).substr(0, kAttachmentNameSize - 1);
  std::string_view second;
  if (nul != std::string_view::npos) {
    second = data.substr(nul + 1);
    second = second.substr(0, second.find('\0')).substr(0, kAttachmentNameSize - 1);
  }
  stored->assign(first);
  shown->assign(second.empty() ? first : second);
  return true;
}

bool LinkIconCaption(const RTRecordNode* caption) {
  if (caption == nullptr || caption->data == nullptr || caption->length <= layout::CDALTTEXT::kSize)
    return false;
  DWORD length = LoadWord(caption->data + layout::CDALTTEXT::kwLengthAt);
  if (length > caption->length - layout::CDALTTEXT::kSize)
    length = caption->length - layout::CDALTTEXT::kSize;
  // The shortest name, "Notes dblink", has 12 bytes and the longest, "Notes viewlink", 14. The
  // comparison below is by prefix and case-sensitive, so "Notes dblink" followed by one or two
  // more bytes still matches.
  if (length < 12 || length > 14) return false;
  const char* text = caption->data + layout::CDALTTEXT::kSize;
  for (const char* name : {"Notes doclink", "Notes viewlink", "Notes dblink"}) {
    const size_t n = std::strlen(name);
    if (length >= n && std::strncmp(text, name, n) == 0) return true;
  }
  return false;
}

STATUS DrawAttachmentIconBase64(LSXLsiSession* session, const char* file, const char* caption,
                                const char* extension, const char* options, const char* who,
                                std::string* base64) {
  trackedblock_info* block = VexilAllocBlock(session, __LINE__, __FILE__, kIconBlockSize, 0);
  if (block == nullptr || block->data == nullptr) {
    if (block != nullptr) VexilReleaseBlock(session, block);
    return ERR_QV_NO_MEMORY;
  }
  char face[64] = {};
  int points = kIconPointsDefault;
  GetIconFont(session, file, options, 1, face, sizeof face, &points);
  // Goes in as the room offered, 64 bytes less than the block, and is read afterwards as the
  // length of the GIF.
  DWORD size = kIconOffer;
  const STATUS drawn =
      AnnotateGifToBuffer(nullptr, caption, static_cast<BYTE*>(block->data), &size, 1, points, extension,
                          nullptr, face[0] != '\0' ? face : nullptr, nullptr, nullptr);
  if (drawn != NOERROR || size == 0 || size > kIconOffer) {
    TaskLogMessage("%s: icon of attachment '%s' not drawn", drawn, who, caption);
    VexilReleaseBlock(session, block);
    return drawn != NOERROR ? drawn : ERR_QV_CORRUPT;
  }
  *base64 = Base64Encode(static_cast<const unsigned char*>(block->data), static_cast<size_t>(size));
  // The text is already in *base64, so the block can go; a failed drawing leaves *base64
  // untouched.
  VexilReleaseBlock(session, block);
  return NOERROR;
}

}  // namespace qv
