// The paragraph-style language read into a paragraph definition, the default
// paragraph of an action and the item's highest paragraph-definition id.
#include <cstring>
#include <limits>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "records/actioncontext.h"
#include "records/paragraphs.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"

namespace qv {
namespace {

// ---------------------------------------------------------------------------
// Numbers of the language.

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Saturating decimal reading: values beyond this only get clamped later.
constexpr long long kNumberCeiling = 1000000000000LL;  // 10^12
constexpr int kFractionDigits = 9;
constexpr long long PowerOfTen(int n) { return n == 0 ? 1 : 10 * PowerOfTen(n - 1); }
constexpr long long kFractionScale = PowerOfTen(kFractionDigits);

// Reads blanks, an optional sign, digits, a point and digits from text and
// gives the number times scale, its fraction cut (toward zero). *end (when
// given) receives the first character not read; with no digit at all the
// result is 0 and *end is text.
long long ReadScaled(const char* text, long long scale, const char** end) {
  const char* p = text;
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  long long whole = 0;
  long long fraction = 0;  // kFractionDigits digits
  bool any = false;
  while (IsDigit(*p)) {
    if (whole < kNumberCeiling) whole = whole * 10 + (*p - '0');
    any = true;
    ++p;
  }
  if (*p == '.') {
    const char* q = p + 1;
    long long unit = kFractionScale / 10;
    while (IsDigit(*q)) {
      fraction += (*q - '0') * unit;
      unit /= 10;
      any = true;
      ++q;
    }
    if (any) p = q;
  }
  if (!any) {
    if (end != nullptr) *end = text;
    return 0;
  }
  if (end != nullptr) *end = p;
  // Exact decimal arithmetic: 0.7 inches are 1,008 twips, not 1,007.
  const long long value = whole * scale + fraction * scale / kFractionScale;
  return negative ? -value : value;
}

long long ReadTwips(const char* text, const char** end = nullptr) {
  return ReadScaled(text, kTwipsPerInch, end);
}
long long ReadWhole(const char* text) { return ReadScaled(text, 1, nullptr); }

WORD ClampWord(long long v) {
  if (v < 0) return 0;
  if (v > 0xFFFF) return 0xFFFF;
  return static_cast<WORD>(v);
}
short ClampShort(long long v) {
  if (v < std::numeric_limits<short>::min()) return std::numeric_limits<short>::min();
  if (v > std::numeric_limits<short>::max()) return std::numeric_limits<short>::max();
  return static_cast<short>(v);
}
std::int32_t ClampInt32(long long v) {
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

// "DOUBLE" 2, "SINGLE" 0, anything else one and a half (1).
WORD SpacingValue(const char* v) {
  if (EqualsNoCase(v, "DOUBLE")) return 2;
  if (EqualsNoCase(v, "SINGLE")) return 0;
  return 1;
}

WORD JustifyValue(const char* v) {
  if (EqualsNoCase(v, "RIGHT")) return 1;
  if (EqualsNoCase(v, "FULL") || EqualsNoCase(v, "JUSTIFY")) return 2;
  if (EqualsNoCase(v, "CENTER")) return 3;
  if (EqualsNoCase(v, "NONE")) return 4;
  return 0;  // LEFT and anything unknown
}

// ---------------------------------------------------------------------------
// Tab stops: "L1,R2.5;C3 D4".

bool IsTabSeparator(char c) { return c == ',' || c == ';' || c == '"' || c == ' '; }

int TabTypeOf(char c) {
  switch (Upper(c)) {
    case 'L': return 0;
    case 'R': return 1;
    case 'D': return 2;
    case 'C': return 3;
    default: return -1;
  }
}

// Bits of the tab-type word: two per tab, so only the first sixteen tabs
// can carry a type; later ones stay left tabs.
constexpr int kTypedTabs = 16;

void ReadTabs(const char* v, CDPABDEFEXT* d) {
  if (*v == '\0') {
    d->tabs[0] = 0;
    d->tabCount = 0;
    return;
  }
  d->tabTypes = 0;
  int n = 0;
  const char* p = v;
  while (n < kPabTabStops && *p != '\0') {
    int type = TabTypeOf(*p);
    if (type >= 0) {
      ++p;
      if (*p == '\0' || IsTabSeparator(*p)) {
        // A type letter on its own: a tab at 0 that ends the list.
        d->tabs[n] = 0;
        if (type != 0 && n < kTypedTabs) d->tabTypes |= static_cast<DWORD>(type) << (2 * n);
        ++n;
        break;
      }
    } else if (IsDigit(*p) || *p == '.') {
      type = 0;
    } else {
      break;  // not an entry: the list ends here, and the entry is not counted
    }
    const char* end = p;
    d->tabs[n] = ClampShort(ReadTwips(p, &end));
    if (type != 0 && n < kTypedTabs) d->tabTypes |= static_cast<DWORD>(type) << (2 * n);
    ++n;
    p = end;
    while (*p != '\0' && !IsTabSeparator(*p)) ++p;
    while (IsTabSeparator(*p)) ++p;
  }
  d->tabCount = static_cast<WORD>(n);
}

// ---------------------------------------------------------------------------
// Bare keywords.

enum class FlagWord { kFlags, kFlags2, kFlags3 };

struct FlagKeyword {
  const char* word;
  FlagWord target;
  DWORD bit;
};

constexpr FlagKeyword kFlagKeywords[] = {
    {"PAGINATE_BEFORE", FlagWord::kFlags, kPabPaginateBefore},
    {"KEEP_WITH_NEXT", FlagWord::kFlags, kPabKeepWithNext},
    {"KEEP_TOGETHER", FlagWord::kFlags, kPabKeepTogether},
    {"PROPAGATE", FlagWord::kFlags, kPabPropagate},
    {"HIDE_READ", FlagWord::kFlags, kPabHideRead},
    {"HIDE_PREVIEW_READ", FlagWord::kFlags, kPabHidePreviewRead},
    {"HIDE_EDIT", FlagWord::kFlags, kPabHideEdit},
    {"HIDE_PREVIEW_EDIT", FlagWord::kFlags, kPabHidePreviewEdit},
    {"HIDE_PRINT", FlagWord::kFlags, kPabHidePrint},
    {"HIDE_IF", FlagWord::kFlags, kPabHideIf},
    {"DISPLAY_RIGHT", FlagWord::kFlags, kPabDisplayRight},
    {"HIDE_COPY", FlagWord::kFlags, kPabHideCopy},
    {"HIDE_NOTES", FlagWord::kFlags, kPabHideNotes},
    {"TABLE_FLAGS", FlagWord::kFlags, kPabKeepWithNext | kPabKeepTogether},
    {"HIDE_MOBILE", FlagWord::kFlags3, 0x2},
    {"HIDE_EMBEDDED", FlagWord::kFlags3, 0x1},
    {"LAYER_USES_RM", FlagWord::kFlags3, 0x4},
    {"HIDE_WEB", FlagWord::kFlags2, kPab2HideWeb},
    {"RTL", FlagWord::kFlags2, kPab2RightToLeft},
};

// Margin-kind keywords: each names one bit of a pair in flags2.
struct MarginKindKeyword {
  const char* word;
  WORD bit;
  WORD other;
};
constexpr MarginKindKeyword kMarginKindKeywords[] = {
    {"LM_PERCENT", kPab2LeftPercent, kPab2LeftOffset},
    {"LM_OFFSET", kPab2LeftOffset, kPab2LeftPercent},
    {"LMF_PERCENT", kPab2FirstPercent, kPab2FirstOffset},
    {"LMF_OFFSET", kPab2FirstOffset, kPab2FirstPercent},
    {"RM_PERCENT", kPab2RightPercent, kPab2RightOffset},
    {"RM_OFFSET", kPab2RightOffset, kPab2RightPercent},
};

struct ListKeyword {
  const char* word;
  DWORD bit;
};
// In this order: without prefixes the last one found wins.
constexpr ListKeyword kListKeywords[] = {
    {"BULLET", kListBullet},          {"NUMBERED_LIST", kListNumbered},
    {"CHECKED_LIST", kListChecked},   {"CIRCLE_LIST", kListCircle},
    {"SQUARE_LIST", kListSquare},     {"UNCHECKED_LIST", kListUnchecked},
    {"LOWER_ALPHA_LIST", kListLowerAlpha}, {"LOWER_ROMAN_LIST", kListLowerRoman},
    {"UPPER_ALPHA_LIST", kListUpperAlpha}, {"UPPER_ROMAN_LIST", kListUpperRoman},
};

// The character right before a keyword found in text.
char PrefixOf(const char* text, const char* found) { return found > text ? found[-1] : '\0'; }

struct FlagOutputs {
  WORD* add[3];
  WORD* remove[3];
};

void Mark(DWORD* given, int index) { given[index] = 1; }

// Reads one string into its definition, given marks and list words.
void ParseOne(const char* s, bool first, CDPABDEFEXT* d, const FlagOutputs& out, DWORD* list_add,
              DWORD* list_remove, std::int32_t* shifts[4], DWORD* given) {
  char v[kOptionValueBufferSize];
  d->flags = 0;
  d->flags2 = 0;

  if (first) {
    static constexpr const char* kShiftKeys[4] = {"ShiftLeftOffset=", "ShiftRightOffset=",
                                                  "ShiftLeftPercent=", "ShiftRightPercent="};
    static constexpr int kShiftGiven[4] = {kGivenShiftLeftOffset, kGivenShiftRightOffset,
                                           kGivenShiftLeftPercent, kGivenShiftRightPercent};
    for (int i = 0; i < 4; ++i) {
      if (!GetOptionValue(s, kShiftKeys[i], v)) continue;
      const long long value = i < 2 ? ReadTwips(v) : ReadWhole(v);
      if (shifts[i] != nullptr) *shifts[i] = ClampInt32(value);
      Mark(given, kShiftGiven[i]);
    }
  }

  if (GetOptionValue(s, "LEFTMARGIN=", v)) {
    d->leftMargin = ClampWord(ReadTwips(v));
    Mark(given, kGivenLeftMargin);
  }
  if (GetOptionValue(s, "RIGHTMARGIN=", v)) {
    d->rightMargin = ClampWord(ReadTwips(v));
    Mark(given, kGivenRightMargin);
  }
  if (GetOptionValue(s, "LEFTMARGINFIRST=", v)) {
    d->firstLineLeftMargin = ClampWord(ReadTwips(v));
    Mark(given, kGivenFirstLineMargin);
  }

  WORD& f2a = *out.add[1];
  WORD& f2r = *out.remove[1];
  auto extension = [&](int which_given, WORD kind_bits, WORD set_bit, WORD remove_bits) {
    d->flags2 = static_cast<WORD>((d->flags2 & ~kind_bits) | set_bit);
    f2r |= remove_bits;
    f2a |= set_bit;
    Mark(given, kGivenAdd);
    Mark(given, kGivenRemove);
    Mark(given, which_given);
  };
  constexpr WORD kLeftKinds = kPab2LeftOffset | kPab2LeftPercent;
  constexpr WORD kFirstKinds = kPab2FirstOffset | kPab2FirstPercent;
  constexpr WORD kRightKinds = kPab2RightOffset | kPab2RightPercent | kPab2RightUnset;
  if (GetOptionValue(s, "LEFTMARGINOFFSET=", v)) {
    d->leftMarginOffset = ClampWord(ReadTwips(v));
    extension(kGivenLeftExtension, kLeftKinds, kPab2LeftOffset, kPab2LeftPercent);
  }
  if (GetOptionValue(s, "LEFTMARGINPERCENT=", v)) {
    d->leftMarginPercent = ClampWord(ReadWhole(v));
    extension(kGivenLeftExtension, kLeftKinds, kPab2LeftPercent, kPab2LeftOffset);
  }
  if (GetOptionValue(s, "FirstLeftMarginOffset=", v) ||
      GetOptionValue(s, "FirstLineLeftMarginOffset=", v)) {
    d->firstLineOffset = ClampWord(ReadTwips(v));
    extension(kGivenFirstLineExtension, kFirstKinds, kPab2FirstOffset, kPab2FirstPercent);
  } else if (GetOptionValue(s, "FirstLeftMarginPercent=", v) ||
             GetOptionValue(s, "FirstLineLeftMarginPercent=", v)) {
    d->firstLinePercent = ClampWord(ReadWhole(v));
    extension(kGivenFirstLineExtension, kFirstKinds, kPab2FirstPercent, kPab2FirstOffset);
  }
  if (GetOptionValue(s, "RightMarginOffset=", v)) {
    d->rightMarginOffset = ClampWord(ReadTwips(v));
    extension(kGivenRightExtension, kRightKinds, kPab2RightOffset,
              kPab2RightPercent | kPab2RightUnset);
  }
  if (GetOptionValue(s, "RightMarginPercent=", v)) {
    const WORD percent = ClampWord(ReadWhole(v));
    d->rightMarginPercent = percent == 0 ? 100 : percent;
    extension(kGivenRightExtension, kRightKinds, kPab2RightPercent,
              kPab2RightOffset | kPab2RightUnset);
  }

  if (GetOptionValue(s, "Above=", v)) {
    d->spacingAbove = SpacingValue(v);
    Mark(given, kGivenSpacingAbove);
  }
  if (GetOptionValue(s, "Below=", v)) {
    d->spacingBelow = SpacingValue(v);
    Mark(given, kGivenSpacingBelow);
  }
  if (GetOptionValue(s, "InterLine=", v)) {
    d->lineSpacing = SpacingValue(v);
    Mark(given, kGivenLineSpacing);
  }
  if (GetOptionValue(s, "TabInterval=", v)) {
    d->tabs[0] = ClampShort(ReadTwips(v));
    d->tabCount = 0;
    Mark(given, kGivenTabInterval);
  }
  if (GetOptionValue(s, "Tabs=", v)) {
    ReadTabs(v, d);
    Mark(given, kGivenTabs);
  }
  if (GetOptionValue(s, "Justify=", v)) {
    d->justification = JustifyValue(v);
    Mark(given, kGivenJustification);
  }

  for (const FlagKeyword& k : kFlagKeywords) {
    const char* found = FindWholeWord(s, k.word);
    if (found == nullptr) continue;
    const int w = static_cast<int>(k.target);
    const char prefix = PrefixOf(s, found);
    if (prefix == '+') {
      *out.add[w] = static_cast<WORD>(*out.add[w] | k.bit);
      Mark(given, kGivenAdd);
    } else if (prefix == '-') {
      *out.remove[w] = static_cast<WORD>(*out.remove[w] | k.bit);
      Mark(given, kGivenRemove);
    } else {
      switch (k.target) {
        case FlagWord::kFlags: d->flags = static_cast<WORD>(d->flags | k.bit); break;
        case FlagWord::kFlags2: d->flags2 = static_cast<WORD>(d->flags2 | k.bit); break;
        case FlagWord::kFlags3: d->flags3 |= k.bit; break;
      }
      Mark(given, kGivenFlags);
    }
  }
  for (const MarginKindKeyword& k : kMarginKindKeywords) {
    const char* found = FindWholeWord(s, k.word);
    if (found == nullptr) continue;
    const char prefix = PrefixOf(s, found);
    if (prefix == '+') {
      f2a |= k.bit;
      f2r |= k.other;
      Mark(given, kGivenAdd);
    } else if (prefix == '-') {
      f2r |= k.bit;
    } else {
      d->flags2 = static_cast<WORD>(d->flags2 | k.bit);
      f2r |= k.other;
      Mark(given, kGivenFlags);
    }
    Mark(given, kGivenRemove);
  }
  if (FindKeyword(s, "NO_FLAGS") != nullptr) {
    d->flags = 0;
    Mark(given, kGivenFlags);
  }

  if (const char* found = FindWholeWord(s, "LIST_TYPE")) {
    if (PrefixOf(s, found) == '-') {
      *list_remove |= kListAny;
      Mark(given, kGivenListRemove);
    } else {
      *list_add |= kListAny;
      Mark(given, kGivenListAdd);
    }
  }
  for (const ListKeyword& k : kListKeywords) {
    const char* found = FindWholeWord(s, k.word);
    if (found == nullptr) continue;
    const char prefix = PrefixOf(s, found);
    if (prefix == '+') {
      *list_add |= k.bit;
      Mark(given, kGivenListAdd);
    } else if (prefix == '-') {
      *list_remove |= k.bit;
      Mark(given, kGivenListRemove);
    } else {
      *list_add = k.bit;
      Mark(given, kGivenListAdd);
    }
  }
}

// The id of a paragraph-definition node, or false for another record or
// one too short to hold an id.
bool DefinitionId(const RTRecordNode* n, WORD* id) {
  if (n->signature != SIG_CD_PABDEFINITION || n->data == nullptr ||
      n->length < kPabIdAt + sizeof(WORD)) {
    return false;
  }
  std::memcpy(id, n->data + kPabIdAt, sizeof(WORD));
  return true;
}

}  // namespace

RTRecordList* ActionRecordList(RTActionContext* ctx) {
  if (ctx == nullptr) return nullptr;
  VexilRTItem* item = ctx->chunk != nullptr ? ctx->chunk->item : ctx->emit.item;
  if (item == nullptr || item->state == nullptr) return nullptr;
  return item->state->loadedRecords;
}

void LoadParagraphDefinition(const void* record, DWORD length, CDPABDEFEXT* def) {
  std::memset(static_cast<void*>(def), 0, sizeof *def);
  if (record == nullptr) return;
  std::memcpy(static_cast<void*>(def), record, length < sizeof *def ? length : sizeof *def);
}

STATUS ParseParagraphString(const char* first, const char* second, CDPABDEFEXT definition[2],
                            WORD* flags_add, WORD* flags_remove, WORD* flags2_add,
                            WORD* flags2_remove, WORD* flags3_add, WORD* flags3_remove,
                            DWORD list_add[2], DWORD list_remove[2],
                            std::int32_t* shift_left_offset, std::int32_t* shift_right_offset,
                            std::int32_t* shift_left_percent, std::int32_t* shift_right_percent,
                            DWORD given[2][kParagraphGivenMarks]) {
  if (first == nullptr) return kStatusBadArgument;
  // Flag words nobody asked for go to a scratch word.
  WORD spare[6] = {};
  FlagOutputs out{{flags_add ? flags_add : &spare[0], flags2_add ? flags2_add : &spare[1],
                   flags3_add ? flags3_add : &spare[2]},
                  {flags_remove ? flags_remove : &spare[3],
                   flags2_remove ? flags2_remove : &spare[4],
                   flags3_remove ? flags3_remove : &spare[5]}};
  std::int32_t* shifts[4] = {shift_left_offset, shift_right_offset, shift_left_percent,
                             shift_right_percent};
  for (int i = 0; i < 2; ++i) {
    std::memset(given[i], 0, sizeof given[i]);
    list_add[i] = 0;
    list_remove[i] = 0;
  }
  ParseOne(first, true, &definition[0], out, &list_add[0], &list_remove[0], shifts, given[0]);
  if (second != nullptr && *second != '\0') {
    ParseOne(second, false, &definition[1], out, &list_add[1], &list_remove[1], shifts,
             given[1]);
  }
  return 0;
}

STATUS ParseParagraphString(const char* first, const char* second, RTParagraphChange* change) {
  if (change == nullptr) return kStatusBadArgument;
  return ParseParagraphString(first, second, change->definition, &change->flagsAdd,
                              &change->flagsRemove, &change->flags2Add, &change->flags2Remove,
                              &change->flags3Add, &change->flags3Remove, change->listTypesAdd,
                              change->listTypesRemove, &change->shiftLeftOffset,
                              &change->shiftRightOffset, &change->shiftLeftPercent,
                              &change->shiftRightPercent, change->given);
}

STATUS VexilRTItem::ParseParagraphString(const char* first, const char* second,
                                         CDPABDEFEXT* definitions, WORD* flags_add,
                                         WORD* flags_remove, WORD* flags2_add,
                                         WORD* flags2_remove, WORD* flags3_add,
                                         WORD* flags3_remove, DWORD* list_add,
                                         DWORD* list_remove, std::int32_t* shift_left_offset,
                                         std::int32_t* shift_right_offset,
                                         std::int32_t* shift_left_percent,
                                         std::int32_t* shift_right_percent,
                                         DWORD (*given)[kParagraphGivenMarks]) {
  if (definitions == nullptr || list_add == nullptr || list_remove == nullptr ||
      given == nullptr) {
    return kStatusBadArgument;
  }
  return qv::ParseParagraphString(first, second, definitions, flags_add, flags_remove,
                                  flags2_add, flags2_remove, flags3_add, flags3_remove, list_add,
                                  list_remove, shift_left_offset, shift_right_offset,
                                  shift_left_percent, shift_right_percent, given);
}

STATUS InitDefaultParagraph(WORD requested_id, WORD mode, RTActionContext* ctx) {
  if (ctx == nullptr) return 0;
  CDPABDEFEXT& t = ctx->paragraphDefinition;
  // The whole template starts clean: a default paragraph keeps nothing (no
  // hide-from-web bit, no extension) of a definition copied into it before.
  t = PlainParagraphDefinition();
  ctx->requestedParagraphId = requested_id;

  RTRecordList* list = ActionRecordList(ctx);
  if (list == nullptr) return 0;
  const bool first_match = (mode & kPabSearchFirstMatch) != 0;
  // Takes the node when it qualifies; true when the search is to stop.
  auto consider = [&](const RTRecordNode* n) {
    WORD id = 0;
    if (!DefinitionId(n, &id)) return false;
    if (requested_id != kAnyParagraphId && id != requested_id) return false;
    if (id < t.id) return false;
    LoadParagraphDefinition(n, &t);
    return first_match;
  };
  bool found_named = false;
  if (mode & kPabSearchBackward) {
    RTRecordNode* n = (mode & kPabSearchFromCurrent) ? ctx->currentNode : list->head;
    if (!(mode & kPabSearchFromCurrent) && n != nullptr) {
      while (n->next != nullptr) n = n->next;
    }
    for (; n != nullptr; n = n->prev) {
      if (consider(n)) break;
    }
    found_named = t.id != 0;
  }
  if ((mode & kPabSearchForward) && !(found_named && first_match)) {
    RTRecordNode* n = (mode & kPabSearchFromCurrent) ? ctx->currentNode : list->head;
    for (; n != nullptr; n = n->next) {
      if (consider(n)) break;
    }
  }
  return 0;
}

void UpdateMaxParagraphId(RTActionContext* ctx) {
  RTRecordList* list = ActionRecordList(ctx);
  if (list == nullptr) return;
  for (const RTRecordNode* n = list->head; n != nullptr; n = n->next) {
    WORD id = 0;
    if (DefinitionId(n, &id) && id > ctx->maxParagraphId) ctx->maxParagraphId = id;
  }
}

}  // namespace qv
