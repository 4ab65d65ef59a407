// The font of an attachment icon's caption: see icon_font.h.
#include "media/icon_font.h"

#include <cstdio>
#include <cstdlib>

#include "core/optstring.h"
#include "platform/env.h"

namespace qv {
namespace {

// Picks the face and point size for an attachment icon's caption. IconFaceForCaption maps the
// caption's script to a font pattern, which GetIconFont and AttachmentIconFace fall back on when
// neither the options text nor the environment setting names a face. The two ways of finding the
// size look alike but treat zero and negative values differently, so merging them would change
// results. Nothing is kept between calls.
constexpr std::size_t kFaceLimit = 63;  // characters of a configured face
constexpr WORD kPointTextLimit = 3;     // characters of a configured size
constexpr const char* kDefaultFace = "sans-serif";

// LMBCS group bytes: a byte below 0x20 other than NUL opens a character of
// that group.
constexpr unsigned char kGroupLimit = 0x20;

struct GroupFace {
  unsigned char group;
  const char* face;
};
constexpr GroupFace kGroupFaces[] = {
    {1, "sans-serif:lang=en"},     {2, "sans-serif:lang=el"},    {3, "sans-serif:lang=he"},
    {4, "sans-serif:lang=ar"},     {5, "sans-serif:lang=ru"},    {11, "sans-serif:lang=th"},
    {16, "sans-serif:lang=ja"},    {17, "sans-serif:lang=ko"},   {18, "sans-serif:lang=zh-tw"},
    {19, "sans-serif:lang=zh-cn"},
};

// Cuts the text to 63 bytes or to face_size - 1, whichever is less, and ends it with a NUL. That
// needs a face_size above 0, which the callers check first.
void CopyFace(char* face, std::size_t face_size, const char* text) {
  std::snprintf(face, face_size, "%.*s", static_cast<int>(kFaceLimit), text);
}

}  // namespace

const char* IconFaceForCaption(const char* caption) {
  if (caption == nullptr) return nullptr;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(caption); *c != 0; ++c) {
    if (*c >= kGroupLimit) continue;
    for (const GroupFace& g : kGroupFaces) {
      if (g.group == *c) return g.face;
    }
    // The first group byte settles the answer: one outside the table gives null even if a known
    // group follows. "Abc" followed by byte 16 returns the Japanese pattern from the loop above.
    return nullptr;
  }
  return nullptr;
}

int GetIconFont(LSXLsiSession* session, const char* caption, const char* options, int mode,
                char* face, std::size_t face_size, int* points) {
  (void)session;
  if (face == nullptr || face_size == 0 || points == nullptr) return 0;
  const char* script = IconFaceForCaption(caption);
  if (mode == 0) {
    if (script != nullptr) CopyFace(face, face_size, script);
    return 1;
  }
  char value[kOptionValueBufferSize] = {};
  char setting[kFaceLimit + 1] = {};
  if (options != nullptr && GetOptionValue(options, "IconFont=", value) && value[0] != '\0') {
    CopyFace(face, face_size, value);
  } else if (EnvGetText("QRVAIconFont", setting, sizeof setting) != 0 && setting[0] != '\0') {
    CopyFace(face, face_size, setting);
  } else {
    CopyFace(face, face_size, script != nullptr ? script : kDefaultFace);
  }
  long size = 0;
  char number[kPointTextLimit + 1] = {};
  // An option that is present wins even when it reads as 0: "IconPtSize=0" with a setting of 20
  // ends as 12, the setting unread. A negative number ends as 8.
  if (options != nullptr && GetOptionValue(options, "IconPtSize=", value)) {
    size = std::strtol(value, nullptr, 10);
  } else if (EnvGetText("QRVAIconPtSize", number, sizeof number) != 0) {
    size = std::strtol(number, nullptr, 10);
  }
  *points = size == 0        ? kIconPointsDefault
            : size < kIconPointsMin ? kIconPointsMin
            : size > kIconPointsMax ? kIconPointsMax
                                    : static_cast<int>(size);
  return 1;
}

void AttachmentIconFace(const char* caption, const char* options, char* face,
                        std::size_t face_size) {
  if (face == nullptr || face_size == 0) return;
  char value[kOptionValueBufferSize] = {};
  char setting[kFaceLimit + 1] = {};
  const char* script = IconFaceForCaption(caption);
  if (options != nullptr && GetOptionValue(options, "IconFont=", value) && value[0] != '\0')
    CopyFace(face, face_size, value);
  else if (EnvGetText("QRVAIconFont", setting, sizeof setting) != 0 && setting[0] != '\0')
    CopyFace(face, face_size, setting);
  else
    CopyFace(face, face_size, script != nullptr ? script : "Arial");
}

int AttachmentIconPoints(const char* options) {
  constexpr long kAskedMax = 72;
  char value[kOptionValueBufferSize] = {};
  long size = kIconPointsDefault;
  if (options != nullptr && GetOptionValue(options, "IconPtSize=", value)) {
    size = std::strtol(value, nullptr, 10);
    // A negative option becomes 0 here and so falls through to the setting, where GetIconFont
    // would raise it to the minimum.
    size = size < 0 ? 0 : size > kAskedMax ? kAskedMax : size;
  }
  // Without the option size is already 12, so the setting is read just for an option that gave 0:
  // "IconPtSize=0" with a setting of 20 gives 20.
  if (size == 0) {
    char number[kPointTextLimit + 1] = {};
    if (EnvGetText("QRVAIconPtSize", number, sizeof number) != 0)
      size = std::strtol(number, nullptr, 10);
  }
  if (size == 0) return kIconPointsDefault;
  return size < kIconPointsMin ? kIconPointsMin
         : size > kIconPointsMax ? kIconPointsMax
                                 : static_cast<int>(size);
}

}  // namespace qv
