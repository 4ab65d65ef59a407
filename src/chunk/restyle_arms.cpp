// The restyle and replace arms: text runs to the text-span action, section
// title bars and buttons given a new font.
#include "chunk/restyle_arms.h"

#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/chunkdef.h"
#include "builders/fontmask.h"
#include "builders/links.h"
#include "builders/textspan.h"
#include "chunk/paragraph_change_arm.h"
#include "chunk/replace_arms.h"
#include "core/status_codes.h"
#include "options/fontspec.h"
#include "options/text_internal.h"
#include "options/text_search.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/paragraphs.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

constexpr char kDefaultHighlightFont[] = "RED +BOLD";
constexpr WORD kBracketVersion = 0;

bool StartsTextRun(const BYTE* record, WORD signature, DWORD length) {
  return signature == SIG_CD_TEXT || signature == SIG_CD_TEXTEFFECT ||
         (signature == SIG_CD_BEGIN && BeginRecordView(record, length).signature() == SIG_CD_TEXT);
}

// The run that starts at the current node, handed to the text-span action,
// which emits it (changed or not); the walk then passes over the run's
// other records.
STATUS RestyleRun(RTActionContext* ctx, bool* drop) {
  const RTRecordNode* node = ctx->currentNode;
  ctx->reEmit = 1;
  const STATUS status = ActOnTextSpan(ctx);
  ctx->reEmit = 0;
  if (status != NOERROR) return status;
  const auto last = static_cast<DWORD>(ctx->positionCounter);
  if (node != nullptr && last >= node->recordNumber)
    ctx->skipThrough = ctx->recordCounter + (last - node->recordNumber);
  *drop = true;
  return NOERROR;
}

// Section title bar (font id after its flags) or button (after its size
// and line count): the font changed when it matches the match spec; with
// a colour, the record bracketed with a text colour record, unless a BEGIN
// brackets it already.
STATUS RestyleTitleOrButton(const BYTE* record, WORD signature, DWORD length,
                            RTActionContext* ctx, bool* drop) {
  const DWORD font_at =
      signature == SIG_CD_BAR ? layout::CDBAR::kFontIDAt : layout::CDBUTTON::kFontIDAt;
  const BoundedView view(record, length);
  if (!view.Holds(font_at, 4)) return NOERROR;  // too short to have a font: as stored
  BYTE font[4];
  std::memcpy(font, record + font_at, 4);
  if (!FontMatchesMask(font, &ctx->fontSpec.font[1], &ctx->fontSpec.given[1])) return NOERROR;
  if (length > kComposedRecordSize) {
    TaskLogMessage("The font of a %s record of %lu bytes is left as stored: it is too long to change",
                   0, signature == SIG_CD_BAR ? "section title" : "button",
                   static_cast<unsigned long>(length));
    return NOERROR;
  }
  DWORD rgb = 0;
  WORD highlight = 0;
  CopyFontAttributes(font, &rgb, &highlight, &ctx->fontSpec.font[0], &ctx->fontSpec.given[0]);
  BYTE* copy = ctx->composedRecord;
  std::memcpy(copy, record, length);
  std::memcpy(copy + font_at, font, 4);
  ctx->changed = 1;
  if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
  *drop = true;

  const RTRecordNode* previous = ctx->currentNode != nullptr ? ctx->currentNode->prev : nullptr;
  const bool bracket = (rgb != 0 || highlight != 0) && previous != nullptr &&
                       previous->signature != SIG_CD_BEGIN;
  STATUS status = NOERROR;
  if (bracket) status = EmitBeginRecord(signature, kBracketVersion, &ctx->emit);
  if (status == NOERROR) status = EmitRecord(copy, signature, length, &ctx->emit);
  if (bracket && status == NOERROR)
    status = EmitColorRecord(static_cast<BYTE>(SIG_CD_COLOR), rgb, highlight, &ctx->emit);
  if (bracket && status == NOERROR) status = EmitEndRecord(signature, kBracketVersion, &ctx->emit);
  return status;
}

// A paragraph definition of the whole item that has the attributes of the
// second paragraph string gets the changes of the first, keeping its id.
// The known fields are changed in a copy of the record's own length (a
// longer record keeps its further bytes as stored; a shorter one is read
// with zeros past its end and goes out whole), whose length word says the
// bytes emitted. A definition that does not match goes out as stored.
STATUS ChangeDefinition(const BYTE* record, DWORD length, RTActionContext* ctx, bool* drop) {
  CDPABDEFEXT definition;
  LoadParagraphDefinition(record, length, &definition);
  if (!PabMatchesMask(&definition, &ctx->paragraphChange, 1)) return NOERROR;
  const DWORD out = length > sizeof definition ? length : sizeof definition;
  if (out > kComposedRecordSize) {
    TaskLogMessage("A paragraph definition of %lu bytes is left as stored: it is too long to change",
                   0, static_cast<unsigned long>(length));
    return NOERROR;
  }
  ApplyPabChanges(&definition, &ctx->paragraphChange, 0, ctx->marginKind, 0);
  definition.length = static_cast<WORD>(out);
  BYTE* copy = ctx->composedRecord;
  std::memcpy(copy, record, length);
  std::memcpy(copy, &definition, sizeof definition);
  ctx->changed = 1;
  if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
  *drop = true;
  return EmitRecord(copy, SIG_CD_PABDEFINITION, out, &ctx->emit);
}

// Find (2398): every occurrence of the search text in a text record, each
// copied over the last into the session's first scratch text (as many
// bytes as matched, cut to the scratch text); nothing while the chunk's
// walk state is set.
STATUS FindInText(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  const DWORD header = layout::CDTEXT::kSize;
  if (signature != SIG_CD_TEXT || length <= header || ctx->secondText == nullptr ||
      ctx->numbers[0] == 0 || ctx->session == nullptr)
    return NOERROR;
  if (ctx->chunk != nullptr && ctx->chunk->walkState != 0) return NOERROR;
  DWORD n = 0;
  const char* text = BoundedView(record, length).Bytes(header, length - header, &n);
  if (text == nullptr) return NOERROR;
  const auto text_length = static_cast<WORD>(n < 0xFFFF ? n : 0xFFFF);
  const ChunkSearchOptions options = SearchOptionsOf(ctx->chunk);
  const CSETINFO* info = SessionNativeCset(ctx->session);
  const auto search_length = static_cast<WORD>(ctx->numbers[0] < 0xFFFF ? ctx->numbers[0] : 0xFFFF);
  char* result = ctx->session->scratch1;
  WORD at = 0;
  while (at < text_length) {
    WORD matched = 0;
    const int found = FindTextInRun(text + at, static_cast<WORD>(text_length - at), ctx->secondText,
                                    search_length, ctx->wildcard, options.caseSensitive,
                                    options.accentSensitive, options.wholeWord, &matched, info);
    if (found < 0 || matched == 0) break;
    const DWORD kept = matched < kScratchTextSize - 1 ? matched : kScratchTextSize - 1;
    std::memcpy(result, text + at + found, kept);
    result[kept] = '\0';
    at = static_cast<WORD>(at + found + matched);
  }
  return NOERROR;
}

// Text to links (2385): each occurrence of the search text in a text record
// outside a link becomes a link with the occurrence as its text (a URL link
// to it when it holds ':', '/' or '.', else a Notes link from the chunk's
// link settings); the text around the occurrences stays in the record's
// font. A record without an occurrence passes as stored.
STATUS LinkInText(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                  bool* drop) {
  const DWORD header = layout::CDTEXT::kSize;
  if (signature != SIG_CD_TEXT || length <= header || ctx->secondText == nullptr ||
      ctx->numbers[0] == 0 || ctx->session == nullptr || ctx->emit.inLinkHotspot)
    return NOERROR;
  if (ctx->chunk != nullptr && ctx->chunk->walkState != 0) return NOERROR;
  DWORD n = 0;
  const char* text = BoundedView(record, length).Bytes(header, length - header, &n);
  if (text == nullptr) return NOERROR;
  const auto text_length = static_cast<WORD>(n < 0xFFFF ? n : 0xFFFF);
  const ChunkSearchOptions options = SearchOptionsOf(ctx->chunk);
  const CSETINFO* info = SessionNativeCset(ctx->session);
  const auto search_length = static_cast<WORD>(ctx->numbers[0] < 0xFFFF ? ctx->numbers[0] : 0xFFFF);
  WORD at = 0;
  bool linked = false;
  STATUS status = NOERROR;
  while (at < text_length && status == NOERROR) {
    WORD matched = 0;
    const int found = FindTextInRun(text + at, static_cast<WORD>(text_length - at), ctx->secondText,
                                    search_length, ctx->wildcard, options.caseSensitive,
                                    options.accentSensitive, options.wholeWord, &matched, info);
    if (found < 0 || matched == 0) break;
    linked = true;
    if (found > 0) status = EmitTextRecord(text + at, static_cast<DWORD>(found), record, &ctx->emit);
    const char* occurrence = text + at + found;
    bool url = false;
    for (WORD i = 0; i < matched; ++i)
      url = url || occurrence[i] == ':' || occurrence[i] == '/' || occurrence[i] == '.';
    if (status == NOERROR)
      status = url ? BuildURLLink(occurrence, matched, occurrence, matched, ctx)
                   : BuildLink(occurrence, matched, ctx);
    at = static_cast<WORD>(at + found + matched);
  }
  if (!linked) return NOERROR;
  if (status == NOERROR && at < text_length)
    status = EmitTextRecord(text + at, text_length - at, record, &ctx->emit);
  if (status != NOERROR) return status;
  ctx->changed = 1;
  if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
  *drop = true;
  return NOERROR;
}

}  // namespace

int IsRestyleArmAction(WORD code) {
  return code == kActionChangeFont || code == kActionChangeParagraph || code == kActionFindText ||
                 code == kActionTextToLinks || code == kActionHighlight ||
                 code == kActionHighlightText || code == kActionReplaceText ||
                 code == kActionReplaceTextInFont || code == kActionLanguageTag
             ? 1
             : 0;
}

STATUS PrepareRestyleArguments(RTActionContext* ctx, const VexilRTItem* item,
                               const char* option_text, const char* second_text) {
  switch (ctx->actionCode) {
    case kActionChangeFont:
      return ParseFontSpec(option_text != nullptr ? option_text : "", second_text, item,
                           &ctx->fontSpec);
    case kActionHighlight:
    case kActionHighlightText: {
      const char* spec = item->highlightFont != nullptr && item->highlightFont[0] != '\0'
                             ? item->highlightFont
                             : kDefaultHighlightFont;
      return ParseFontSpec(spec, nullptr, item, &ctx->fontSpec);
    }
    case kActionChangeParagraph:
      return ParseParagraphString(option_text != nullptr ? option_text : "", second_text,
                                  &ctx->paragraphChange);
    case kActionReplaceText:
    case kActionReplaceTextInFont: {
      const char* spec = "";
      if (item->permanentPen && item->permanentPenFont != nullptr) spec = item->permanentPenFont;
      return ParseFontSpec(spec, nullptr, item, &ctx->fontSpec);
    }
    default:
      return NOERROR;
  }
}

STATUS RestyleRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                     bool* drop) {
  if (ctx->actionCode == kActionFindText) return FindInText(record, signature, length, ctx);
  if (ctx->actionCode == kActionTextToLinks)
    return LinkInText(record, signature, length, ctx, drop);
  if (ctx->actionCode == kActionChangeParagraph) {
    if (!TargetsWholeItem(ctx)) return ChangeParagraphRecord(record, signature, length, ctx, drop);
    return signature == SIG_CD_PABDEFINITION ? ChangeDefinition(record, length, ctx, drop) : NOERROR;
  }
  if (StartsTextRun(record, signature, length)) {
    // A replacement reaches text runs only when its scope names them.
    if (ctx->actionCode == kActionReplaceText && (ctx->numbers[1] & kReplaceScopeText) == 0)
      return NOERROR;
    return RestyleRun(ctx, drop);
  }
  if (ctx->actionCode == kActionReplaceText || ctx->actionCode == kActionReplaceTextInFont)
    return ReplaceInRecord(record, signature, length, ctx, drop);
  const bool titles = ctx->actionCode == kActionChangeFont || ctx->actionCode == kActionHighlight;
  if (titles && ctx->subAction != 0 && (signature == SIG_CD_BAR || signature == SIG_CD_BUTTON))
    return RestyleTitleOrButton(record, signature, length, ctx, drop);
  return NOERROR;
}

}  // namespace qv
