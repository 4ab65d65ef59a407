// The chunk-definition language: texts such as "Table 1; Row 2-3" or
// "Inside Section 'Summary'" parsed into a chain of chunkdef_info levels,
// one per ';'-separated part, which the chunk engine walks against an item's
// records; the display names of the 47 target types; and the text test of
// the named-element search.
#pragma once
#include "platform/cset.h"
#include "platform/types.h"

namespace qv {

class LSXLsiSession;
struct RTFontSpec;

// Scopes of a level.
constexpr WORD kScopeEverything = 1;
constexpr WORD kScopeContains = 2;  // the default
constexpr WORD kScopeInside = 3;
constexpr WORD kScopeOutside = 4;
constexpr WORD kScopeBefore = 5;
constexpr WORD kScopeAfter = 6;
constexpr WORD kScopeStart = 7;  // "Starts With"
constexpr WORD kScopeEnd = 8;    // "Ends With"

// Qualifier kinds.
constexpr WORD kQualifierNone = 0;
constexpr WORD kQualifierText = 1;
constexpr WORD kQualifierStarts = 2;
constexpr WORD kQualifierEnds = 3;
constexpr WORD kQualifierSubstring = 4;
constexpr WORD kQualifierId = 6;
constexpr WORD kQualifierName = 7;
constexpr WORD kQualifierFont = 8;
constexpr WORD kQualifierNotFont = 9;

// Target types: the code is the index into kTargetTypeNames.
constexpr WORD kTargetEverything = 0;
constexpr WORD kTargetTable = 1;
constexpr WORD kTargetHotspot = 2;
constexpr WORD kTargetButton = 3;
constexpr WORD kTargetSection = 4;
constexpr WORD kTargetRow = 5;
constexpr WORD kTargetColumn = 6;
constexpr WORD kTargetFile = 7;
constexpr WORD kTargetDoclink = 8;
constexpr WORD kTargetText = 9;
constexpr WORD kTargetStylizedText = 10;
constexpr WORD kTargetRawText = 11;
constexpr WORD kTargetRecord = 12;
constexpr WORD kTargetOleObject = 13;
constexpr WORD kTargetAnchor = 14;
constexpr WORD kTargetGraphic = 15;
constexpr WORD kTargetHyperlink = 16;
constexpr WORD kTargetActionHotspot = 17;
constexpr WORD kTargetPopup = 18;
constexpr WORD kTargetField = 19;
constexpr WORD kTargetEvent = 20;
constexpr WORD kTargetParagraph = 21;
constexpr WORD kTargetXml = 22;
constexpr WORD kTargetSubform = 23;
constexpr WORD kTargetComputedText = 24;
constexpr WORD kTargetHtml = 25;
constexpr WORD kTargetXhtml = 26;
constexpr WORD kTargetHorizontalRule = 27;
constexpr WORD kTargetPassthruHtml = 28;
constexpr WORD kTargetLayer = 29;
constexpr WORD kTargetLayoutRegion = 30;
constexpr WORD kTargetUrlLink = 31;
constexpr WORD kTargetImageMap = 32;
constexpr WORD kTargetGraphicHotspot = 33;
constexpr WORD kTargetIgnored = 34;
constexpr WORD kTargetNonBlankText = 35;
constexpr WORD kTargetParagraphList = 36;
constexpr WORD kTargetDelimitedHtml = 37;
constexpr WORD kTargetPageBreak = 38;
constexpr WORD kTargetTaggedText = 39;
constexpr WORD kTargetTextParagraph = 40;
constexpr WORD kTargetBulletList = 41;
constexpr WORD kTargetNumberList = 42;
constexpr WORD kTargetPreSectionParagraph = 43;
constexpr WORD kTargetPreTableParagraph = 44;
constexpr WORD kTargetPreRTFieldParagraph = 45;
constexpr WORD kTargetRTField = 46;
constexpr WORD kTargetTypeCount = 47;

// The display name of each target type, indexed by its code: the one table
// of these names, shared by the definition writer and the chunk engine.
extern const char* const kTargetTypeNames[kTargetTypeCount];

// Limits of one definition.
constexpr DWORD kChunkDefinitionMaxLength = 4095;  // the session's first scratch text, less its NUL
constexpr DWORD kChunkIndexEntries = 100;          // index entries of one level

// One level of a parsed definition (plain new, zero-filled).
struct chunkdef_info {
  WORD scope = 0;
  WORD targetType = 0;
  DWORD count = 0;  // index entries; 0 means every occurrence
  DWORD first[kChunkIndexEntries] = {};
  DWORD last[kChunkIndexEntries] = {};  // 0, or not above first: a single index
  char* qualifierText = nullptr;        // owned, as written; null when none
  DWORD quoted = 0;                     // 1 when a quoted text was read
  WORD qualifierKind = 0;

  // Kept by the chunk engine while it walks the records; zero after parsing.
  DWORD targetCounter = 0;
  DWORD matched = 0;
  DWORD state2 = 0;
  DWORD resumeAt = 0;  // record number
  DWORD hotspotDepth = 0;
  DWORD layerDepth = 0;
  DWORD tableDepth = 0;
  DWORD regionFlag = 0;
  DWORD beginIndex = 0;
  BYTE fontId[4] = {};
  DWORD phase = 0;                       // where a scope stands in its item or parent target
  RTFontSpec* qualifierFont = nullptr;   // a Font or NotFont qualifier, parsed once; owned

  chunkdef_info* next = nullptr;

  // The chunk engine's walk order (zero after parsing).
  chunkdef_info* walkNext = nullptr;
  chunkdef_info* walkPrevious = nullptr;
};

// Parses a definition into a new chain and returns its first level, or null
// (nothing of the chain is left behind). The text is copied into the
// session's first scratch text and read without regard to case; a quoted
// qualifier keeps the case it was written in. Refused: an empty text or a
// part of blanks only; a text longer than kChunkDefinitionMaxLength; a part
// without a blank that is not "Everything"; an unknown target word; Row or
// Column without a Contains level of Table, Row or Column before it (for the
// first part: parent, the level an enclosing chunk's definition ends with,
// which is only read); more than kChunkIndexEntries index entries; an index
// above 32 bits. *single_index (may be null) becomes 1 when every level has
// scope Contains and exactly one entry that is not a range, else 0.
chunkdef_info* ParseChunkDefinition(LSXLsiSession* session, const chunkdef_info* parent,
                                    const char* definition, int* single_index);

// Frees every level of the chain and its qualifier text; null does nothing.
void FreeChunkDefinitions(chunkdef_info* first);

// Match modes of TextMatchesMode.
constexpr int kMatchAny = 0;
constexpr int kMatchWhole = 1;
constexpr int kMatchStarts = 2;
constexpr int kMatchEnds = 3;
constexpr int kMatchContains = 4;

// 1 when the text matches the search text under the mode, else 0: mode 0
// (and any mode above 4) matches anything; otherwise the search text is
// found with FindTextInRun and the options (an empty search text is found
// at offset 0 with length 0): whole when found at 0 covering the text,
// starts when found at 0, ends when found ending at the text's end, contains
// when found. *matched_len (may be null) receives the matched length in every
// case (0 when nothing was measured). regular_expression has no effect: the
// finder has no regular expressions.
int TextMatchesMode(const char* text, WORD text_len, const char* search, WORD search_len,
                    int mode, int wildcard, int case_sensitive, int accent_sensitive,
                    int whole_word, int regular_expression, WORD* matched_len,
                    const CSETINFO* info);

}  // namespace qv
