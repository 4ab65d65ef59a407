// Action 2352's picture, filter and CD-file imports: see import_picture.h.
#include "chunk/import_picture.h"

#include <strings.h>
#include <unistd.h>

#include <cstring>

#include "LSXLsiSession.h"
#include "core/globals.h"
#include "core/optstring.h"
#include <string>

#include "core/status_codes.h"
#include "platform/status.h"
#include "media/graphic_records.h"
#include "media/import_filters.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/recordreads.h"
#include "records/signatures.h"

namespace qv {
namespace {

constexpr DWORD kOptionValueSize = 4096;

bool EndsNoCase(const char* text, const char* ending) {
  const size_t n = std::strlen(text), m = std::strlen(ending);
  // The length test must come first: with a text shorter than the ending, text + n - m would point
  // before the start of the text.
  return n >= m && strcasecmp(text + n - m, ending) == 0;
}

constexpr WORD kGraphicVersion = 1;

// "AltText=" of the session's current insertion options ("" when none).
void AltText(RTActionContext* ctx, char* alt) {
  // Emptied first so that callers can test alt[0] even when there are no globals or options. The
  // buffer must hold kOptionValueSize bytes.
  alt[0] = '\0';
  const SessionGlobals* g = ctx->session != nullptr ? ctx->session->globals : nullptr;
  if (g != nullptr && g->insertionOptions != nullptr)
    GetOptionValue(g->insertionOptions, "AltText=", alt);
}

// Builds the header and the text in one buffer, without a terminating null: wLength alone tells
// where the text ends. For "Logo", wLength is 4 and the record length is kHead + 4.
STATUS EmitAltText(const char* text, RTEmitState* state) {
  constexpr DWORD kHead = layout::CDALTTEXT::kSize;
  const size_t n = std::strlen(text);
  std::string record(kHead + n, '\0');
  layout_host::CDALTTEXT h{};
  h.Header.Signature = SIG_CD_ALTTEXT;
  h.Header.Length = static_cast<WORD>(kHead + n);
  h.wLength = static_cast<WORD>(n);
  std::memcpy(record.data(), &h, kHead);
  std::memcpy(record.data() + kHead, text, n);
  return EmitRecord(record.data(), SIG_CD_ALTTEXT, static_cast<DWORD>(record.size()), state);
}

}  // namespace

STATUS ImportThroughFilter(const char* path, const char* hint, RTActionContext* ctx) {
  std::string module, fourth;
  // The hint is tried first and the path only if that finds nothing; an empty hint skips its
  // lookup. The successful lookup supplies the module and fourth value that RunImportFilter needs
  // below.
  const bool filter =
      (hint[0] != '\0' && FindImportExportFilter(ctx->session, hint, &module, &fourth, 1, 0)) ||
      FindImportExportFilter(ctx->session, path, &module, &fourth, 1, 0);
  if (!filter) {
    // A hint or a path that names a CD file: the file at path is one.
    if (EndsNoCase(hint, ".CD") || EndsNoCase(path, ".CD")) return ImportCDFile(path, ctx);
    return kStatusBadArgument;
  }
  char alt[kOptionValueSize];
  AltText(ctx, alt);
  STATUS s = NOERROR;
  // BEGIN has to go out before the filter's graphic records, so the alternate text is fetched
  // ahead of the filter run.
  if (alt[0] != '\0') s = EmitBeginRecord(SIG_CD_GRAPHIC, kGraphicVersion, &ctx->emit);
  std::string cd;
  if (s == NOERROR) s = RunImportFilter(path, module.c_str(), fourth.c_str(), &cd, 1);
  if (s != NOERROR) return s;
  // The status is held rather than returned at once, so the filter's CD file is removed whether or
  // not its import succeeds.
  s = ImportCDFile(cd.c_str(), ctx);
  ::unlink(cd.c_str());
  // Alternate text and END follow only a successful import, under the same condition that emitted
  // BEGIN, which keeps the pair matched.
  if (s == NOERROR && alt[0] != '\0') {
    s = EmitAltText(alt, &ctx->emit);
    if (s == NOERROR) s = EmitEndRecord(SIG_CD_GRAPHIC, kGraphicVersion, &ctx->emit);
  }
  return s;
}

STATUS ImportNativeImage(const char* path, RTActionContext* ctx) {
  // ImportFileAtTarget passes only four endings here, so what is left after GIF and PNG is ".jpg"
  // or ".jpeg".
  const WORD type = EndsNoCase(path, ".gif")   ? kGraphicImageGif
                    : EndsNoCase(path, ".png") ? kGraphicImagePng
                                               : kGraphicImageJpeg;
  char alt[kOptionValueSize] = "";
  const SessionGlobals* g = ctx->session != nullptr ? ctx->session->globals : nullptr;
  if (g != nullptr && g->insertionOptions != nullptr)
    GetOptionValue(g->insertionOptions, "AltText=", alt);
  GraphicRecordArgs args;
  // args holds a pointer to the local buffer, which therefore has to stay alive until the call
  // below returns.
  args.altText = alt;
  return GenerateCDRecordsFromGraphicPath(path, type, &ctx->emit, args);
}

}  // namespace qv
