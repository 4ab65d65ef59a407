// Text files imported as text records and paragraphs.
#include "media/text_import.h"

#include <cstdio>
#include <string>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/status_codes.h"
#include "platform/cset.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/rtitemstate.h"

namespace qv {
namespace {

// The length of the longest leading piece of at most limit bytes of UTF-8
// text that ends on a whole character (never 0 for a non-empty text).
size_t WholeUtf8Piece(const std::string& text, size_t at, size_t limit) {
  const size_t rest = text.size() - at;
  if (rest <= limit) return rest;
  size_t end = at + limit;
  while (end > at && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end > at ? end - at : limit;
}

STATUS EmitPiece(const std::string& utf8, const BYTE* header, RTActionContext* ctx) {
  std::string lmbcs(utf8.size() * 3 + 4, '\0');
  lmbcs.resize(CsetTranslateMode(CSET_MODE_NATIVE_TO_LMBCS, utf8.data(),
                                 static_cast<DWORD>(utf8.size()), lmbcs.data(),
                                 static_cast<DWORD>(lmbcs.size())));
  return EmitTextRecord(lmbcs.data(), static_cast<DWORD>(lmbcs.size()), header, &ctx->emit);
}

STATUS EmitParagraphPair(RTActionContext* ctx) {
  STATUS s = EmitRecord(ctx->paragraphRecord, SIG_CD_PARAGRAPH, sizeof ctx->paragraphRecord,
                        &ctx->emit);
  if (s == NOERROR)
    s = EmitRecord(ctx->emit.referenceTemplate, SIG_CD_PABREFERENCE,
                   sizeof ctx->emit.referenceTemplate, &ctx->emit);
  return s;
}

STATUS Unreadable(RTActionContext* ctx) {
  if (ctx->chunk != nullptr) ctx->chunk->errorCode = kCodeImportUnreadable;
  return kStatusNoInput;
}

}  // namespace

STATUS ImportTextFile(const char* path, WORD line_capacity, RTActionContext* ctx) {
  if (ctx == nullptr || ctx->emit.item == nullptr || ctx->emit.item->state == nullptr)
    return kStatusBadArgument;
  if (line_capacity < 2 || line_capacity > kLineCapacityLimit)
    line_capacity = kDefaultLineCapacity;
  FILE* file = path != nullptr ? std::fopen(path, "rb") : nullptr;
  if (file == nullptr) return Unreadable(ctx);
  const BYTE* header = ctx->emit.item->state->defaultTextHeader;
  const size_t limit = static_cast<size_t>(line_capacity) - 1;
  STATUS status = NOERROR;
  std::string line;
  int c = 0;
  while (status == NOERROR) {
    line.clear();
    bool ended = false;
    // A line ends at LF, CR LF or a lone CR: none of the line's text is
    // left behind a line end.
    while ((c = std::fgetc(file)) != EOF) {
      if (c == '\r') {
        const int next = std::fgetc(file);
        if (next != '\n' && next != EOF) std::ungetc(next, file);
        ended = true;
        break;
      }
      if (c == '\n') {
        ended = true;
        break;
      }
      line.push_back(static_cast<char>(c));
    }
    if (std::ferror(file)) {
      status = Unreadable(ctx);
      break;
    }
    if (!ended && line.empty()) break;  // the end of the file
    size_t at = 0;
    do {
      const size_t n = WholeUtf8Piece(line, at, limit);
      status = EmitPiece(line.substr(at, n), header, ctx);
      at += n;
      // The file's last piece is followed by a paragraph only when the file
      // ends its last line.
      if (status == NOERROR && (at < line.size() || ended)) status = EmitParagraphPair(ctx);
    } while (status == NOERROR && at < line.size());
    if (!ended) break;
  }
  std::fclose(file);
  return status;
}

}  // namespace qv
