// Chunk definitions parsed into chunkdef_info chains, the target-type
// display names, and the text test of the named-element search.
#include "builders/chunkdef.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "LSXLsiSession.h"
#include "options/text_search.h"
#include "records/fontparts.h"

namespace qv {

// Turns a ';'-separated text into a linked chain of levels, and tests a text against a search text
// under a match mode. The parse upper-cases the definition into the session's first scratch text,
// cuts it at the semicolons and lets a reader take scope, target, qualifier and index list, in
// that order, from one part at a time. The reader holds both copies at the same offsets: words are
// matched in the upper-cased one, quoted text is copied from the written one. A refused part frees
// the chain built so far.
const char* const kTargetTypeNames[kTargetTypeCount] = {
    "Everything",   "Table",          "Hotspot",       "Button",
    "Section",      "Row",            "Column",        "File",
    "Doclink",      "Text",           "StylizedText",  "RawText",
    "Record",       "OleObject",      "Anchor",        "Graphic",
    "Hyperlink",    "ActionHotspot",  "Popup",         "Field",
    "Event",        "Paragraph",      "XML",           "Subform",
    "ComputedText", "HTML",           "XHTML",         "HR",
    "PassthruHTML", "Layer",          "LayoutRegion",  "URLLink",
    "ImageMap",     "GraphicHotspot", "Ignored",       "NonBlankText",
    "ParagraphList", "DelimitedHTML", "PageBreak",     "TaggedText",
    "TextParagraph", "BulletList",    "NumberList",    "PreSectionParagraph",
    "PreTableParagraph", "PreRTFieldParagraph", "RTField",
};

namespace {

// A keyword in upper case and its code. The tables are searched front to back by prefix, so their
// order matters.
struct Word {
  const char* word;
  WORD code;
};

// Scope words, tried in this order.
constexpr Word kScopeWords[] = {
    {"EVERYTHING", kScopeEverything}, {"CONTAINS", kScopeContains}, {"INSIDE", kScopeInside},
    {"OUTSIDE", kScopeOutside},       {"BEFORE", kScopeBefore},     {"AFTER", kScopeAfter},
    {"START", kScopeStart},           {"END", kScopeEnd},
};

// Target words, tried in this order: a longer word before a shorter one it
// begins with (PARAGRAPHLIST before PARAGRAPH, TEXTPARAGRAPH before TEXT).
constexpr Word kTargetWords[] = {
    {"EVERYTHING", kTargetEverything},
    {"TABLE", kTargetTable},
    {"HOTSPOT", kTargetHotspot},
    {"COLUMN", kTargetColumn},
    {"ROW", kTargetRow},
    {"BUTTON", kTargetButton},
    {"SECTION", kTargetSection},
    {"DOCLINK", kTargetDoclink},
    {"FILE", kTargetFile},
    {"RECORD", kTargetRecord},
    {"STYLIZEDTEXT", kTargetStylizedText},
    {"RAWTEXT", kTargetRawText},
    {"OLEOBJECT", kTargetOleObject},
    {"ANCHOR", kTargetAnchor},
    {"GRAPHICHOTSPOT", kTargetGraphicHotspot},
    {"GRAPHIC", kTargetGraphic},
    {"HYPERLINK", kTargetHyperlink},
    {"POPUP", kTargetPopup},
    {"ACTIONHOTSPOT", kTargetActionHotspot},
    {"FIELD", kTargetField},
    {"EVENT", kTargetEvent},
    {"PARAGRAPHLIST", kTargetParagraphList},
    {"BULLETLIST", kTargetBulletList},
    {"NUMBERLIST", kTargetNumberList},
    {"PRESECTIONPARAGRAPH", kTargetPreSectionParagraph},
    {"PRETABLEPARAGRAPH", kTargetPreTableParagraph},
    {"PARAGRAPH", kTargetParagraph},
    {"XML", kTargetXml},
    {"HTML", kTargetHtml},
    {"XHTML", kTargetXhtml},
    {"SUBFORM", kTargetSubform},
    {"COMPUTEDTEXT", kTargetComputedText},
    {"HORIZONTALRULE", kTargetHorizontalRule},
    {"PASSTHRUHTML", kTargetPassthruHtml},
    {"LAYER", kTargetLayer},
    {"LAYOUT", kTargetLayoutRegion},
    {"URLLINK", kTargetUrlLink},
    {"IMAGEHOTSPOT", kTargetGraphicHotspot},
    {"IMAGEMAP", kTargetImageMap},
    {"IGNORE", kTargetIgnored},
    {"DELIMITEDHTML", kTargetDelimitedHtml},
    {"PAGEBREAK", kTargetPageBreak},
    {"RTFIELD", kTargetRTField},
    {"PRERTFIELDPARAGRAPH", kTargetPreRTFieldParagraph},
    {"TEXTPARAGRAPH", kTargetTextParagraph},
    {"TEXT", kTargetText},
    {"NONBLANKTEXT", kTargetNonBlankText},
    {"TAGGEDTEXT", kTargetTaggedText},
};

// Qualifier words, tried in this order.
constexpr Word kQualifierWords[] = {
    {"STARTS", kQualifierStarts}, {"ENDS", kQualifierEnds}, {"SUBSTR", kQualifierSubstring},
    {"ID", kQualifierId},         {"NAME", kQualifierName}, {"FONT", kQualifierFont},
    {"NOTFONT", kQualifierNotFont},
};

bool IsQuote(char c) { return c == '\'' || c == '"' || c == '|'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return c >= 'A' && c <= 'Z'; }

// One part of the upper-cased definition, [at, end), beside the definition
// as written (same offsets).
class PartReader {
 public:
  PartReader(const char* upper, const char* written, size_t at, size_t end)
      : upper_(upper), written_(written), at_(at), end_(end) {}

  bool AtEnd() const { return at_ >= end_; }
  char Peek() const { return upper_[at_]; }
  size_t At() const { return at_; }
  void SkipBlanks() {
    while (at_ < end_ && upper_[at_] == ' ') ++at_;
  }
  bool HasBlank() const { return std::memchr(upper_ + at_, ' ', end_ - at_) != nullptr; }
  bool StartsWith(const char* word) const {
    const size_t n = std::strlen(word);
    return end_ - at_ >= n && std::memcmp(upper_ + at_, word, n) == 0;
  }
  // The first word of the table the text starts with; the rest of its
  // letters and the blanks after it are passed over.
  template <size_t N>
  const Word* Take(const Word (&words)[N]) {
    for (const Word& w : words) {
      if (!StartsWith(w.word)) continue;
      // Letters after the matched word are dropped, which admits plurals: for "TABLES 2" the match
      // ends before the S, the loop passes it, and the reader then stands on the 2.
      at_ += std::strlen(w.word);
      while (at_ < end_ && IsLetter(upper_[at_])) ++at_;
      SkipBlanks();
      return &w;
    }
    return nullptr;
  }
  void SkipTo(size_t at) { at_ = at; }
  // Scans on to the first quote character, digit, '*' or the end.
  size_t ScanToQualifierEnd() const {
    size_t q = at_;
    while (q < end_ && !IsQuote(upper_[q]) && !IsDigit(upper_[q]) && upper_[q] != '*') ++q;
    return q;
  }
  // Reads a quoted text starting at its opening quote into the level, as
  // written; the closing quote and the blanks after it are passed over.
  bool ReadQuoted(chunkdef_info* level) {
    // The text ends at the same character that opened it, so the other two quote characters may
    // stand inside, as in "Bob's".
    const char quote = upper_[at_];
    const size_t start = at_ + 1;
    size_t close = start;
    while (close < end_ && upper_[close] != quote) ++close;
    char* text = new (std::nothrow) char[close - start + 1];
    if (text == nullptr) return false;
    std::memcpy(text, written_ + start, close - start);
    text[close - start] = '\0';
    level->qualifierText = text;
    level->quoted = 1;
    // Without a closing quote the text runs to the end of the part, and there is no quote to step
    // over.
    at_ = close < end_ ? close + 1 : close;
    SkipBlanks();
    return true;
  }
  // A decimal number at [from, to) after blanks; 0 without digits. False
  // for a number above 32 bits.
  bool Number(size_t from, size_t to, DWORD* value) const {
    while (from < to && upper_[from] == ' ') ++from;
    std::uint64_t n = 0;
    for (; from < to && IsDigit(upper_[from]); ++from) {
      n = n * 10 + static_cast<unsigned>(upper_[from] - '0');
      // Tested after each digit, so n is at most ten times the 32-bit maximum plus nine and cannot
      // wrap in 64 bits. 4294967295 is accepted, 4294967296 refused.
      if (n > 0xFFFFFFFFull) return false;
    }
    *value = static_cast<DWORD>(n);
    return true;
  }
  // The index list: the rest of the part.
  bool ReadIndexList(chunkdef_info* level) const {
    size_t from = at_;
    while (from < end_ && upper_[from] == ' ') ++from;
    // No index given means the first occurrence: "Section 'Summary'" gets one entry, 1.
    if (from >= end_) {
      level->count = 1;
      level->first[0] = 1;
      return true;
    }
    // An asterisk anywhere in the list overrides the numbers beside it; count 0 stands for every
    // occurrence.
    if (std::memchr(upper_ + from, '*', end_ - from) != nullptr) {
      level->count = 0;
      return true;
    }
    DWORD count = 0;
    // Takes one entry between commas per round; stop + 1 passes the end after the last one and
    // ends the loop. "1,3-5" gives count 2, first 1 and 3, last 0 and 5.
    for (size_t entry = from; entry <= end_;) {
      size_t stop = entry;
      while (stop < end_ && upper_[stop] != ',') ++stop;
      // Checked before the writes below, as first and last hold kChunkIndexEntries values.
      if (count == kChunkIndexEntries) return false;
      if (!Number(entry, stop, &level->first[count])) return false;
      level->last[count] = 0;
      for (size_t d = entry + 1; d < stop; ++d) {
        if (upper_[d] != '-') continue;
        if (!Number(d + 1, stop, &level->last[count])) return false;
        break;
      }
      ++count;
      entry = stop + 1;
    }
    level->count = count;
    return true;
  }

 private:
  const char* upper_;
  const char* written_;
  size_t at_;
  size_t end_;
};

// Row and column need a table context in the level before. A missing level fails, and so does a
// table level with another scope than Contains, such as "Inside Table 1".
bool AllowsRowOrColumn(const chunkdef_info* before) {
  return before != nullptr && before->scope == kScopeContains &&
         (before->targetType == kTargetTable || before->targetType == kTargetRow ||
          before->targetType == kTargetColumn);
}

// Parses one part into a new level, or null when the part is refused.
chunkdef_info* ParsePart(PartReader& part, const chunkdef_info* before) {
  part.SkipBlanks();
  if (part.AtEnd()) return nullptr;
  // A part must have a word and something after it; "Everything" is the exception. The test runs
  // before the level is allocated, so there is nothing to free yet.
  if (!part.HasBlank() && !part.StartsWith("EVERYTHING")) return nullptr;
  chunkdef_info* level = new (std::nothrow) chunkdef_info{};
  if (level == nullptr) return nullptr;
  // From here on a refusal must release the level, with the qualifier text it may already own. Its
  // next is still null, so the chain before it is untouched.
  auto refuse = [level]() -> chunkdef_info* {
    FreeChunkDefinitions(level);
    return nullptr;
  };

  level->scope = kScopeContains;
  if (const Word* scope = part.Take(kScopeWords)) {
    level->scope = scope->code;
    if (scope->code == kScopeEverything) {
      level->targetType = kTargetEverything;
      level->count = 0;
      return level;
    }
    // "Starts With" comes as two words. Take has passed START, the S and the blank; WITH must go
    // too, or it would be looked up as a target and refuse the part.
    if ((scope->code == kScopeStart || scope->code == kScopeEnd) && part.StartsWith("WITH")) {
      static constexpr Word kWith[] = {{"WITH", 0}};
      part.Take(kWith);
    }
  }
  const Word* target = part.Take(kTargetWords);
  if (target == nullptr) return refuse();
  level->targetType = target->code;
  if ((target->code == kTargetRow || target->code == kTargetColumn) &&
      !AllowsRowOrColumn(before)) {
    return refuse();
  }

  if (!part.AtEnd() && !IsDigit(part.Peek()) && part.Peek() != '*') {
    if (IsQuote(part.Peek())) {
      level->qualifierKind = kQualifierText;
      if (!part.ReadQuoted(level)) return refuse();
    } else {
      // A word outside the table does not refuse the part: the kind falls back to kQualifierText,
      // and the scan passes the word up to a quote, digit, asterisk or the end. "FIELD NAME
      // 'Subject' 2" yields kQualifierName, the text Subject and index 2.
      const Word* kind = part.Take(kQualifierWords);
      level->qualifierKind = kind != nullptr ? kind->code : kQualifierText;
      part.SkipTo(part.ScanToQualifierEnd());
      if (!part.AtEnd() && IsQuote(part.Peek())) {
        if (!part.ReadQuoted(level)) return refuse();
      } else {
        // A qualifier word without quoted text is dropped, so "TABLE NAME 2" is read like "TABLE
        // 2".
        level->qualifierKind = kQualifierNone;
      }
    }
  }
  if (!part.ReadIndexList(level)) return refuse();
  return level;
}

}  // namespace

// Links the levels in the order written. The caller owns the returned chain and releases it with
// FreeChunkDefinitions.
chunkdef_info* ParseChunkDefinition(LSXLsiSession* session, const chunkdef_info* parent,
                                    const char* definition, int* single_index) {
  if (single_index != nullptr) *single_index = 0;
  if (session == nullptr || definition == nullptr) return nullptr;
  const size_t length = strnlen(definition, kChunkDefinitionMaxLength + 1);
  if (length == 0 || length > kChunkDefinitionMaxLength) return nullptr;
  static_assert(kChunkDefinitionMaxLength < kScratchTextSize, "the copy and its NUL fit");
  char* upper = session->scratch1;
  for (size_t i = 0; i < length; ++i) {
    const char c = definition[i];
    upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  }
  upper[length] = '\0';

  chunkdef_info* first = nullptr;
  chunkdef_info* last = nullptr;
  const chunkdef_info* before = parent;
  bool single = true;
  for (size_t at = 0; at < length;) {
    // Passes over separators, doubled ones included, so "Table 1;;Row 2" gives two levels. A text
    // of semicolons alone gives null.
    if (upper[at] == ';') {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < length && upper[end] != ';') ++end;
    PartReader part(upper, definition, at, end);
    chunkdef_info* level = ParsePart(part, before);
    if (level == nullptr) {
      FreeChunkDefinitions(first);
      return nullptr;
    }
    if (last == nullptr) {
      first = level;
    } else {
      last->next = level;
    }
    last = level;
    before = level;
    // A range whose end is not above its start counts as a single index: 3-3 passes, 2-3 does not.
    single = single && level->scope == kScopeContains && level->count == 1 &&
             level->last[0] <= level->first[0];
    at = end;
  }
  if (first != nullptr && single_index != nullptr) *single_index = single ? 1 : 0;
  return first;
}

void FreeChunkDefinitions(chunkdef_info* first) {
  while (first != nullptr) {
    chunkdef_info* next = first->next;
    delete[] first->qualifierText;
    delete first->qualifierFont;
    delete first;
    first = next;
  }
}

int TextMatchesMode(const char* text, WORD text_len, const char* search, WORD search_len,
                    int mode, int wildcard, int case_sensitive, int accent_sensitive,
                    int whole_word, int regular_expression, WORD* matched_len,
                    const CSETINFO* info) {
  if (matched_len != nullptr) *matched_len = 0;
  if (mode < kMatchWhole || mode > kMatchContains) return 1;
  int offset = 0;
  WORD length = 0;
  // With an empty search text offset and length stay 0: starts and contains then match, while
  // whole and ends match just for an empty text.
  if (search_len > 0) {
    offset = FindTextInRun(text, text_len, search, search_len, wildcard, case_sensitive,
                           accent_sensitive, whole_word, &length, info);
  }
  if (matched_len != nullptr) *matched_len = length;
  switch (mode) {
    case kMatchWhole:
      return offset == 0 && length >= text_len ? 1 : 0;
    case kMatchStarts:
      return offset == 0 ? 1 : 0;
    case kMatchEnds:
      // The sign is tested before the cast, since a negative offset would turn into a huge DWORD.
      // Found at 7 with length 3, the search text ends a text of 10.
      return offset >= 0 && static_cast<DWORD>(offset) + length == text_len ? 1 : 0;
    default:  // contains
      return offset >= 0 ? 1 : 0;
  }
}

}  // namespace qv
