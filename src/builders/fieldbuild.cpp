// The field builder: see fieldbuild.h.
#include "builders/fieldbuild.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "options/lengths.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/status.h"
#include "records/layouts.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

namespace F = layout::CDFIELD;
namespace X = layout::CDEXTFIELD;
namespace E = layout::CDEXT2FIELD;
namespace N = layout::CDEMBEDDEDCTL;

// Fills the caller's work buffers with the records that describe one field, driven by an options
// string. BuildField writes the record headers, lets the helpers turn type, kind and options into
// bits, then appends formulas, name, description and choices behind the fixed part of the field
// record and stores its length last. The helpers share a FieldWork, whose single value buffer is
// overwritten by the next option read. They read flags before changing them, so what the buffers
// hold on entry can reach the result, and a later step can override an earlier one.
constexpr int kBufferField = 0;
constexpr int kBufferExtField = 1;
constexpr int kBufferExtFormat = 2;
constexpr int kBufferControl = 3;
constexpr int kBufferHtml = 4;

constexpr DWORD kIsoCountryUs = 840;
constexpr double kTwipsPerInch = 1440.0;

// Data types.
constexpr WORD kTypeRich = 0x0001;
constexpr WORD kTypeNumber = 0x0300;
constexpr WORD kTypeTime = 0x0400;
constexpr WORD kTypeText = 0x0500;
constexpr WORD kTypeFormula = 0x0600;
// Added to a type it makes the list form: 0x0500 becomes 0x0501. BuildField masks it off before
// comparing, so kTypeRich, the same bit alone, becomes 0 and matches neither number nor time.
constexpr WORD kTypeListBit = 0x0001;

// Field flags.
constexpr WORD kFieldKeywords = 0x0200;
constexpr WORD kFieldChoicesNotInList = 0xC000;
constexpr WORD kFieldRestrictToEditor = 0x0400;
constexpr WORD kFieldSign = 0x1000;
constexpr WORD kFieldEncrypt = 0x2000;

// Extended field flags.
constexpr DWORD kExt2NativeControl = 0x80;
constexpr DWORD kExt2DynamicSize = 0x200;
constexpr DWORD kExt2NoKeywordHelper = 0x20;
constexpr DWORD kExt2ComputedHtml = 0x2;
constexpr DWORD kExt1NamesPicker = 0x80040000;
// The column field has three bits, so a stored value of 0 to 7: 7 << 25 is 0x0E000000. The border
// field above it takes two bits.
constexpr DWORD kKeywordColumnsShift = 25;
constexpr DWORD kKeywordColumnsMask = 0x0E000000;
constexpr DWORD kKeywordBorderShift = 28;
constexpr DWORD kKeywordBorderMask = 0x30000000;

// Native control record.
constexpr DWORD kControlNative = 0x80000000;
constexpr WORD kControlPercent = 0x0020;
constexpr WORD kControlLength = 36;
constexpr WORD kDefaultControlWidth = 1440;
constexpr WORD kDefaultControlPercent = 100;
constexpr WORD kDefaultControlHeight = 288;

// List delimiters.
constexpr WORD kListDefault = 0x3006;
// The delimiter word has two halves: the low 12 bits are a set of input delimiters, the top 4 hold
// one display code. In the default 0x3006 the input half is comma (2) and semicolon (4), the
// display half semicolon (3).
constexpr WORD kInputBits = 0x0FFF;
constexpr WORD kDisplayBits = 0xF000;
constexpr WORD kInputDefault = 0x0006;
constexpr WORD kDisplayDefault = 0x3004;

// Extended-format record.
constexpr WORD kExtFormatLength = 88;
constexpr DWORD kDateInput4DigitYear = 0x8001;
constexpr DWORD kDateInputAlphaMonth = 0x8002;

// Goes through memcpy, since an offset in a record need not be aligned for its type.
void Put16(BYTE* r, DWORD at, WORD v) { std::memcpy(r + at, &v, sizeof v); }
void Put32(BYTE* r, DWORD at, DWORD v) { std::memcpy(r + at, &v, sizeof v); }
WORD Get16(const BYTE* r, DWORD at) { return LoadWord(r + at); }
DWORD Get32(const BYTE* r, DWORD at) { return LoadDword(r + at); }

bool Same(const char* a, const char* b) { return strcasecmp(a, b) == 0; }
bool Starts(const char* a, const char* b) { return strncasecmp(a, b, std::strlen(b)) == 0; }
bool IsYes(const char* v) { return Same(v, "YES"); }

// A number into a 16-bit field: negative values count as 0, larger ones
// take the field's largest value.
WORD Clamp16(double v) { return v <= 0 ? 0 : v >= 65535.0 ? 0xFFFF : static_cast<WORD>(v); }

// The field's work: its records and the option reader's buffer.
struct FieldWork {
  const char* options;
  BYTE* field;
  BYTE* ext;
  BYTE* format;
  BYTE* control;  // null without a native control record
  // Holds the latest option read. The next Get overwrites it, so a value needed longer has to be
  // used or copied first.
  char value[kOptionValueBufferSize] = {};
  bool Get(const char* key) { return options != nullptr && GetOptionValue(options, key, value); }
};

// A Yes/No option over the bits of a 32-bit field: "YES" (any case) sets
// them, any other value clears them; absent leaves them.
void YesBits(FieldWork& w, const char* key, BYTE* r, DWORD at, DWORD bits, bool wide) {
  if (!w.Get(key)) return;
  // The offset must name a field of the width chosen here: a 32-bit write on a 16-bit field would
  // reach into its neighbour.
  if (wide) {
    const DWORD v = Get32(r, at);
    Put32(r, at, IsYes(w.value) ? v | bits : v & ~bits);
  } else {
    const WORD v = Get16(r, at);
    Put16(r, at, static_cast<WORD>(IsYes(w.value) ? v | bits : v & ~bits));
  }
}

// A compiled formula appended at out (room bytes free): its length in
// *length. 0, the compiler's status, or 1028 when it does not fit.
STATUS CompileInto(const char* text, WORD text_length, BYTE* out, DWORD room, WORD* length) {
  *length = 0;
  DHANDLE handle = NULLHANDLE;
  WORD compiled = 0;
  STATUS status = FormulaCompile(nullptr, 0, text, text_length, &handle, &compiled, nullptr,
                                 nullptr, nullptr, nullptr, nullptr);
  if (status != NOERROR) return status;
  const void* bytes = MemLock(handle);
  if (bytes == nullptr) {
    status = kStatusGenericFailure;
  } else {
    if (compiled > room)
      status = kStatusBadArgument;
    else
      std::memcpy(out, bytes, compiled);
    MemUnlock(handle);
  }
  // Reached on a failed lock or a formula too long as well, so the compiler's handle is freed on
  // each path past a successful compile; *length is set after it, on success alone.
  MemFree(handle);
  if (status == NOERROR) *length = compiled;
  return status;
}

// The native control's size options.
void ControlSize(FieldWork& w) {
  BYTE* c = w.control;
  Put32(w.ext, X::kFlags2At, Get32(w.ext, X::kFlags2At) | kExt2NativeControl);
  if (w.Get("Width=")) {
    const std::size_t n = std::strlen(w.value);
    // The unit is settled in this order: an "in" suffix, a percent sign, the "Unit=" option, and
    // last the size of the number, where 15 and more is a percentage. So "20" means 20 percent,
    // while "14" and "20in" are inches.
    const double number = LeadingDecimal(w.value);
    bool percent = false;
    if (n >= 3 && Same(w.value + n - 2, "in")) {
      percent = false;
    } else if (n >= 2 && w.value[n - 1] == '%') {
      percent = true;
    } else {
      char unit[kOptionValueBufferSize];
      if (w.options != nullptr && GetOptionValue(w.options, "Unit=", unit) && Same(unit, "PERCENT"))
        percent = true;
      else if (w.options != nullptr && GetOptionValue(w.options, "Unit=", unit) && Same(unit, "INCH"))
        percent = false;
      else
        percent = number >= 15;
    }
    WORD flags = Get16(c, N::kFlagsAt);
    if (percent) {
      WORD p = Clamp16(number);
      if (p < 2) p = kDefaultControlPercent;
      Put16(c, N::kPercentageAt, p);
      flags |= kControlPercent;
    } else {
      // 2.5 inches give 3600 twips. Clamp16 stops at 65535, about 45.5 inches.
      WORD t = Clamp16(number * kTwipsPerInch);
      if (t < 2) t = kDefaultControlWidth;
      Put16(c, N::kWidthAt, t);
      flags = static_cast<WORD>(flags & ~kControlPercent);
    }
    Put16(c, N::kFlagsAt, flags);
  }
  YesBits(w, "DynamicSize=", w.ext, X::kFlags2At, kExt2DynamicSize, true);
  if (w.Get("Height=")) {
    // Inches as well, without a unit choice: 0.5 gives 720. Below 2 twips the default of 288, a
    // fifth of an inch, is used.
    WORD t = Clamp16(LeadingDecimal(w.value) * kTwipsPerInch);
    if (t < 2) t = kDefaultControlHeight;
    Put16(c, N::kHeightAt, t);
  }
  if (w.Get("MaxChars=")) Put16(c, N::kMaxCharsAt, Clamp16(LeadingDecimal(w.value)));
  if (w.Get("MaxLines=")) Put16(c, N::kMaxLinesAt, Clamp16(LeadingDecimal(w.value)));
}

// Does nothing without a native control record, which lets TypeFlags call it without asking first.
// The same bit serves several types: 0x1 is set for a calendar, a multi-line text and a combo.
void AddControl(FieldWork& w, DWORD bits) {
  if (w.control != nullptr) Put32(w.control, N::kCtlStyleAt, Get32(w.control, N::kCtlStyleAt) | bits);
}

// Data type and flags by the type; list delimiters of a list.
void TypeFlags(FieldWork& w, const char* type, bool list) {
  // Starts as text, which stays for a type name none of the branches knows. Flags begin with what
  // the records hold and are written back together at the end, while AddControl writes to the
  // control record at once.
  WORD data = list ? kTypeText | kTypeListBit : kTypeText;
  WORD flags = Get16(w.field, F::kFlagsAt);
  DWORD ext1 = Get32(w.ext, X::kFlags1At);
  DWORD ext2 = Get32(w.ext, X::kFlags2At);
  WORD delimiters = list ? kListDefault : 0;
  if (Same(type, "Number")) {
    data = list ? kTypeNumber | kTypeListBit : kTypeNumber;
  } else if (Same(type, "Date/Time") || Same(type, "Date") || Same(type, "Time")) {
    data = list ? kTypeTime | kTypeListBit : kTypeTime;
    if (list) {
      AddControl(w, 0x4);
    } else {
      AddControl(w, w.Get("TimeStyle=") && Same(w.value, "Calendar") ? 0x1 : 0x2);
    }
  } else if (Starts(type, "Rich")) {
    data = kTypeRich;
    flags |= 0x0080;
    // Rich text has no list form here: data type and delimiters ignore the list argument.
    delimiters = 0;
  } else if (Same(type, "Formula")) {
    data = kTypeFormula;
  } else if (Starts(type, "Radio")) {
    data = kTypeText;
    // 0x8280 contains kFieldKeywords (0x0200). BuildField tests that bit to decide whether to
    // store choices; the check, listbox, combo, dialog and keyword types set it too.
    flags |= 0x8280;
  } else if (Starts(type, "Check")) {
    data = kTypeText | kTypeListBit;
    flags |= 0x4280;
  } else if (Same(type, "Text")) {
    flags |= 0x0080;
    if (w.Get("MultiLine=") && IsYes(w.value)) AddControl(w, 0x1);
    if (w.Get("VertScroll=") && IsYes(w.value)) AddControl(w, 0x2);
  } else if (Same(type, "Names")) {
    // The mask strips 0xC000, 0x0200, 0x0010 and 0x0001, so a leftover keyword bit cannot make
    // BuildField store choices. The three name types then differ in the low bits: names has
    // neither, author 0x0001, reader 0x0010, and each mask drops the bit of the others.
    flags = static_cast<WORD>((flags | 0x0084) & 0x3DEE);
  } else if (Starts(type, "Author")) {
    flags = static_cast<WORD>((flags | 0x0085) & 0x3DEF);
    ext1 |= kExt1NamesPicker;
    ext2 &= ~kExt2NoKeywordHelper;
  } else if (Starts(type, "Reader")) {
    flags = static_cast<WORD>((flags | 0x0094) & 0x3DFE);
    ext1 |= kExt1NamesPicker;
    ext2 &= ~kExt2NoKeywordHelper;
  } else if (Same(type, "Listbox")) {
    flags |= 0x0280;
    // Of the top two bits listbox leaves 0x80000000 and combo, below, 0x40000000; each clears the
    // other's.
    ext1 = (ext1 | kExt1NamesPicker) & ~DWORD{0x40000000};
    ext2 &= ~kExt2NoKeywordHelper;
    AddControl(w, 0x2);
  } else if (Starts(type, "Combo")) {
    flags |= 0xC280;
    ext1 = (ext1 & 0x3FFAFFFF) | 0x40040000;
    ext2 &= ~kExt2NoKeywordHelper;
    AddControl(w, 0x1);
  } else if (Same(type, "Password")) {
    flags |= 0x2080;
    ext1 |= kExt1NamesPicker;
    ext2 |= kExt2NoKeywordHelper;
    AddControl(w, 0x4);
  } else if (Starts(type, "Dialog") || Starts(type, "Keyword")) {
    flags |= 0x0280;
    ext1 = 0;
  }
  Put16(w.field, F::kDataTypeAt, data);
  Put16(w.field, F::kFlagsAt, flags);
  Put16(w.field, F::kListDelimAt, delimiters);
  Put32(w.ext, X::kFlags1At, ext1);
  Put32(w.ext, X::kFlags2At, ext2);
}

// Number options.
void NumberOptions(FieldWork& w) {
  BYTE* format = w.field + F::kNumberFormatAt;
  // The attribute and currency switches are read inside this block, so they have no effect without
  // "NumberFormat=".
  if (w.Get("NumberFormat=")) {
    static const struct {
      const char* name;
      BYTE value;
    } kFormats[] = {{"Currency", 3}, {"Fixed", 1}, {"Scientific", 2}, {"General", 0}};
    for (const auto& f : kFormats)
      if (Same(w.value, f.name)) format[layout::NFMT::kFormatAt] = f.value;
    static const struct {
      const char* key;
      BYTE bit;
    } kAttributes[] = {{"NumberPercent=", 0x04},
                       {"ParensWhenNegative=", 0x02},
                       {"ThousandsPunctuated=", 0x01},
                       {"VaryingDecimal=", 0x08}};
    for (const auto& a : kAttributes) {
      if (!w.Get(a.key)) continue;
      BYTE& attributes = format[layout::NFMT::kAttributesAt];
      if (Same(w.value, "Yes")) attributes = static_cast<BYTE>(attributes | a.bit);
      if (Same(w.value, "No")) attributes = static_cast<BYTE>(attributes & ~a.bit);
    }
    static const struct {
      const char* key;
      BYTE bit;
    } kCurrency[] = {{"CurrencySymFollows=", 0x01},
                     {"CurrencySpaceAfter=", 0x02},
                     {"CurrencyISOSym=", 0x04}};
    for (const auto& c : kCurrency) {
      if (!w.Get(c.key)) continue;
      BYTE& flags = w.format[E::kCurrencyFlagsAt];
      if (Same(w.value, "Yes")) {
        flags = static_cast<BYTE>(flags | c.bit);
        w.format[E::kCurrencyPrefAt] = 1;
      } else if (Same(w.value, "No")) {
        flags = static_cast<BYTE>(flags & ~c.bit);
      }
    }
  }
  if (w.Get("ISOCountry=")) Put32(w.format, E::kISOCountryAt, static_cast<DWORD>(std::max(0.0, LeadingDecimal(w.value))));
  // Held within 0 to 255 before the cast, so that 300 is stored as 255 and not wrapped to 44.
  if (w.Get("NumberDigits=")) format[layout::NFMT::kDigitsAt] = static_cast<BYTE>(std::min(255.0, std::max(0.0, LeadingDecimal(w.value))));
  if (w.Get("NumberAttribs=")) {
    const char* v = w.value;
    // Replaces the whole attribute byte, so it overrides the separate switches read above. The
    // first word found, in the order tested, wins and sets one bit; a value with none of the words
    // stores 0.
    format[layout::NFMT::kAttributesAt] = strcasestr(v, "Punctuated") != nullptr ? 0x01
                                          : strcasestr(v, "Paren") != nullptr     ? 0x02
                                          : strcasestr(v, "Percent") != nullptr   ? 0x04
                                          : strcasestr(v, "Vary") != nullptr      ? 0x08
                                                                                  : 0;
  }
}

struct Choice {
  const char* name;
  BYTE value;
};

// The value of the option among the choices (exact or any case); -1 when
// the option is absent or names none of them.
int ChoiceOf(FieldWork& w, const char* key, const Choice* choices, std::size_t n, bool any_case) {
  if (!w.Get(key)) return -1;
  for (std::size_t i = 0; i < n; ++i)
    if (any_case ? Same(w.value, choices[i].name) : std::strcmp(w.value, choices[i].name) == 0)
      return choices[i].value;
  return -1;
}

// Date and time options.
void DateOptions(FieldWork& w) {
  BYTE* time = w.field + F::kTimeFormatAt;
  static const Choice kDate[] = {{"YYMMDD", 0},   {"yyMMDD", 1},   {"MMDD", 2},  {"YYMM", 3},
                                 {"YYYYMMDD", 4}, {"yyyyMMDD", 5}, {"YYYYMM", 6}};
  static const Choice kTime[] = {{"HHMMSS", 0}, {"HHMM", 1}, {"HH", 2}};
  static const Choice kZone[] = {{"NEVER", 0}, {"SOMETIMES", 1}, {"ALWAYS", 2}};
  static const Choice kStructure[] = {{"DATE", 0}, {"TIME", 1}, {"Date&Time", 2}, {"CDATE&TIME", 3}};
  // Compared with exact case, because YYMMDD (0) and yyMMDD (1) differ in nothing else. The format
  // bytes here are written for a value from 0 up, so an unknown word keeps what was there.
  int v = ChoiceOf(w, "DateFormat=", kDate, std::size(kDate), false);
  if (v >= 0) time[layout::TFMT::kDateAt] = static_cast<BYTE>(v);
  if ((v = ChoiceOf(w, "TimeFormat=", kTime, std::size(kTime), true)) >= 0)
    time[layout::TFMT::kTimeAt] = static_cast<BYTE>(v);
  if ((v = ChoiceOf(w, "TimeZone=", kZone, std::size(kZone), true)) >= 0)
    time[layout::TFMT::kZoneAt] = static_cast<BYTE>(v);
  if ((v = ChoiceOf(w, "TimeDateDisplay=", kStructure, std::size(kStructure), true)) >= 0)
    time[layout::TFMT::kStructureAt] = static_cast<BYTE>(v);

  BYTE* x = w.format;
  static const struct {
    const char* key;
    DWORD bits;
  } kInput[] = {{"Input4DigitYear=", kDateInput4DigitYear}, {"InputAlphaMonth=", kDateInputAlphaMonth}};
  for (const auto& in : kInput) {
    if (!w.Get(in.key)) continue;
    const DWORD flags = Get32(x, E::kDTFlagsAt);
    if (Same(w.value, "Yes")) {
      Put32(x, E::kDTFlagsAt, flags | in.bits);
      x[E::kDTPrefAt] = 1;
    } else if (Same(w.value, "No")) {
      // The & 0xFF spares 0x8000, which both flags share: with 0x8003 in the record, a "No" for
      // the four-digit year leaves 0x8002.
      Put32(x, E::kDTFlagsAt, flags & ~(in.bits & 0xFF));
    }
  }
  static const Choice kYear[] = {{"YY", 1},  {"YYYY", 2}, {"GE", 3},   {"GEE", 4},
                                 {"GGE", 5}, {"GGEE", 6}, {"GGGE", 7}, {"GGGEE", 8}};
  static const Choice kMonth[] = {{"M", 1}, {"MM", 2}, {"MMM", 3}, {"MMMM", 4}};
  static const Choice kWeekday[] = {{"WWW", 1}, {"WWWW", 2}, {"WWWP", 3}, {"WWWWP", 4}};
  static const Choice kDay[] = {{"D", 1}, {"DD", 2}};
  static const Choice kShow[] = {{"ALL", 1}, {"YM", 2}, {"WMD", 3}, {"W", 4}, {"M", 5},
                                 {"MD", 6},  {"MDY", 7}, {"D", 8},  {"Y", 9}};
  static const Choice kTimeShow[] = {{"ALL", 4}, {"HM", 2}, {"HMS", 3}, {"H", 1}};
  static const struct {
    const char* key;
    const Choice* choices;
    std::size_t n;
    DWORD at;
  } kFormats[] = {{"DTYearFormat=", kYear, std::size(kYear), E::kDTYearFmtAt},
                  {"DTMonthFormat=", kMonth, std::size(kMonth), E::kDTMonthFmtAt},
                  {"DTDayOfWeekFormat=", kWeekday, std::size(kWeekday), E::kDTDOWFmtAt},
                  {"DTDayFormat=", kDay, std::size(kDay), E::kDTDayFmtAt},
                  {"DTDateDisplay=", kShow, std::size(kShow), E::kDTDShowAt},
                  {"DTTimeDisplay=", kTimeShow, std::size(kTimeShow), E::kDTTShowAt}};
  for (const auto& f : kFormats) {
    if (!w.Get(f.key)) continue;
    x[E::kDTPrefAt] = 1;
    const int value = ChoiceOf(w, f.key, f.choices, f.n, true);
    if (value >= 0) x[f.at] = static_cast<BYTE>(value);
  }
  // One byte holds several settings: 0x01 for today, 0x02 and 0x04 for the four-digit year choice,
  // 0x08 for hiding the current year. Hence the masks, which touch one setting and keep the rest.
  BYTE& special = x[E::kDTDSpecialAt];
  if (w.Get("DTDateToday=")) {
    x[E::kDTPrefAt] = 1;
    if (Same(w.value, "Yes")) special = static_cast<BYTE>(special | 0x01);
    if (Same(w.value, "No")) special = static_cast<BYTE>(special & ~0x01);
  }
  if (w.Get("Output4DigitYear=")) {
    if (Same(w.value, "Always")) special = static_cast<BYTE>((special & ~0x06) | 0x02);
    if (Same(w.value, "OtherCentury")) special = static_cast<BYTE>((special & ~0x06) | 0x04);
    if (Same(w.value, "No")) special = static_cast<BYTE>(special & ~0x02);
  }
  if (w.Get("DTHideCurrentYear=")) {
    x[E::kDTPrefAt] = 1;
    if (Same(w.value, "Yes")) special = static_cast<BYTE>(special | 0x08);
    if (Same(w.value, "No")) special = static_cast<BYTE>(special & ~0x08);
  }
}

// The kind.
void KindFlags(FieldWork& w, const char* kind) {
  // The kind lives in bits 0x0100, 0x0008 and 0x0002: none of them for "Computed when", 0x0100 for
  // "Computed for", 0x0108 for "Computed". Other text counts as editable and adds 0x008A. The
  // first two are matched as prefixes, so the rest of their wording may vary.
  WORD flags = Get16(w.field, F::kFlagsAt);
  if (Starts(kind, "Computed when"))
    flags &= 0xFEF5;
  else if (Starts(kind, "Computed for"))
    flags = static_cast<WORD>((flags | 0x0100) & 0xFFF5);
  else if (Same(kind, "Computed"))
    flags = static_cast<WORD>((flags | 0x0108) & 0xFFFD);
  else
    flags |= 0x008A;
  Put16(w.field, F::kFlagsAt, flags);
}

// The choices of a keyword field, behind the description. Their
// bytes in *length. 0, a compiler's status, or 1028 when they do not fit.
STATUS Choices(FieldWork& w, const char* text, WORD text_length, BYTE* out, DWORD room,
               DWORD* length, DWORD* count) {
  *length = 0;
  *count = 0;
  if (text == nullptr || text_length == 0) return NOERROR;
  const bool given = w.Get("ChoiceStyle=");
  if (!given || Same(w.value, "LIST")) {
    // Every piece between commas is a choice, an empty one too.
    DWORD pieces = 1;
    for (WORD i = 0; i < text_length; ++i)
      if (text[i] == ',') ++pieces;
    // A count word, one length word per piece and the characters without their commas.
    // "Red,Green,Blue" has 14 characters and 3 pieces: 2 + 6 + 12 = 20 bytes.
    const DWORD need = 2 + 2 * pieces + (text_length - (pieces - 1));
    if (need > room) return kStatusBadArgument;
    Put16(out, 0, static_cast<WORD>(pieces));
    DWORD at = 2 + 2 * pieces;
    WORD start = 0;
    DWORD index = 0;
    // Runs one step past the text so that the end closes the last piece as a comma would. Lengths
    // go into the table at the front while the characters collect behind it.
    for (WORD i = 0; i <= text_length; ++i) {
      if (i < text_length && text[i] != ',') continue;
      const WORD n = static_cast<WORD>(i - start);
      Put16(out, 2 + 2 * index++, n);
      std::memcpy(out + at, text + start, n);
      at += n;
      start = static_cast<WORD>(i + 1);
    }
    *length = at;
    *count = pieces;
    return NOERROR;
  }
  if (Same(w.value, "FORMULA")) {
    // Guards the subtraction below: room is unsigned, and room - 2 would wrap to a huge size.
    if (room < 2) return kStatusBadArgument;
    // A count of 0 stands before the compiled formula where a list has its number of pieces.
    // *count stays 0 too, so KeywordLayout stores a column value of 0 unless an option gives one.
    Put16(out, 0, 0);
    WORD compiled = 0;
    const STATUS status = CompileInto(text, text_length, out + 2, room - 2, &compiled);
    if (status != NOERROR) return status;
    *length = 2 + DWORD{compiled};
  }
  return NOERROR;
}

void KeywordLayout(FieldWork& w, DWORD count) {
  DWORD ext1 = Get32(w.ext, X::kFlags1At);
  DWORD columns = 0;
  if (w.Get("NumberKeywordColumns=")) {
    const double n = LeadingDecimal(w.value);
    // Stored as the number less one, within 0 to 7: "3" gives 2, "20" gives 7.
    columns = n <= 1 ? 0 : static_cast<DWORD>(std::min(n - 1, 7.0));
  } else {
    // Without the option there is one column per choice up to eight, so 5 choices store 4; above
    // eight a fixed 4, meaning five columns.
    columns = count == 0 ? 0 : count <= 8 ? count - 1 : 4;
  }
  ext1 = (ext1 & ~kKeywordColumnsMask) | (columns << kKeywordColumnsShift);
  DWORD border = 0;
  if (w.Get("KeywordBorder=")) border = Same(w.value, "Single") ? 1 : Same(w.value, "None") ? 2 : 0;
  ext1 = (ext1 & ~kKeywordBorderMask) | (border << kKeywordBorderShift);
  Put32(w.ext, X::kFlags1At, ext1);
}

// Further switches.
void FurtherOptions(FieldWork& w) {
  // These run after the type step and so override it: "DisplayEntryHelper=No" clears 0x40000,
  // which TypeFlags sets for author and reader fields as part of kExt1NamesPicker.
  YesBits(w, "HideDelimiters=", w.ext, X::kFlags2At, 0x4, true);
  YesBits(w, "RefreshFields=", w.ext, X::kFlags1At, 0x20000, true);
  YesBits(w, "RefreshChoices=", w.ext, X::kFlags2At, 0x1, true);
  YesBits(w, "DisplayEntryHelper=", w.ext, X::kFlags1At, 0x40000, true);
  YesBits(w, "LookupNamesByChar=", w.ext, X::kFlags1At, 0x10000, true);
  YesBits(w, "UseApplet=", w.ext, X::kFlags2At, 0x40, true);
  YesBits(w, "DefaultField=", w.ext, X::kFlags1At, 0x100000, true);
  YesBits(w, "ChoicesNotInList=", w.field, F::kFlagsAt, kFieldChoicesNotInList, false);
  YesBits(w, "RestrictToEditor=", w.field, F::kFlagsAt, kFieldRestrictToEditor, false);
  YesBits(w, "SignField=", w.field, F::kFlagsAt, kFieldSign, false);
  YesBits(w, "EncryptField=", w.field, F::kFlagsAt, kFieldEncrypt, false);
  if (w.Get("TabOrder=")) Put16(w.field, F::kTabOrderAt, Clamp16(LeadingDecimal(w.value)));
}

// List delimiters.
void Delimiters(FieldWork& w, bool multiple_given, bool list) {
  WORD d = Get16(w.field, F::kListDelimAt);
  char input[kOptionValueBufferSize] = {};
  char display[kOptionValueBufferSize] = {};
  const bool has_input = w.options != nullptr && GetOptionValue(w.options, "InputDelimiters=", input);
  const bool has_display =
      w.options != nullptr && GetOptionValue(w.options, "DisplayDelimiter=", display);
  // Naming either side drops the defaults of both; the list step at the end fills in a half that
  // is still empty. "InputDelimiters=Space" on a list gives 0x0001, then 0x3005 with the display
  // default.
  if (has_input || has_display) d = 0;
  if (multiple_given) {
    static const struct {
      const char* word;
      WORD input;
      WORD display;
    } kWords[] = {{"SPACE", 0x0001, 0x1001},
                  {"COMMA", 0x0002, 0x2002},
                  {"SEMICOLON", 0x0004, 0x3004},
                  {"NEWLINE", 0x0008, 0x4008},
                  {"BLANKLINE", 0x0010, 0x5010}};
    if (has_input) {
      WORD bits = 0;
      for (const auto& k : kWords)
        if (strcasestr(input, k.word) != nullptr) bits |= k.input;
      d = static_cast<WORD>((d & kDisplayBits) | bits);
    }
    if (has_display) {
      WORD bits = 0;
      for (const auto& k : kWords)
        if (strcasestr(display, k.word) != nullptr) bits |= k.display;
      // Display values carry the input bit of the same delimiter, and this OR brings it along:
      // input Comma with display Newline gives 0x0002, then 0x400A.
      d = static_cast<WORD>((d & kInputBits) | bits);
    }
  }
  if (list) {
    if ((d & kInputBits) == 0) d |= kInputDefault;
    if ((d & kDisplayBits) == 0) d |= kDisplayDefault;
  }
  Put16(w.field, F::kListDelimAt, d);
}

// The computed-HTML formula behind the extended field record.
STATUS ComputedHtml(FieldWork& w) {
  if (!w.Get("ComputedHTML=")) return NOERROR;
  // The flag goes off first and comes back after a successful compile, so an empty value, a failed
  // compile or an empty result leaves it off.
  DWORD flags2 = Get32(w.ext, X::kFlags2At) & ~kExt2ComputedHtml;
  Put32(w.ext, X::kFlags2At, flags2);
  if (w.value[0] == '\0') return NOERROR;
  // The formula goes behind the fixed part and the two name texts whose lengths the record holds,
  // preceded by its own length as a DWORD, for which the 4 bytes are kept.
  const DWORD at = X::kSize + Get16(w.ext, X::kEntryDBNameLenAt) + Get16(w.ext, X::kEntryViewNameLenAt);
  WORD compiled = 0;
  const STATUS status = CompileInto(w.value, static_cast<WORD>(std::strlen(w.value)), w.ext + at + 4,
                                    kFieldWorkBufferSize - at - 4, &compiled);
  if (status != NOERROR) return status;
  if (compiled == 0) return NOERROR;
  Put32(w.ext, at, compiled);
  Put32(w.ext, X::kFlags2At, flags2 | kExt2ComputedHtml);
  Put16(w.ext, 2, static_cast<WORD>(at + 4 + compiled));
  return NOERROR;
}

}  // namespace

// The order of the steps counts: the type step must come before the formats, which depend on the
// data type it stores, and before the keyword test; the switches come after the types they
// override. A failure returns at once and can leave the buffers partly filled, with the field
// record's length not yet stored.
STATUS BuildField(LSXLsiSession* session, VexilRTItem* item, const FieldArguments& args,
                  void* const buffers[kFieldWorkBuffers]) {
  if (buffers == nullptr) return kStatusBadArgument;
  for (int i = 0; i < kFieldWorkBuffers; ++i)
    if (buffers[i] == nullptr) return kStatusBadArgument;
  const char* name = args.name != nullptr && args.name[0] != '\0' ? args.name : "Untitled";
  const char* type = args.type != nullptr && args.type[0] != '\0' ? args.type : "Text";
  const char* kind = args.kind != nullptr && args.kind[0] != '\0' ? args.kind : "Editable";
  FieldWork w{args.options,
              static_cast<BYTE*>(buffers[kBufferField]),
              static_cast<BYTE*>(buffers[kBufferExtField]),
              static_cast<BYTE*>(buffers[kBufferExtFormat]),
              nullptr};

  // 1, 2. The records and their kind.
  const bool multiple_given = w.Get("Multiple=") && !Same(w.value, "No");
  // "Yes" alone makes a list. Another value that is not "No" still lets Delimiters read the two
  // delimiter options, without the list defaults.
  const bool list = w.Get("Multiple=") && Same(w.value, "Yes");
  Put16(w.field, 0, SIG_CD_FIELD);
  Put16(w.ext, 0, SIG_CD_EXT_FIELD);
  Put16(w.ext, 2, static_cast<WORD>(X::kSize));
  Put16(w.format, 0, SIG_CD_EXT2_FIELD);
  Put16(w.format, 2, kExtFormatLength);
  Put32(w.format, E::kISOCountryAt, kIsoCountryUs);
  auto* control = static_cast<BYTE*>(buffers[kBufferControl]);
  if (w.Get("OSStyle=") && Same(w.value, "Native")) {
    Put16(control, 0, SIG_CD_EMBEDDEDCTL);
    Put16(control, 2, kControlLength);
    Put32(control, N::kCtlStyleAt, kControlNative);
    w.control = control;
  } else {
    // Zeroes the record, so the buffer carries no signature or old content when no native control
    // is wanted.
    std::memset(control, 0, N::kSize);
  }
  if (item != nullptr && item->state != nullptr)
    std::memcpy(w.field + F::kFontIDAt, item->state->defaultTextHeader + layout::CDTEXT::kFontIDAt, 4);

  // 3. HTML attributes.
  if (args.options != nullptr && FindKeyword(args.options, "FieldHTML") != nullptr) {
    auto* html = static_cast<BYTE*>(buffers[kBufferHtml]);
    Put16(html, 0, SIG_CD_IDNAME);
    Put16(html, 2, static_cast<WORD>(kHtmlAttributeFixed));
    // On failure the fixed part, signature included, is zeroed and the field is built without HTML
    // attributes; the call does not fail.
    if (!ParseHtmlAttributeOptions(session, html, kFieldWorkBufferSize, nullptr, "Field",
                                   args.options, nullptr))
      std::memset(html, 0, kHtmlAttributeFixed);
  }

  // 4 to 8. Size, type, number and date formats, kind.
  if (w.control != nullptr) ControlSize(w);
  TypeFlags(w, type, list);
  // Read back from the record, since several type words lead to one data type: "Date", "Time" and
  // "Date/Time" all store 0x0400 or its list form.
  const WORD data = Get16(w.field, F::kDataTypeAt);
  if ((data & ~kTypeListBit) == kTypeNumber) NumberOptions(w);
  if ((data & ~kTypeListBit) == kTypeTime) DateOptions(w);
  KindFlags(w, kind);

  // 9, 10. Formulas, name, description and choices.
  DWORD at = F::kSize;
  static constexpr DWORD kLengthAt[kFieldFormulas] = {F::kDVLengthAt, F::kITLengthAt,
                                                      F::kIVLengthAt};
  for (int i = 0; i < kFieldFormulas; ++i) {
    // A skipped formula takes no bytes and leaves its length field alone; those present follow one
    // another directly, as at moves on by the compiled size.
    if (args.formulas[i] == nullptr || args.formulaLengths[i] == 0) continue;
    WORD compiled = 0;
    const STATUS status = CompileInto(args.formulas[i], args.formulaLengths[i], w.field + at,
                                      kFieldWorkBufferSize - at, &compiled);
    if (status != NOERROR) return status;
    Put16(w.field, kLengthAt[i], compiled);
    at += compiled;
  }
  const DWORD name_length = static_cast<DWORD>(std::strlen(name));
  const char* description = args.description != nullptr ? args.description : "";
  const DWORD description_length = static_cast<DWORD>(std::strlen(description));
  // The two 16-bit limits are tested first, which keeps the sum from wrapping as well as making
  // both lengths fit their fields.
  if (name_length > 0xFFFF || description_length > 0xFFFF ||
      at + name_length + description_length > kFieldWorkBufferSize)
    return kStatusBadArgument;
  std::memcpy(w.field + at, name, name_length);
  Put16(w.field, F::kNameLengthAt, static_cast<WORD>(name_length));
  at += name_length;
  std::memcpy(w.field + at, description, description_length);
  Put16(w.field, F::kDescLengthAt, static_cast<WORD>(description_length));
  at += description_length;
  // Decided by the flag in the record, not by args.choices: choices given for a field without this
  // bit are ignored.
  if ((Get16(w.field, F::kFlagsAt) & kFieldKeywords) != 0) {
    DWORD choices_length = 0;
    DWORD count = 0;
    const STATUS status =
        Choices(w, args.choices, args.choices != nullptr ? args.choicesLength : 0, w.field + at,
                kFieldWorkBufferSize - at, &choices_length, &count);
    if (status != NOERROR) return status;
    if (choices_length > 0xFFFF) return kStatusBadArgument;
    Put16(w.field, F::kTextValueLengthAt, static_cast<WORD>(choices_length));
    at += choices_length;
    KeywordLayout(w, count);
  }

  // 11 to 14. Switches, delimiters, computed HTML, the record's length.
  FurtherOptions(w);
  Delimiters(w, multiple_given, list);
  const STATUS status = ComputedHtml(w);
  if (status != NOERROR) return status;
  // The emitted record is padded to an even length: it must stay within the
  // buffer and its 16-bit length.
  if (at + (at & 1) > kFieldWorkBufferSize || at + (at & 1) > 0xFFFF) return kStatusBadArgument;
  // The length without the padding byte; at is the sum of the fixed part and the pieces appended
  // behind it.
  Put16(w.field, 2, static_cast<WORD>(at));
  return NOERROR;
}

}  // namespace qv
