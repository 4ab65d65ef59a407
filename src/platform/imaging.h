// The image library, loaded when a picture is first drawn or read: libgd
// (and fontconfig, which finds the faces captions are drawn in) are linked
// into a small module of ours, libqvimaging.so, that the platform opens on
// first use. A task or tool run that draws and reads no picture maps
// neither library. Internal to the platform layer.
#pragma once
#include <gd.h>

#include <string>

namespace qv::imaging {

// The library functions the platform calls, each with libgd's own type.
struct Functions {
  decltype(&::gdImageCreate) imageCreate;
  decltype(&::gdImageCreateTrueColor) imageCreateTrueColor;
  decltype(&::gdImageDestroy) imageDestroy;
  decltype(&::gdImageColorAllocate) imageColorAllocate;
  decltype(&::gdImageColorTransparent) imageColorTransparent;
  decltype(&::gdImageTrueColorToPalette) imageTrueColorToPalette;
  decltype(&::gdImageCreatePaletteFromTrueColor) imageCreatePaletteFromTrueColor;
  decltype(&::gdImageGifCtx) imageGifCtx;
  decltype(&::gdImageGifPtr) imageGifPtr;
  decltype(&::gdFree) free;
  decltype(&::gdSetErrorMethod) setErrorMethod;
  decltype(&::gdImageCreateFromGifPtr) imageCreateFromGifPtr;
  decltype(&::gdImageCreateFromJpegPtr) imageCreateFromJpegPtr;
  decltype(&::gdImageCreateFromPngPtr) imageCreateFromPngPtr;
  decltype(&::gdImageString) imageString;
  decltype(&::gdImageStringFT) imageStringFT;
  decltype(&::gdImageFilledPolygon) imageFilledPolygon;
  decltype(&::gdImagePolygon) imagePolygon;
  decltype(&::gdImageLine) imageLine;
  decltype(&::gdImageFilledRectangle) imageFilledRectangle;
  decltype(&::gdImageGetTrueColorPixel) imageGetTrueColorPixel;
  decltype(&::gdImageSetPixel) imageSetPixel;
  decltype(&::gdImageAlphaBlending) imageAlphaBlending;
  decltype(&::gdImageCopy) imageCopy;
  decltype(&::gdImageSetClip) imageSetClip;
  decltype(&::gdFontCacheSetup) fontCacheSetup;
  gdFontPtr (*fontSmall)();
  gdFontPtr (*fontTiny)();
  // The file of the face fontconfig matches to a name; "" when none.
  std::string (*fontFile)(const char* name);
};

// The module's functions, loaded on the first call (beside the running
// program, else where the build put it); null, with one log line, when the
// module cannot be loaded: the caller then fails as for a picture it
// cannot read or draw.
const Functions* Library();

}  // namespace qv::imaging

// The module's one entry.
extern "C" const qv::imaging::Functions* qv_imaging_functions();
