// libqvimaging.so: libgd and fontconfig behind one table of functions, so
// that only a process that draws or reads a picture maps them (the
// platform opens this module on first use).
#include "platform/imaging.h"

#include <fontconfig/fontconfig.h>
#include <gdfonts.h>
#include <gdfontt.h>

namespace {

gdFontPtr FontSmall() { return gdFontGetSmall(); }
gdFontPtr FontTiny() { return gdFontGetTiny(); }

std::string FontFile(const char* name) {
  // A configuration of our own for the look-up, released after it: the
  // library-wide one would stay allocated to the end of the process.
  std::string file;
  FcConfig* config = FcInitLoadConfigAndFonts();
  FcPattern* pattern = config ? FcNameParse(reinterpret_cast<const FcChar8*>(name)) : nullptr;
  if (pattern != nullptr) {
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcChar8* path = nullptr;
    if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch)
      file = reinterpret_cast<const char*>(path);
    if (match != nullptr) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
  }
  if (config != nullptr) FcConfigDestroy(config);
  return file;
}

const qv::imaging::Functions kFunctions = {
    gdImageCreate,
    gdImageCreateTrueColor,
    gdImageDestroy,
    gdImageColorAllocate,
    gdImageColorTransparent,
    gdImageTrueColorToPalette,
    gdImageCreatePaletteFromTrueColor,
    gdImageGifCtx,
    gdImageGifPtr,
    gdFree,
    gdSetErrorMethod,
    gdImageCreateFromGifPtr,
    gdImageCreateFromJpegPtr,
    gdImageCreateFromPngPtr,
    gdImageString,
    gdImageStringFT,
    gdImageFilledPolygon,
    gdImagePolygon,
    gdImageLine,
    gdImageFilledRectangle,
    gdImageGetTrueColorPixel,
    gdImageSetPixel,
    gdImageAlphaBlending,
    gdImageCopy,
    gdImageSetClip,
    gdFontCacheSetup,
    FontSmall,
    FontTiny,
    FontFile,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const qv::imaging::Functions*
qv_imaging_functions() {
  return &kFunctions;
}
