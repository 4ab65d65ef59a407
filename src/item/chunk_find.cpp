// The text-run and named-element finders of a chunk.
#include "item/chunk_find.h"

#include <cstring>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/chunkdef.h"
#include "builders/fontmask.h"
#include "platform/cset.h"
#include "records/fontparts.h"
#include "records/layouts.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"

namespace qv {

namespace {

// Walks a chunk's loaded records from the head of the list and returns the number, counted from 1,
// of the first text run or named element that matches a search, or 0. A range of record numbers
// limits which records are tested, but counting covers the records before it too, so the result is
// a position in the whole list. Both finders share the range test and the text comparison, which
// takes its search switches from the chunk.
constexpr DWORD kTextHeader = 8;  // a text record's text follows it

// Any missing link on the way gives null, so the finders' loops do not run and they return 0.
RTRecordNode* FirstRecord(VexilRTChunk* chunk) {
  if (chunk == nullptr || chunk->item == nullptr || chunk->item->state == nullptr) return nullptr;
  const RTRecordList* list = chunk->item->state->loadedRecords;
  return list != nullptr ? list->head : nullptr;
}

// Meant for BEGIN and END records: the signature they enclose, or 0 when the record is too short
// to hold one.
WORD Bracketed(const RTRecordNode* n) {
  return n->length >= layout::CDBEGINRECORD::kSignatureAt + 2
             ? LoadWord(n->data + layout::CDBEGINRECORD::kSignatureAt)
             : 0;
}

// With within set, both ends count; otherwise first is ignored and only what lies beyond last
// passes. For 10 and 20 that is 10 to 20, or 21 onward.
bool InRange(DWORD number, int within, DWORD first, DWORD last) {
  return within ? number >= first && number <= last : number > last;
}

bool Matches(VexilRTChunk* chunk, const char* text, DWORD length, const char* search,
             WORD search_length, WORD mode) {
  // Lengths are clamped because a plain cast would wrap: 70000 bytes would become 4464 instead of
  // 65535.
  return TextMatchesMode(text, static_cast<WORD>(length > 0xFFFF ? 0xFFFF : length), search,
                         search_length, mode, chunk->textWildcards, chunk->caseSensitive,
                         chunk->accentSensitive, chunk->searchWordBoundaries,
                         chunk->regularExpression, nullptr, CsetGetNative()) != 0;
}

// The first colour record of the run that starts after node, up to its END.
bool RunColor(const RTRecordNode* node, NotesColorValue* color) {
  for (const RTRecordNode* n = node; n != nullptr; n = n->next) {
    // Any END stops the search, whatever it brackets. The colour is written only when true is
    // returned.
    if (n->signature == SIG_CD_END) return false;
    if (n->signature == SIG_CD_COLOR && n->length >= layout::CDCOLOR::kColorAt + sizeof *color) {
      std::memcpy(color, n->data + layout::CDCOLOR::kColorAt, sizeof *color);
      return true;
    }
  }
  return false;
}

}  // namespace

int FindTextChunkInternal(VexilRTChunk* chunk, int within, DWORD first, DWORD last,
                          const char* search, WORD search_length, WORD mode,
                          const RTFontPart* font, const RTFontGiven* given) {
  if (first == 0 || last == 0) return 0;
  if (search == nullptr) search_length = 0;
  int runs = 0;
  bool in_span = false;
  bool effect_font = false;
  BYTE effect[4] = {};
  for (RTRecordNode* n = FirstRecord(chunk); n != nullptr; n = n->next) {
    const WORD sig = n->signature;
    const bool in_range = InRange(n->recordNumber, within, first, last);
    if (sig == SIG_CD_BEGIN && Bracketed(n) == SIG_CD_TEXT) {
      in_span = true;
      // A bracketed span is one run however many text records it holds. For BEGIN, TEXT, TEXT,
      // END, TEXT, a match in either of the first two texts returns 1 and in the last returns 2.
      ++runs;
      continue;
    }
    if (sig == SIG_CD_END && Bracketed(n) == SIG_CD_TEXT) in_span = false;
    if (sig == SIG_CD_TEXTEFFECT && in_range && n->length >= layout::CDTEXT::kFontIDAt + 4) {
      std::memcpy(effect, n->data + layout::CDTEXT::kFontIDAt, 4);
      // This font replaces the one in the text records that follow, until a record other than text
      // or BEGIN ends its effect.
      effect_font = true;
      continue;
    }
    if (sig != SIG_CD_TEXT) {
      if (sig != SIG_CD_BEGIN) effect_font = false;
      continue;
    }
    // Counted before the range and length checks, so that skipped runs still keep the numbering
    // right.
    if (!in_span) ++runs;
    if (!in_range || n->length < kTextHeader) continue;
    BYTE font_id[4];
    std::memcpy(
        font_id,
        effect_font ? effect : reinterpret_cast<const BYTE*>(n->data + layout::CDTEXT::kFontIDAt),
        4);
    NotesColorValue color;
    // The colour is looked for after the text record and only inside a span. It stays unset
    // otherwise, hence the null passed below.
    const bool has_color = in_span && RunColor(n->next, &color);
    if (font != nullptr && given != nullptr &&
        StyleMatchesMask(font_id, has_color ? &color : nullptr, font, given) == 0)
      continue;
    if (Matches(chunk, n->data + kTextHeader, n->length - kTextHeader, search, search_length, mode))
      return runs;
  }
  return 0;
}

int FindNamedChunkInternal(VexilRTChunk* chunk, int within, DWORD first, DWORD last,
                           const char* search, WORD search_length, WORD mode, WORD target_type) {
  WORD bracket = 0;
  // The signature whose BEGIN and END enclose an element of the wanted type; other types find
  // nothing.
  if (target_type == kTargetTable) bracket = SIG_CD_PRETABLEBEGIN;
  else if (target_type == kTargetButton) bracket = SIG_CD_BUTTON;
  else if (target_type == kTargetLayer) bracket = SIG_CD_LAYER;
  else return 0;
  if (first == 0 || last == 0) return 0;
  if (search == nullptr) search_length = 0;
  int elements = 0;
  bool open = false;
  bool named = false;  // the open element's name was tested already
  for (RTRecordNode* n = FirstRecord(chunk); n != nullptr; n = n->next) {
    const WORD sig = n->signature;
    if (sig == SIG_CD_BEGIN && Bracketed(n) == bracket) {
      open = true;
      named = false;
      ++elements;
      continue;
    }
    if (sig == SIG_CD_END && Bracketed(n) == bracket) {
      open = false;
      continue;
    }
    const char* name = nullptr;
    DWORD length = 0;
    // A button's name is read from its own record, behind the fixed part; tables and layers take
    // theirs from an IDNAME record inside the bracket.
    if (bracket == SIG_CD_BUTTON && sig == SIG_CD_BUTTON && n->length >= layout::CDBUTTON::kSize) {
      if (!open) ++elements;  // a button outside a bracket counts at its own record
      name = n->data + layout::CDBUTTON::kSize;
      length = n->length - layout::CDBUTTON::kSize;
      // Its text may end in a NUL and padding.
      while (length > 0 && name[length - 1] == '\0') --length;
    } else if (bracket != SIG_CD_BUTTON && open && !named && sig == SIG_CD_IDNAME &&
               n->length >= layout::CDIDNAME::kSize) {
      // Set before the range check, so only the first usable IDNAME after a BEGIN is considered,
      // even if it lies outside the range.
      named = true;
      name = n->data + layout::CDIDNAME::kSize;
      length = LoadWord(n->data + layout::CDIDNAME::kLengthAt);
      // The stored length is cut to what the record really holds: with 5 bytes behind the fixed
      // part, a stated 9 becomes 5.
      if (length > n->length - layout::CDIDNAME::kSize)
        length = n->length - layout::CDIDNAME::kSize;
    } else {
      continue;
    }
    // The range applies to the record that carries the name, not to the BEGIN where the element
    // was counted.
    if (!InRange(n->recordNumber, within, first, last)) continue;
    if (Matches(chunk, name, length, search, search_length, mode)) return elements;
  }
  return 0;
}

}  // namespace qv
