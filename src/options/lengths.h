// Lengths, borders and attribute options: the value parsers and writers of
// the geometric and decorative parts of rich-text elements. Border widths in
// CSS-like units, the border record of tables, graphics and layers, the HTML
// attribute record many elements carry, the horizontal-rule and text-colour
// records, CSS text of a length value, and the background colour of a form.
//
// Records are in host form (the layouts below, with their byte offsets).
// The option parsers never report an error: unknown words, unreadable
// numbers and refused colours leave the field as it was.
#pragma once
#include <cstddef>

#include "options/colors.h"
#include "platform/types.h"
#include "records/signatures.h"

namespace qv {

class LSXLsiSession;

// Border record (60 bytes).
struct CDBorderInfo {
  WORD signature = SIG_CD_BORDERINFO;
  WORD length = 60;
  DWORD flags = 0;
  WORD borderStyle = 0;
  WORD thicknessTop = 0;
  WORD thicknessLeft = 0;
  WORD thicknessBottom = 0;
  WORD thicknessRight = 0;
  DWORD spare = 0;
  WORD borderFlags = 0;  // kBorderDropShadow
  WORD dropShadowWidth = 0;
  WORD innerTop = 0;
  WORD innerLeft = 0;
  WORD innerBottom = 0;
  WORD innerRight = 0;
  WORD outerTop = 0;
  WORD outerLeft = 0;
  WORD outerBottom = 0;
  WORD outerRight = 0;
  NotesColorValue color;
  WORD spares[5] = {};
};
static_assert(sizeof(CDBorderInfo) == 60, "the border record is 60 bytes");
constexpr WORD kBorderDropShadow = 0x0001;
constexpr WORD kDefaultDropShadowWidth = 12;

// Border styles (BorderStyle= values).
constexpr WORD kBorderStyleNone = 0;

// HTML-attribute record: signature, length, six text lengths (id, class,
// style, title, other attributes, name), ten reserved bytes, then the six
// texts in that order without terminators.
constexpr int kHtmlAttributeParts = 6;
constexpr DWORD kHtmlAttributeFixed = 26;
constexpr std::size_t kHtmlAttributeValueLimit = 4095;

// Horizontal-rule record (16 bytes).
struct CDHorizontalRule {
  WORD signature = SIG_CD_HRULE;
  WORD length = 16;
  DWORD flags = 0;
  WORD width = 0;
  WORD height = 0;
  WORD color = 0;
  WORD gradientColor = 0;
};
static_assert(sizeof(CDHorizontalRule) == 16, "the rule record is 16 bytes");
constexpr DWORD kRuleUseColor = 0x1;
constexpr DWORD kRuleUseGradient = 0x2;
constexpr DWORD kRuleFitToWindow = 0x4;
constexpr DWORD kRuleNo3DShadow = 0x8;
constexpr WORD kRuleNoColor = 0xFFFF;

// Text colour record (byte signature 0xD2): 8 bytes, 14 with a gradient
// colour value at 8.
constexpr BYTE kTextColorLength = 8;
constexpr BYTE kTextColorGradientLength = 14;

// The Notes length value (host form, 24 bytes).
struct NotesLengthValue {
  WORD flags = 0;  // kLengthAuto, kLengthInherit
  double length = 0;
  BYTE units = 0;  // kLengthUnit*
  BYTE reserved = 0;
};
static_assert(sizeof(NotesLengthValue) == 24, "a length value is 24 bytes");
constexpr WORD kLengthAuto = 0x1;
constexpr WORD kLengthInherit = 0x2;
constexpr BYTE kLengthUnitTwips = 1;
constexpr BYTE kLengthUnitPixels = 2;
constexpr BYTE kLengthUnitPercent = 3;
constexpr BYTE kLengthUnitEm = 4;
constexpr BYTE kLengthUnitEx = 5;
constexpr BYTE kLengthUnitChars = 6;
constexpr std::size_t kLengthCssSize = 64;  // room LengthToCss needs after the output's end

// Pixels at 96 per inch of a CSS-like width ("thin" 2, "medium" 4, "thick"
// 6; a number with the first unit found of in, cm, mm, pt, px, em, ex; a
// plain positive integer), else default_width. The unit is a plain
// substring: any text holding "in" reads as inches.
WORD ParseBorderWidth(const char* text, WORD default_width);

// Applies BorderStyle=, the BorderThickness keys, the Outer keys,
// BorderEffects=, BorderShadow=, BorderColor= and the Padding keys to a
// border record (CDBorderInfo layout at record). initialise first sets the
// drop-shadow width to 12 and the thicknesses to 0. Acts only for signature
// 0xFFFC. Always 0.
STATUS ParseBorderOptions(LSXLsiSession* session, WORD signature, void* record,
                          const char* options, int initialise);

// Builds an HTML-attribute record at record (capacity bytes, signature and
// header already there): the six parts from the keys prefix + "HTMLID=",
// "HTMLClass=", "HTMLStyle=", "HTMLTitle=", "HTMLOther=", "HTMLName=" (else
// prefix + "Name="), each value up to 4,095 bytes; a part whose key is
// absent takes old_record's part (old_record may be null); extra (may be
// null) is added to the other attributes after a blank. The record length
// becomes 26 plus the six lengths. A part that does not fit capacity is left
// out whole and *left_out (may be null) becomes 1. 1 when something was
// given, else 0.
int ParseHtmlAttributeOptions(LSXLsiSession* session, void* record, DWORD capacity,
                              const void* old_record, const char* prefix, const char* options,
                              const char* extra, int* left_out = nullptr);

// Applies FitToWindow=, No3DShadow=, Color= and GradientColor= to a
// horizontal rule (0xFFC9, CDHorizontalRule at record), or Color= and
// GradientColor= to a text colour record (0xD2, 14 bytes of room at
// record). Other signatures are left alone. Always 0.
STATUS ApplyHorizontalRuleOptions(LSXLsiSession* session, WORD signature, void* record,
                                  const char* options, int initialise);

// Appends the CSS text of the length value at length ("auto", "2.000000in",
// "3px", "50%", "2em" ...) to the text at output, which has room for
// kLengthCssSize more bytes. Returns the new end of the text.
char* LengthToCss(const void* length, char* output);

// The background of a form: *index (may be null) the paper colour index
// (preset 1, white), *color (may be null) the colour value when the form's
// record has an RGB colour (preset: no colour). 546 for note 0, the status
// of the $Info lookup when it fails, else 0. A $Info too short for its
// record counts as no $Info.
STATUS GetFormBackgroundInfo(NOTEHANDLE note, WORD* index, NotesColorValue* color);

// The background colour of a form as "#rrggbb" in output (at least 8
// bytes); "#ffffff" when the form has no (readable) $Info.
void GetFormBackgroundColor(NOTEHANDLE note, char* output);

}  // namespace qv
