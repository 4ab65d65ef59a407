// Font specs: see fontspec.h.
#include "options/fontspec.h"

#include <cstdio>
#include <cstring>

#include "VexilRTItem.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "platform/status.h"
#include "options/colors.h"
#include "options/values_internal.h"
#include "records/fonttable.h"
#include "records/rtitemstate.h"

namespace qv {

namespace {

using values::IsDigit;

// Attribute words in the order they are looked for. Whole words must not
// touch other letters; the others only must not follow a letter, so that
// the writer's forms (Strikethrough, Shadowed, Embossed, Extruded) are found
// by their stems.
struct AttributeWord {
  // Must be upper case, because ParseSlot searches text it has already converted.
  const char* word;
  BYTE bits;
  bool whole;
  bool position;  // superscript or subscript: adding one ends an effect
};
// Each entry is searched for in the whole text on its own, so "Bold Italic" sets two bits and the
// order of words in the spec does not matter.
constexpr AttributeWord kAttributeWords[] = {
    {"BOLD", kFontBold, true, false},
    {"ITALIC", kFontItalic, false, false},
    {"UNDERLINE", kFontUnderline, false, false},
    {"STRIKE", kFontStrikeThrough, false, false},
    {"SUPERSCRIPT", kFontSuperscript, true, true},
    {"SUBSCRIPT", kFontSubscript, true, true},
    {"EMBOSS", kFontEmboss, false, false},
    {"EXTRUDE", kFontExtrude, false, false},
    {"SHADOW", kFontShadow, false, false},
};

// Colour-flag words. Removing SYSTEMCOLOR keeps the RGB bit in the result.
struct FlagWord {
  const char* word;
  WORD bits;
  // Taken out of resultColorFlags on removal, while bits is what goes into removeColorFlags.
  WORD clearedOnRemove;
};
constexpr FlagWord kFlagWords[] = {
    {"HIGHLIGHTYELLOW", kColorFlagHighlightYellow, kColorFlagHighlightYellow},
    {"HIGHLIGHTPINK", kColorFlagHighlightPink, kColorFlagHighlightPink},
    {"HIGHLIGHTBLUE", kColorFlagHighlightBlue, kColorFlagHighlightBlue},
    {"SYSTEMCOLOR", kColorRgbSystem, kColorFlagSystem},
};

enum class Sign { kNone, kPlus, kMinus };

// Only the character directly before the word counts, so "+ Bold" with a blank is unsigned. The
// first test keeps at[-1] from reading before the start of the text.
Sign SignBefore(const char* text, const char* at) {
  if (at == text) return Sign::kNone;
  if (at[-1] == '+') return Sign::kPlus;
  if (at[-1] == '-') return Sign::kMinus;
  return Sign::kNone;
}

// The face of the longest face name of the item's table found in the font text
// (the first of equal length); -1 when none.
int FaceOfTable(const char* spec, const VexilRTItem* item) {
  if (item == nullptr || item->state == nullptr) return -1;
  const RTItemState* state = item->state;
  // Limited to the slots that exist, so a larger count cannot lead the loop past the table.
  const WORD count = state->fontCount > kFontTableSlots ? kFontTableSlots : state->fontCount;
  int face = -1;
  std::size_t longest = 0;
  for (WORD i = 0; i < count; ++i) {
    // One byte more than the stored name, which may fill its slot without a terminator; strnlen is
    // bounded for the same reason.
    char name[sizeof state->fontTable[i].name + 1];
    const std::size_t n = strnlen(state->fontTable[i].name, sizeof state->fontTable[i].name);
    for (std::size_t k = 0; k < n; ++k) name[k] = values::Upper(state->fontTable[i].name[k]);
    name[n] = '\0';
    // With "Arial" and "Arial Narrow" both in the table, "Arial Narrow 10" contains both names and
    // the longer one must win. Starting from longest = 0 also passes over empty slots.
    if (n > longest && FindKeyword(spec, name) != nullptr) {
      longest = n;
      face = state->fontTable[i].faceId;
    }
  }
  return face;
}

// Reads one spec in a fixed order: generic family, table face, numbers, colour, attributes, colour
// flags, PLAIN. Values go to f, and g records which were given, so a caller can tell a stated zero
// from an absent value. Both must arrive reset, as parts not mentioned are not written. Text
// beyond kFontSpecLimit is ignored.
void ParseSlot(const char* text, const VexilRTItem* item, RTFontPart* f, RTFontGiven* g) {
  char copy[kFontSpecLimit + 1];
  const std::size_t length = strnlen(text, kFontSpecLimit);
  std::memcpy(copy, text, length);
  copy[length] = '\0';

  // Generic families, with case.
  if (std::strstr(copy, "sans-serif") != nullptr) {
    // Tested before "serif", which it contains; the other way round each sans-serif spec would get
    // face 0.
    f->face = 1;
    g->face = 1;
  } else if (std::strstr(copy, "serif") != nullptr || std::strstr(copy, "cursive") != nullptr ||
             std::strstr(copy, "fantasy") != nullptr) {
    f->face = 0;
    g->face = 1;
  } else if (std::strstr(copy, "monospace") != nullptr) {
    f->face = 4;
    g->face = 1;
  }

  // Comes after the family tests, which need the original case, and before the searches below,
  // which expect upper case.
  for (std::size_t i = 0; i < length; ++i) copy[i] = values::Upper(copy[i]);

  // A face name of the item's table wins over a generic family.
  const int face = FaceOfTable(copy, item);
  // Zero is a valid face, so only a negative result means that none was found.
  if (face >= 0) {
    f->face = static_cast<BYTE>(face);
    g->face = 1;
  }

  // Numbers: point sizes and COLOR n, up to an RGB or '#' colour.
  const char* color_text = nullptr;
  const char* after_last_run = nullptr;
  bool color_by_number = false;
  for (const char* p = copy;;) {
    while (*p != '\0' && !IsDigit(*p) && *p != '#') ++p;
    if (*p == '\0') break;
    // The digits from here on are colour components and must not be read as point sizes. In "12pt
    // #ff0000" the 12 is taken as the size, then the scan stops at '#'.
    if (p - copy >= 3 && std::strncmp(p - 3, "RGB", 3) == 0) {
      color_text = p - 3;
      break;
    }
    if (*p == '#') {
      color_text = p;
      break;
    }
    const char* run = p;
    // ReadInteger moves p to the end of the digits, which is what carries the loop forward.
    const std::int32_t value = values::ReadInteger(run, &p);
    after_last_run = p;
    // A number directly after a comma is neither size nor colour: in "10,20" only the 10 is
    // considered.
    if (run > copy && run[-1] == ',') continue;
    if (run - copy >= 5 && std::strncmp(run - 5, "COLOR", 5) == 0) {
      // Only the low byte is kept, so 260 becomes 4. The RGB value is cleared because the index
      // alone now states the colour.
      f->color = static_cast<BYTE>(static_cast<DWORD>(value) & 0xFF);
      f->rgb = 0;
      g->color = 1;
      color_by_number = true;
      continue;
    }
    // The last number in range wins; one outside the range is passed over and leaves an earlier
    // size in place.
    if (value >= kFontSizeMin && value <= kFontSizeMax) {
      f->pointSize = static_cast<BYTE>(value);
      g->size = 1;
    }
  }

  // The colour text: where the scan stopped at a colour, else what follows
  // the last number, else (no number at all) the whole spec.
  if (!color_by_number) {
    // For "10 Red" the text after the number, " RED", is parsed. After COLOR with a number this
    // step is skipped, so that other words cannot override the index.
    const char* colour = color_text != nullptr ? color_text
                         : after_last_run != nullptr ? after_last_run
                                                     : copy;
    WORD index = 0;
    DWORD rgb = 0;
    WORD flags = 0;
    // If the text is refused, the colour simply counts as not given; the spec as a whole does not
    // fail.
    if (*colour != '\0' && ParseColorValue(colour, &index, &rgb, &flags) == NOERROR) {
      f->color = static_cast<BYTE>(index);
      f->rgb = rgb;
      g->color = 1;
    }
  }

  for (const AttributeWord& w : kAttributeWords) {
    const char* at = w.whole ? FindWholeWordByLetters(copy, w.word) : FindWordStart(copy, w.word);
    if (at == nullptr) continue;
    switch (SignBefore(copy, at)) {
      case Sign::kNone:
        f->attributes |= w.bits;
        g->attributesSet = 1;
        break;
      case Sign::kPlus:
        f->addAttributes |= w.bits;
        g->attributesAdded = 1;
        if (w.position) {
          // While kFontEffect is set, FontToText does not report superscript or subscript, so
          // adding a position has to remove that bit too.
          f->removeAttributes |= kFontEffect;
          g->attributesRemoved = 1;
        }
        break;
      case Sign::kMinus:
        f->removeAttributes |= w.bits;
        g->attributesRemoved = 1;
        break;
    }
  }

  for (const FlagWord& w : kFlagWords) {
    const char* at = FindWordStart(copy, w.word);
    if (at == nullptr) continue;
    if (SignBefore(copy, at) == Sign::kMinus) {
      f->removeColorFlags |= w.bits;
      f->resultColorFlags &= static_cast<WORD>(~w.clearedOnRemove);
      g->colorFlagsRemoved = 1;
      continue;
    }
    // A plain and a "+" word set the same bits; they differ only in which mark of g is raised.
    f->colorFlags |= w.bits;
    f->resultColorFlags |= w.bits;
    (SignBefore(copy, at) == Sign::kPlus ? g->colorFlagsAdded : g->colorFlagsSet) = 1;
  }

  // PLAIN comes last: it clears the attributes to set and the highlights.
  if (FindWholeWordByLetters(copy, "PLAIN") != nullptr) {
    // "Bold Plain" and "Plain Bold" both end with no attributes. The mark is set so that this zero
    // counts as a given value. Signed words keep their effect, since addAttributes is not cleared.
    f->attributes = 0;
    g->attributesSet = 1;
    f->resultColorFlags &= static_cast<WORD>(~kColorFlagHighlights);
    f->removeColorFlags |= kColorFlagHighlights;
    g->colorFlagsSet = 1;
    g->colorFlagsRemoved = 1;
  }
}

// Appends to a text of kFontTextSize bytes, cutting what does not fit.
class TextOut {
 public:
  explicit TextOut(char* out) : out_(out) { out_[0] = '\0'; }
  void Add(const char* text) {
    const std::size_t n = std::strlen(text);
    // One byte is held back for the terminator. Because used_ never exceeds kFontTextSize - 1,
    // this unsigned subtraction cannot wrap.
    const std::size_t room = kFontTextSize - 1 - used_;
    const std::size_t take = n < room ? n : room;
    std::memcpy(out_ + used_, text, take);
    used_ += take;
    out_[used_] = '\0';
  }
  // FontToText puts a blank after most parts without knowing which one is last, so the extra one
  // is removed at the end.
  void DropTrailingBlank() {
    if (used_ > 0 && out_[used_ - 1] == ' ') out_[--used_] = '\0';
  }

 private:
  char* out_;
  std::size_t used_ = 0;
};

}  // namespace

STATUS ParseFontSpec(const char* spec, const char* second, const VexilRTItem* item,
                     RTFontPart fonts[2], RTFontGiven given[2]) {
  if (spec == nullptr) return kStatusBadArgument;
  if (fonts == nullptr || given == nullptr) return kStatusBadArgument;
  const char* texts[2] = {spec, second};
  for (int slot = 0; slot < 2; ++slot) {
    // Each slot is reset before its text is looked at, so a null or empty second spec leaves
    // defaults with nothing marked as given.
    fonts[slot] = RTFontPart();
    given[slot] = RTFontGiven();
    if (texts[slot] != nullptr && texts[slot][0] != '\0')
      ParseSlot(texts[slot], item, &fonts[slot], &given[slot]);
  }
  return NOERROR;
}

// The property selects one part of the text, and kFontPropertyFont writes them all in the order
// attributes, colour, size, face. A null output is accepted and does nothing; otherwise it must
// have kFontTextSize bytes.
STATUS FontToText(DWORD font_id, const void* color_record, const VexilRTItem* item, char* output,
                  WORD property_id) {
  if (output == nullptr) return NOERROR;
  TextOut out(output);
  const bool font = property_id == kFontPropertyFont;
  const BYTE attributes = FontIdAttributes(font_id);
  WORD flags = 0;
  BYTE record_rgb[3] = {0, 0, 0};
  if (color_record != nullptr) {
    const auto* r = static_cast<const BYTE*>(color_record);
    // The flags lie low byte first at offset 2 and the three colour bytes at offset 4, so a record
    // passed in must have at least 7 bytes.
    flags = static_cast<WORD>(r[2] | (r[3] << 8));
    std::memcpy(record_rgb, r + 4, 3);
  }

  if (font || property_id == kFontPropertyAttributes) {
    if (attributes == 0 && (color_record == nullptr || (flags & 0xF000) == 0)) {
      out.Add("Plain ");
    } else {
      const bool effect = (attributes & kFontEffect) != 0;
      if (attributes & kFontBold) out.Add("Bold ");
      if (attributes & kFontItalic) out.Add("Italic ");
      if (attributes & kFontUnderline) out.Add("Underline ");
      if (attributes & kFontStrikeThrough) out.Add("Strikethrough ");
      if ((attributes & kFontSuperscript) && !effect) out.Add("Superscript ");
      if ((attributes & kFontSubscript) && !effect) out.Add("Subscript ");
      if (color_record != nullptr) {
        if (flags & kColorFlagHighlightYellow) out.Add("HighlightYellow ");
        if (flags & kColorFlagHighlightPink) out.Add("HighlightPink ");
        if (flags & kColorFlagHighlightBlue) out.Add("HighlightBlue ");
      }
      // Effects are patterns over several bits, so the masked value is compared whole; testing for
      // any common bit would mix them up.
      if ((attributes & kFontEffectBits) == kFontShadow) out.Add("Shadowed ");
      if ((attributes & kFontEmboss) == kFontEmboss) out.Add("Embossed ");
      if ((attributes & kFontExtrude) == kFontExtrude) out.Add("Extruded ");
    }
  }

  if (font || property_id == kFontPropertyColor) {
    char color[kColorTextSize];
    // A colour record with an RGB colour says more than the palette index.
    if (color_record != nullptr && (flags & kColorFlagRgb) != 0)
      std::snprintf(color, sizeof color, "#%02x%02x%02x", record_rgb[0], record_rgb[1],
                    record_rgb[2]);
    else
      ColorToText(FontIdColor(font_id), color, kColorTextHex);
    // An RGB of 255, 0, 0 is written as "#ff0000", a form at which the number scan in ParseSlot
    // stops to read a colour.
    out.Add(color);
    out.Add(" ");
  }

  if (font || property_id == kFontPropertyPointSize) {
    char size[8];
    // A size of 255 gives "255pt ", which with its terminator takes 7 of the 8 bytes.
    std::snprintf(size, sizeof size, "%dpt ", FontIdPointSize(font_id));
    out.Add(size);
  }

  // The face name comes from the item's font table, so without an item, or with a face not found
  // there, the name is left out.
  if ((font || property_id == kFontPropertyFace) && item != nullptr) {
    char name[kFaceNameLimit + 2];
    if (FindFontFace(item->state, FontIdFace(font_id), name)) out.Add(name);
  }

  out.DropTrailingBlank();
  return NOERROR;
}

}  // namespace qv
