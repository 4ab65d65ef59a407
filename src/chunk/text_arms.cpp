// The text, font and content arms. The read arms take the first record
// that answers (the result-taken flag) or stop the walk; the text set
// rewrites the targets' text runs.
#include "chunk/text_arms.h"

#include <cctype>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "builders/fontmask.h"
#include "builders/textspan.h"
#include "chunk/property_arms.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "options/fontspec.h"
#include "options/text.h"
#include "records/action_codes.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "platform/status.h"
#include "render/text_runs.h"
#include "session/xmlprops_stream.h"

namespace qv {
namespace {

constexpr DWORD kTextHeader = layout::CDTEXT::kSize;
// The text read stops before the message buffer holds this many bytes.
constexpr DWORD kTextReadLimit = 65341;
constexpr WORD kBracketVersion = 0;
// The permanent pen's font while the item's property is not set.
constexpr char kDefaultPenFont[] = "BLUE +BOLD";

// Whether the set arm applies the parsed font spec (a spec was given, or
// the item's permanent pen is on): kept in the call's number 3, which the
// accessors pass as 0.
DWORD& SpecApplies(RTActionContext* ctx) { return ctx->numbers[1]; }

bool HoldsText(WORD signature, DWORD length) { return IsText(signature) && length > kTextHeader; }

// The longest leading piece of text of at most limit bytes that ends on a
// whole character (0 when even the first character is longer).
DWORD WholePiece(const char* text, DWORD length, DWORD limit) {
  if (length <= limit) return length;
  const DWORD piece = WholeCharacterPiece(text, length, limit);
  return piece <= limit ? piece : 0;
}

// Action 9: the first run (number 0) or every run joined, with the
// separator (the option text) between runs, into the message buffer. The
// buffer never reaches kTextReadLimit bytes and is cut on a whole
// character.
STATUS ReadText(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  if (ctx->resultTaken || !HoldsText(signature, length)) return NOERROR;
  LSXLsiSession* s = ctx->session;
  const char* text = reinterpret_cast<const char*>(record) + kTextHeader;
  const DWORD n = length - kTextHeader;
  DWORD used = s->messageWord;
  if (ctx->numbers[0] == 0) {
    const DWORD take = WholePiece(text, n, kTextReadLimit - 1);
    std::memcpy(s->messageBuffer, text, take);
    s->messageBuffer[take] = '\0';
    s->messageWord = static_cast<WORD>(take);
    ctx->resultTaken = 1;
    return NOERROR;
  }
  const char* separator = ctx->optionText;
  DWORD separator_length = 0;
  if (used > 0 && separator != nullptr) separator_length = std::strlen(separator);
  if (used + separator_length >= kTextReadLimit) {
    ctx->resultTaken = 1;
    return NOERROR;
  }
  DWORD take = n;
  if (used + separator_length + n >= kTextReadLimit) {
    take = WholePiece(text, n, kTextReadLimit - 1 - separator_length - used);
    ctx->resultTaken = 1;
  }
  if (separator_length > 0) std::memcpy(s->messageBuffer + used, separator, separator_length);
  used += separator_length;
  std::memcpy(s->messageBuffer + used, text, take);
  used += take;
  s->messageBuffer[used] = '\0';
  s->messageWord = static_cast<WORD>(used);
  return NOERROR;
}

// Action 10: the first run of the targets becomes the call's text (the
// option text, number 2 bytes) in the run's font changed by the font text,
// in whole-character records, bracketed with that text's RGB colour when it
// gives one; further runs with text go, empty ones stay.
STATUS SetText(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
               bool* drop) {
  if (!IsText(signature) || length < kTextHeader) return NOERROR;
  if (ctx->resultTaken) {
    if (length > kTextHeader) {
      *drop = true;
      if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
    }
    return NOERROR;
  }
  BYTE header[kTextHeader] = {};
  std::memcpy(header, record, kTextHeader);
  SessionGlobals* g = ctx->session->globals;
  g->fontColorRgb = 0;
  g->fontColorHighlight = 0;
  if (SpecApplies(ctx) != 0)
    CopyFontAttributes(header + layout::CDTEXT::kFontIDAt, &g->fontColorRgb,
                       &g->fontColorHighlight, &ctx->fontSpec.font[0], &ctx->fontSpec.given[0]);
  STATUS status = NOERROR;
  if (length == kTextHeader) status = EmitTextRecord(nullptr, 0, header, &ctx->emit);
  const bool coloured = g->fontColorRgb != 0;
  if (status == NOERROR && coloured)
    status = EmitBeginRecord(SIG_CD_TEXT, kBracketVersion, &ctx->emit);
  const char* text = ctx->optionText != nullptr ? ctx->optionText : "";
  const DWORD n = ctx->optionText != nullptr ? ctx->numbers[0] : 0;
  DWORD at = 0;
  do {
    const DWORD piece = WholePiece(text + at, n - at, kTextRecordTextLimit);
    if (status == NOERROR) status = EmitTextRecord(text + at, piece, header, &ctx->emit);
    if (piece == 0) break;
    at += piece;
  } while (status == NOERROR && at < n);
  if (status == NOERROR && coloured)
    status = EmitColorRecord(static_cast<BYTE>(SIG_CD_COLOR), g->fontColorRgb,
                             g->fontColorHighlight, &ctx->emit);
  if (status == NOERROR && coloured)
    status = EmitEndRecord(SIG_CD_TEXT, kBracketVersion, &ctx->emit);
  if (status != NOERROR) return status;
  *drop = true;
  if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
  ctx->resultTaken = 1;
  return NOERROR;
}

// Action 13: the first span (a text record, a BEGIN bracketing text, or a
// text effect) described by the property id into scratch text 3. A span
// cut short (no text record) describes nothing.
STATUS DescribeFont(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  if (ctx->resultTaken) return NOERROR;
  const bool span_start =
      signature == SIG_CD_TEXT || signature == SIG_CD_TEXTEFFECT ||
      (signature == SIG_CD_BEGIN && BeginRecordView(record, length).signature() == SIG_CD_TEXT);
  if (!span_start) return NOERROR;
  ActOnTextSpan(ctx);
  return NOERROR;
}

// Action 74, at the first text record (with text) of the targets: the tag
// of the note's text-properties entry that the language span holding the
// text names, lower-cased as the renderer writes it in the lang attribute,
// into scratch text 3; the result taken. Empty when no language span holds
// the text, or when its entry cannot be read or is not a language tag
// (letters, digits and hyphens): the text then renders without a language
// too.
STATUS ReadLanguageTag(RTActionContext* ctx) {
  ctx->resultTaken = 1;
  char* out = ctx->session->scratch3;
  out[0] = '\0';
  const RTRecordNode* span = LanguageSpanAt(ctx->currentNode);
  if (span == nullptr) return NOERROR;
  const VexilRTItem* item = ctx->emit.item;
  NOTEHANDLE note = NULLHANDLE;
  if (item != nullptr)
    note = item->evaluationNoteHandle != NULLHANDLE ? item->evaluationNoteHandle : item->noteHandle;
  char tag[kLanguageTagSize] = {};
  if (GetTextPropertyLanguage(note, SpanRecordView(span).prop_id(), tag, sizeof tag) != NOERROR)
    return NOERROR;
  for (const char* c = tag; *c != '\0'; ++c) {
    if (!std::isalnum(static_cast<BYTE>(*c)) && *c != '-') return NOERROR;
  }
  std::memcpy(out, tag, sizeof tag);
  return NOERROR;
}

// Whether a record is empty text or paragraph structure for the content
// test (2304).
bool IsStructure(WORD signature, DWORD length) {
  switch (signature) {
    case SIG_CD_TEXT: return length == kTextHeader;
    case SIG_CD_PARAGRAPH:
    case SIG_CD_BEGIN:
    case SIG_CD_END:
    case SIG_CD_COLOR:
    case SIG_CD_PABREFERENCE:
    case SIG_CD_PABDEFINITION:
    case SIG_CD_PABHIDE:
    case SIG_CD_PABFORMREF:
      return true;
    default:
      return false;
  }
}

// Adds the finding to the property counter and stops the walk.
STATUS Found(RTActionContext* ctx) {
  PropertyCounter(ctx->session) += 1;
  return kStatusNoRecord;
}

}  // namespace

int IsTextArmAction(WORD code) {
  switch (code) {
    case kActionGetText:
    case kActionSetText:
    case kActionDescribeFont:
    case kActionTextDirection:
    case kActionGetLanguageTag:
    case kActionContainsSomething:
    case kActionContainsText:
    case kActionOnlyAttachments:
      return 1;
    default:
      return 0;
  }
}

STATUS PrepareTextArm(RTActionContext* ctx, VexilRTItem* item, const char* second_text) {
  if (ctx->actionCode != kActionSetText) return NOERROR;
  const char* spec = nullptr;
  if (second_text != nullptr && second_text[0] != '\0')
    spec = second_text;
  else if (item->permanentPen)
    spec = item->permanentPenFont != nullptr ? item->permanentPenFont : kDefaultPenFont;
  SpecApplies(ctx) = spec != nullptr ? 1 : 0;
  return ParseFontSpec(spec != nullptr ? spec : "", nullptr, item, &ctx->fontSpec);
}

STATUS TextArmRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                     bool* drop) {
  if (ctx->session == nullptr || ctx->session->globals == nullptr) return kStatusBadArgument;
  switch (ctx->actionCode) {
    case kActionGetText:
      return ReadText(record, signature, length, ctx);
    case kActionSetText:
      return SetText(record, signature, length, ctx, drop);
    case kActionDescribeFont:
      return DescribeFont(record, signature, length, ctx);
    case kActionTextDirection:
      if (ctx->resultTaken || !IsText(signature)) return NOERROR;
      std::strcpy(ctx->session->scratch3, signature == SIG_CD_BIDI_TEXT ? "rtl" : "ltr");
      ctx->resultTaken = 1;
      return NOERROR;
    case kActionGetLanguageTag:
      if (ctx->resultTaken || !HoldsText(signature, length)) return NOERROR;
      return ReadLanguageTag(ctx);
    case kActionContainsSomething:
    case kActionOnlyAttachments:
      // Nothing tells a read-only walk that a record lies inside a file
      // attachment's hotspot, so both give the same answer.
      return IsStructure(signature, length) ? NOERROR : Found(ctx);
    case kActionContainsText:
      return signature == SIG_CD_TEXT && length > kTextHeader ? Found(ctx) : NOERROR;
    default:
      return NOERROR;
  }
}

}  // namespace qv
