// The image assistant library. Attachment icons: the library's own icon, or
// the custom GIF icon the caller passes, is handed back as a GIF; captions
// are not drawn (see AnnotateGifToBuffer). Remote image sizes: this layer
// never opens network connections, so every size is unknown.
#include "platform/assist.h"

#include "platform/base64.h"
#include "platform/status.h"
#include "platform/task.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace qv {
namespace {

bool IsGif(const std::vector<BYTE>& b) {
  return b.size() >= 13 && (std::memcmp(b.data(), "GIF87a", 6) == 0 ||
                            std::memcmp(b.data(), "GIF89a", 6) == 0);
}

void PutWord(std::vector<BYTE>* out, unsigned v) {
  out->push_back(static_cast<BYTE>(v & 0xFF));
  out->push_back(static_cast<BYTE>((v >> 8) & 0xFF));
}

// Encodes an image of palette indices as a GIF89a with colour 0 transparent.
// The LZW stream uses only literal codes: with 8-bit roots every code is 9
// bits wide, and a clear code after every 254 pixels keeps the decoder's
// table from growing to 10-bit codes.
std::vector<BYTE> EncodeGif(unsigned width, unsigned height,
                            const std::vector<BYTE>& pixels,
                            const BYTE (&palette)[4][3]) {
  std::vector<BYTE> out = {'G', 'I', 'F', '8', '9', 'a'};
  PutWord(&out, width);
  PutWord(&out, height);
  out.push_back(0x80 | 0x70 | 0x01);  // global table of 4 colours
  out.push_back(0);                   // background colour
  out.push_back(0);                   // aspect ratio
  for (const auto& rgb : palette) out.insert(out.end(), rgb, rgb + 3);
  const BYTE control[] = {0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00};
  out.insert(out.end(), control, control + sizeof control);
  out.push_back(0x2C);
  PutWord(&out, 0);
  PutWord(&out, 0);
  PutWord(&out, width);
  PutWord(&out, height);
  out.push_back(0);  // no local table, not interlaced
  out.push_back(8);  // LZW minimum code size

  std::vector<BYTE> data;
  std::uint32_t acc = 0;
  int bits = 0;
  auto put_code = [&](unsigned code) {
    acc |= code << bits;
    bits += 9;
    while (bits >= 8) {
      data.push_back(static_cast<BYTE>(acc & 0xFF));
      acc >>= 8;
      bits -= 8;
    }
  };
  const unsigned kClear = 256, kEnd = 257;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if (i % 254 == 0) put_code(kClear);
    put_code(pixels[i]);
  }
  put_code(kEnd);
  if (bits > 0) data.push_back(static_cast<BYTE>(acc & 0xFF));
  for (std::size_t i = 0; i < data.size(); i += 255) {
    std::size_t n = std::min<std::size_t>(255, data.size() - i);
    out.push_back(static_cast<BYTE>(n));
    out.insert(out.end(), data.begin() + i, data.begin() + i + n);
  }
  out.push_back(0);     // end of image data
  out.push_back(0x3B);  // trailer
  return out;
}

// The library's own icon: a 32 x 32 sheet of paper with a folded corner and
// a few lines of text, on a transparent ground.
const std::vector<BYTE>& DefaultIcon() {
  static const std::vector<BYTE> icon = [] {
    const unsigned w = 32, h = 32;
    const BYTE palette[4][3] = {{255, 255, 255}, {64, 64, 64}, {255, 255, 255}, {160, 160, 160}};
    std::vector<BYTE> px(w * h, 0);
    const unsigned left = 6, right = 25, top = 2, bottom = 29, fold = 6;
    for (unsigned y = top; y <= bottom; ++y) {
      for (unsigned x = left; x <= right; ++x) {
        bool in_fold = x > right - fold && y < top + fold &&
                       (x - (right - fold)) > (y - top);
        if (in_fold) continue;
        bool edge = x == left || x == right || y == top || y == bottom ||
                    (x > right - fold && y < top + fold && (x - (right - fold)) == (y - top) + 1);
        px[y * w + x] = edge ? 1 : 2;
      }
    }
    for (unsigned y = top + 9; y < bottom - 2; y += 4)
      for (unsigned x = left + 3; x <= right - 3; ++x) px[y * w + x] = 3;
    return EncodeGif(w, h, px, palette);
  }();
  return icon;
}

void LogOnce(std::atomic<bool>* done, const char* text) {
  bool expected = false;
  if (done->compare_exchange_strong(expected, true)) TaskLogMessage("%s", 0, text);
}

}  // namespace

STATUS AnnotateGifToBuffer(const char* icon, const char* caption, BYTE* out,
                           DWORD* length, int layout, int point_size,
                           const char* extension, const char* colour,
                           const char* font, WORD* width, WORD* height) {
  if (width != nullptr) *width = 0;
  if (height != nullptr) *height = 0;
  if (out == nullptr || length == nullptr) return ERR_QV_BAD_ARGUMENT;
  DWORD capacity = *length;
  *length = 0;

  // Only a GIF passed in is handed back; a JPEG icon or text that does not
  // decode to a GIF gets the library's own icon, since the callers take the
  // result as a GIF.
  std::vector<BYTE> custom;
  const std::vector<BYTE>* gif = &DefaultIcon();
  if (icon != nullptr) {
    const char* comma = std::strchr(icon, ',');
    std::string kind = comma ? std::string(icon, comma - icon) : std::string();
    for (char& c : kind) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string decoded;
    if (comma != nullptr && (kind == "CUSTOM" || kind == "GIF") &&
        Base64Decode(comma + 1, &decoded)) {
      custom.assign(decoded.begin(), decoded.end());
      if (IsGif(custom)) gif = &custom;
    }
  }
  static std::atomic<bool> caption_logged{false};
  LogOnce(&caption_logged,
          "AnnotateGifToBuffer: captions are not drawn; icons are returned without them");

  if (gif->size() > capacity) return ERR_QV_BUFFER_TOO_SMALL;
  std::memcpy(out, gif->data(), gif->size());
  *length = static_cast<DWORD>(gif->size());
  if (width != nullptr) *width = static_cast<WORD>((*gif)[6] | ((*gif)[7] << 8));
  if (height != nullptr) *height = static_cast<WORD>((*gif)[8] | ((*gif)[9] << 8));
  return NOERROR;
}

STATUS GetImageSizeFromURL(const char* url, WORD* width, WORD* height) {
  if (width != nullptr) *width = 0;
  if (height != nullptr) *height = 0;
  static std::atomic<bool> logged{false};
  LogOnce(&logged, "GetImageSizeFromURL: remote images are not fetched; sizes are unknown");
  return ERR_QV_SERVER_NOT_REACHABLE;
}

}  // namespace qv
