// Pass-through destination of the output sink: while an in-place render
// runs, every flush becomes HTML records in the output records of the
// action that asked for it, each piece its own paragraph.
#include "render/sink/sink_passthru.h"

#include <cstring>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "platform/cset.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/pabdef.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"

namespace qv {
namespace {

constexpr WORD kKeptDefinitionLength = 92;
constexpr WORD kKeptMargin = 1440;    // left and first-line margins, twips
constexpr short kKeptTabInterval = 720;
constexpr WORD kKeptFlags = 0x0101;
constexpr DWORD kTextPiece = 16000;   // text bytes per emitted text record

const void* TextHeader(const XMLProperties* p) {
  const VexilRTItem* item = p->chunk != nullptr && p->chunk->item != nullptr ? p->chunk->item
                                                                             : p->item;
  if (item == nullptr || item->state == nullptr) return nullptr;
  return item->state->defaultTextHeader;
}

// Bytes of text up to max that end on a whole character.
DWORD Piece(const char* text, DWORD n, DWORD max) {
  if (n <= max) return n;
  const CSETINFO* native = CsetGetNative();
  DWORD at = 0;
  while (at < n) {
    DWORD len = 1;
    const auto b = static_cast<BYTE>(text[at]);
    if (b >= 0x80 || (b < 0x20 && b != 0)) {
      DWORD measured = 0;
      if (CsetBytesForChars(native, text + at, 1, &measured, n - at) == NOERROR && measured > 1) {
        len = measured;
      }
    }
    if (at + len > max) break;
    at += len;
  }
  return at > 0 ? at : max;
}

}  // namespace

STATUS FlushToPassthru(XMLProperties* p, DWORD length) {
  RTActionContext* ctx = p->sink.passthru_target;
  RTEmitState* state = &ctx->emit;
  static const BYTE kParagraph[2] = {static_cast<BYTE>(SIG_CD_PARAGRAPH), 2};
  STATUS status = EmitRecord(kParagraph, SIG_CD_PARAGRAPH, sizeof kParagraph, state);
  CDPABDEFEXT kept;
  std::memcpy(&kept, p->sink.passthru_definition, sizeof kept);
  if (status == 0 && (kept.signature != SIG_CD_PABDEFINITION || kept.id <= p->stream.max_pab_id)) {
    kept = CDPABDEFEXT{};
    kept.signature = SIG_CD_PABDEFINITION;
    kept.length = kKeptDefinitionLength;
    kept.id = static_cast<WORD>(p->stream.max_pab_id + 1);
    kept.leftMargin = kKeptMargin;
    kept.firstLineLeftMargin = kKeptMargin;
    kept.tabs[0] = kKeptTabInterval;
    kept.flags = kKeptFlags;
    std::memcpy(p->sink.passthru_definition, &kept, sizeof kept);
    status = EmitRecord(&kept, SIG_CD_PABDEFINITION, kKeptDefinitionLength, state);
  }
  if (status == 0) {
    const BYTE reference[4] = {static_cast<BYTE>(SIG_CD_PABREFERENCE), 4,
                               static_cast<BYTE>(kept.id & 0xFF),
                               static_cast<BYTE>(kept.id >> 8)};
    status = EmitRecord(reference, SIG_CD_PABREFERENCE, sizeof reference, state);
  }
  if (status == 0) {
    const BYTE begin[8] = {0xCC, 0xFF, 8, 0, 0, 0, 0, 0};
    status = EmitRecord(begin, SIG_CD_HTMLBEGIN, sizeof begin, state);
  }
  const void* header = TextHeader(p);
  for (DWORD at = 0; status == 0 && at < length;) {
    const DWORD n = Piece(p->output_buffer + at, length - at, kTextPiece);
    status = EmitTextRecord(p->output_buffer + at, n, header, state);
    at += n;
  }
  if (status == 0) {
    const BYTE end[8] = {0xCD, 0xFF, 8, 0, 0, 0, 0, 0};
    status = EmitRecord(end, SIG_CD_HTMLEND, sizeof end, state);
  }
  // The text went into the records (or the render ends with the failure).
  p->output_buffer[0] = '\0';
  p->output_length = 0;
  p->sink.output_done = 0;
  p->output_cursor = p->output_buffer;
  return status;
}

}  // namespace qv
