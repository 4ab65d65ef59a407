// The statistics and font-in-use arms.
#include "chunk/query_arms.h"

#include "LSXLsiSession.h"
#include "builders/textspan.h"
#include "core/globals.h"
#include "platform/cset.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/layouts.h"
#include "records/signatures.h"

namespace qv {
namespace {

// Statistic codes of action 77.
constexpr DWORD kStatBytesOfText = 1;
constexpr DWORD kStatChars = 2;
constexpr DWORD kStatWords = 3;

bool IsAsciiWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// One text record's share of the statistic.
DWORD TextStatistic(const BYTE* record, DWORD length, DWORD code) {
  const DWORD header = layout::CDTEXT::kSize;
  if (length < header) return 0;
  if (code == kStatBytesOfText) return length - header;
  if (length == header) return 0;
  DWORD n = 0;
  const char* text = BoundedView(record, length).Bytes(header, length - header, &n);
  if (text == nullptr) return 0;
  if (code == kStatChars) {
    DWORD chars = 0;
    return CsetCountChars(CsetGetNative(), text, n, &chars) == NOERROR ? chars : 0;
  }
  if (code != kStatWords) return 0;
  // A word begins at an ASCII letter or digit that follows no such byte;
  // a word that runs across two records counts in each.
  DWORD words = 0;
  bool in_word = false;
  for (DWORD i = 0; i < n; ++i) {
    const bool word_byte = IsAsciiWordByte(text[i]);
    if (word_byte && !in_word) ++words;
    in_word = word_byte;
  }
  return words;
}

}  // namespace

int IsQueryArmAction(WORD code) {
  return code == kActionRichTextStat || code == kActionFontInUse ? 1 : 0;
}

STATUS QueryRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  if (ctx->actionCode == kActionRichTextStat) {
    if (IsText(signature) && ctx->session != nullptr && ctx->session->globals != nullptr)
      ctx->session->globals->resultCount += TextStatistic(record, length, ctx->subAction);
    return NOERROR;
  }
  // Font in use: each text run of the targets until one uses the font.
  if (ctx->resultTaken) return NOERROR;
  const bool run_start =
      signature == SIG_CD_TEXT || signature == SIG_CD_TEXTEFFECT ||
      (signature == SIG_CD_BEGIN && BeginRecordView(record, length).signature() == SIG_CD_TEXT);
  if (!run_start) return NOERROR;
  // A run cut short (no text record) uses no font.
  ActOnTextSpan(ctx);
  return NOERROR;
}

}  // namespace qv
