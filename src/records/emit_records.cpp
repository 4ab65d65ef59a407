// The small emitters that lay out one fixed record and hand it to
// EmitRecord, and the re-emission of the chunk engine's pending text run.
#include <cstring>

#include "VexilRTItem.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"

namespace qv {

namespace {

// Builds CD records byte by byte and passes each one with its signature and length to EmitRecord,
// which applies the structure rules and stores the node. The fixed-size records are laid out on
// the stack, while text goes through a tracked block because its length varies. Two flush
// functions replay the nodes that start at the context's pendingTextRun, one with the run's own
// text and one with new text in its place. Both note whether a BEGIN went out, since only then
// must the nodes up to the matching END follow.
void Put16(BYTE* record, DWORD at, WORD v) { std::memcpy(record + at, &v, 2); }
void Put32(BYTE* record, DWORD at, DWORD v) { std::memcpy(record + at, &v, 4); }

constexpr DWORD kBracketLength = 6;
constexpr DWORD kColorLength = 8;
constexpr WORD kColorIsRgb = 0x0001;
constexpr DWORD kTextHeaderLength = 8;
constexpr DWORD kLabelLength = 140;
constexpr DWORD kLabelTextAt = 4;
constexpr DWORD kLabelTextLimit = 127;
constexpr DWORD kLabelFlagsAt = 138;
constexpr DWORD kShortLength = 20;
constexpr WORD kShortFlagWords = 2;
constexpr WORD kShortKind = 131;

// The version goes in at byte 2 and the bracketed signature at byte 4, where EmitRecord's text-run
// tracking reads it.
STATUS EmitBracket(BYTE signature, WORD bracketed, WORD version, RTEmitState* state) {
  BYTE record[kBracketLength] = {signature, static_cast<BYTE>(kBracketLength)};
  Put16(record, 2, version);
  Put16(record, 4, bracketed);
  return EmitRecord(record, signature, kBracketLength, state);
}

// A text record in a tracked block: the header (or the default one), the
// signature and length, then the text. *no_block tells a failure to get the
// block from a failure of the emit.
STATUS EmitText(LSXLsiSession* session, const char* text, DWORD length, const void* header,
                RTEmitState* state, bool* no_block) {
  *no_block = false;
  const DWORD total = length + kTextHeaderLength;
  auto* record = session != nullptr ? static_cast<BYTE*>(QV_ALLOC(session, total, 0)) : nullptr;
  if (record == nullptr) {
    *no_block = true;
    return kStatusOutOfMemory;
  }
  if (header != nullptr) {
    std::memcpy(record, header, kTextHeaderLength);
  } else {
    record[4] = kDefaultFontFace;
    record[5] = 0;  // attributes
    record[6] = 0;  // colour
    record[7] = kDefaultFontPointSize;
  }
  // Written after the header copy, so a caller's header supplies only bytes 4 to 7 and its old
  // length is replaced: 5 characters give 13.
  Put16(record, 0, SIG_CD_TEXT);
  Put16(record, 2, static_cast<WORD>(total));
  if (length > 0 && text != nullptr) std::memcpy(record + kTextHeaderLength, text, length);
  const STATUS status = EmitRecord(record, SIG_CD_TEXT, total, state);
  QV_FREE(session, record);
  return status;
}

// The state's own session wins over the item's, the same preference EmitRecord has. Null makes
// EmitText report no_block.
LSXLsiSession* SessionOf(RTEmitState* state) {
  if (state->session != nullptr) return state->session;
  return state->item != nullptr ? state->item->session : nullptr;
}

bool IsRunEnd(WORD sig) { return sig == SIG_CD_TEXT || sig == SIG_CD_END; }

STATUS EmitNode(RTActionContext* ctx, const RTRecordNode* node) {
  return EmitRecord(node->data, node->signature, node->length, &ctx->emit);
}

// The rest of a bracketed run from node on: every node but text, up to and
// including the next END.
STATUS EmitRestOfRun(RTActionContext* ctx, const RTRecordNode* node, STATUS status) {
  // Text is skipped because the caller has already emitted the run's one text. With no nodes left,
  // the status passed in comes back unchanged.
  for (; node != nullptr; node = node->next) {
    if (node->signature == SIG_CD_TEXT) continue;
    status = EmitNode(ctx, node);
    if (node->signature == SIG_CD_END) break;
  }
  return status;
}

}  // namespace

STATUS EmitBeginRecord(WORD bracketed_signature, WORD version, RTEmitState* state) {
  return EmitBracket(static_cast<BYTE>(SIG_CD_BEGIN), bracketed_signature, version, state);
}

STATUS EmitEndRecord(WORD bracketed_signature, WORD version, RTEmitState* state) {
  return EmitBracket(static_cast<BYTE>(SIG_CD_END), bracketed_signature, version, state);
}

STATUS EmitColorRecord(BYTE signature, DWORD colour, WORD flags, RTEmitState* state) {
  BYTE record[kColorLength] = {signature, static_cast<BYTE>(kColorLength)};
  Put16(record, 2, static_cast<WORD>(flags | kColorIsRgb));
  // Lowest byte first: 0x00332211 is stored as 11 22 33. The top byte of colour is dropped.
  record[4] = static_cast<BYTE>(colour & 0xFF);
  record[5] = static_cast<BYTE>((colour >> 8) & 0xFF);
  record[6] = static_cast<BYTE>((colour >> 16) & 0xFF);
  record[7] = 0;
  return EmitRecord(record, signature, kColorLength, state);
}

STATUS EmitTextRecord(const char* text, DWORD length, const void* header, RTEmitState* state) {
  if (state == nullptr) return kStatusBadArgument;
  bool no_block = false;
  return EmitText(SessionOf(state), text, length, header, state, &no_block);
}

STATUS EmitNamedRecord(WORD flags, const char* text, WORD length, RTEmitState* state) {
  BYTE record[kLabelLength] = {};
  Put16(record, 0, SIG_CD_TABLELABEL);
  Put16(record, 2, static_cast<WORD>(kLabelLength));
  DWORD n = 0;
  while (text != nullptr && n < length && n < kLabelTextLimit && text[n] != '\0') ++n;
  // At most 127 bytes land at 4 to 130, clear of the flags at 138. The zeroed record supplies the
  // ending NUL.
  if (n > 0) std::memcpy(record + kLabelTextAt, text, n);
  Put16(record, kLabelFlagsAt, flags);
  return EmitRecord(record, SIG_CD_TABLELABEL, kLabelLength, state);
}

STATUS EmitShortRecord(BYTE signature, DWORD value1, DWORD value2, RTEmitState* state) {
  BYTE record[kShortLength] = {signature, static_cast<BYTE>(kShortLength)};
  // Bytes 6 to 11 are not written and stay zero from the initializer.
  Put16(record, 2, kShortFlagWords);
  Put16(record, 4, kShortKind);
  Put32(record, 12, value1);
  Put32(record, 16, value2);
  return EmitRecord(record, signature, kShortLength, state);
}

STATUS EmitHotspotEnd(RTEmitState* state, WORD signature) {
  BYTE end[2] = {static_cast<BYTE>(SIG_CD_V4HOTSPOTEND), 2};
  EmitRecord(end, signature, sizeof end, state);
  return EmitBracket(static_cast<BYTE>(SIG_CD_END), signature, 0, state);
}

STATUS FlushPendingRecords(RTActionContext* ctx) {
  if (ctx == nullptr) return kStatusBadArgument;
  STATUS status = NOERROR;
  bool begun = false;
  // The run is only read and pendingTextRun is not cleared, so a second call emits it again.
  const RTRecordNode* node = ctx->pendingTextRun;
  for (; node != nullptr; node = node->next) {
    status = EmitNode(ctx, node);
    if (IsRunEnd(node->signature)) break;
    if (node->signature == SIG_CD_BEGIN) begun = true;
  }
  // BEGIN, TEXT, TEXT, END goes out as BEGIN, TEXT, END. A walk that stopped at END is already
  // complete, and without a BEGIN nothing after the text belongs to the run.
  if (node != nullptr && node->signature == SIG_CD_TEXT && begun)
    status = EmitRestOfRun(ctx, node->next, status);
  return status;
}

STATUS FlushPendingRecordsWithText(const char* text, WORD length, const void* header,
                                   RTActionContext* ctx) {
  if (ctx == nullptr) return kStatusBadArgument;
  STATUS status = NOERROR;
  bool begun = false;
  const RTRecordNode* node = ctx->pendingTextRun;
  // Stops before the old text or END without emitting it, so that the new text takes that place.
  for (; node != nullptr && !IsRunEnd(node->signature); node = node->next) {
    status = EmitNode(ctx, node);
    if (node->signature == SIG_CD_BEGIN) begun = true;
  }
  // The END that closes the run goes out even when the new text could not.
  bool no_block = false;
  status = EmitText(SessionOf(&ctx->emit), text, length, header, &ctx->emit, &no_block);
  // Starts at the stopping node itself: an old text there is skipped, an END is emitted.
  if (begun) status = EmitRestOfRun(ctx, node, status);
  // EmitRestOfRun may have overwritten the status, so no_block keeps the allocation failure.
  return no_block ? kStatusOutOfMemory : status;
}

}  // namespace qv
