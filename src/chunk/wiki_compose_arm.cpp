// Compose hotspots for wiki references in one pass: see wiki_compose_arm.h.
#include "chunk/wiki_compose_arm.h"

#include <strings.h>

#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "builders/button_control.h"
#include "chunk/hotspot_code.h"
#include "chunk/property_arms.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "platform/task.h"
#include "options/bounded_text.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/signatures.h"

namespace qv {
namespace {

constexpr DWORD kTextAt = layout::CDTEXT::kSize;
// Texts from this many bytes on are settled one at a time (the method's
// text read stops short of 1,024 bytes).
constexpr DWORD kLongestText = 1000;
constexpr DWORD kFormulaWork = 4096;
constexpr DWORD kOptionWork = 2048;
constexpr char kClassPrefix[] = "WikiLink";

// text as one formula string literal: '"' and '\' escaped.
void AddLiteral(BoundedText* out, const char* text, DWORD n) {
  out->Put('"');
  for (DWORD i = 0; i < n; ++i) {
    if (text[i] == '"' || text[i] == '\\') out->Put('\\');
    out->Put(text[i]);
  }
  out->Put('"');
}

// One option "Key=QvalueQ " with a quote mark the value does not hold;
// false when it holds all four.
bool AddQuoted(BoundedText* out, const char* key, const char* value, DWORD n) {
  const char q = ChooseQuoteChar(value, n);
  if (std::memchr(value, q, n) != nullptr) return false;
  out->Put(key, static_cast<DWORD>(std::strlen(key)));
  out->Put(q);
  out->Put(value, n);
  out->Put(q);
  out->Put(' ');
  return true;
}

bool BracketsText(const RTRecordNode* node) {
  if (node == nullptr || node->signature != SIG_CD_BEGIN) return false;
  const WORD bracketed =
      BeginRecordView(reinterpret_cast<const BYTE*>(node->data), node->length).signature();
  return bracketed == SIG_CD_TEXT || bracketed == SIG_CD_BIDI_TEXT;
}

bool IsTextEffect(const RTRecordNode* node) {
  return node != nullptr &&
         (node->signature == SIG_CD_TEXTEFFECT || node->signature == SIG_CD_BIDI_TEXTEFFECT);
}

// The record is the whole text target the method would take: no open
// bracketed run around it, no text effect beside it.
bool StandsAlone(const RTActionContext* ctx, const RTRecordNode* node) {
  const int top = ctx->nestingIndex;
  if (top > 0 && top <= kWalkNestingLimit) {
    const WORD open = ctx->nestingSignatures[top - 1];
    if (open == SIG_CD_TEXT || open == SIG_CD_BIDI_TEXT || open == SIG_CD_TEXTEFFECT ||
        open == SIG_CD_BIDI_TEXTEFFECT)
      return false;
  }
  return !BracketsText(node->prev) && !IsTextEffect(node->prev) && !IsTextEffect(node->next);
}

// A reference left for the one-at-a-time step.
STATUS Defer(RTActionContext* ctx) {
  PropertyCounter(ctx->session) += 1;
  return NOERROR;
}

}  // namespace

STATUS WikiComposeRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                         bool* drop) {
  const RTRecordNode* node = ctx->currentNode;
  if (node == nullptr || reinterpret_cast<const BYTE*>(node->data) != record) return NOERROR;
  if (!IsText(signature) || length <= kTextAt) return NOERROR;
  const auto* text = reinterpret_cast<const char*>(record + kTextAt);
  const DWORD n = length - kTextAt;
  const char* open = ctx->wikiOpen;
  const char* close = ctx->wikiClose;
  if (n < 2 || text[0] != open[0] || text[1] != open[1]) return NOERROR;  // not a target
  // Inside a hotspot a reference stays text.
  if (ctx->hotspotDepth > 0) return NOERROR;
  const bool plain = n < kLongestText && std::memchr(text, '\0', n) == nullptr;
  const char* tag = ctx->secondText != nullptr ? ctx->secondText : "";
  const DWORD tag_length = static_cast<DWORD>(std::strlen(tag));
  const DWORD skip = 2 + (tag_length != 0 ? tag_length + 1 : 0);
  const bool written =
      n >= skip + 2 && text[n - 2] == close[0] && text[n - 1] == close[1] &&
      (tag_length == 0 ||
       (strncasecmp(text + 2, tag, tag_length) == 0 && text[2 + tag_length] == ':'));
  if (plain && !written) return NOERROR;
  VexilRTItem* item = ctx->emit.item;
  if (!plain || signature != SIG_CD_TEXT || !StandsAlone(ctx, node) || item == nullptr ||
      item->permanentPen)
    return Defer(ctx);
  const char* inner = text + skip;
  const DWORD inner_length = n - skip - 2;
  const char* pipe = static_cast<const char*>(std::memchr(inner, '|', inner_length));
  const DWORD title_length = pipe != nullptr ? static_cast<DWORD>(pipe - inner) : inner_length;
  const char* hash = static_cast<const char*>(std::memchr(inner, '#', title_length));
  const DWORD insert_length = hash != nullptr ? static_cast<DWORD>(hash - inner) : title_length;
  const char* label = inner;
  DWORD label_length = title_length;
  if (pipe != nullptr) {
    label = pipe + 1;
    label_length = static_cast<DWORD>(inner + inner_length - label);
    while (label_length > 0 && label[label_length - 1] == close[0]) --label_length;
  }
  if (title_length == 0 || label_length == 0) return NOERROR;

  char klass_data[sizeof kClassPrefix + 64];
  BoundedText klass{klass_data, sizeof klass_data};
  klass.Put(kClassPrefix, sizeof kClassPrefix - 1);
  klass.Put(tag, tag_length);
  char option_data[kOptionWork];
  BoundedText options{option_data, sizeof option_data};
  if (!AddQuoted(&options, "HotspotHTMLClass=", klass.out, klass.length) ||
      !AddQuoted(&options, "HotspotHTMLTitle=", inner, title_length)) {
    if (!klass.fits || !options.fits) return Defer(ctx);
    TaskLogMessage("WikiMatching: a title no quote mark can enclose stays text", 0);
    return NOERROR;
  }
  char formula_data[kFormulaWork];
  BoundedText formula{formula_data, sizeof formula_data};
  const char* prefix = ctx->optionText != nullptr ? ctx->optionText : "";
  formula.Put(prefix, static_cast<DWORD>(std::strlen(prefix)));
  AddLiteral(&formula, inner, insert_length);
  formula.Put(");", 2);
  if (!klass.fits || !options.fits || !formula.fits) return Defer(ctx);

  // The compiled formula in the message buffer, where the hotspot builder
  // takes its data from.
  LSXLsiSession* session = ctx->session;
  SessionGlobals* g = session->globals;
  session->messageWord = 0;
  session->messageBuffer[0] = '\0';
  STATUS compile = NOERROR;
  if (PrepareFormulaCode(session, formula.out, formula.length, &compile) !=
      HotspotCodeResult::kReady)
    return Defer(ctx);  // its refusal is the one-at-a-time step's to report

  // The text emptied in its own font, then the hotspot behind it.
  BYTE header[kTextAt];
  std::memcpy(header, record, kTextAt);
  STATUS status = EmitTextRecord("", 0, header, &ctx->emit);
  if (status != NOERROR) return status;
  g->hotspotKind = kHotspotTypeAction;
  g->hotspotCodeType = kHotspotFormulaData;
  const RTFontSpec font = ctx->fontSpec;
  status = BuildButtonOrControl(kHotspotTypeAction, kHotspotFormulaData, label,
                                static_cast<WORD>(label_length), options.out, formula.length, ctx);
  ctx->fontSpec = font;
  if (status != NOERROR) return status;
  *drop = true;
  item->modified = 1;
  return NOERROR;
}

}  // namespace qv
