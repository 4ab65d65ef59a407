// The table builder and the table option language: see table.h.
#include "builders/table.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "builders/fontmask.h"
#include "builders/images.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/table_slots.h"
#include "core/tracked.h"
#include "options/colors.h"
#include "options/fontspec.h"
#include "options/lengths.h"
#include "options/text.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/paragraphs.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

// Builds a table as a run of records and applies the table option text to the records that take
// it. BuildTable checks its arguments, then emits the margin paragraph, the optional table-wide
// group, the table begin, the cells row by row and the table end. Its helpers share one Build,
// whose scratch buffer is overwritten by each option read, so a value has to be used or copied
// before the next read. ParseTableOptions, ApplyColumnToCell and EmitColumnCellContent apply the
// same options to records that exist already. Order matters throughout: defaults go into a record
// before the options change them, and cells refer to paragraph ids defined in the first row.
constexpr double kTwipsPerInch = 1440.0;
constexpr DWORD kWorkBlockBytes = 4096;
constexpr WORD kGroupVersion = 1;
constexpr WORD kTextBracketVersion = 0;

// Table begin: cell spacing the builder always writes and its flags.
constexpr WORD kHorizontalCellSpace = 40;
constexpr WORD kVerticalCellSpace = 60;
constexpr WORD kTableFlagsDefault = 0x0002;
constexpr WORD kTableFit = 0x0001;
constexpr WORD kTableTabbed = 0x0040;
constexpr WORD kTableCellsEmbossed = 0x0004;
constexpr WORD kTableCellsExtruded = 0x0008;
constexpr WORD kTableColourStyleKeep = 0x907F;  // the bits NONE keeps

// Pre-table begin: flags, row display kinds and the inner border colour.
constexpr DWORD kPreFit = 0x01;
// Contains kPreFit (0x41 = 0x40 | 0x01), so setting it also sets the plain fit bit, and clearing
// it drops both.
constexpr DWORD kPreFitToWindow = 0x41;
constexpr DWORD kPreDropShadow = 0x04;
constexpr DWORD kPreProgrammable = 0x08;
// Equals kPreTabsByFlag | kPreProgrammable. The 0x80 part is what later lets TabSide= take effect
// although the view kind is not the tabbed one.
constexpr DWORD kPreTabbedProgrammable = 0x88;
constexpr DWORD kPreTabsByFlag = 0x80;
constexpr DWORD kPreInnerBorderColour = 0x20;
constexpr DWORD kPreTabsLeft = 0x100;
constexpr DWORD kPreTabsBottom = 0x200;
constexpr DWORD kPreTabsRight = 0x400;
constexpr DWORD kPreTabSides = kPreTabsLeft | kPreTabsBottom | kPreTabsRight;
constexpr BYTE kViewBasic = 0;
constexpr BYTE kViewTabbed = 4;
constexpr BYTE kViewProgrammable = 5;
constexpr BYTE kViewCaptions = 8;
constexpr DWORD kTableColourDefault = 0xC0C0C0;
constexpr DWORD kBodyColourDefault = 0x808080;
constexpr DWORD kPreTableFixed = 48;

// Tab options (the table data extension): its length, the room of its
// label font, and the label colour eight bytes behind that font.
constexpr WORD kTabOptionsLength = 62;
constexpr WORD kTabFontPresent = 14;
// The colour value behind the font takes 6 bytes (flags word, red, green, blue, zero), so 8 + 6
// gives the 14 bytes of kTabFontPresent. Change these together.
constexpr DWORD kTabColourBehindFont = 8;
constexpr BYTE kDefaultPointSize = 10;

// Border record preset, and its style that carries a border image.
constexpr WORD kBorderStyleImage = 10;
constexpr DWORD kBorderImageFileFlags = 0x0C;
constexpr DWORD kReplicaBytes = 8;
constexpr std::size_t kReplicaDigits = 16;

// Cells: the template's borders (single all round, both forms), flags.
constexpr BYTE kCellBordersSingle = 0x55;
constexpr WORD kCellBorderNibblesSingle = 0x1111;
constexpr BYTE kCellUsesNibbles = 0x02;
constexpr BYTE kCellHasColour = 0x01;
constexpr BYTE kCellCentred = 0x20;
constexpr BYTE kCellBottom = 0x80;
constexpr DWORD kFractionScale = 28800;

// Paragraph definitions of the margin and of the cells.
constexpr DWORD kTemplateBytes = 72;
constexpr WORD kMarginFlags2 = 0x8494;
constexpr WORD kCellFlags2 = 0x0440;
constexpr WORD kCellDefinitionFlags = 0x0086;
constexpr WORD kDefinitionFlagsCleared = 0x1400;
constexpr WORD kRightPercentWhole = 100;
constexpr DWORD kExtensionPresent = 1;
constexpr WORD kCellInset = 40;
constexpr DWORD kHideFormulaFixed = 14;

// Row labels.
constexpr WORD kLabelTab = 2;
constexpr WORD kLabelRowName = 1;
constexpr BYTE kRowHeightLength = 4;
constexpr BYTE kTimerLength = 16;
constexpr BYTE kTableEndLength = 8;

// Fields are copied bytewise because record offsets need not be aligned for their type. The caller
// must make sure that the field lies within the record.
void Put16(BYTE* r, DWORD at, WORD v) { std::memcpy(r + at, &v, sizeof v); }
void Put32(BYTE* r, DWORD at, DWORD v) { std::memcpy(r + at, &v, sizeof v); }
WORD Get16(const BYTE* r, DWORD at) { return LoadWord(r + at); }
DWORD Get32(const BYTE* r, DWORD at) { return LoadDword(r + at); }

// Header form with a full signature word and a 16-bit length, for records that can outgrow 255
// bytes, such as those carrying names or formulas.
void WordHeader(BYTE* r, WORD sig, WORD length) {
  Put16(r, 0, sig);
  Put16(r, 2, length);
}
// Short header form: only the low signature byte is stored and the length has to fit in one byte.
// The fixed-size records here use it.
void ByteHeader(BYTE* r, WORD sig, BYTE length) {
  r[0] = static_cast<BYTE>(sig & 0xFF);
  r[1] = length;
}

bool Same(const char* a, const char* b) { return strcasecmp(a, b) == 0; }
// True when a begins with b, ignoring case. "FIT_TO_WINDOW" therefore also starts with "FIT", so
// code that tells the two apart has to test the longer word first.
bool Starts(const char* a, const char* b) { return strncasecmp(a, b, std::strlen(b)) == 0; }

// An inch value in twips, truncated; negative values count as 0.
DWORD InchesToTwips(const char* text) {
  // For example "0.25" gives 0.25 * 1440 = 360 twips. The test for values at or below zero comes
  // before the cast because converting a negative double to an unsigned type is undefined.
  const double twips = LeadingDecimal(text) * kTwipsPerInch;
  return twips <= 0 ? 0 : static_cast<DWORD>(twips);
}

// A length option into a 16-bit field of twips: a value past the field
// takes its largest value, never a wrapped one.
WORD LengthOption(const char* options, const char* key, char* work, WORD fallback) {
  // The fallback counts only when the option is absent. The value is left in work, so whatever a
  // caller had there is gone afterwards.
  if (!GetOptionValue(options, key, work)) return fallback;
  return static_cast<WORD>(std::min<DWORD>(InchesToTwips(work), kTableSixteenBits));
}

// The choice of one of several exclusive bits: an existing record first
// loses every bit of the group.
DWORD Choose(DWORD flags, DWORD group, DWORD chosen, int new_record) {
  // With group 0x0C, chosen 0x08 and existing flags 0x0006, the group is cleared first (0x0002)
  // and the result is 0x000A. For a new record the group's bits are expected to be zero still, so
  // the clearing is skipped.
  if (!new_record) flags &= ~group;
  return flags | chosen;
}

// Changes only the flags word of a table begin. It works on a wider copy of the word and stores it
// once at the end, so options that are absent leave their bits as the caller preset them.
void FillTableBegin(BYTE* r, const char* options, char* work, int new_record) {
  const DWORD at = layout::CDTABLEBEGIN::kFlagsAt;
  DWORD flags = Get16(r, at);
  if (GetOptionValue(options, "TableWidth=", work) && Starts(work, "FIT")) flags |= kTableFit;
  const bool row_display = GetOptionValue(options, "RowDisplay=", work) != 0;
  if (row_display) {
    // Any RowDisplay= value other than BASIC marks the table as tabbed. TabSide= is looked at only
    // when RowDisplay= is missing, so an explicit BASIC wins over a tab side.
    flags = Same(work, "BASIC") ? flags & ~DWORD{kTableTabbed} : flags | kTableTabbed;
  } else if (GetOptionValue(options, "TabSide=", work)) {
    flags |= kTableTabbed;
  }
  if (GetOptionValue(options, "CellBorderStyle=", work)) {
    // The two bits exclude each other. A style that is neither of the two pairs clears both, for
    // new and existing records alike.
    const DWORD group = kTableCellsEmbossed | kTableCellsExtruded;
    if (Starts(work, "Groove") || Starts(work, "Emboss"))
      flags = Choose(flags, group, kTableCellsEmbossed, new_record);
    else if (Starts(work, "Ridge") || Starts(work, "Extrude"))
      flags = Choose(flags, group, kTableCellsExtruded, new_record);
    else
      flags &= ~group;
  }
  if (GetOptionValue(options, "TableColorStyle=", work)) {
    static const struct {
      const char* name;
      WORD bits;
    } kStyles[] = {{"SOLID", 0x6F80},       {"ALTERNATING_ROWS", 0x0800},
                   {"ALTERNATING_COLUMNS", 0x0400}, {"LEFT_TOP", 0x0080},
                   {"LEFT", 0x0200},        {"RIGHT_TOP", 0x2000},
                   {"RIGHT", 0x4000},       {"TOP", 0x0100}};
    // The complement of the bits NONE keeps is 0x6F80, which is also the SOLID value: solid sets
    // the whole group, and the other styles set one bit of it. An unknown style name matches no
    // entry and leaves the flags alone.
    const DWORD group = static_cast<WORD>(~kTableColourStyleKeep);
    if (Same(work, "NONE")) {
      flags &= kTableColourStyleKeep;
    } else {
      for (const auto& s : kStyles)
        if (Same(work, s.name)) flags = Choose(flags, group, s.bits, new_record);
    }
  }
  Put16(r, at, static_cast<WORD>(flags));
}

// The inner border colour: flags word, then red, green, blue.
void PutColourValue(BYTE* r, DWORD at, WORD flags, DWORD rgb) {
  Put16(r, at, flags);
  r[at + 2] = RgbRed(rgb);
  r[at + 3] = RgbGreen(rgb);
  r[at + 4] = RgbBlue(rgb);
  r[at + 5] = 0;
}

// Applies the options to a pre-table record. Flags and view kind are held in locals and written
// back at the end, because several options depend on what earlier ones did to them; RowDisplay= in
// particular has to be handled before TabSide=. The record needs room behind its fixed part for a
// table name, whose length is added to the header's length word.
void FillPreTableBegin(BYTE* r, const char* options, char* work, int new_record) {
  namespace L = layout::CDPRETABLEBEGIN;
  DWORD flags = Get32(r, L::kFlagsAt);
  BYTE view = r[L::kViewerTypeAt];
  const bool row_display = GetOptionValue(options, "RowDisplay=", work) != 0;
  if (row_display) {
    // An existing record loses the tabs-by-flag bit when it changes to a view that does not rely
    // on it; otherwise a later TabSide= would still be accepted on the strength of the old
    // setting. TABBED_PROGRAMMABLE is the one kind that sets the bit instead.
    const auto keep_tabs = [&] {
      if (!new_record) flags &= ~kPreTabsByFlag;
    };
    if (Same(work, "BASIC")) {
      view = kViewBasic;
      keep_tabs();
    } else if (Same(work, "TABBED")) {
      view = kViewTabbed;
      keep_tabs();
    } else if (Same(work, "TABBED_PROGRAMMABLE")) {
      view = kViewProgrammable;
      flags |= kPreTabbedProgrammable;
    } else if (Same(work, "PROGRAMMABLE")) {
      view = kViewProgrammable;
      flags |= kPreProgrammable;
      keep_tabs();
    } else if (Same(work, "ANIMATED")) {
      keep_tabs();
      // Transition= gets a buffer of its own, so the RowDisplay= value in work is not overwritten.
      // An unknown transition leaves the view kind as it was.
      char transition[kOptionValueBufferSize];
      if (!GetOptionValue(options, "Transition=", transition) ||
          Same(transition, "ADVANCE_ON_CLICK"))
        view = 1;
      else if (Same(transition, "CONTINUALLY"))
        view = 2;
      else if (Same(transition, "ONCE"))
        view = 3;
      else if (Same(transition, "ONCE_ON_CLICK"))
        view = 6;
    } else if (Same(work, "CAPTIONS")) {
      view = kViewCaptions;
      keep_tabs();
    }
  }
  if (GetOptionValue(options, "TabSide=", work)) {
    // A tab side alone implies a tabbed table, but only when RowDisplay= said nothing and the flag
    // does not ask for tabs already.
    if (!row_display && (flags & kPreTabsByFlag) == 0) view = kViewTabbed;
    // Sides count only for tabbed tables. RowDisplay=PROGRAMMABLE with TabSide=Left on a new
    // record sets no side, while TABBED_PROGRAMMABLE does through its 0x80 bit. Top is the state
    // without a side bit, so it only has to clear bits, and only on an existing record.
    if (view == kViewTabbed || (flags & kPreTabsByFlag) != 0) {
      if (Same(work, "Left"))
        flags = Choose(flags, kPreTabSides, kPreTabsLeft, new_record);
      else if (Same(work, "Bottom"))
        flags = Choose(flags, kPreTabSides, kPreTabsBottom, new_record);
      else if (Same(work, "Right"))
        flags = Choose(flags, kPreTabSides, kPreTabsRight, new_record);
      else if (Same(work, "Top") && !new_record)
        flags &= ~kPreTabSides;
    }
  }
  if (GetOptionValue(options, "BorderEffects=", work))
    flags = Same(work, "DROP_SHADOW") ? flags | kPreDropShadow : flags & ~kPreDropShadow;

  WORD index = 0;
  DWORD rgb = 0;
  if (GetOptionValue(options, "CellBorderColor=", work) &&
      ParseColorValue(work, &index, &rgb, nullptr) == NOERROR) {
    // A zero RGB value is replaced by the palette colour of the index. If that is zero as well,
    // the flag below is cleared although the colour value itself is still written.
    if (rgb == 0) rgb = PaletteRgb(index);
    const WORD colour_flags =
        static_cast<WORD>(Get16(r, L::kInnerBorderColorAt) | kColorFlagRgb);
    PutColourValue(r, L::kInnerBorderColorAt, colour_flags, rgb);
    flags = rgb != 0 ? flags | kPreInnerBorderColour : flags & ~kPreInnerBorderColour;
  } else if (new_record) {
    Put16(r, L::kInnerBorderColorAt, kColorFlagRgb);
  }
  // Default style colours are for new records only, and have to be written before TableColor= and
  // TableBodyColor= are read, so that given colours replace them.
  if (GetOptionValue(options, "TableColorStyle=", work) && !Same(work, "NONE") && new_record) {
    Put32(r, L::kStyleColor2At, kTableColourDefault);
    Put32(r, L::kStyleColor1At, kBodyColourDefault);
  }
  if (GetOptionValue(options, "TableColor=", work))
    Put32(r, L::kStyleColor2At, ParseRgbaColor(work, nullptr));
  if (GetOptionValue(options, "TableBodyColor=", work))
    Put32(r, L::kStyleColor1At, ParseRgbaColor(work, nullptr));
  if (GetOptionValue(options, "MinRowHeight=", work))
    Put16(r, L::kMinRowHeightAt, LengthOption(options, "MinRowHeight=", work, 0));
  if (GetOptionValue(options, "TableName=", work)) {
    // Names are stored at an even length with a zero pad byte. "Sales" has 5 bytes, so 6 are
    // stored and the record length becomes 48 + 6 = 54. Both the name length field and the header
    // length have to follow, since the caller emits as many bytes as the header says.
    const WORD n = static_cast<WORD>(std::strlen(work));
    const WORD stored = static_cast<WORD>(n + (n & 1));
    std::memcpy(r + kPreTableFixed, work, n);
    if (n & 1) r[kPreTableFixed + n] = 0;
    Put16(r, L::kNameLengthAt, stored);
    Put16(r, 2, static_cast<WORD>(kPreTableFixed + stored));
  }
  if (GetOptionValue(options, "TableWidth=", work)) {
    // The full word is tested first because the prefix test for FIT would match it too. Any other
    // width removes both fit bits from an existing record; a new one has none to lose.
    if (Same(work, "FIT_TO_WINDOW"))
      flags |= kPreFitToWindow;
    else if (Starts(work, "FIT"))
      flags |= kPreFit;
    else if (!new_record)
      flags &= ~kPreFitToWindow;
  }
  Put32(r, L::kFlagsAt, flags);
  r[L::kViewerTypeAt] = view;
}

// Applies tab options to a table data extension. Indent and equal-width settings are written
// before the font is parsed, so they stay in the record even when a bad font text makes this
// return an error. The context may be null; the font is then parsed without an item.
STATUS FillTabOptions(LSXLsiSession* session, RTActionContext* ctx, BYTE* r, const char* options,
                      char* work, int new_record) {
  namespace L = layout::CDTABLEDATAEXTENSION;
  if (GetOptionValue(options, "TabIndent=", work))
    Put16(r, L::kwTabsIndentWidthXAt, LengthOption(options, "TabIndent=", work, 0));
  if (GetOptionValue(options, "TabsEqual=", work))
    Put16(r, L::kwEqualSizeTabsWidthXAt, Same(work, "YES") ? 1 : 0);
  // The font is touched only if the record declares room for it, so a caller building a new record
  // has to set that length field before the call. Without TabFont= the function ends here and sets
  // no default font.
  if (Get16(r, L::kwcTabLabelFontAt) < kTabFontPresent || !GetOptionValue(options, "TabFont=", work))
    return NOERROR;
  BYTE* font = r + L::kSize;
  // A new record starts from a plain 10 point font, so attributes the font text does not give have
  // defined values. An existing record keeps its own font as the base for the change.
  if (new_record) {
    const DWORD plain = MakeFontId(1, 0, 0, kDefaultPointSize);
    std::memcpy(font, &plain, sizeof plain);
  }
  RTFontSpec spec;
  const STATUS parsed =
      ParseFontSpec(work, nullptr, ctx != nullptr ? ctx->emit.item : nullptr, &spec);
  if (parsed != NOERROR) return parsed;
  (void)session;
  DWORD rgb = 0;
  WORD highlight = 0;
  CopyFontAttributes(font, &rgb, &highlight, &spec.font[0], &spec.given[0]);
  // A colour index past the palette stands for the font text's RGB colour;
  // otherwise the index's colour unless the font text gave an RGB one.
  const BYTE colour = font[2];
  // An RGB value from the font text has priority; the palette supplies one only while rgb is zero
  // and the index is inside the table.
  if (colour < kPaletteSize && rgb == 0) rgb = PaletteRgb(colour);
  PutColourValue(r, L::kSize + kTabColourBehindFont, kColorFlagRgb, rgb);
  // The last font byte is the point size; zero is replaced so that the label font has a usable
  // size.
  if (font[3] == 0) font[3] = kDefaultPointSize;
  return NOERROR;
}

// The work of one build: the context, its emitter and options, the
// session's slots and a scratch value buffer.
struct Build {
  RTActionContext* ctx;
  RTEmitState* emit;
  LSXLsiSession* session;
  TableSlots* slots;
  const char* options;
  bool hasOptions;
  // Points into the session's message buffer and is not owned here, so the buffer must keep its
  // content until the last hide-formula record has been emitted.
  const char* formula = nullptr;  // held hide formula, or null
  WORD formulaLength = 0;
  BYTE* block = nullptr;          // the tracked work block
  // Shared by the helpers and overwritten by each option read through it. A pointer into it, such
  // as the text of EmitCellText, is valid only until the next read.
  char work[kOptionValueBufferSize] = {};
};

STATUS EmitParagraph(Build& b) {
  return EmitRecord(b.ctx->paragraphRecord, SIG_CD_PARAGRAPH, sizeof b.ctx->paragraphRecord,
                    b.emit);
}

STATUS EmitReference(Build& b) {
  return EmitRecord(b.emit->referenceTemplate, SIG_CD_PABREFERENCE, sizeof b.emit->referenceTemplate,
                    b.emit);
}

// The hide-formula record of a paragraph id.
STATUS EmitHideFormula(Build& b, WORD id) {
  // The length is kept even: a 7-byte formula gives 14 + 7 + 1 = 22 bytes. Only the formula's own
  // bytes are copied; it is measured by its length, not by a terminator.
  const DWORD length = kHideFormulaFixed + b.formulaLength + (b.formulaLength & 1);
  BYTE* r = static_cast<BYTE*>(QV_ALLOC(b.session, length, 1));
  if (r == nullptr) return kStatusOutOfMemory;
  WordHeader(r, SIG_CD_PABHIDE, static_cast<WORD>(length));
  Put16(r, layout::CDPABHIDE::kPABIDAt, id);
  std::memcpy(r + kHideFormulaFixed, b.formula, b.formulaLength);
  const STATUS status = EmitRecord(r, SIG_CD_PABHIDE, length, b.emit);
  QV_FREE(b.session, r);
  return status;
}

// A paragraph definition of the template's first 72 bytes, the rest zero.
CDPABDEFEXT FromTemplate(const RTEmitState& emit) {
  // Signature and length are set after the copy because the copied bytes include the template's
  // own header. Callers then fill in margins, flags and the id.
  CDPABDEFEXT def;
  std::memcpy(static_cast<void*>(&def), &emit.paragraphTemplate, kTemplateBytes);
  def.signature = SIG_CD_PABDEFINITION;
  def.length = sizeof def;
  def.flags = static_cast<WORD>(def.flags & ~kDefinitionFlagsCleared);
  return def;
}

// The margin definition (when asked for) and the id base of the
// cells' definitions. The base never lets a cell's definition take an id
// the item uses already.
STATUS MarginDefinition(Build& b, DWORD margin, WORD* base) {
  const int level = b.emit->tableDepth;
  // Zero means that the item's highest paragraph id is not known yet, so it has to be determined
  // before the base is computed.
  if (b.ctx->maxParagraphId == 0) UpdateMaxParagraphId(b.ctx);
  // With a start id of 10 and a highest id of 14, the base is max(12, 15) = 15. The base itself
  // belongs to the margin definition, and column c uses base + 1 + c, so three columns take 16 to
  // 18. The base stays reserved even when no margin definition is emitted.
  const WORD start = b.emit->tableStartParagraphId[level];
  *base = static_cast<WORD>(std::max<DWORD>(start + 2u, b.ctx->maxParagraphId + 1u));
  // The definition is wanted for either margin option or when the emitter is capturing a cell
  // paragraph at this level; without option text none of this applies.
  const bool asked = b.hasOptions && (GetOptionValue(b.options, "TableMarginLeft=", b.work) ||
                                      GetOptionValue(b.options, "TableMarginRight=", b.work) ||
                                      b.emit->captureCellParagraph[level] != 0);
  if (!asked) return NOERROR;
  CDPABDEFEXT def = FromTemplate(*b.emit);
  // The narrowing keeps the value because TableMarginsFit has already refused a given margin that
  // exceeds 16 bits.
  const WORD m = static_cast<WORD>(margin);
  def.leftMargin = def.firstLineLeftMargin = m;
  def.rightMargin = 0;
  def.leftMarginOffset = def.firstLineOffset = m;
  def.rightMarginPercent = kRightPercentWhole;
  def.extensionFlags = kExtensionPresent;
  def.flags2 = kMarginFlags2;
  def.flags3 = 0;
  if (b.formula != nullptr) def.flags = static_cast<WORD>(def.flags | kPabHideIf);
  def.id = *base;
  STATUS status = EmitRecord(&def, SIG_CD_PABDEFINITION, sizeof def, b.emit);
  if (status == NOERROR && b.formula != nullptr) status = EmitHideFormula(b, def.id);
  if (status != NOERROR) return status;
  // The reference template now names the new definition, so this reference and later ones from the
  // template use it, unless a forced id is set as BuildCell does.
  Put16(b.emit->referenceTemplate, kReferenceIdAt, *base);
  return EmitReference(b);
}

bool AnyOption(const char* options, const char* const* keys, std::size_t n, char* work) {
  for (std::size_t i = 0; i < n; ++i)
    if (GetOptionValue(options, keys[i], work)) return true;
  return false;
}

// Thickness is searched as a bare keyword, without "=", so that names which merely begin with it
// can match as well. BorderImage= alone does not count, since a picture needs the image border
// style.
bool BorderGiven(const char* options, char* work) {
  static const char* const kKeys[] = {"BorderColor=", "BorderStyle=", "BorderEffects="};
  return AnyOption(options, kKeys, 3, work) || FindKeyword(options, "BorderThickness") != nullptr;
}

// Used twice, once to decide on the bracket and once to emit the record, so the two decisions
// cannot drift apart.
bool TabOptionsGiven(const char* options, char* work) {
  static const char* const kKeys[] = {"TabIndent=", "TabFont=", "TabsEqual="};
  return AnyOption(options, kKeys, 3, work);
}

// A table name alone is enough to ask for the attributes record, even without the TableHTML
// keyword.
bool HtmlGiven(const char* options, char* work) {
  return FindKeyword(options, "TableHTML") != nullptr ||
         GetOptionValue(options, "TableName=", work) != 0;
}

// The border image of the table-wide group: server, file path, replica id
// and image name behind the resource part.
void EmitBorderImage(Build& b) {
  namespace L = layout::CDRESOURCE;
  char* texts[3] = {};
  static const char* const kKeys[3] = {"BorderImage=", "BorderServer=", "BorderFilePath="};
  // Each value is duplicated because the next option read overwrites the scratch buffer. The
  // copies are owned here and freed at the end, whether or not a record was built.
  for (int i = 0; i < 3; ++i)
    if (GetOptionValue(b.options, kKeys[i], b.work))
      texts[i] = VexilPropertyDup(b.session, __LINE__, __FILE__, b.options, kKeys[i]);
  const DWORD name = texts[0] != nullptr ? std::strlen(texts[0]) : 0;
  const DWORD server = texts[1] != nullptr ? std::strlen(texts[1]) : 0;
  const DWORD path = texts[2] != nullptr ? std::strlen(texts[2]) : 0;
  const DWORD length = L::kSize + server + path + kReplicaBytes + name;
  const DWORD rounded = length + (length & 1);
  // A total that does not fit the 16-bit length field yields no buffer, and so no record, rather
  // than a truncated length.
  BYTE* r = rounded <= kTableSixteenBits ? static_cast<BYTE*>(QV_ALLOC(b.session, rounded, 1))
                                         : nullptr;
  if (r != nullptr) {
    WordHeader(r, SIG_CD_HREFBORDER, static_cast<WORD>(rounded));
    Put16(r, L::kTypeAt, kNamedElementType);
    Put16(r, L::kResourceClassAt, kSharedImageClass);
    Put16(r, L::kLength1At, static_cast<WORD>(name));
    Put16(r, L::kServerHintLengthAt, static_cast<WORD>(server));
    Put16(r, L::kFileHintLengthAt, static_cast<WORD>(path));
    if (path != 0) Put32(r, L::kFlagsAt, Get32(r, L::kFlagsAt) | kBorderImageFileFlags);
    DWORD at = L::kSize;
    if (server != 0) std::memcpy(r + at, texts[1], server);
    at += server;
    if (path != 0) std::memcpy(r + at, texts[2], path);
    at += path;
    // The replica id is taken only as exactly 16 hex digits, and its second half is stored first:
    // "0123456789ABCDEF" writes 0x89ABCDEF, then 0x01234567. The position advances by 8 bytes in
    // either case, so the image name keeps its place.
    if (GetOptionValue(b.options, "BorderReplica=", b.work) &&
        std::strlen(b.work) == kReplicaDigits && IsHexText(b.work, kReplicaDigits)) {
      char half[9] = {};
      std::memcpy(half, b.work + 8, 8);
      Put32(r, at, static_cast<DWORD>(std::strtoul(half, nullptr, 16)));
      std::memcpy(half, b.work, 8);
      Put32(r, at + 4, static_cast<DWORD>(std::strtoul(half, nullptr, 16)));
    }
    at += kReplicaBytes;
    if (name != 0) std::memcpy(r + at, texts[0], name);
    EmitRecord(r, SIG_CD_HREFBORDER, rounded, b.emit);
    QV_FREE(b.session, r);
  }
  for (char* t : texts)
    if (t != nullptr) QV_FREE(b.session, t);
}

// An HTML attributes record of signature sig from the keys of prefix;
// emitted only when the options gave something.
void EmitHtmlAttributes(Build& b, WORD sig, const char* prefix, const char* options) {
  // Builds the record in the session's shared segment buffer, so nothing else may use that buffer
  // until the record has been emitted. Only the fixed part is cleared; the final length is read
  // back from the header after parsing.
  BYTE* r = reinterpret_cast<BYTE*>(b.session->globals->oneSegBuffer);
  std::memset(r, 0, kHtmlAttributeFixed);
  WordHeader(r, sig, static_cast<WORD>(kHtmlAttributeFixed));
  // The parser is given one byte less than the buffer holds, which leaves room for the pad byte
  // added below when the length is odd.
  if (!ParseHtmlAttributeOptions(b.session, r, kOneSegBufferSize - 1, nullptr, prefix, options,
                                 nullptr))
    return;
  DWORD length = Get16(r, 2);
  if (length & 1) r[length++] = 0;
  Put16(r, 2, static_cast<WORD>(length));
  EmitRecord(r, sig, length, b.emit);
}

// The table-wide group ahead of the table begin: the pre-table record, and,
// bracketed when any is asked for, the tab options, the border (with its
// picture) and the HTML attributes. Returns the left margin the table begin
// takes.
DWORD TableWideGroup(Build& b, WORD columns, WORD rows, DWORD margin) {
  // Decided once before anything is emitted, because the END record below has to match the BEGIN.
  // The pre-table record itself is written with or without the bracket.
  const bool bracketed = BorderGiven(b.options, b.work) || TabOptionsGiven(b.options, b.work) ||
                         HtmlGiven(b.options, b.work);
  if (bracketed) EmitBeginRecord(SIG_CD_PRETABLEBEGIN, kGroupVersion, b.emit);

  namespace P = layout::CDPRETABLEBEGIN;
  BYTE* pre = b.block;
  std::memset(pre, 0, kTablePreBeginRoom);
  WordHeader(pre, SIG_CD_PRETABLEBEGIN, static_cast<WORD>(kPreTableFixed));
  pre[P::kRowsAt] = static_cast<BYTE>(rows);
  pre[P::kColumnsAt] = static_cast<BYTE>(columns);
  DWORD sizing = 0;
  // One bit for each column of fixed width, in a 32-bit field, hence the limit of 32. Fixed widths
  // in columns 0 and 2 give binary 101, that is 5.
  for (WORD c = 0; c < columns && c < 32; ++c)
    if (b.slots->fixedWidth[c] != 0) sizing |= DWORD{1} << c;
  Put32(pre, P::kColumnSizingBits1At, sizing);
  ParseTableOptions(b.session, b.ctx, SIG_CD_PRETABLEBEGIN, pre, b.options, 1);
  // Replaces the margin passed in: the margin definition used the value as given, while the table
  // begin and the cells take the one that accounts for a fit to the window.
  margin = TableLeftMargin(b.options);
  // The length comes from the header and not from a constant, because a table name may have
  // lengthened the record.
  EmitRecord(pre, SIG_CD_PRETABLEBEGIN, Get16(pre, 2), b.emit);

  if (TabOptionsGiven(b.options, b.work)) {
    namespace T = layout::CDTABLEDATAEXTENSION;
    BYTE tabs[kTabOptionsLength] = {};
    WordHeader(tabs, SIG_CD_TABLEDATAEXTENSION, kTabOptionsLength);
    // Has to be set before the options are parsed: FillTabOptions skips the font when this field
    // is below 14.
    Put16(tabs, T::kwcTabLabelFontAt, kTabFontPresent);
    // FillTabOptions sets a default font only when TabFont= is given. This one serves a record
    // asked for by TabIndent= or TabsEqual= alone.
    const DWORD plain = MakeFontId(1, 0, 0, kDefaultPointSize);
    std::memcpy(tabs + T::kSize, &plain, sizeof plain);
    ParseTableOptions(b.session, b.ctx, SIG_CD_TABLEDATAEXTENSION, tabs, b.options, 1);
    EmitRecord(tabs, SIG_CD_TABLEDATAEXTENSION, sizeof tabs, b.emit);
  }
  if (bracketed) {
    if (BorderGiven(b.options, b.work)) {
      CDBorderInfo border;
      // The presets go in first so that the options can change them; sides without a given
      // thickness start at 1.
      border.thicknessTop = border.thicknessLeft = border.thicknessBottom =
          border.thicknessRight = 1;
      border.dropShadowWidth = kDefaultDropShadowWidth;
      ParseBorderOptions(b.session, SIG_CD_BORDERINFO, &border, b.options, 0);
      EmitRecord(&border, SIG_CD_BORDERINFO, sizeof border, b.emit);
      if (border.borderStyle == kBorderStyleImage &&
          GetOptionValue(b.options, "BorderImage=", b.work))
        EmitBorderImage(b);
    }
    if (HtmlGiven(b.options, b.work)) EmitHtmlAttributes(b, SIG_CD_IDNAME, "Table", b.options);
    EmitEndRecord(SIG_CD_PRETABLEBEGIN, kGroupVersion, b.emit);
  }
  return margin;
}

// "CellBorder=": top, bottom, left, right; a digit is a thickness, S or s
// single, D or d double, N or n none; a missing or other character repeats
// the position before it (the first position is then unset).
void ApplyCellBorder(const char* text, BYTE* border, WORD* nibbles) {
  // Tracing "12" over the template's 0x55: top is 1, bottom 2, and left and right repeat 2. The
  // byte becomes 0x10 | 0x80 | 0x02 | 0x08 = 0x9A and the nibbles 0x2122.
  constexpr int kUnset = -1;
  int value[4];
  int previous = kUnset;
  const std::size_t n = std::strlen(text);
  for (int i = 0; i < 4; ++i) {
    int v = previous;
    if (static_cast<std::size_t>(i) < n) {
      const char c = text[i];
      if (c >= '0' && c <= '9')
        v = c - '0';
      else if (c == 'S' || c == 's')
        v = 1;
      else if (c == 'D' || c == 'd')
        v = 2;
      else if (c == 'N' || c == 'n')
        v = 0;
    }
    value[i] = v;
    previous = v;
  }
  // Sides in the order top, bottom, left, right: single and double bits of
  // the border byte and the nibble's shift.
  static const struct {
    BYTE single, dual;
    int shift;
  } kSides[4] = {{0x10, 0x20, 8}, {0x40, 0x80, 12}, {0x01, 0x02, 0}, {0x04, 0x08, 4}};
  // Once the first position is set, the later ones inherit a value and none is unset. If it is
  // unset, each side that is not 1 or 2 loses its bits, so text without a usable character clears
  // all four sides. Otherwise a thickness from 3 to 9 leaves the side's byte bits alone and shows
  // only in the nibbles: "3" gives 0x55 and 0x3333.
  const bool first_unset = value[0] == kUnset;
  WORD word = 0;
  for (int i = 0; i < 4; ++i) {
    const int v = value[i];
    const BYTE both = static_cast<BYTE>(kSides[i].single | kSides[i].dual);
    if (v == 1 || v == 2) {
      *border = static_cast<BYTE>((*border & ~both) | (v == 1 ? kSides[i].single : kSides[i].dual));
    } else if (v == 0 || first_unset) {
      *border = static_cast<BYTE>(*border & ~both);
    }
    if (v > 0) word = static_cast<WORD>(word | (v << kSides[i].shift));
  }
  *nibbles = word;
}

// What a column's option text says for its cells.
struct ColumnLook {
  const char* options = nullptr;  // the column's option text, or null
  BYTE flags = kCellUsesNibbles;
  WORD background = 0;            // colour index
  DWORD cellRgb = 0;              // the cell colour's RGB value
  WORD cellRgbFlags = 0;
  BYTE header[8] = {};            // text header of the cells' text
  DWORD textRgb = 0;              // RGB text colour (0: none)
  WORD textRgbFlags = 0;
};

// Collects a column's settings, starting from the item's default text header, so a column without
// option text still has a complete look. The options pointer is borrowed from the session's slots.
// A colour or font that does not parse leaves the corresponding defaults in place.
void ReadColumn(Build& b, WORD column, ColumnLook* look) {
  const RTItemState* state = b.emit->item->state;
  std::memcpy(look->header, state->defaultTextHeader, sizeof look->header);
  look->options = column < kTableArgumentColumns ? b.slots->columnOptions[column] : nullptr;
  if (look->options == nullptr) return;
  const char* o = look->options;
  WORD index = 0;
  DWORD rgb = 0;
  WORD flags = 0;
  if (GetOptionValue(o, "CellColor=", b.work) &&
      ParseColorValue(b.work, &index, &rgb, &flags) == NOERROR) {
    look->flags |= kCellHasColour;
    look->background = index;
    look->cellRgb = rgb;
    look->cellRgbFlags = flags;
  }
  if (GetOptionValue(o, "TextFont=", b.work)) {
    RTFontSpec spec;
    if (ParseFontSpec(b.work, nullptr, b.emit->item, &spec) == NOERROR) {
      WORD highlight = 0;
      CopyFontAttributes(look->header + layout::CDTEXT::kFontIDAt, &look->textRgb, &highlight,
                         &spec.font[0], &spec.given[0]);
      look->textRgbFlags = static_cast<WORD>(kColorFlagRgb | highlight);
    }
  }
  if (GetOptionValue(o, "VertAlign=", b.work)) {
    if (Starts(b.work, "Center")) look->flags |= kCellCentred;
    if (Starts(b.work, "Bottom")) look->flags |= kCellBottom;
  }
}

// The cell text: "Text=", else the whole option text when it holds no "=",
// in pieces of whole characters; with an RGB text colour each piece is
// bracketed with its colour record.
STATUS EmitCellText(Build& b, const ColumnLook& look) {
  const char* text = "";
  DWORD length = 0;
  if (look.options != nullptr) {
    if (GetOptionValue(look.options, "Text=", b.work)) {
      text = b.work;
      length = static_cast<DWORD>(std::strlen(b.work));
    } else if (std::strchr(look.options, '=') == nullptr) {
      text = look.options;
      length = static_cast<DWORD>(std::strlen(look.options));
    }
  }
  // The body runs at least once, so an empty cell still gets an empty text record. Since text may
  // point into the scratch buffer, no option may be read into it inside the loop.
  DWORD at = 0;
  STATUS status = NOERROR;
  do {
    const DWORD piece = WholeCharacterPiece(text + at, length - at, kTextRecordTextLimit);
    const bool coloured = look.textRgb != 0;
    if (coloured) EmitBeginRecord(SIG_CD_TEXT, kTextBracketVersion, b.emit);
    status = EmitTextRecord(text + at, piece, look.header, b.emit);
    if (coloured) {
      EmitColorRecord(static_cast<BYTE>(SIG_CD_COLOR), look.textRgb, look.textRgbFlags, b.emit);
      status = EmitEndRecord(SIG_CD_TEXT, kTextBracketVersion, b.emit);
    }
    // A piece of zero bytes would not advance the position, so it ends the loop; this is also the
    // way out for empty text.
    if (piece == 0) break;
    at += piece;
  } while (at < length && status == NOERROR);
  return status;
}

// The row records of the first column: height and labels.
void EmitRowRecords(Build& b, const char* o) {
  // Called for column 0 in each row, so that column's settings apply to every row. Each value is
  // emitted before the next read replaces it.
  if (GetOptionValue(o, "RowHeight=", b.work)) {
    BYTE r[kRowHeightLength] = {};
    ByteHeader(r, SIG_CD_TABLEROWHEIGHT, kRowHeightLength);
    Put16(r, layout::CDTABLEROWHEIGHT::kRowHeightAt, LengthOption(o, "RowHeight=", b.work, 0));
    EmitRecord(r, SIG_CD_TABLEROWHEIGHT, sizeof r, b.emit);
  }
  if (GetOptionValue(o, "TabLabel=", b.work))
    EmitNamedRecord(kLabelTab, b.work, static_cast<WORD>(std::strlen(b.work)), b.emit);
  if (GetOptionValue(o, "RowName=", b.work))
    EmitNamedRecord(kLabelRowName, b.work, static_cast<WORD>(std::strlen(b.work)), b.emit);
}

// The first row's cell definition of a column at the cell's margins.
CDPABDEFEXT CellDefinition(const Build& b, DWORD left, DWORD right, WORD id) {
  CDPABDEFEXT def = FromTemplate(*b.emit);
  // The text has to start at least 40 twips inside the cell. Both margins move by the same shift,
  // which keeps the indent: with margins 1440 and 1800 and a cell at 1500, the inset is 1540, the
  // shift 100 and the result 1540 and 1900. A hanging first line is measured from the smaller
  // margin, so it does not end up left of the inset.
  const DWORD inset = left + kCellInset;
  const DWORD smaller = std::min(def.leftMargin, def.firstLineLeftMargin);
  if (def.leftMargin < inset) {
    const DWORD shift = inset - smaller;
    def.leftMargin = static_cast<WORD>(std::min<DWORD>(def.leftMargin + shift, kTableSixteenBits));
    def.firstLineLeftMargin =
        static_cast<WORD>(std::min<DWORD>(def.firstLineLeftMargin + shift, kTableSixteenBits));
  }
  // Covers the case in which the left margin was far enough in and nothing was shifted, but a
  // hanging first line still starts before the inset.
  if (def.firstLineLeftMargin < inset) def.firstLineLeftMargin = static_cast<WORD>(inset);
  // The right margin is a position measured like the cell's right edge, not a width: an edge at
  // 4320 gives 4280. The test avoids an unsigned wrap for edges within the inset.
  def.rightMargin = static_cast<WORD>(right > kCellInset ? right - kCellInset : 0);
  def.flags = static_cast<WORD>(def.flags | kCellDefinitionFlags);
  if (b.formula != nullptr) def.flags = static_cast<WORD>(def.flags | kPabHideIf);
  def.rightMarginPercent = kRightPercentWhole;
  def.flags2 = kCellFlags2;
  def.id = id;
  return def;
}

// One cell. *last: the status of the cell's last record.
STATUS BuildCell(Build& b, const BYTE* cell_template, WORD row, WORD column, DWORD x, WORD base,
                 STATUS* last) {
  namespace C = layout::CDTABLECELL;
  const WORD width = b.slots->columnWidths[column];
  ColumnLook look;
  ReadColumn(b, column, &look);

  BYTE cell[C::kSize];
  std::memcpy(cell, cell_template, sizeof cell);
  // A fractional width is used only for tables fitted to the window, and the total is checked
  // because it is the divisor. A column of 1440 in a total of 5760 gets 1440 * 28800 / 5760 =
  // 7200. The product of a 16-bit width and 28800 fits in 32 bits.
  const bool fit = b.slots->fitToWindow != 0 && b.slots->totalWidth != 0;
  Put16(cell, C::kFractionalWidthAt,
        fit ? static_cast<WORD>(std::min<DWORD>(DWORD{width} * kFractionScale / b.slots->totalWidth,
                                                kTableSixteenBits))
            : 0);
  // The table begin has been emitted by now, so a depth of 1 is the outermost table here, whereas
  // BuildTable tests for 0 before that record. The template carries the outer signature, hence the
  // byte is set again.
  const WORD sig = b.emit->tableDepth <= 1 ? SIG_CD_TABLECELL : SIG_CD_NESTEDTABLECELL;
  cell[0] = static_cast<BYTE>(sig & 0xFF);
  cell[C::kRowAt] = static_cast<BYTE>(row);
  cell[C::kColumnAt] = static_cast<BYTE>(column);
  Put16(cell, C::kLeftMarginAt, static_cast<WORD>(x));
  Put16(cell, C::kRightMarginAt, static_cast<WORD>(x + width));
  cell[C::kFlagsAt] = look.flags;
  Put16(cell, C::kBackgroundColorAt, look.background);
  STATUS status = EmitRecord(cell, sig, sizeof cell, b.emit);
  if (status == NOERROR) status = EmitParagraph(b);
  if (status != NOERROR) return status;

  const int level = std::min(b.emit->tableDepth, kEmitMaxTableDepth);
  // Definitions are emitted in the first row only and kept per nesting level and column. Later
  // rows reuse the stored id, so they depend on row 0 having been built first, and a table at
  // another level has its own entries.
  if (row == 0) {
    const CDPABDEFEXT def =
        CellDefinition(b, x, x + width, static_cast<WORD>(base + 1 + column));
    status = EmitRecord(&def, SIG_CD_PABDEFINITION, sizeof def, b.emit);
    if (status != NOERROR) return status;
    if (b.formula != nullptr) EmitHideFormula(b, def.id);
    b.emit->levelTables[level][column] = def;
  }
  // The forced id directs this one reference to the column's definition. It is reset before the
  // status is checked, so that a failure cannot leave it set for later references.
  b.emit->forcedParagraphId = b.emit->levelTables[level][column].id;
  status = EmitReference(b);
  b.emit->forcedParagraphId = 0;
  if (status != NOERROR) return status;

  *last = EmitCellText(b, look);
  // The content that follows depends on the column's options: row records, image, background
  // colour, then HTML attributes. The name copy for the image is freed whatever BuildImage
  // returns.
  if (look.options != nullptr) {
    if (column == 0) EmitRowRecords(b, look.options);
    if (GetOptionValue(look.options, "BackgroundImage=", b.work) && b.work[0] != '\0') {
      char* name =
          VexilPropertyDup(b.session, __LINE__, __FILE__, look.options, "BackgroundImage=");
      if (name != nullptr) {
        *last = BuildImage(kNamedElementType, kSharedImageClass, name, look.options, 1, b.ctx,
                           ImageArguments());
        QV_FREE(b.session, name);
      }
    }
    // The RGB record is added only for a non-zero value; otherwise the colour index in the cell
    // record is what describes the background.
    if ((look.flags & kCellHasColour) != 0 && look.cellRgb != 0)
      *last = EmitColorRecord(static_cast<BYTE>(SIG_CD_CELLBACKGROUND), look.cellRgb,
                              look.cellRgbFlags, b.emit);
    if (FindKeyword(look.options, "CellHTML") != nullptr)
      EmitHtmlAttributes(b, SIG_CD_CELLIDNAME, "Cell", look.options);
  }
  return NOERROR;
}

}  // namespace

// The margin of the table begin. Missing or empty options give the default, and FIT_TO_WINDOW is
// tested last because it overrides a margin given explicitly.
DWORD TableLeftMargin(const char* options) {
  char work[kOptionValueBufferSize];
  DWORD margin = kTableDefaultLeftMargin;
  if (options == nullptr || options[0] == '\0') return margin;
  if (GetOptionValue(options, "TableMarginLeft=", work)) margin = InchesToTwips(work);
  if (GetOptionValue(options, "TableWidth=", work) && Same(work, "FIT_TO_WINDOW"))
    margin = kTableFitLeftMargin;
  return margin;
}

// Checks that the edges BuildCell stores in 16-bit fields will fit, by adding up the widths just
// as the cell loop does. Testing after each column keeps the 32-bit sum from wrapping: 1440 +
// 40000 passes, and another 30000 gives 71440 and fails.
bool TableMarginsFit(const TableSlots& slots, WORD columns, const char* options) {
  DWORD x = TableLeftMargin(options);
  if (x > kTableSixteenBits) return false;
  for (WORD c = 0; c < columns && c < kTableArgumentColumns; ++c) {
    x += slots.columnWidths[c];
    if (x > kTableSixteenBits) return false;
  }
  // The margin definition before the table takes the margin as given.
  char work[kOptionValueBufferSize];
  // Needed on its own because with FIT_TO_WINDOW the sum above starts from the fit margin, so a
  // given margin that is too large would not be noticed there.
  if (options != nullptr && GetOptionValue(options, "TableMarginLeft=", work) &&
      InchesToTwips(work) > kTableSixteenBits)
    return false;
  return true;
}

STATUS ParseTableOptions(LSXLsiSession* session, RTActionContext* ctx, WORD kind, void* record,
                         const char* options, int new_record) {
  // A missing record is an error, while missing options or an unknown kind leave the record
  // unchanged and succeed. The record must already have its header and defaults, and new_record
  // tells the fillers whether old choices have to be cleared.
  if (record == nullptr) return kStatusBadArgument;
  if (options == nullptr) return NOERROR;
  auto* r = static_cast<BYTE*>(record);
  char work[kOptionValueBufferSize];
  switch (kind) {
    case SIG_CD_TABLEBEGIN:
    case SIG_CD_NESTEDTABLEBEGIN:
      FillTableBegin(r, options, work, new_record);
      return NOERROR;
    case SIG_CD_PRETABLEBEGIN:
      FillPreTableBegin(r, options, work, new_record);
      return NOERROR;
    case SIG_CD_TABLEDATAEXTENSION:
      return FillTabOptions(session, ctx, r, options, work, new_record);
    case SIG_CD_BORDERINFO:
      return ParseBorderOptions(session, kind, record, options, new_record);
    default:
      return NOERROR;
  }
}

void ApplyColumnToCell(RTActionContext* ctx, BYTE* cell, DWORD length, WORD column) {
  namespace C = layout::CDTABLECELL;
  // The length is checked because the fields are written at fixed offsets of a full cell record; a
  // shorter one is left as it is.
  if (ctx == nullptr || ctx->session == nullptr || cell == nullptr || length < C::kSize) return;
  const char* o =
      column < kTableArgumentColumns ? ctx->session->globals->table.columnOptions[column] : nullptr;
  if (o == nullptr) return;
  char work[kOptionValueBufferSize];
  WORD index = 0;
  DWORD rgb = 0;
  WORD flags = 0;
  if (GetOptionValue(o, "CellColor=", work) && ParseColorValue(work, &index, &rgb, &flags) == NOERROR) {
    cell[C::kFlagsAt] = static_cast<BYTE>(cell[C::kFlagsAt] | kCellHasColour);
    Put16(cell, C::kBackgroundColorAt, index);
  }
  // Alignment bits are added to what the cell already has; this function clears none.
  if (GetOptionValue(o, "VertAlign=", work)) {
    if (Starts(work, "Center")) cell[C::kFlagsAt] = static_cast<BYTE>(cell[C::kFlagsAt] | kCellCentred);
    if (Starts(work, "Bottom")) cell[C::kFlagsAt] = static_cast<BYTE>(cell[C::kFlagsAt] | kCellBottom);
  }
}

STATUS EmitColumnCellContent(RTActionContext* ctx, const BYTE* text_header, WORD column) {
  if (ctx == nullptr || ctx->session == nullptr || ctx->emit.item == nullptr ||
      ctx->emit.item->state == nullptr)
    return kStatusBadArgument;
  LSXLsiSession* session = ctx->session;
  // The Build gets neither options nor a hide formula: only the column's own settings count here.
  Build b{ctx, &ctx->emit, session, &session->globals->table, nullptr, false};
  ColumnLook look;
  ReadColumn(b, column, &look);
  // The copied cell's own text header, changed by the column's font.
  if (text_header != nullptr) {
    // The copy discards the font ReadColumn applied to the default header, so TextFont= is applied
    // again on top of the copied one. The RGB colour is reset first so that no value is carried
    // over from the default header. The caller's header must hold at least 8 bytes.
    std::memcpy(look.header, text_header, sizeof look.header);
    RTFontSpec spec;
    if (look.options != nullptr && GetOptionValue(look.options, "TextFont=", b.work) &&
        ParseFontSpec(b.work, nullptr, b.emit->item, &spec) == NOERROR) {
      WORD highlight = 0;
      look.textRgb = 0;
      CopyFontAttributes(look.header + layout::CDTEXT::kFontIDAt, &look.textRgb, &highlight,
                         &spec.font[0], &spec.given[0]);
      look.textRgbFlags = static_cast<WORD>(kColorFlagRgb | highlight);
    }
  }
  STATUS last = EmitCellText(b, look);
  // A failed text emit is returned at once; after that the result is the status of the last image
  // or background record, or of the text when there is neither.
  if (last != NOERROR || look.options == nullptr) return last;
  if (column == 0) EmitRowRecords(b, look.options);
  if (GetOptionValue(look.options, "BackgroundImage=", b.work) && b.work[0] != '\0') {
    char* name = VexilPropertyDup(session, __LINE__, __FILE__, look.options, "BackgroundImage=");
    if (name != nullptr) {
      last = BuildImage(kNamedElementType, kSharedImageClass, name, look.options, 1, ctx,
                        ImageArguments());
      QV_FREE(session, name);
    }
  }
  if ((look.flags & kCellHasColour) != 0 && look.cellRgb != 0)
    last = EmitColorRecord(static_cast<BYTE>(SIG_CD_CELLBACKGROUND), look.cellRgb,
                           look.cellRgbFlags, b.emit);
  if (FindKeyword(look.options, "CellHTML") != nullptr)
    EmitHtmlAttributes(b, SIG_CD_CELLIDNAME, "Cell", look.options);
  return last;
}

STATUS BuildTable(WORD columns, WORD rows, RTActionContext* ctx) {
  if (ctx == nullptr || ctx->session == nullptr || ctx->emit.item == nullptr ||
      ctx->emit.item->state == nullptr)
    return kStatusBadArgument;
  // Sizes and margins are checked before the first emit, so a refused call leaves the output
  // untouched.
  if (columns == 0 || columns > kTableMaxColumns || rows == 0 || rows > kTableMaxRows)
    return kStatusBadArgument;
  LSXLsiSession* session = ctx->session;
  TableSlots& slots = session->globals->table;
  const char* options = ctx->optionText;
  const bool has_options = options != nullptr && options[0] != '\0';
  if (!TableMarginsFit(slots, columns, has_options ? options : nullptr)) return kStatusBadArgument;

  Build b{ctx, &ctx->emit, session, &slots, options, has_options};
  // The formula is borrowed, and only when its length lies between 1 and the size of the message
  // buffer. Otherwise the table is built without hide conditions.
  if (slots.hideFormulaHeld && session->messageWord != 0 &&
      session->messageWord <= kMessageBufferSize) {
    b.formula = session->messageBuffer;
    b.formulaLength = session->messageWord;
  }

  // 1. The paragraph before the table, and the work block.
  STATUS status = EmitParagraph(b);
  if (status != NOERROR) return status;
  // Allocated with room for the pre-table record and its name. From here on, no path returns
  // before the block is freed at the end.
  b.block = static_cast<BYTE*>(QV_ALLOC(session, std::max<DWORD>(kWorkBlockBytes, kTablePreBeginRoom), 1));
  if (b.block == nullptr) return kStatusOutOfMemory;

  // 2, 3. The margins and the id base of the cells' definitions.
  DWORD margin = kTableDefaultLeftMargin;
  if (has_options && GetOptionValue(options, "TableMarginLeft=", b.work))
    margin = InchesToTwips(b.work);
  WORD base = 0;
  status = MarginDefinition(b, margin, &base);

  // 4 to 6. The table-wide group.
  if (status == NOERROR && has_options) margin = TableWideGroup(b, columns, rows, margin);
  if (!has_options) margin = kTableDefaultLeftMargin;

  // 7. The table begin.
  if (status == NOERROR) {
    namespace T = layout::CDTABLEBEGIN;
    BYTE begin[T::kSize] = {};
    const WORD sig = ctx->emit.tableDepth == 0 ? SIG_CD_TABLEBEGIN : SIG_CD_NESTEDTABLEBEGIN;
    ByteHeader(begin, sig, static_cast<BYTE>(sizeof begin));
    Put16(begin, T::kLeftMarginAt, static_cast<WORD>(margin));
    Put16(begin, T::kHorizInterCellSpaceAt, kHorizontalCellSpace);
    Put16(begin, T::kVertInterCellSpaceAt, kVerticalCellSpace);
    Put16(begin, T::kV4HorizInterCellSpaceAt, LengthOption(options, "ColumnSpacing=", b.work, 0));
    Put16(begin, T::kV4VertInterCellSpaceAt, LengthOption(options, "RowSpacing=", b.work, 0));
    // Without option text the fit bit comes from the session's slot, giving 0x0003. With options
    // it depends on TableWidth=, which the parsing below applies to these defaults.
    Put16(begin, T::kFlagsAt,
          !has_options && slots.fitToWindow ? kTableFlagsDefault | kTableFit : kTableFlagsDefault);
    if (has_options) ParseTableOptions(session, ctx, sig, begin, options, 1);
    status = EmitRecord(begin, sig, sizeof begin, b.emit);
  }

  // 8. The cell template.
  namespace C = layout::CDTABLECELL;
  BYTE cell_template[C::kSize] = {};
  ByteHeader(cell_template, SIG_CD_TABLECELL, static_cast<BYTE>(sizeof cell_template));
  cell_template[C::kBorderAt] = kCellBordersSingle;
  Put16(cell_template, C::kv42BorderAt, kCellBorderNibblesSingle);
  cell_template[C::kFlagsAt] = kCellUsesNibbles;
  cell_template[C::kRowSpanAt] = 1;
  cell_template[C::kColumnSpanAt] = 1;
  // The border text is applied once to the template, which BuildCell copies for each cell.
  if (has_options && GetOptionValue(options, "CellBorder=", b.work)) {
    WORD nibbles = 0;
    ApplyCellBorder(b.work, &cell_template[C::kBorderAt], &nibbles);
    Put16(cell_template, C::kv42BorderAt, nibbles);
  }

  // 9. The cells, row by row.
  STATUS last = NOERROR;
  for (WORD row = 0; status == NOERROR && row < rows; ++row) {
    // Each row starts again at the table's margin. With a margin of 1440 and widths of 2000 and
    // 3000, the cells span 1440 to 3440 and 3440 to 6440.
    DWORD x = margin;
    for (WORD column = 0; status == NOERROR && column < columns; ++column) {
      status = BuildCell(b, cell_template, row, column, x, base, &last);
      x += slots.columnWidths[column];
    }
  }
  // The last column's definition has the id base + columns. Recording it keeps later definitions
  // from taking these ids, and it is done even if a cell failed, as some may have been emitted.
  if (ctx->maxParagraphId < base + columns) ctx->maxParagraphId = static_cast<WORD>(base + columns);

  // 10. The end of the table and the insertion point behind it.
  if (status == NOERROR && last == NOERROR) {
    if (has_options && GetOptionValue(options, "RowCycleMilliseconds=", b.work)) {
      BYTE timer[kTimerLength] = {};
      ByteHeader(timer, SIG_CD_TIMERINFO, kTimerLength);
      // Negative values are raised to 0 before the cast to an unsigned type.
      Put32(timer, layout::CDTIMERINFO::kIntervalAt,
            static_cast<DWORD>(std::max(0.0, LeadingDecimal(b.work))));
      EmitRecord(timer, SIG_CD_TIMERINFO, sizeof timer, b.emit);
    }
    BYTE end[kTableEndLength] = {};
    // The depth still includes this table until the end record is out, so 1 means the outermost,
    // as for the cells.
    const WORD sig = ctx->emit.tableDepth <= 1 ? SIG_CD_TABLEEND : SIG_CD_NESTEDTABLEEND;
    ByteHeader(end, sig, kTableEndLength);
    status = EmitRecord(end, sig, sizeof end, b.emit);
    // The block is not needed by the closing records, so it is freed here; the other exit frees it
    // for the failing path.
    QV_FREE(session, b.block);
    b.block = nullptr;
    if (status == NOERROR) status = EmitParagraph(b);
    if (status == NOERROR) status = EmitReference(b);
    ctx->emit.forcedParagraphId = 0;
    if (status == NOERROR)
      status = EmitTextRecord("", 0, ctx->emit.item->state->defaultTextHeader, b.emit);
    return status;
  }
  QV_FREE(session, b.block);
  // A failure that stopped the build has priority over the content status of a cell.
  return status != NOERROR ? status : last;
}

}  // namespace qv
