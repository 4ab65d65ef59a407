// The text-span action: one span of text found, tested, changed and
// re-emitted.
#include "builders/textspan.h"

#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/fontmask.h"
#include "core/status_codes.h"
#include "options/fontspec.h"
#include "options/text_internal.h"
#include "options/text_search.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"

namespace qv {

namespace {

constexpr DWORD kTextEffectLength = 8;
constexpr DWORD kColorRecordLength = 8;
constexpr DWORD kGradientColorRecordLength = 14;
constexpr WORD kGradientColorFlag = 0x0010;
constexpr WORD kBracketVersion = 0;
constexpr int kReplacementFontSlot = 1;  // the chunk's second event return string

// The records of one span.
struct Span {
  RTRecordNode* start = nullptr;
  RTRecordNode* last = nullptr;
  RTRecordNode* effect = nullptr;
  RTRecordNode* begin = nullptr;
  RTRecordNode* text = nullptr;
  RTRecordNode* color = nullptr;
  bool language = false;  // holds a language begin or end record
  RTRecordNode* end = nullptr;
};

bool IsLanguageRecord(const RTRecordNode* n) {
  return n->signature == SIG_CD_SPANBEGIN || n->signature == SIG_CD_SPANEND;
}

// Finds the span that starts at node: 0, or 257 without a text record.
STATUS FindSpan(RTRecordNode* node, Span* span) {
  span->start = node;
  for (; node != nullptr; node = node->next) {
    span->last = node;
    switch (node->signature) {
      case SIG_CD_TEXTEFFECT:
        if (span->effect == nullptr && node->length >= kTextEffectLength) span->effect = node;
        break;
      case SIG_CD_BEGIN:
        if (span->begin == nullptr && span->text == nullptr) span->begin = node;
        break;
      case SIG_CD_TEXT:
        if (span->text == nullptr && node->length >= layout::CDTEXT::kSize) span->text = node;
        break;
      case SIG_CD_COLOR:
        if (span->color == nullptr && node->length >= kColorRecordLength) span->color = node;
        break;
      case SIG_CD_SPANBEGIN:
      case SIG_CD_SPANEND:
        span->language = true;
        break;
      case SIG_CD_END:
        if (span->begin != nullptr || span->text == nullptr) {
          span->end = node;
          return span->text == nullptr ? kStatusGenericFailure : NOERROR;
        }
        break;
      default:
        break;
    }
    if (span->text == node && span->begin == nullptr) return NOERROR;
  }
  return span->text == nullptr ? kStatusGenericFailure : NOERROR;
}

// A style: the font id and colour value a piece of text goes out with, and
// whether it needs a text effect and a colour bracket.
struct Style {
  BYTE fontId[4] = {};
  NotesColorValue color;
  bool hasColor = false;
  bool effect = false;
  bool bracket = false;
};

Style SpanStyle(const Span& span) {
  Style s;
  const RTRecordNode* font_from = span.effect != nullptr ? span.effect : span.text;
  std::memcpy(s.fontId, font_from->data + layout::CDTEXT::kFontIDAt, 4);
  if (span.color != nullptr) {
    std::memcpy(&s.color, span.color->data + layout::CDCOLOR::kColorAt, sizeof s.color);
    s.hasColor = true;
  }
  return s;
}

// The span's style with the context's change (slot 0) applied.
Style ChangedStyle(const Span& span, RTActionContext* ctx) {
  Style s = SpanStyle(span);
  RTFontPart part = ctx->fontSpec.font[0];
  int color_needed = 0;
  int effect = 0;
  ApplyStyleMask(s.fontId, s.hasColor ? &s.color : nullptr, &color_needed, &effect, &part,
                 &ctx->fontSpec.given[0]);
  if (!s.hasColor && color_needed) {
    s.color = part.colorValue;
    s.hasColor = true;
  }
  s.bracket = color_needed != 0;
  s.effect = effect != 0;
  return s;
}

// The emitter of one span's pieces.
class SpanWriter {
 public:
  SpanWriter(RTActionContext* ctx, const Span& span) : ctx_(ctx), span_(span) {}
  STATUS status() const { return status_; }

  void Record(const void* bytes, WORD signature, DWORD length) {
    if (status_ == NOERROR) status_ = EmitRecord(bytes, signature, length, &ctx_->emit);
  }

  // A piece of text in the changed style.
  void Changed(const Style& s, const char* text, DWORD length) {
    if (s.effect) {
      BYTE effect[kTextEffectLength] = {};
      if (span_.effect != nullptr) std::memcpy(effect, span_.effect->data, kTextEffectLength);
      const WORD sig = SIG_CD_TEXTEFFECT;
      const WORD len = kTextEffectLength;
      std::memcpy(effect, &sig, 2);
      std::memcpy(effect + 2, &len, 2);
      std::memcpy(effect + layout::CDTEXT::kFontIDAt, s.fontId, 4);
      Record(effect, SIG_CD_TEXTEFFECT, kTextEffectLength);
    }
    if (s.bracket && status_ == NOERROR)
      status_ = EmitBeginRecord(SIG_CD_TEXT, kBracketVersion, &ctx_->emit);
    Text(s.fontId, text, length);
    if (s.bracket) {
      BYTE color[kGradientColorRecordLength] = {};
      DWORD length_out = (s.color.flags & kGradientColorFlag) ? kGradientColorRecordLength
                                                              : kColorRecordLength;
      if (span_.color != nullptr) {
        length_out = span_.color->length < kGradientColorRecordLength ? span_.color->length
                                                                      : kGradientColorRecordLength;
        std::memcpy(color, span_.color->data, length_out);
      }
      color[0] = static_cast<BYTE>(SIG_CD_COLOR);
      color[1] = static_cast<BYTE>(length_out);
      std::memcpy(color + layout::CDCOLOR::kColorAt, &s.color, sizeof s.color);
      Record(color, SIG_CD_COLOR, length_out);
      if (status_ == NOERROR) status_ = EmitEndRecord(SIG_CD_TEXT, kBracketVersion, &ctx_->emit);
    }
  }

  // A piece of text in the span's own style, each record only when the
  // span had it.
  void Unchanged(const char* text, DWORD length) {
    if (span_.effect != nullptr) Node(span_.effect);
    if (span_.begin != nullptr) Node(span_.begin);
    BYTE font[4];
    std::memcpy(font, span_.text->data + layout::CDTEXT::kFontIDAt, 4);
    Text(font, text, length);
    if (span_.color != nullptr) Node(span_.color);
    if (span_.end != nullptr) Node(span_.end);
  }

  void Node(const RTRecordNode* n) { Record(n->data, n->signature, n->length); }

 private:
  void Text(const BYTE font[4], const char* text, DWORD length) {
    if (status_ != NOERROR) return;
    BYTE header[layout::CDTEXT::kSize];
    std::memcpy(header, span_.text->data, layout::CDTEXT::kSize);
    std::memcpy(header + layout::CDTEXT::kFontIDAt, font, 4);
    status_ = EmitTextRecord(text, length, header, &ctx_->emit);
  }

  RTActionContext* ctx_;
  const Span& span_;
  STATUS status_ = NOERROR;
};

// Emits the span's records from its start to its last.
STATUS EmitSpan(RTActionContext* ctx, const Span& span) {
  SpanWriter w(ctx, span);
  for (RTRecordNode* n = span.start; n != nullptr; n = n->next) {
    w.Node(n);
    if (n == span.last || w.status() != NOERROR) break;
  }
  return w.status();
}

void MarkChanged(RTActionContext* ctx, const Span& span) {
  ctx->changed = 1;
  if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
  ctx->positionCounter = static_cast<int>(span.last->recordNumber);
}

// The span with one of its text records as the text: a bracketed run may
// hold several text records, each matched and styled on its own.
Span WithText(const Span& span, RTRecordNode* text) {
  Span part = span;
  part.text = text;
  return part;
}

// Calls f on each text record of the span, in order: the one text record,
// or every text record of a bracketed run.
template <typename F>
void ForEachText(const Span& span, F f) {
  for (RTRecordNode* n = span.start; n != nullptr; n = n->next) {
    if (n->signature == SIG_CD_TEXT && n->length >= layout::CDTEXT::kSize) f(n);
    if (n == span.last) break;
  }
}

// Calls f (which gives a status) on each text record of the span, in
// order, and re-emits the span's language records where they stand among
// them: each piece of rewritten text stays inside the language span its
// record was in, and the language of the text after the span is the one
// it had. The first failing status ends it.
template <typename F>
STATUS RewriteEachText(RTActionContext* ctx, const Span& span, F f) {
  STATUS status = NOERROR;
  for (RTRecordNode* n = span.start; n != nullptr && status == NOERROR; n = n->next) {
    if (n->signature == SIG_CD_TEXT && n->length >= layout::CDTEXT::kSize)
      status = f(n);
    else if (IsLanguageRecord(n))
      status = EmitRecord(n->data, n->signature, n->length, &ctx->emit);
    if (n == span.last) break;
  }
  return status;
}

// A language record of the given kind with the entry number of model (a
// language record): model's bytes with the signature changed.
STATUS EmitLanguageRecord(const RTRecordNode* model, WORD signature, RTEmitState* emit) {
  BYTE record[0x100] = {};  // a byte-header record is at most 255 bytes long
  const DWORD length = model->length < sizeof record ? model->length : sizeof record;
  std::memcpy(record, model->data, length);
  record[layout::BSIG::kSignatureAt] = static_cast<BYTE>(signature);
  return EmitRecord(record, signature, length, emit);
}

// The language span open before the span: LanguageSpanAt of the record in
// front of it, looking back no further than the context's mark of a record
// after which none is open; the mark moves up to that record when none is,
// so a walk passes each record once.
const RTRecordNode* OpenBefore(RTActionContext* ctx, const Span& span) {
  const RTRecordNode* before = span.start->prev;
  for (const RTRecordNode* n = before; n != nullptr && n != ctx->languageClosedAt; n = n->prev) {
    if (n->signature == SIG_CD_SPANBEGIN) return n;
    if (n->signature == SIG_CD_SPANEND) break;
  }
  if (before != nullptr) ctx->languageClosedAt = before;
  return nullptr;
}

// 2824 with an empty value: the span's text taken out of every language
// span. The span's own language records are left out; a language span
// open before the span is closed in front of it, and the one open after
// its last record (opened before the span or inside it) is opened again
// behind it, so the text around the span keeps its language. A span that
// is in no language span and holds no language record is not taken.
STATUS TakeLanguageOff(RTActionContext* ctx, const Span& span) {
  const RTRecordNode* open_before = OpenBefore(ctx, span);
  if (open_before == nullptr && !span.language) return NOERROR;
  const RTRecordNode* open_after = open_before;
  for (const RTRecordNode* n = span.start; n != nullptr; n = n->next) {
    if (n->signature == SIG_CD_SPANBEGIN) open_after = n;
    if (n->signature == SIG_CD_SPANEND) open_after = nullptr;
    if (n == span.last) break;
  }
  STATUS status = NOERROR;
  if (open_before != nullptr) status = EmitLanguageRecord(open_before, SIG_CD_SPANEND, &ctx->emit);
  for (RTRecordNode* n = span.start; n != nullptr && status == NOERROR; n = n->next) {
    if (!IsLanguageRecord(n)) status = EmitRecord(n->data, n->signature, n->length, &ctx->emit);
    if (n == span.last) break;
  }
  if (status == NOERROR && open_after != nullptr)
    status = EmitLanguageRecord(open_after, SIG_CD_SPANBEGIN, &ctx->emit);
  MarkChanged(ctx, span);
  return status;
}

// The search of the context in one text record's text.
class TextSearch {
 public:
  explicit TextSearch(RTActionContext* ctx)
      : ctx_(ctx),
        options_(SearchOptionsOf(ctx->chunk)),
        info_(SessionNativeCset(ctx->session)),
        search_length_(static_cast<WORD>(ctx->numbers[0])) {}

  int Find(const char* text, WORD length, WORD* match_length) const {
    return FindTextInRun(text, length, ctx_->secondText, search_length_, ctx_->wildcard,
                         options_.caseSensitive, options_.accentSensitive, options_.wholeWord,
                         match_length, info_);
  }

  static const char* Text(const RTRecordNode* n) { return n->data + layout::CDTEXT::kSize; }
  static WORD Length(const RTRecordNode* n) {
    return static_cast<WORD>(n->length - layout::CDTEXT::kSize);
  }

  bool Matches(const RTRecordNode* n) const {
    WORD match_length = 0;
    return Find(Text(n), Length(n), &match_length) >= 0 && match_length != 0;
  }

 private:
  RTActionContext* ctx_;
  ChunkSearchOptions options_;
  const CSETINFO* info_;
  WORD search_length_;
};

// One text record's matches (or their replacements) in the changed style
// when restyle, the text between them in the span's own style.
STATUS MatchRecord(RTActionContext* ctx, const TextSearch& search, const Span& part, bool replace,
                   bool restyle) {
  const char* text = TextSearch::Text(part.text);
  const WORD length = TextSearch::Length(part.text);
  const Style changed = ChangedStyle(part, ctx);
  SpanWriter w(ctx, part);
  WORD match_length = 0;
  int found = search.Find(text, length, &match_length);
  WORD at = 0;
  while (found >= 0 && match_length != 0 && w.status() == NOERROR) {
    if (found > 0) w.Unchanged(text + at, static_cast<DWORD>(found));
    const char* piece = text + at + found;
    std::size_t piece_length = match_length;
    if (replace) {
      const Replacement r = ReplacementFor(ctx, match_length);
      piece = r.text;
      piece_length = r.length;
    }
    if (restyle)
      w.Changed(changed, piece, static_cast<DWORD>(piece_length));
    else
      w.Unchanged(piece, static_cast<DWORD>(piece_length));
    at = static_cast<WORD>(at + found + match_length);
    if (at >= length) break;
    found = search.Find(text + at, static_cast<WORD>(length - at), &match_length);
  }
  if (at < length && w.status() == NOERROR) w.Unchanged(text + at, length - at);
  return w.status();
}

// 2373, 2392, 2399: the matches of the search text, highlighted or
// replaced, in every text record of the span. restyle: matches (or their
// replacements) take the changed style. Takes the span unless no text
// record holds a match.
STATUS MatchText(RTActionContext* ctx, const Span& span, bool replace, bool restyle) {
  if (ctx->secondText == nullptr || ctx->numbers[0] == 0) return NOERROR;
  VexilRTItem* item = ctx->emit.item;
  const TextSearch search(ctx);
  RTRecordNode* first_match = nullptr;
  ForEachText(span, [&](RTRecordNode* n) {
    if (first_match == nullptr && search.Matches(n)) first_match = n;
  });
  if (first_match == nullptr) return NOERROR;  // the span stays as it is

  if (item != nullptr && item->state != nullptr)
    std::memcpy(item->state->defaultTextHeader, first_match->data, layout::CDTEXT::kSize);
  const STATUS status = RewriteEachText(ctx, span, [&](RTRecordNode* n) {
    return MatchRecord(ctx, search, WithText(span, n), replace, restyle);
  });
  MarkChanged(ctx, span);
  return status;
}

}  // namespace

const RTRecordNode* LanguageSpanAt(const RTRecordNode* node) {
  for (; node != nullptr; node = node->prev) {
    if (node->signature == SIG_CD_SPANBEGIN) return node;
    if (node->signature == SIG_CD_SPANEND) return nullptr;
  }
  return nullptr;
}

STATUS ActOnTextSpan(RTActionContext* ctx) {
  if (ctx == nullptr) return kStatusBadArgument;
  ctx->positionCounter = 0;
  if (ctx->currentNode == nullptr) return NOERROR;
  Span span;
  if (FindSpan(ctx->currentNode, &span) != NOERROR) return kStatusGenericFailure;
  LSXLsiSession* session = ctx->session;
  VexilRTItem* item = ctx->emit.item;
  STATUS status = NOERROR;

  switch (ctx->actionCode) {
    case kActionDescribeFont: {
      if (session == nullptr) break;
      const Style s = SpanStyle(span);
      DWORD font_id = 0;
      std::memcpy(&font_id, s.fontId, 4);
      char text[kFontTextSize] = {};
      FontToText(font_id, span.color != nullptr ? span.color->data : nullptr, item, text,
                 static_cast<WORD>(ctx->subAction));
      std::size_t n = std::strlen(text);
      if (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
      std::memcpy(session->scratch3, text, n + 1);
      ctx->resultTaken = 1;
      break;
    }
    case kActionFontInUse: {
      const Style s = SpanStyle(span);
      if (session != nullptr &&
          StyleMatchesMask(s.fontId, s.hasColor ? &s.color : nullptr, &ctx->fontSpec.font[1],
                           &ctx->fontSpec.given[1])) {
        std::strcpy(session->scratch1, "1");
        ctx->resultTaken = 1;
      }
      break;
    }
    case kActionChangeFont:
    case kActionHighlight: {
      // Each text record of the span whose style matches takes the
      // change; the others keep theirs. None matching: the span as it is.
      auto matches = [&](RTRecordNode* n) {
        const Style s = SpanStyle(WithText(span, n));
        return StyleMatchesMask(s.fontId, s.hasColor ? &s.color : nullptr,
                                &ctx->fontSpec.font[1], &ctx->fontSpec.given[1]);
      };
      bool any = false;
      ForEachText(span, [&](RTRecordNode* n) { any = any || matches(n); });
      if (!any) break;
      status = RewriteEachText(ctx, span, [&](RTRecordNode* n) {
        const Span part = WithText(span, n);
        SpanWriter w(ctx, part);
        if (matches(n))
          w.Changed(ChangedStyle(part, ctx), TextSearch::Text(n), TextSearch::Length(n));
        else
          w.Unchanged(TextSearch::Text(n), TextSearch::Length(n));
        return w.status();
      });
      MarkChanged(ctx, span);
      break;
    }
    case kActionHighlightText:
      status = MatchText(ctx, span, false, true);
      break;
    case kActionReplaceText:
      // The replacement takes the action's font spec when the item's
      // replace-font switch is on.
      status = MatchText(ctx, span, true, item != nullptr && item->permanentPen != 0);
      break;
    case kActionReplaceTextInFont: {
      VexilRTChunk* chunk = ctx->chunk;
      if (chunk != nullptr && chunk->walkState != 0) break;  // the replace lock
      // The chunk's replacement font spec, when it has one, styles the
      // replacement; else the item's switch decides.
      const char* spec = chunk != nullptr ? chunk->eventRetStrings[kReplacementFontSlot] : nullptr;
      bool restyle = item != nullptr && item->permanentPen != 0;
      if (spec != nullptr && spec[0] != '\0' &&
          ParseFontSpec(spec, nullptr, item, &ctx->fontSpec) == NOERROR)
        restyle = true;
      status = MatchText(ctx, span, true, restyle);
      break;
    }
    case kActionLanguageTag: {
      const bool empty = (ctx->optionText == nullptr || ctx->optionText[0] == '\0') &&
                         (ctx->secondText == nullptr || ctx->secondText[0] == '\0');
      // Only taking the tag off is built: a value would need an entry of
      // the note's text properties, which this action does not add.
      if (empty) status = TakeLanguageOff(ctx, span);
      break;
    }
    default:
      break;
  }
  if (status != NOERROR) return status;
  if (ctx->positionCounter == 0 && ctx->reEmit) {
    status = EmitSpan(ctx, span);
    ctx->positionCounter = static_cast<int>(span.last->recordNumber);
  }
  return status;
}

}  // namespace qv
