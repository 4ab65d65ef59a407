// Action 2352's picture, filter and CD-file imports: see import_picture.h.
#include "chunk/import_picture.h"

#include <strings.h>

#include <cstring>

#include "LSXLsiSession.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "media/graphic_records.h"
#include "records/actioncontext.h"

namespace qv {
namespace {

constexpr DWORD kOptionValueSize = 4096;

bool EndsNoCase(const char* text, const char* ending) {
  const size_t n = std::strlen(text), m = std::strlen(ending);
  return n >= m && strcasecmp(text + n - m, ending) == 0;
}

}  // namespace

STATUS ImportNativeImage(const char* path, RTActionContext* ctx) {
  const WORD type = EndsNoCase(path, ".gif")   ? kGraphicImageGif
                    : EndsNoCase(path, ".png") ? kGraphicImagePng
                                               : kGraphicImageJpeg;
  char alt[kOptionValueSize] = "";
  const SessionGlobals* g = ctx->session != nullptr ? ctx->session->globals : nullptr;
  if (g != nullptr && g->insertionOptions != nullptr)
    GetOptionValue(g->insertionOptions, "AltText=", alt);
  GraphicRecordArgs args;
  args.altText = alt;
  return GenerateCDRecordsFromGraphicPath(path, type, &ctx->emit, args);
}

}  // namespace qv
