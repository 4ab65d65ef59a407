// The digest, length and paragraph-definition expansion arms. The digests
// read each record where it lies: the paragraph ids a rich-text digest
// leaves out are fed as zero words between the record's own bytes, so no
// record is copied, whatever its length.
#include "chunk/digest_arms.h"

#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "records/action_codes.h"
#include "records/actioncontext.h"
#include "records/digest.h"
#include "records/layouts.h"
#include "records/pabdef.h"
#include "records/signatures.h"
#include "platform/status.h"

namespace qv {
namespace {

constexpr DWORD kTextHeader = layout::CDTEXT::kSize;
// The whole host paragraph definition and what an expanded one carries:
// the extension flag saying the third flag word is present, that word,
// and the second flag word's bit saying the extension follows.
constexpr DWORD kExpandedDefinition = sizeof(CDPABDEFEXT);
constexpr DWORD kExpandedExtensionFlags = 1;
constexpr DWORD kExpandedFlags3 = 4;
constexpr WORD kFlags2Extended = 0x8000;
// The lengths count every record unless number 2 asks to leave the
// paragraph definitions and style names out.
constexpr DWORD kAllRecords = 0;

// The digest context of a call of 80 or 81 rides in the context's data
// slot, which no other code of theirs uses.
RTDigestContext* Digest(RTActionContext* ctx) { return static_cast<RTDigestContext*>(ctx->data); }

bool IsDigestCode(WORD code) { return code == kActionTextMD5 || code == kActionRichTextMD5; }

bool LeftOut(WORD signature) {
  return signature == SIG_CD_PABDEFINITION || signature == SIG_CD_STYLENAME;
}

// Adds the record with the words at the given offsets fed as zeros (an
// offset the record does not reach is passed over).
void AddWithZeroedWords(RTDigestContext* digest, const BYTE* record, DWORD length,
                        const DWORD* offsets, int count) {
  static const BYTE kZero[sizeof(WORD)] = {};
  DWORD at = 0;
  for (int i = 0; i < count; ++i) {
    const DWORD word = offsets[i];
    if (word < at || word + sizeof(WORD) > length) continue;
    MD5Update(digest, record + at, word - at);
    MD5Update(digest, kZero, sizeof kZero);
    at = word + sizeof(WORD);
  }
  MD5Update(digest, record + at, length - at);
}

void AddRichText(RTDigestContext* digest, const BYTE* record, WORD signature, DWORD length) {
  if (LeftOut(signature)) return;
  switch (signature) {
    case SIG_CD_PABREFERENCE: {
      const DWORD ids[] = {layout::CDPABREFERENCE::kPABIDAt};
      AddWithZeroedWords(digest, record, length, ids, 1);
      return;
    }
    case SIG_CD_PABHIDE: {
      const DWORD ids[] = {layout::CDPABHIDE::kPABIDAt};
      AddWithZeroedWords(digest, record, length, ids, 1);
      return;
    }
    case SIG_CD_PABFORMREF: {
      const DWORD ids[] = {layout::CDPABFORMULAREF::kSourcePABIDAt,
                           layout::CDPABFORMULAREF::kDestPABIDAt};
      AddWithZeroedWords(digest, record, length, ids, 2);
      return;
    }
    default:
      MD5Update(digest, record, length);
      return;
  }
}

// Action 69: a definition shorter than the whole layout, as the whole
// layout (zero-filled) with the extension marked present, in the
// context's composed record.
STATUS ExpandDefinition(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                        const void** out, DWORD* out_length) {
  if (signature != SIG_CD_PABDEFINITION || length >= kExpandedDefinition) return NOERROR;
  CDPABDEFEXT def;
  std::memset(static_cast<void*>(&def), 0, sizeof def);
  std::memcpy(&def, record, length);
  def.length = static_cast<WORD>(kExpandedDefinition);
  def.flags2 = static_cast<WORD>(def.flags2 | kFlags2Extended);
  def.extensionFlags = kExpandedExtensionFlags;
  def.flags3 = kExpandedFlags3;
  std::memcpy(ctx->composedRecord, &def, sizeof def);
  *out = ctx->composedRecord;
  *out_length = kExpandedDefinition;
  if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
  return NOERROR;
}

}  // namespace

int IsDigestArmAction(WORD code) {
  return IsDigestCode(code) || code == kActionTextLength || code == kActionRichTextLength ||
                 code == kActionExpandPabDefs
             ? 1
             : 0;
}

STATUS PrepareDigest(RTActionContext* ctx) {
  if (!IsDigestCode(ctx->actionCode)) return NOERROR;
  auto* digest = static_cast<RTDigestContext*>(QV_ALLOC(ctx->session, sizeof(RTDigestContext), 1));
  if (digest == nullptr) return kStatusOutOfMemory;
  MD5Init(digest);
  ctx->data = digest;
  return NOERROR;
}

STATUS FinishDigest(RTActionContext* ctx, STATUS status) {
  if (!IsDigestCode(ctx->actionCode) || Digest(ctx) == nullptr) return status;
  RTDigestContext* digest = Digest(ctx);
  if (status == NOERROR) {
    LSXLsiSession* s = ctx->session;
    status = MD5FinalHex(digest, s->messageBuffer);
    s->messageWord = status == NOERROR ? static_cast<WORD>(kDigestTextSize - 1) : 0;
    if (status != NOERROR) s->messageBuffer[0] = '\0';
  }
  QV_FREE(ctx->session, digest);
  ctx->data = nullptr;
  return status;
}

STATUS DigestArmRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                       const void** out, DWORD* out_length) {
  if (ctx->session == nullptr || ctx->session->globals == nullptr) return kStatusBadArgument;
  DWORD& count = ctx->session->globals->resultCount;
  switch (ctx->actionCode) {
    case kActionTextMD5:
      if (Digest(ctx) != nullptr && IsText(signature) && length > kTextHeader)
        MD5Update(Digest(ctx), record + kTextHeader, length - kTextHeader);
      return NOERROR;
    case kActionRichTextMD5:
      if (Digest(ctx) != nullptr) AddRichText(Digest(ctx), record, signature, length);
      return NOERROR;
    case kActionTextLength:
      if (IsText(signature) && length > kTextHeader) count += length - kTextHeader;
      return NOERROR;
    case kActionRichTextLength:
      if (ctx->numbers[0] == kAllRecords || !LeftOut(signature)) count += length;
      return NOERROR;
    case kActionExpandPabDefs:
      return ExpandDefinition(record, signature, length, ctx, out, out_length);
    default:
      return NOERROR;
  }
}

}  // namespace qv
