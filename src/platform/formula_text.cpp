// Text and time helpers of the formula language. Text is LMBCS; plain ASCII
// is handled as itself, anything else goes through ICU's "LMBCS-1"
// converter and ICU's case mappings.
#include "platform/formula_internal.h"
#include "platform/timedate.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace qv::formula {
namespace {

// Provides the text and time primitives of the formula language. Text functions take a byte-wise
// path for plain ASCII and otherwise decode LMBCS to code points, work on those and encode the
// result again, sharing one ICU converter per thread. Time functions pass between the packed
// TIMEDATE, which holds hundredths of a second in one word and a Julian day plus zone bits in the
// other, and LocalParts, the broken-down local form. Differences and comparisons go through a
// single linear count of hundredths, while calendar steps go through local parts. A missing date
// or missing time is a sentinel value that each time function has to respect.
struct Converter {
  UConverter* cnv = nullptr;
  Converter() {
    UErrorCode ec = U_ZERO_ERROR;
    cnv = ucnv_open("LMBCS-1", &ec);
    if (U_FAILURE(ec)) cnv = nullptr;
  }
  ~Converter() {
    if (cnv) ucnv_close(cnv);
  }
};

// One converter per thread, since an ICU converter carries state and must not be used by two
// threads at once. It is reset so nothing is left from an earlier string. The pointer stays owned
// here: callers must not close it, and must handle null when ICU has no such converter.
UConverter* Lmbcs() {
  thread_local Converter c;
  if (c.cnv) ucnv_reset(c.cnv);
  return c.cnv;
}

}  // namespace

// Control bytes below 0x20 are refused because in LMBCS they can introduce a multi-byte character;
// tab and newline therefore take the converter path too. NUL is let through as itself.
bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80 || (c < 0x20 && c != 0)) return false;
  return true;
}

std::u32string Decode(std::string_view lmbcs) {
  std::u32string out;
  if (IsAscii(lmbcs)) {
    out.assign(lmbcs.begin(), lmbcs.end());
    return out;
  }
  UConverter* cnv = Lmbcs();
  if (!cnv) {
    // Without a converter each non-ASCII byte becomes one question mark, so a multi-byte character
    // may turn into several characters.
    for (unsigned char c : lmbcs) out.push_back(c < 0x80 ? c : U'?');
    return out;
  }
  // Sized generously up front, because the conversion is made once with no retry for a larger
  // buffer.
  std::u16string u16(lmbcs.size() * 2 + 4, u'\0');
  UErrorCode ec = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(cnv, reinterpret_cast<UChar*>(u16.data()), static_cast<int32_t>(u16.size()),
                            lmbcs.data(), static_cast<int32_t>(lmbcs.size()), &ec);
  // A failed conversion gives an empty string, not an error.
  if (U_FAILURE(ec)) n = 0;
  out.reserve(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n;) {
    UChar32 cp;
    // Joins surrogate pairs, so each output element is one full code point; the macro moves i
    // forward by one or two.
    U16_NEXT(u16.data(), i, n, cp);
    out.push_back(static_cast<char32_t>(cp));
  }
  return out;
}

std::string Encode(std::u32string_view text) {
  bool ascii = true;
  // The same test as IsAscii, so text that takes the shortcut here also takes it when decoded
  // again.
  for (char32_t c : text)
    if (c >= 0x80 || (c < 0x20 && c != 0)) ascii = false;
  if (ascii) return std::string(text.begin(), text.end());
  std::u16string u16;
  u16.reserve(text.size());
  for (char32_t c : text) {
    // Lone surrogates and values past the Unicode range have no valid UTF-16 form and are replaced
    // before the split below.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = U'?';
    if (c >= 0x10000) {
      u16.push_back(static_cast<char16_t>(U16_LEAD(c)));
      u16.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    } else {
      u16.push_back(static_cast<char16_t>(c));
    }
  }
  UConverter* cnv = Lmbcs();
  std::string out;
  if (!cnv) {
    // Works on UTF-16 units, so a character above 0xFFFF comes out as two question marks.
    for (char16_t c : u16) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
  }
  out.resize(u16.size() * 4 + 4);
  UErrorCode ec = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(cnv, out.data(), static_cast<int32_t>(out.size()),
                              reinterpret_cast<const UChar*>(u16.data()), static_cast<int32_t>(u16.size()), &ec);
  if (U_FAILURE(ec)) n = 0;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string UpperCase(std::string_view s) {
  if (IsAscii(s)) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
  }
  std::u32string u = Decode(s);
  // Maps one code point to one code point, so the character count is kept; the German sharp s
  // stays as it is instead of becoming SS.
  for (char32_t& c : u) c = static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
  return Encode(u);
}

std::string LowerCase(std::string_view s) {
  if (IsAscii(s)) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
  }
  std::u32string u = Decode(s);
  for (char32_t& c : u) c = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
  return Encode(u);
}

// First letter of each word in upper case, the rest in lower case; a word
// starts after a character that is not a letter or digit.
std::string ProperCase(std::string_view s) {
  std::u32string u = Decode(s);
  bool start = true;
  for (char32_t& c : u) {
    const UChar32 cp = static_cast<UChar32>(c);
    if (u_isalnum(cp)) {
      // Title case differs from upper case for a few digraph letters. Digits count as word
      // characters, so "3rd" stays "3rd".
      c = static_cast<char32_t>(start ? u_totitle(cp) : u_tolower(cp));
      start = false;
    } else {
      start = true;
    }
  }
  return Encode(u);
}

// Orders by case-folded code point, not by any language's collation. When one text is a prefix of
// the other, the shorter comes first. If either side is not plain ASCII, both are decoded so that
// like is compared with like.
int CompareNoCase(std::string_view a, std::string_view b) {
  if (IsAscii(a) && IsAscii(b)) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      int x = std::tolower(static_cast<unsigned char>(a[i]));
      int y = std::tolower(static_cast<unsigned char>(b[i]));
      if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  }
  std::u32string x = Decode(a), y = Decode(b);
  const std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) {
    UChar32 p = u_foldCase(static_cast<UChar32>(x[i]), U_FOLD_CASE_DEFAULT);
    UChar32 q = u_foldCase(static_cast<UChar32>(y[i]), U_FOLD_CASE_DEFAULT);
    if (p != q) return p < q ? -1 : 1;
  }
  return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

// Counts code points, not bytes, so a multi-byte LMBCS character counts once.
std::size_t CharCount(std::string_view s) { return IsAscii(s) ? s.size() : Decode(s).size(); }

// ---------------------------------------------------------------- time

namespace {

// Julian day number of the Unix epoch, the bridge between time_t and the day held in a TIMEDATE.
constexpr std::int64_t kUnixEpochJulian = 2440588;  // 1970-01-01
constexpr std::int64_t kHundredthsPerDay = 8640000;

std::int64_t JulianFromCivil(int y, int m, int d) {
  // Days from civil (proleptic Gregorian), then shifted to the Julian day.
  y -= m <= 2;
  // Years are counted from March, so the leap day falls at the end of a year, and are grouped in
  // 400-year eras of 146097 days. The adjusted dividend makes the division round down for negative
  // years. Check: 2000-03-01 is era 5 with day 0, so 730485 - 719468 + 2440588 = 2451605.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + kUnixEpochJulian;
}

// Exact inverse of JulianFromCivil, with the same March-based eras. The result month is shifted
// back at the end, and January and February move into the following calendar year.
void CivilFromJulian(std::int64_t jd, int* y, int* m, int* d) {
  std::int64_t z = jd - kUnixEpochJulian + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

// The zone byte (high byte of Innards[1]) of the process's time zone.
DWORD LocalZoneBits() {
  std::time_t now = std::time(nullptr);
  std::tm jan{}, jul{};
  std::tm cur{};
  localtime_r(&now, &cur);
  // January and July are probed because one of them lies outside daylight time in either
  // hemisphere. The smaller offset is the standard one, and a difference means the zone observes
  // daylight time this year, whatever today's date is.
  jan.tm_year = jul.tm_year = cur.tm_year;
  jan.tm_mon = 0;
  jul.tm_mon = 6;
  jan.tm_mday = jul.tm_mday = 1;
  jan.tm_isdst = jul.tm_isdst = -1;
  std::time_t a = std::mktime(&jan), b = std::mktime(&jul);
  std::tm ja{}, jb{};
  localtime_r(&a, &ja);
  localtime_r(&b, &jb);
  const long off_a = ja.tm_gmtoff, off_b = jb.tm_gmtoff;
  const long standard = std::min(off_a, off_b);
  const bool dst = off_a != off_b;
  const long mag = standard < 0 ? -standard : standard;
  DWORD bits = 0;
  // Whole hours go in bits 24-27, quarter hours in bits 28-29, bit 30 marks zones east of
  // Greenwich and bit 31 daylight time. For UTC+5:30 without daylight time that is 5, 2 and the
  // east bit: 0x65000000.
  bits |= static_cast<DWORD>((mag / 3600) & 0x0F) << 24;
  bits |= static_cast<DWORD>(((mag % 3600) / 900) & 0x03) << 28;
  if (standard > 0) bits |= 0x40000000u;
  if (dst) bits |= 0x80000000u;
  return bits;
}

// Each half has its own sentinel: kAnyDay in the day word means no date, kAllDay in the time word
// means no time. Test these before doing arithmetic on the words.
bool HasDate(const TIMEDATE& t) { return t.Innards[1] != kAnyDay; }
bool HasTime(const TIMEDATE& t) { return t.Innards[0] != kAllDay; }

// Hundredths since the Julian epoch (GMT); date-only values at midnight,
// time-only values on day 0.
std::int64_t Linear(const TIMEDATE& t) {
  // The mask strips the zone byte, so two values for the same instant with different zones give
  // the same count.
  const std::int64_t day = HasDate(t) ? (t.Innards[1] & 0x00FFFFFF) : 0;
  const std::int64_t hs = HasTime(t) ? t.Innards[0] : 0;
  return day * kHundredthsPerDay + hs;
}

}  // namespace

TIMEDATE TimeFromLocal(const LocalParts& p) {
  TIMEDATE t;
  // A time without a date is stored as wall-clock time: without a day there is no way to tell
  // which offset from GMT applies.
  if (!p.has_date) {
    t.Innards[1] = kAnyDay;
    t.Innards[0] = static_cast<DWORD>(((p.hour * 60 + p.minute) * 60 + p.second) * 100 + p.hundredths);
    return t;
  }
  // A date alone is stored as the local calendar day with no shift to GMT, so reading it back
  // cannot land on a neighbouring day.
  if (!p.has_time) {
    t.Innards[0] = kAllDay;
    t.Innards[1] = static_cast<DWORD>(JulianFromCivil(p.year, p.month, p.day) & 0x00FFFFFF) | LocalZoneBits();
    return t;
  }
  std::tm tm{};
  tm.tm_year = p.year - 1900;
  tm.tm_mon = p.month - 1;
  tm.tm_mday = p.day;
  tm.tm_hour = p.hour;
  tm.tm_min = p.minute;
  tm.tm_sec = p.second;
  // Minus one lets mktime work out whether daylight time applies on that date.
  tm.tm_isdst = -1;
  const std::time_t secs = std::mktime(&tm);
  std::int64_t total = static_cast<std::int64_t>(secs) * 100 + p.hundredths;
  std::int64_t days = total / kHundredthsPerDay;
  std::int64_t rem = total % kHundredthsPerDay;
  // Division truncates toward zero, so instants before 1970 need a correction. One second before
  // the epoch is -100 hundredths: day 0 and -100 become day -1 and 8639900.
  if (rem < 0) {
    rem += kHundredthsPerDay;
    --days;
  }
  t.Innards[0] = static_cast<DWORD>(rem);
  t.Innards[1] = static_cast<DWORD>((days + kUnixEpochJulian) & 0x00FFFFFF) | LocalZoneBits();
  return t;
}

// Reverses TimeFromLocal and mirrors its three cases; only a value with both date and time is
// moved from GMT to local time. Returns false when both halves are sentinels, with the parts left
// at their defaults.
bool TimeToLocal(const TIMEDATE& t, LocalParts* p) {
  *p = LocalParts{};
  p->has_date = HasDate(t);
  p->has_time = HasTime(t);
  if (!p->has_date && !p->has_time) return false;
  if (!p->has_date) {
    // The remainder keeps an out-of-range time word within one day, so the hour stays in 0 to 23.
    std::int64_t hs = t.Innards[0] % kHundredthsPerDay;
    p->hundredths = static_cast<int>(hs % 100);
    p->second = static_cast<int>((hs / 100) % 60);
    p->minute = static_cast<int>((hs / 6000) % 60);
    p->hour = static_cast<int>(hs / 360000);
    return true;
  }
  const std::int64_t jd = t.Innards[1] & 0x00FFFFFF;
  if (!p->has_time) {
    CivilFromJulian(jd, &p->year, &p->month, &p->day);
    return true;
  }
  const std::int64_t total = (jd - kUnixEpochJulian) * kHundredthsPerDay + (t.Innards[0] % kHundredthsPerDay);
  // Rounds down for negative totals, in step with the hundredths below: -1 gives second -1 with 99
  // hundredths, not second 0.
  std::time_t secs = static_cast<std::time_t>(total >= 0 ? total / 100 : (total - 99) / 100);
  std::tm tm{};
  localtime_r(&secs, &tm);
  p->year = tm.tm_year + 1900;
  p->month = tm.tm_mon + 1;
  p->day = tm.tm_mday;
  p->hour = tm.tm_hour;
  p->minute = tm.tm_min;
  p->second = tm.tm_sec;
  p->hundredths = static_cast<int>(((total % 100) + 100) % 100);
  return true;
}

TIMEDATE TimeNow() {
  TIMEDATE t;
  TimeGetCurrent(&t);
  return t;
}

// In seconds, positive when a is later. A date alone counts as midnight and a time alone as lying
// on day 0, so mixing kinds gives a number that is rarely useful.
double TimeDiffSeconds(const TIMEDATE& a, const TIMEDATE& b) {
  return static_cast<double>(Linear(a) - Linear(b)) / 100.0;
}

// Adds to whatever halves the value has and leaves missing ones missing; a value with neither
// comes back unchanged. The zone bits are carried over as they were.
TIMEDATE TimeAddSeconds(const TIMEDATE& t, double seconds) {
  if (!HasDate(t) && !HasTime(t)) return t;
  const double delta_d = std::round(seconds * 100.0);
  const double limit = 1e15;
  // The double is clamped before the cast, because converting one outside the integer's range is
  // undefined. The limit also leaves ample room for the additions below.
  const std::int64_t delta = static_cast<std::int64_t>(std::fmax(-limit, std::fmin(limit, delta_d)));
  TIMEDATE r = t;
  if (!HasTime(t)) {  // a date moves by whole days
    // The division truncates toward zero, so less than 24 hours in either direction leaves a date
    // alone.
    std::int64_t day = (t.Innards[1] & 0x00FFFFFF) + delta / kHundredthsPerDay;
    if (day < 0) day = 0;
    r.Innards[1] = (t.Innards[1] & 0xFF000000u) | static_cast<DWORD>(day & 0x00FFFFFF);
    return r;
  }
  if (!HasDate(t)) {  // a time of day wraps around midnight
    // The remainder can be negative, hence the correction: 00:00:10 minus 20 seconds gives -1000
    // and then 8639000, which is 23:59:50.
    std::int64_t hs = (static_cast<std::int64_t>(t.Innards[0]) + delta) % kHundredthsPerDay;
    if (hs < 0) hs += kHundredthsPerDay;
    r.Innards[0] = static_cast<DWORD>(hs);
    return r;
  }
  std::int64_t lin = Linear(t) + delta;
  if (lin < 0) lin = 0;
  std::int64_t day = lin / kHundredthsPerDay;
  // The day has only 24 bits; a larger one would spill into the zone byte, so it is held at the
  // maximum.
  if (day > 0x00FFFFFF) day = 0x00FFFFFF;
  r.Innards[0] = static_cast<DWORD>(lin % kHundredthsPerDay);
  r.Innards[1] = (t.Innards[1] & 0xFF000000u) | static_cast<DWORD>(day);
  return r;
}

// Applies years, months and days to the local calendar date, then seconds to the result. The
// wall-clock time is thus kept when a day step crosses a daylight change. With no date, only
// seconds have an effect; with no time, seconds are ignored.
TIMEDATE TimeAdjust(const TIMEDATE& t, int years, int months, int days, double seconds) {
  LocalParts p;
  if (!TimeToLocal(t, &p)) return t;
  if (p.has_date) {
    // Months carry into years; a day past the month's end runs on into the
    // next month.
    long long m = static_cast<long long>(p.month - 1) + months + 12LL * years;
    // The month index is zero-based and may be negative, so the quotient is forced to round down:
    // January minus one month is index -1, giving the previous year and index 11, December.
    long long y = p.year + (m >= 0 ? m / 12 : (m - 11) / 12);
    m = ((m % 12) + 12) % 12;
    if (y < 1) y = 1;
    if (y > 9999) y = 9999;
    // Starting from the first of the month and adding day - 1 is what lets long days run on: 31
    // January 2023 plus one month is 1 February plus 30 days, 3 March. The day step is limited so
    // the sum stays in a range the calendar functions can handle.
    const std::int64_t jd = JulianFromCivil(static_cast<int>(y), static_cast<int>(m + 1), 1) + (p.day - 1) +
                            std::max(-3000000, std::min(3000000, days));
    CivilFromJulian(jd, &p.year, &p.month, &p.day);
  }
  // Rebuilt from local parts, so the zone bits are those of the process, not those of the value
  // passed in.
  TIMEDATE r = TimeFromLocal(p);
  if (p.has_time && seconds != 0) r = TimeAddSeconds(r, seconds);
  return r;
}

// Compares instants and ignores the zone bits. A date alone equals the same day at 00:00 GMT, and
// a time alone sorts before values with a real date.
int TimeCompare(const TIMEDATE& a, const TIMEDATE& b) {
  const std::int64_t x = Linear(a), y = Linear(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Gives "MM/DD/YYYY", "HH:MM:SS AM" or both joined by a space, in local time; hundredths are
// dropped. A value with neither half gives an empty string.
std::string TimeText(const TIMEDATE& t) {
  LocalParts p;
  if (!TimeToLocal(t, &p)) return std::string();
  char buf[64];
  std::string out;
  if (p.has_date) {
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", p.month, p.day, p.year);
    out += buf;
  }
  if (p.has_time) {
    // On the 12-hour clock both midnight and noon are written as 12: hour 0 is 12 AM, hour 12 is
    // 12 PM.
    const int h12 = p.hour % 12 == 0 ? 12 : p.hour % 12;
    std::snprintf(buf, sizeof buf, "%s%02d:%02d:%02d %s", out.empty() ? "" : " ", h12, p.minute,
                  p.second, p.hour < 12 ? "AM" : "PM");
    out += buf;
  }
  return out;
}

std::string NumberText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
  // Also catches negative zero, which would otherwise print as "-0".
  if (d == 0) return "0";
  char buf[64];
  // Fifteen digits hide binary rounding noise: 0.1 + 0.2 prints as 0.3. Very large or small values
  // switch to exponent form.
  std::snprintf(buf, sizeof buf, "%.15g", d);
  return buf;
}

// [date-time] literal: a date "M/D/Y", "M/D" or "Y-M-D", a time
// "H:MM[:SS[.hh]] [AM|PM]", or a date followed by a time.
bool ParseTimeLiteral(std::string_view text, TIMEDATE* t) {
  std::size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  // Reads at most max_digits digits and stops there, so the value cannot overflow and surplus
  // digits remain for the next check to reject. Fails if there is no digit.
  auto number = [&](int* v, int max_digits) -> bool {
    int n = 0, digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && digits < max_digits) {
      n = n * 10 + (text[i] - '0');
      ++i;
      ++digits;
    }
    *v = n;
    return digits > 0;
  };
  LocalParts p;
  p.has_date = false;
  p.has_time = false;
  skip();
  // Date part?
  std::size_t save = i;
  int a = 0, b = 0, c = 0;
  // A first number counts as part of a date only if "/" or "-" follows. In "12:30" it is followed
  // by ":", so the position is put back and the 12 is read again as the hour.
  if (number(&a, 4) && i < text.size() && (text[i] == '/' || text[i] == '-')) {
    const char sep = text[i++];
    if (!number(&b, 2)) return false;
    bool have_c = false;
    std::size_t c_digits = 0;
    // The second separator must equal the first, so "1/2-2003" does not parse as a date with a
    // year.
    if (i < text.size() && text[i] == sep) {
      ++i;
      const std::size_t c_start = i;
      if (!number(&c, 4)) return false;
      c_digits = i - c_start;
      have_c = true;
    }
    if (sep == '-') {
      // The dash form needs all three parts and takes its year literally; the two-digit rule below
      // applies to the slash form only.
      if (!have_c) return false;
      p.year = a;
      p.month = b;
      p.day = c;
    } else {
      p.month = a;
      p.day = b;
      if (have_c) {
        // Two-digit years: 00-49 in this century's 2000s, 50-99 in the 1900s.
        p.year = c_digits <= 2 ? (c < 50 ? 2000 + c : 1900 + c) : c;
      } else {
        // With no year given, the current local year is used, so the same literal can mean another
        // date when parsed in another year.
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        p.year = tm.tm_year + 1900;
      }
    }
    if (p.month < 1 || p.month > 12 || p.day < 1 || p.year < 1 || p.year > 9999) return false;
    // February is listed with 29 days; the line after the table check then refuses the 29th
    // outside leap years, for example in 1900 but not in 2000.
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (p.day > kDays[p.month - 1]) return false;
    if (p.month == 2 && p.day == 29 && !((p.year % 4 == 0 && p.year % 100 != 0) || p.year % 400 == 0))
      return false;
    p.has_date = true;
    skip();
  } else {
    i = save;
  }
  if (i < text.size()) {
    int h = 0, m = 0, s = 0, hs = 0;
    // Anything left over must be a time, so trailing text after a date makes the whole literal
    // invalid.
    if (!number(&h, 2) || i >= text.size() || text[i] != ':') return false;
    ++i;
    if (!number(&m, 2)) return false;
    if (i < text.size() && text[i] == ':') {
      ++i;
      if (!number(&s, 2)) return false;
      if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
        ++i;
        std::size_t start = i;
        if (!number(&hs, 2)) return false;
        // A single digit is a tenth: ".5" means 50 hundredths, ".05" means 5.
        if (i - start == 1) hs *= 10;
      }
    }
    skip();
    if (i < text.size()) {
      std::string_view rest = text.substr(i);
      while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
      auto eq = [](std::string_view x, const char* y) {
        if (x.size() != std::strlen(y)) return false;
        for (std::size_t k = 0; k < x.size(); ++k)
          if (std::toupper(static_cast<unsigned char>(x[k])) != y[k]) return false;
        return true;
      };
      if (eq(rest, "AM") || eq(rest, "PM")) {
        // With AM or PM the hour must be 1 to 12, so "13:00 PM" is refused. 12 AM becomes 0 and 12
        // PM stays 12.
        if (h < 1 || h > 12) return false;
        if (eq(rest, "AM")) h = h == 12 ? 0 : h;
        else h = h == 12 ? 12 : h + 12;
        i = text.size();
      } else if (!rest.empty()) {
        return false;
      } else {
        i = text.size();
      }
    }
    // Checked after the AM/PM shift, on the final 24-hour value. A leap second of 60 is refused.
    if (h > 23 || m > 59 || s > 59) return false;
    p.hour = h;
    p.minute = m;
    p.second = s;
    p.hundredths = hs;
    p.has_time = true;
  }
  // Empty or blank text ends up here with neither part set; the output is written only on success.
  if (!p.has_date && !p.has_time) return false;
  *t = TimeFromLocal(p);
  return true;
}

}  // namespace qv::formula
