// Lengths, borders and attribute options: see lengths.h.
#include "options/lengths.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/optstring.h"
#include "core/status_codes.h"
#include "platform/status.h"
#include "options/values_internal.h"
#include "platform/canon.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "records/rtnotes.h"

namespace qv {

// The parsers copy whole records in and out with memcpy, so a field that moves would silently read
// and write the wrong bytes; these checks stop the build instead.
static_assert(offsetof(CDBorderInfo, borderFlags) == 24, "border flags at 24");
static_assert(offsetof(CDBorderInfo, color) == 44, "border colour at 44");
static_assert(offsetof(NotesLengthValue, length) == 8, "length number at 8");
static_assert(offsetof(NotesLengthValue, units) == 16, "length unit at 16");

namespace {

using values::EqualsNoCase;

// Pixels per inch of border widths, and twips per pixel.
constexpr double kTwipsPerInch = 1440;
constexpr double kTwipsPerPixel = kTwipsPerInch / 96;  // 15
// Inches per unit, as the single-precision factors they have always been.
constexpr double kInchesPerCm = 0.3937007784843445;
constexpr double kInchesPerMm = 0.03937007859349251;
constexpr double kInchesPerPoint = 0.013888888992369175;
// Used for em and ex alike, a fixed size that ignores the font: one em is 0.15 * 1440 / 15, about
// 14.4 pixels.
constexpr double kInchesPerEm = 0.15000000596046448;

WORD ToWord(double pixels) { return static_cast<WORD>(values::ClampToInteger(pixels, 0, 0xFFFF)); }

// Limits instead of wrapping: 70000 becomes 65535 and -3 becomes 0, where a bare cast would give
// 4464 and 65533.
WORD ToWord(std::int32_t n) { return static_cast<WORD>(n < 0 ? 0 : (n > 0xFFFF ? 0xFFFF : n)); }

// An option's value into the work text; false when the key is absent.
bool Value(const char* options, const char* key, char (&work)[kOptionValueBufferSize]) {
  return GetOptionValue(options, key, work) != 0;
}

// A 16-bit integer option ("numbers without digits read as 0").
void ReadWordOption(const char* options, const char* key, WORD* field) {
  char work[kOptionValueBufferSize];
  // An absent key leaves the field as it was, which is how options change an existing record piece
  // by piece.
  if (Value(options, key, work)) *field = ToWord(values::ReadInteger(work));
}

// The key's own value wins, and the fallback is asked only when that key is absent. With neither
// present the field keeps its value; a width that cannot be read becomes 0.
void ReadWidthOption(const char* options, const char* key, const char* fallback_key,
                     WORD* field) {
  char work[kOptionValueBufferSize];
  if (Value(options, key, work) || (fallback_key != nullptr && Value(options, fallback_key, work)))
    *field = ParseBorderWidth(work, 0);
}

struct StyleName {
  const char* name;
  WORD style;
};
// The numbers are what the record stores in borderStyle, so they must not be renumbered. Names are
// compared whole and without regard to case.
constexpr StyleName kBorderStyles[] = {
    {"NONE", kBorderStyleNone}, {"SOLID", 1}, {"DOUBLE", 2}, {"INSET", 3},  {"OUTSET", 4},
    {"RIDGE", 5},               {"GROOVE", 6}, {"DOTTED", 7}, {"DASHED", 8}, {"PICTURE", 9},
    {"IMAGE", 10}};

// Replaces the flags completely, so a caller that wants to keep earlier bits must OR them in
// itself. The unused member is not touched.
void SetColorValue(NotesColorValue* value, WORD flags, DWORD rgb) {
  value->flags = flags;
  value->red = RgbRed(rgb);
  value->green = RgbGreen(rgb);
  value->blue = RgbBlue(rgb);
}

// Stores the low byte first whatever the host's byte order, and at any alignment: 0x1234 is
// written as 34 12.
void PutWord(BYTE* at, WORD v) {
  at[0] = static_cast<BYTE>(v & 0xFF);
  at[1] = static_cast<BYTE>(v >> 8);
}

}  // namespace

// ---------------------------------------------------------------------------
// Border widths and border records.

WORD ParseBorderWidth(const char* text, WORD default_width) {
  if (text == nullptr || text[0] == '\0') return default_width;
  // The keywords must be tested before the units, because "thin" contains "in" and would otherwise
  // be taken for a width in inches.
  if (EqualsNoCase(text, "thin")) return 2;
  if (EqualsNoCase(text, "medium")) return 4;
  if (EqualsNoCase(text, "thick")) return 6;
  struct Unit {
    const char* name;
    double inches;  // 0: pixels, read as an integer
  };
  // The first entry found anywhere in the text decides, so the order of the table matters if a
  // text holds more than one unit name.
  static constexpr Unit kUnits[] = {{"in", 1},
                                    {"cm", kInchesPerCm},
                                    {"mm", kInchesPerMm},
                                    {"pt", kInchesPerPoint},
                                    {"px", 0},
                                    {"em", kInchesPerEm},
                                    {"ex", kInchesPerEm}};
  for (const Unit& u : kUnits) {
    if (std::strstr(text, u.name) == nullptr) continue;
    if (u.inches == 0) return ToWord(values::ReadInteger(text));
    // Inches go to twips and then to pixels, 96 to the inch: "0.5in" gives 0.5 * 1440 / 15 = 48.
    return ToWord(values::ReadDecimal(text) * u.inches * kTwipsPerInch / kTwipsPerPixel);
  }
  // No unit: only a text that starts and ends with a digit counts as pixels. The text is not empty
  // here, so length - 1 is a valid index. "12" gives 12, while "0" and "-3" give the default.
  const std::size_t length = std::strlen(text);
  if (values::IsDigit(text[0]) && values::IsDigit(text[length - 1])) {
    const std::int32_t n = values::ReadInteger(text);
    if (n > 0) return ToWord(n);
  }
  return default_width;
}

// Works on a local copy of the record and writes it back at the end. Options that are absent leave
// their fields alone. A null record or another signature is not an error: the call returns NOERROR
// and changes nothing.
STATUS ParseBorderOptions(LSXLsiSession* /*session*/, WORD signature, void* record,
                          const char* options, int initialise) {
  if (signature != SIG_CD_BORDERINFO || record == nullptr) return NOERROR;
  CDBorderInfo b;
  std::memcpy(&b, record, sizeof b);
  // Only the shadow width and the four thicknesses get starting values; every other field keeps
  // what the caller put in the record, even when initialising.
  if (initialise) {
    b.dropShadowWidth = kDefaultDropShadowWidth;
    b.thicknessTop = b.thicknessLeft = b.thicknessBottom = b.thicknessRight = 0;
  }
  char work[kOptionValueBufferSize];
  if (Value(options, "BorderStyle=", work)) {
    for (const StyleName& s : kBorderStyles) {
      if (!EqualsNoCase(work, s.name)) continue;
      b.borderStyle = s.style;
      // Cleared before the thickness options are read, so a thickness given along with the style
      // NONE still takes effect.
      if (s.style == kBorderStyleNone)
        b.thicknessTop = b.thicknessLeft = b.thicknessBottom = b.thicknessRight = 0;
      break;
    }
  }
  // Each side looks for its own key first and then for the shared one: with a shared 1 and a top
  // of 3, the top is 3 and the other sides are 1.
  ReadWidthOption(options, "BorderThicknessTop=", "BorderThickness=", &b.thicknessTop);
  ReadWidthOption(options, "BorderThicknessLeft=", "BorderThickness=", &b.thicknessLeft);
  ReadWidthOption(options, "BorderThicknessBottom=", "BorderThickness=", &b.thicknessBottom);
  ReadWidthOption(options, "BorderThicknessRight=", "BorderThickness=", &b.thicknessRight);
  ReadWidthOption(options, "OuterBottom=", nullptr, &b.outerBottom);
  ReadWidthOption(options, "OuterTop=", nullptr, &b.outerTop);
  ReadWidthOption(options, "OuterLeft=", nullptr, &b.outerLeft);
  ReadWidthOption(options, "OuterRight=", nullptr, &b.outerRight);
  // BorderShadow is read only together with DROP_SHADOW. Without it an existing record keeps its
  // stored shadow width. Any value other than the two names leaves flag and width unchanged.
  if (Value(options, "BorderEffects=", work)) {
    if (EqualsNoCase(work, "DROP_SHADOW")) {
      b.borderFlags |= kBorderDropShadow;
      if (Value(options, "BorderShadow=", work))
        b.dropShadowWidth = ToWord(values::ReadInteger(work));
      else if (initialise)
        b.dropShadowWidth = kDefaultDropShadowWidth;
    } else if (EqualsNoCase(work, "NONE")) {
      b.borderFlags &= static_cast<WORD>(~kBorderDropShadow);
      b.dropShadowWidth = 0;
    }
  }
  if (Value(options, "BorderColor=", work)) {
    WORD index = 0;
    DWORD rgb = 0;
    // Only the RGB value is stored, the palette index is dropped. The other flag bits survive, and
    // a colour that cannot be parsed leaves the old one in place.
    if (ParseColorValue(work, &index, &rgb, nullptr) == NOERROR)
      SetColorValue(&b.color, static_cast<WORD>(b.color.flags | kColorFlagRgb), rgb);
  }
  // Padding is read as a plain integer, without the keywords and unit conversion that the outer
  // widths get from ParseBorderWidth.
  ReadWordOption(options, "PaddingLeft=", &b.innerLeft);
  ReadWordOption(options, "PaddingRight=", &b.innerRight);
  ReadWordOption(options, "PaddingTop=", &b.innerTop);
  ReadWordOption(options, "PaddingBottom=", &b.innerBottom);
  std::memcpy(record, &b, sizeof b);
  return NOERROR;
}

// ---------------------------------------------------------------------------
// HTML attributes.

int ParseHtmlAttributeOptions(LSXLsiSession* /*session*/, void* record, DWORD capacity,
                              const void* old_record, const char* prefix, const char* options,
                              const char* extra, int* left_out) {
  // Builds the record as its total length at byte 2, six part lengths from byte 4, then the texts
  // in the same order without terminators. The first two bytes are not written here. The part
  // lengths already in the record are read before they are replaced, so the caller must have set
  // them.
  if (left_out != nullptr) *left_out = 0;
  if (record == nullptr || capacity < kHtmlAttributeFixed) {
    if (left_out != nullptr && record != nullptr) *left_out = 1;
    return 0;
  }
  static constexpr const char* kKeys[kHtmlAttributeParts] = {
      "HTMLID=", "HTMLClass=", "HTMLStyle=", "HTMLTitle=", "HTMLOther=", "HTMLName="};
  // These are positions in kKeys, and also the order of the lengths and texts in the record; they
  // must change together with the table.
  constexpr int kOtherPart = 4;
  constexpr int kNamePart = 5;
  // The record length is a 16-bit field: the record never grows past it.
  const DWORD room = capacity < 0xFFFF ? capacity : 0xFFFF;
  auto* out = static_cast<BYTE*>(record);

  // The old record's parts, as far as they lie inside its own length.
  const BYTE* old_parts[kHtmlAttributeParts] = {};
  WORD old_lengths[kHtmlAttributeParts] = {};
  if (old_record != nullptr) {
    const auto* old = static_cast<const BYTE*>(old_record);
    const DWORD old_length = LoadWord(old + 2);
    DWORD at = kHtmlAttributeFixed;
    for (int i = 0; i < kHtmlAttributeParts; ++i) {
      const WORD n = LoadWord(old + 4 + 2 * i);
      // The first part that would reach past the old record's length ends the scan, and it and all
      // later parts count as absent.
      if (at + n > old_length) break;
      // Points into the old record rather than copying, so that record must stay readable until
      // the loop below is done.
      old_parts[i] = old + at;
      old_lengths[i] = n;
      at += n;
    }
  }

  const char* pre = prefix != nullptr ? prefix : "";
  int result = 0;
  DWORD at = kHtmlAttributeFixed;
  char key[96];
  char value[kOptionValueBufferSize];
  for (int i = 0; i < kHtmlAttributeParts; ++i) {
    // Has to be read before PutWord overwrites it below: a present but empty option counts as a
    // change only if something was stored here.
    const WORD stored = LoadWord(out + 4 + 2 * i);
    const char* text = nullptr;
    DWORD length = 0;
    std::snprintf(key, sizeof key, "%s%s", pre, kKeys[i]);
    bool present = GetOptionValue(options, key, value) != 0;
    // The name may also be given by the shorter key: with the prefix "Cell" both "CellHTMLName="
    // and "CellName=" are accepted, the first one winning.
    if (!present && i == kNamePart) {
      std::snprintf(key, sizeof key, "%sName=", pre);
      present = GetOptionValue(options, key, value) != 0;
    }
    // A given option replaces the old part, and an empty one removes it. A part carried over from
    // the old record does not set the result by itself.
    if (present) {
      text = value;
      length = static_cast<DWORD>(std::strlen(value));
      if (length != 0 || stored != 0) result = 1;
    } else if (old_parts[i] != nullptr && old_lengths[i] != 0) {
      text = reinterpret_cast<const char*>(old_parts[i]);
      length = old_lengths[i];
    }
    // A part that does not fit adds nothing to the offset, so a shorter one after it can still
    // find room.
    if (at + length > room) {
      // Left out whole: a value is never cut.
      if (left_out != nullptr) *left_out = 1;
      length = 0;
    } else if (length != 0) {
      std::memmove(out + at, text, length);
    }
    if (i == kOtherPart && extra != nullptr && extra[0] != '\0') {
      const DWORD extra_length = static_cast<DWORD>(std::strlen(extra));
      // The extra text shares the part's length, with a blank in front: "a=1" and "b=2" give "a=1
      // b=2", 3 + 1 + 3 = 7 bytes. If it does not fit, only the extra text is dropped and the part
      // stays.
      if (at + length + 1 + extra_length > room) {
        if (left_out != nullptr) *left_out = 1;
      } else {
        out[at + length] = ' ';
        std::memcpy(out + at + length + 1, extra, extra_length);
        length += extra_length + 1;
        result = 1;
      }
    }
    // The cast loses nothing, since the checks against room keep every offset and length within
    // 0xFFFF.
    PutWord(out + 4 + 2 * i, static_cast<WORD>(length));
    at += length;
  }
  PutWord(out + 2, static_cast<WORD>(at));
  return result;
}

// ---------------------------------------------------------------------------
// Horizontal rules and text colour records.

STATUS ApplyHorizontalRuleOptions(LSXLsiSession* /*session*/, WORD signature, void* record,
                                  const char* options, int initialise) {
  // Serves two record kinds, told apart by the signature argument. A null record or any other
  // signature returns NOERROR with nothing changed.
  if (record == nullptr) return NOERROR;
  char work[kOptionValueBufferSize];
  if (signature == SIG_CD_HRULE) {
    CDHorizontalRule r;
    std::memcpy(&r, record, sizeof r);
    // The two colour indexes are not set here; they come from the caller's record unless an option
    // names them.
    if (initialise) {
      r.flags = kRuleFitToWindow;
      r.signature = SIG_CD_HRULE;
      r.length = sizeof r;
      r.width = 100;
      r.height = 7;
    }
    r.flags = ApplyYesNoOption(options, "FitToWindow=", work, kRuleFitToWindow, r.flags);
    r.flags = ApplyYesNoOption(options, "No3DShadow=", work, kRuleNo3DShadow, r.flags);
    struct Colour {
      const char* key;
      DWORD flag;
      WORD* index;
    };
    // The index pointers aim at the local copy, so both colours reach the record through the
    // memcpy after the loop. The record holds palette indexes, hence the parsed RGB value is not
    // used; an unreadable colour changes neither flag nor index.
    for (const Colour& c : {Colour{"Color=", kRuleUseColor, &r.color},
                            Colour{"GradientColor=", kRuleUseGradient, &r.gradientColor}}) {
      if (!Value(options, c.key, work)) continue;
      WORD index = 0;
      DWORD rgb = 0;
      if (EqualsNoCase(work, "none")) {
        r.flags &= ~c.flag;
        *c.index = kRuleNoColor;
      } else if (ParseColorValue(work, &index, &rgb, nullptr) == NOERROR) {
        r.flags |= c.flag;
        *c.index = index;
      }
    }
    std::memcpy(record, &r, sizeof r);
    return NOERROR;
  }
  if (signature != SIG_CD_COLOR) return NOERROR;

  // Text colour record: signature byte, length byte, a colour value at 2
  // and, with a gradient, a second one at 8.
  auto* bytes = static_cast<BYTE*>(record);
  NotesColorValue first;
  std::memcpy(&first, bytes + 2, sizeof first);
  if (initialise) {
    bytes[0] = static_cast<BYTE>(SIG_CD_COLOR);
    bytes[1] = kTextColorLength;
    first = NotesColorValue();
    first.flags = kColorFlagRgb;
  }
  if (Value(options, "Color=", work)) {
    WORD index = 0;
    DWORD rgb = 0;
    WORD flags = kColorRgb;
    if (EqualsNoCase(work, "none")) {
      // "none" and "system" add their bit to the flags already there, so an existing gradient
      // stays marked.
      SetColorValue(&first, static_cast<WORD>(first.flags | kColorRgbTransparent), 0);
    } else if (EqualsNoCase(work, "system")) {
      SetColorValue(&first, static_cast<WORD>(first.flags | kColorRgbSystem),
                    RgbValue(kSystemColorComponent, kSystemColorComponent, kSystemColorComponent));
      // SetColorValue leaves this member alone, so it is cleared separately.
      first.unused = 0;
    } else if (ParseColorValue(work, &index, &rgb, &flags) == NOERROR) {
      // The gradient flag belongs to the record, not to the colour read.
      SetColorValue(&first, static_cast<WORD>(flags | (first.flags & kColorFlagGradient)), rgb);
    }
  }
  if (Value(options, "GradientColor=", work)) {
    WORD index = 0;
    DWORD rgb = 0;
    WORD flags = kColorRgb;
    if (EqualsNoCase(work, "none")) {
      // Dropping the gradient only shortens the length byte and clears the flag; the old second
      // colour's bytes at 8 stay where they are.
      bytes[1] = kTextColorLength;
      first.flags &= static_cast<WORD>(~kColorFlagGradient);
    } else if (ParseColorValue(work, &index, &rgb, &flags) == NOERROR) {
      NotesColorValue second;
      SetColorValue(&second, flags, rgb);
      // There is no capacity argument: the caller's buffer must have room for the longer gradient
      // form even if the record came in without one.
      std::memcpy(bytes + 8, &second, sizeof second);
      bytes[1] = kTextColorGradientLength;
      first.flags |= kColorFlagGradient;
    }
  }
  // Written last because the gradient branch still changes the first colour's flags.
  std::memcpy(bytes + 2, &first, sizeof first);
  return NOERROR;
}

// ---------------------------------------------------------------------------
// CSS of a length value.

char* LengthToCss(const void* length, char* output) {
  // Appends to the string already in output, which must therefore be terminated and have room for
  // more. Returns the new terminator's position, so calls can be chained; a null length adds
  // nothing.
  if (output == nullptr) return nullptr;
  char* end = output + std::strlen(output);
  if (length == nullptr) return end;
  NotesLengthValue v;
  std::memcpy(&v, length, sizeof v);
  const char* const start = end;
  auto add = [&end](const char* text) {
    const std::size_t n = std::strlen(text);
    // Copies the terminator too, so the output is a complete string after each piece.
    std::memcpy(end, text, n + 1);
    end += n;
  };
  const bool flagged = (v.flags & (kLengthAuto | kLengthInherit)) != 0;
  if (v.flags & kLengthAuto) add("auto ");
  if (v.flags & kLengthInherit) add("inherit ");
  // Stored lengths may be anything (NaN, 1e300): every conversion is
  // bounded by the range of what it is converted to.
  const long long whole = values::ClampToInteger(v.length, INT_MIN, INT_MAX);
  char number[kLengthCssSize];
  // An unknown unit leaves this empty, and then only the flag words are added.
  number[0] = '\0';
  switch (v.units) {
    case kLengthUnitTwips: {
      // Converting a double outside float's range is undefined, so it is limited first. NaN is
      // tested ahead of the comparisons, which are false for it and would let it through. 720
      // twips give "0.500000in".
      const double twips = std::isnan(v.length) ? 0
                           : v.length > FLT_MAX ? FLT_MAX
                           : v.length < -FLT_MAX ? -FLT_MAX
                                                 : v.length;
      const float inches = static_cast<float>(twips) / static_cast<float>(kTwipsPerInch);
      std::snprintf(number, sizeof number, "%fin", static_cast<double>(inches));
      break;
    }
    case kLengthUnitPixels: std::snprintf(number, sizeof number, "%lldpx", whole); break;
    case kLengthUnitPercent: std::snprintf(number, sizeof number, "%lld%%", whole); break;
    case kLengthUnitEm: std::snprintf(number, sizeof number, "%lldem", whole); break;
    case kLengthUnitEx: std::snprintf(number, sizeof number, "%lldex", whole); break;
    case kLengthUnitChars: std::snprintf(number, sizeof number, "%lldch", whole); break;
    default: break;
  }
  add(number);
  // Takes off the blank after a flag word when no number follows: "auto " becomes "auto", while
  // "auto 12px" stays. Comparing with start keeps the caller's own text from being trimmed.
  if (flagged && end > start && end[-1] == ' ') *--end = '\0';
  return end;
}

// ---------------------------------------------------------------------------
// Form background.

namespace {

// Host form of the form document record (structure type 114).
struct CDDocument {
  BYTE signature = 0;
  BYTE length = 0;
  WORD paperColor = 0;
  WORD formFlags = 0;
  WORD notePrivileges = 0;
  WORD formFlags2 = 0;
  WORD inheritedFieldNameLength = 0;
  WORD paperColorExt = 0;
  NotesColorValue paperColorValue;
  WORD formFlags3 = 0;
  WORD spare = 0;
};
// 2 bytes, six words, a 6-byte colour and two words make 24, so the compiler has added no padding.
static_assert(sizeof(CDDocument) == 24, "the form document record is 24 bytes");

// Reads the form document record of the note's $Info. The lookup's status,
// or 0 with *found false when the value is too short to hold the record.
STATUS ReadFormRecord(NOTEHANDLE note, CDDocument* doc, bool* found) {
  *found = false;
  BLOCKID item;
  BLOCKID value;
  WORD type = 0;
  DWORD length = 0;
  const STATUS s = NSFItemInfo(note, "$Info", 0, &item, &type, &value, &length);
  if (s != NOERROR) return ERR(s);
  // CanonRead fills the host form by its own table; if that size differs from the struct, the
  // record is treated as not found rather than written over doc.
  if (CanonHostSize(CANON_CDDOCUMENT) != sizeof *doc) return NOERROR;
  // The item's value starts with a type word, and the record follows it.
  if (length < sizeof(WORD) + CanonSize(CANON_CDDOCUMENT)) return NOERROR;
  const auto* p = static_cast<const char*>(MemLock(value));
  if (p == nullptr) return NOERROR;
  const char* cursor = p + sizeof(WORD);
  *found = CanonRead(&cursor, CANON_CDDOCUMENT, doc, 1) == NOERROR;
  // The record has been copied into doc by now, so nothing refers to the locked value any more.
  MemUnlock(value);
  return NOERROR;
}

}  // namespace

// Either output may be null. For a note of 0 neither is touched; otherwise both get defaults
// before the lookup, so a failed lookup or a record that is too short still leaves them defined.
// The latter returns NOERROR.
STATUS GetFormBackgroundInfo(NOTEHANDLE note, WORD* index, NotesColorValue* color) {
  if (note == 0) return kStatusNoRecord;
  if (index != nullptr) *index = 1;
  if (color != nullptr) *color = NotesColorValue{kColorFlagNoColor, 0, 0, 0, 0};
  CDDocument doc;
  bool found = false;
  const STATUS s = ReadFormRecord(note, &doc, &found);
  if (s != NOERROR || !found) return s;
  if (color != nullptr && (doc.paperColorValue.flags & kColorFlagRgb) != 0)
    *color = doc.paperColorValue;
  if (index != nullptr) {
    // The extended index is preferred and the older field is used only when that one is outside
    // the palette. If both are, the default 1 remains.
    if (doc.paperColorExt < kPaletteSize)
      *index = doc.paperColorExt;
    else if (doc.paperColor < kPaletteSize)
      *index = doc.paperColor;
  }
  return NOERROR;
}

void GetFormBackgroundColor(NOTEHANDLE note, char* output) {
  if (output == nullptr) return;
  // Output needs 8 bytes: "#", six digits and the terminator. White stays as the answer when there
  // is no note or no readable record.
  std::snprintf(output, 8, "#ffffff");
  CDDocument doc;
  bool found = false;
  if (note == 0 || ReadFormRecord(note, &doc, &found) != NOERROR || !found) return;
  const NotesColorValue& c = doc.paperColorValue;
  DWORD rgb = 0;
  // The colour's flags are not consulted here: three zero components count as no RGB colour, and
  // the palette indexes are tried instead. If neither index is in range, the result is "#000000",
  // not the white set above.
  if (c.red != 0 || c.green != 0 || c.blue != 0)
    rgb = RgbValue(c.red, c.green, c.blue);
  else if (doc.paperColorExt < kPaletteSize)
    rgb = PaletteRgb(doc.paperColorExt);
  else if (doc.paperColor < kPaletteSize)
    rgb = PaletteRgb(doc.paperColor);
  // Two digits per component keep the length fixed: 255, 128, 0 gives "#ff8000".
  std::snprintf(output, 8, "#%02x%02x%02x", RgbRed(rgb), RgbGreen(rgb), RgbBlue(rgb));
}

}  // namespace qv
