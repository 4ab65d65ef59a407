// The GIF libgd writes of a GIF's own pixels from an image libgd made
// itself, for tests whose programs link libgd: the GIF is read by libgd,
// its whole colour map (every entry up to the map's power of two, so the
// written map has the same size) allocated in order in a new image of its
// size, each pixel set through the drawing call, the transparent index set,
// and that image written as a GIF. A GIF made by libgd's writer from the
// same pixels and palette comes back byte for byte; "" when libgd cannot
// read the GIF.
#pragma once
#include <gd.h>

#include <string>

namespace qv::testing {

inline std::string LibgdsOwnGif(const std::string& gif) {
  if (gif.size() < 13 || gif.compare(0, 3, "GIF") != 0 || (gif[10] & 0x80) == 0) return "";
  gdImagePtr read = gdImageCreateFromGifPtr(static_cast<int>(gif.size()), const_cast<char*>(gif.data()));
  if (read == nullptr) return "";
  const int map = 2 << (gif[10] & 7);
  const int w = gdImageSX(read), h = gdImageSY(read);
  gdImagePtr made = gdImageCreate(w, h);
  for (int i = 0; i < map; ++i) gdImageColorAllocate(made, read->red[i], read->green[i], read->blue[i]);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) gdImageSetPixel(made, x, y, gdImageGetPixel(read, x, y));
  }
  if (gdImageGetTransparent(read) >= 0) gdImageColorTransparent(made, gdImageGetTransparent(read));
  int size = 0;
  void* bytes = gdImageGifPtr(made, &size);
  std::string out = bytes != nullptr ? std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size)) : "";
  gdFree(bytes);
  gdImageDestroy(made);
  gdImageDestroy(read);
  return out;
}

}  // namespace qv::testing
