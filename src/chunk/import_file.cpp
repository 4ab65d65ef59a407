// Files imported into a chunk: the import-file methods and the per-target
// work of action 2352.
#include "chunk/import_file.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "chunk/copy_arms.h"
#include "chunk/edit_frame.h"
#include "chunk/import_picture.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "htmlimport/html_import.h"
#include "media/text_import.h"
#include "platform/status.h"
#include "records/actioncontext.h"

namespace qv {
namespace {

constexpr WORD kCodeImportFailed = 20014;
constexpr DWORD kBaseForImport = 3;
constexpr size_t kPrefixLength = 5;  // "Vexil"
constexpr DWORD kOptionValueSize = 4096;

// Compares the last m characters without regard to case. The casts to unsigned char are needed
// because std::tolower is undefined for negative values, which a plain char holding a non-ASCII
// byte can have.
bool EndsNoCase(const char* text, const char* ending) {
  const size_t n = std::strlen(text);
  const size_t m = std::strlen(ending);
  if (n < m) return false;
  for (size_t i = 0; i < m; ++i)
    if (std::tolower(static_cast<unsigned char>(text[n - m + i])) !=
        std::tolower(static_cast<unsigned char>(ending[i])))
      return false;
  return true;
}

// The part of a text from its last "." on ("" when it has none).
const char* Extension(const char* text) {
  // The search takes the last dot anywhere in the text, so a hint of "Vexil.a.txt" yields ".txt".
  const char* dot = std::strrchr(text, '.');
  return dot != nullptr ? dot : "";
}

bool NativeImagePath(const char* path) {
  // The length test needs at least one character before a four-character ending: ".gif" alone is
  // refused, "a.gif" passes.
  return std::strlen(path) > 4 && (EndsNoCase(path, ".gif") || EndsNoCase(path, ".jpg") ||
                                   EndsNoCase(path, ".png") || EndsNoCase(path, ".jpeg"));
}

STATUS Import(RTActionContext* ctx) {
  const char* path = ctx->optionText != nullptr ? ctx->optionText : "";
  const char* hint = ctx->secondText != nullptr ? ctx->secondText : "";
  VexilRTItem* item = ctx->emit.item;
  // This test comes before the hint is looked at, so with the item's switch on, a path such as
  // "a.png" is imported as an image even under a "Vexil" hint.
  if (item != nullptr && item->importNativeImages != 0 && NativeImagePath(path))
    return ImportNativeImage(path, ctx);
  const bool ours = std::strlen(hint) >= kPrefixLength &&
                    strncasecmp(hint, "Vexil", kPrefixLength) == 0;
  if (ours && EndsNoCase(Extension(hint), ".txt")) {
    char value[kOptionValueSize];
    WORD capacity = kDefaultLineCapacity;
    if (GetOptionValue(hint, "LineLength=", value)) {
      const long asked = std::strtol(value, nullptr, 10);
      // A value outside the range leaves the default capacity in place. "LineLength=80" gives 80,
      // while "LineLength=0" or text without leading digits, which strtol reads as 0, changes
      // nothing. The range check also comes before the narrowing to WORD.
      if (asked >= 1 && asked <= kLineCapacityLimit) capacity = static_cast<WORD>(asked);
    }
    return ImportTextFile(path, capacity, ctx);
  }
  if (ours && EndsNoCase(Extension(hint), ".htm")) return ImportHTMLFromFile(path, hint, ctx);
  return ImportThroughFilter(path, hint, ctx);
}

WORD RunImportFile(VexilRTChunk* chunk, const char* path, const char* type, int placement) {
  if (chunk == nullptr) return kStatusBadArgument;
  // Declared ahead of both edit frames so that one placement covers the two runs until the return.
  PlacementScope place(chunk, placement);
  // The paragraph-id base of the item first; its outcome is not the call's.
  RunEditFrame(chunk, kActionParagraphIdBase, kBaseForImport, 0, 0, 0, nullptr, nullptr);
  // Read only after the first frame has run, since that run is what sets up the base; without a
  // session or its globals the base is 0.
  const WORD base = chunk->session != nullptr && chunk->session->globals != nullptr
                        ? chunk->session->globals->paragraphIdBase
                        : 0;
  return RunEditFrame(chunk, kActionImportFile, base, 0, 0, 0, path, type);
}

}  // namespace

STATUS ImportFileAtTarget(RTActionContext* ctx) {
  if (ctx == nullptr) return kStatusBadArgument;
  const STATUS status = Import(ctx);
  // An error code already in the chunk is more specific and is kept; the general one fills in only
  // when the code is still 0.
  if (status != NOERROR && ctx->chunk != nullptr && ctx->chunk->errorCode == 0)
    ctx->chunk->errorCode = kCodeImportFailed;
  // Set on failure too, because records may already have been emitted before the import stopped.
  if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
  return status;
}

WORD VexilRTChunk::AppendImportFile(const char* path, const char* type) {
  return RunImportFile(this, path, type, 1);
}

WORD VexilRTChunk::InsertImportFile(const char* path, const char* type) {
  return RunImportFile(this, path, type, 0);
}

}  // namespace qv
