/*
 * Converts between stored date-time values, their civil fields and text. A value holds hundredths
 * of a second since midnight UTC in Innards[0], and a Julian day with a zone byte above it in
 * Innards[1]; either half may be marked as absent. Splitting turns that into local fields, joining
 * turns fields back, and adjusting is a split, arithmetic on the fields and a join. The text
 * functions split in the machine's zone instead of the value's own and build their output in a
 * bounded buffer. The machine's zone comes from one mutex-guarded cache, which the daylight saving
 * decision also consults.
 */
#include "platform/timedate.h"

#include "platform/handles.h"
#include "platform/status.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace qv {
namespace {

constexpr std::int64_t kHundredthsPerDay = 8640000;
constexpr std::int64_t kUnixEpochJulian = 2440588;  // 1970-01-01
// The low 24 bits of Innards[1] are the Julian day and the top byte is the zone, so the day must
// be masked before any arithmetic.
constexpr DWORD kJulianMask = 0x00FFFFFF;

// Rounds toward minus infinity, where C++ division rounds toward zero. Moments before 1970 are
// negative here: one second before the epoch gives FloorDiv(-1, 86400) = -1, the day before, while
// plain division would give day 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Minutes west of UTC from a zone number (hours, minutes in the hundreds).
int ZoneToWestMinutes(int zone) {
  // The sign is taken off first so that % and / see a positive number. Zone 3005 is 5 hours 30
  // minutes west: 5 * 60 + 30 = 330; zone -3005 gives -330, east of Greenwich.
  int sign = zone < 0 ? -1 : 1;
  int a = std::abs(zone);
  return sign * ((a % 100) * 60 + (a / 100));
}
// Inverse of ZoneToWestMinutes: 330 gives 330 / 60 + 100 * 30 = 3005.
int WestMinutesToZone(int west) {
  int sign = west < 0 ? -1 : 1;
  int a = std::abs(west);
  return sign * ((a / 60) + 100 * (a % 60));
}

// Packs a zone into the top byte of Innards[1]: bit 7 says the zone observes daylight time, bit 6
// that it lies east, bits 4 and 5 count quarter hours and the low four bits whole hours. For -330
// without daylight time that is 0x40 + 0x20 + 5 = 0x65. Minutes that are no multiple of 15 are
// rounded down to one.
DWORD ZoneByte(int west_minutes, bool dst) {
  DWORD b = 0;
  if (dst) b |= 0x80;
  if (west_minutes < 0) b |= 0x40;
  int a = std::abs(west_minutes);
  b |= static_cast<DWORD>(((a % 60) / 15) & 3) << 4;
  b |= static_cast<DWORD>((a / 60) & 0xF);
  return b << 24;
}

// Inverse of ZoneByte; 0x65 gives 5 * 60 + 2 * 15 = 330, negated by bit 6 to -330.
void ZoneFromInnards(DWORD innards1, int* west_minutes, bool* dst) {
  DWORD b = innards1 >> 24;
  int hours = b & 0xF;
  int quarters = (b >> 4) & 3;
  int m = hours * 60 + quarters * 15;
  *west_minutes = (b & 0x40) ? -m : m;
  *dst = (b & 0x80) != 0;
}

// The offset is that of standard time even in summer, and dst tells whether the zone observes
// daylight time this year, not whether it is in effect now.
struct MachineZone {
  int west_minutes = 0;
  bool dst = false;
};

// How long the machine's zone is taken as last read: a change of the zone
// file is seen within this time, a change of TZ at once.
constexpr time_t kMachineZoneKeptSeconds = 60;

// The machine's standard zone and DST rule as they are this year: the zone
// database's global "daylight" also counts rules of past decades. Every
// date and time of a note asks for it, so the answer is kept: it is read
// again (tzset, which looks at the zone file, and two mktime) when TZ
// changed or the kept answer is a minute old.
MachineZone Machine() {
  static std::mutex mu;
  static MachineZone kept;
  static time_t kept_at = 0;
  static bool kept_tz_set = false;
  static std::string kept_tz;
  // Held through the whole call, since the kept answer and its keys must be read and replaced
  // together.
  std::lock_guard<std::mutex> g(mu);
  time_t now = time(nullptr);
  const char* tz = std::getenv("TZ");
  // The test now >= kept_at drops the kept answer when the clock was set back; otherwise it could
  // count as fresh for far longer than a minute. Unset TZ and empty TZ are told apart by
  // kept_tz_set, because both leave kept_tz empty.
  if (kept_at != 0 && now >= kept_at && now - kept_at < kMachineZoneKeptSeconds &&
      kept_tz_set == (tz != nullptr) && (tz == nullptr || kept_tz == tz))
    return kept;
  // localtime_r is not required to look at TZ itself, so the zone has to be loaded before the
  // calls below.
  tzset();
  struct tm tm {};
  localtime_r(&now, &tm);
  int year = tm.tm_year;
  MachineZone z;
  long std_off = 0;
  bool have_std = false;
  // January and July lie on opposite sides of the yearly change, so one of them shows daylight
  // time in either hemisphere when the zone observes it, and the other gives the standard offset.
  for (int mon : {0, 6}) {
    struct tm probe {};
    probe.tm_year = year;
    probe.tm_mon = mon;
    probe.tm_mday = 1;
    probe.tm_hour = 12;
    // -1 lets mktime find out whether daylight time applies; 0 would have it read the probe as
    // standard time.
    probe.tm_isdst = -1;
    time_t t = mktime(&probe);
    struct tm r {};
    localtime_r(&t, &r);
    if (r.tm_isdst > 0) {
      z.dst = true;
    } else if (!have_std) {
      std_off = r.tm_gmtoff;
      have_std = true;
    }
  }
  // When both probes fall in daylight time there is no standard offset to read, so it is derived
  // from the present one, less an hour if daylight time is on now.
  if (!have_std) std_off = tm.tm_gmtoff - (tm.tm_isdst > 0 ? 3600 : 0);
  // tm_gmtoff counts seconds east, while this code counts minutes west: -18000 becomes 300.
  z.west_minutes = static_cast<int>(-std_off / 60);
  kept = z;
  kept_at = now;
  kept_tz_set = tz != nullptr;
  kept_tz = tz != nullptr ? tz : "";
  return z;
}

// Unix seconds of a local (standard time) civil moment.
std::int64_t DaysFromCivil(int y, int m, int d) {
  // The result is whole days since 1970-01-01, negative before it; callers scale it to seconds or
  // hundredths themselves.
  return static_cast<std::int64_t>(JulianDayFromDate(y, m, d)) - kUnixEpochJulian;
}

// The n-th (1-based; 0 = last) Sunday of a month, as a day of the month.
int NthSunday(int y, int m, int n) {
  DWORD jd1 = JulianDayFromDate(y, m, 1);
  // The Julian day plus one, modulo 7, is the weekday. For 1 March 2024, a Friday, wd is 5 and
  // first is 1 + 2 = 3, so the second Sunday is the 10th and the last one the 31st.
  int wd = static_cast<int>((jd1 + 1) % 7);  // 0 = Sunday
  int first = 1 + (7 - wd) % 7;
  if (n > 0) return first + 7 * (n - 1);
  int last = first;
  while (last + 7 <= DaysInMonth(y, m)) last += 7;
  return last;
}

// Whether daylight saving time is in effect at a UTC moment in a zone that
// observes it. The machine's own zone follows the machine's rules; other
// zones west of Greenwich follow the North American rules, the others the
// European ones.
bool InDst(int west_minutes, bool observes, std::int64_t utc_seconds) {
  if (!observes) return false;
  MachineZone mz = Machine();
  // Both the offset and the observance must match before the system's zone database decides; if
  // localtime_r fails, the built-in rules below take over.
  if (mz.dst && mz.west_minutes == west_minutes) {
    time_t t = static_cast<time_t>(utc_seconds);
    struct tm tm {};
    if (localtime_r(&t, &tm) != nullptr) return tm.tm_isdst > 0;
  }
  if (west_minutes > 0) {
    // These rules change at a local clock time, so the comparison is made in local standard time,
    // and the year is taken from that local date, not from the UTC one.
    std::int64_t local = utc_seconds - west_minutes * 60LL;  // standard time
    std::int64_t days = FloorDiv(local, 86400);
    int y, m, d;
    DateFromJulianDay(static_cast<DWORD>(days + kUnixEpochJulian), &y, &m, &d);
    int sm, sd, em, ed;
    if (y >= 2007) {
      sm = 3; sd = NthSunday(y, 3, 2); em = 11; ed = NthSunday(y, 11, 1);
    } else if (y >= 1987) {
      sm = 4; sd = NthSunday(y, 4, 1); em = 10; ed = NthSunday(y, 10, 0);
    } else {
      sm = 4; sd = NthSunday(y, 4, 0); em = 10; ed = NthSunday(y, 10, 0);
    }
    std::int64_t start = DaysFromCivil(y, sm, sd) * 86400 + 2 * 3600;
    // The clock shows 2:00 daylight time when standard time is 1:00, and local is in standard
    // time, hence one hour and not two.
    std::int64_t end = DaysFromCivil(y, em, ed) * 86400 + 1 * 3600;  // 2:00 daylight
    return local >= start && local < end;
  }
  std::int64_t days = FloorDiv(utc_seconds, 86400);
  int y, m, d;
  DateFromJulianDay(static_cast<DWORD>(days + kUnixEpochJulian), &y, &m, &d);
  // Both European changes come at 01:00 UTC in every zone, so this branch compares UTC directly
  // and needs no offset.
  std::int64_t start = DaysFromCivil(y, 3, NthSunday(y, 3, 0)) * 86400 + 3600;
  std::int64_t end = DaysFromCivil(y, 10, NthSunday(y, 10, 0)) * 86400 + 3600;
  return utc_seconds >= start && utc_seconds < end;
}

// Hundredths since the Unix epoch (UTC) of a value with date and time.
std::int64_t UtcHundredths(const TIMEDATE& td) {
  // Meaningful only for a value with both halves: for a date or a time alone, one of the two words
  // is a marker and not a number to add.
  std::int64_t days = static_cast<std::int64_t>(td.Innards[1] & kJulianMask) - kUnixEpochJulian;
  return days * kHundredthsPerDay + td.Innards[0];
}

// Sets the date, weekday and time fields and leaves GM, zone and dst to the caller. The floor
// division keeps rest within 0 to 8639999 for moments before 1970 too, so no time field turns
// negative. Weekdays run from 1 for Sunday to 7.
void FillCivil(std::int64_t local_hundredths, TIME* out) {
  std::int64_t days = FloorDiv(local_hundredths, kHundredthsPerDay);
  std::int64_t rest = local_hundredths - days * kHundredthsPerDay;
  DWORD jd = static_cast<DWORD>(days + kUnixEpochJulian);
  DateFromJulianDay(jd, &out->year, &out->month, &out->day);
  out->weekday = static_cast<int>((jd + 1) % 7) + 1;
  out->hour = static_cast<int>(rest / 360000);
  out->minute = static_cast<int>(rest / 6000 % 60);
  out->second = static_cast<int>(rest / 100 % 60);
  out->hundredth = static_cast<int>(rest % 100);
}

// A moment's value for differences: dates count whole days.
std::int64_t Ordinal(const TIMEDATE& td) {
  // A missing half counts as zero, so a date alone orders as midnight of its day. The zone byte is
  // masked off and takes no part in comparisons.
  std::int64_t v = 0;
  if (TimeHasDate(td)) v += static_cast<std::int64_t>(td.Innards[1] & kJulianMask) * kHundredthsPerDay;
  if (TimeHasTime(td)) v += td.Innards[0];
  return v;
}

// Cuts the text to fit and always terminates it when there is room for anything; the returned
// length excludes the terminator. With capacity 4, "12:30" becomes "12:" and a zero byte, and 3 is
// returned.
WORD CopyText(const char* text, char* out, WORD capacity) {
  if (out == nullptr || capacity == 0) return 0;
  size_t n = std::strlen(text);
  if (n > static_cast<size_t>(capacity - 1)) n = capacity - 1;
  std::memcpy(out, text, n);
  out[n] = '\0';
  return static_cast<WORD>(n);
}

}  // namespace

DWORD JulianDayFromDate(int year, int month, int day) {
  // Proleptic Gregorian calendar; days counted from midnight.
  std::int64_t a = (14 - month) / 12;
  // The year is counted from March, so that the leap day falls at its end and (153 * m + 2) / 5
  // gives the days before month m. For 1970-01-01, a is 1, y is 6769 and m is 10, which gives
  // 2440588.
  std::int64_t y = static_cast<std::int64_t>(year) + 4800 - a;
  std::int64_t m = month + 12 * a - 3;
  std::int64_t jd = day + (153 * m + 2) / 5 + 365 * y + FloorDiv(y, 4) - FloorDiv(y, 100) +
                    FloorDiv(y, 400) - 32045;
  return static_cast<DWORD>(jd);
}

// Inverse of JulianDayFromDate, peeling off 400-year cycles of 146097 days, 4-year cycles of 1461
// and five-month runs of 153. Day 2440588 leaves b = 67, d = 69, e = 306 and m = 10, which is
// 1970-01-01.
void DateFromJulianDay(DWORD julian, int* year, int* month, int* day) {
  std::int64_t a = static_cast<std::int64_t>(julian) + 32044;
  std::int64_t b = FloorDiv(4 * a + 3, 146097);
  std::int64_t c = a - FloorDiv(146097 * b, 4);
  std::int64_t d = FloorDiv(4 * c + 3, 1461);
  std::int64_t e = c - FloorDiv(1461 * d, 4);
  std::int64_t m = FloorDiv(5 * e + 2, 153);
  *day = static_cast<int>(e - FloorDiv(153 * m + 2, 5) + 1);
  *month = static_cast<int>(m + 3 - 12 * FloorDiv(m, 10));
  *year = static_cast<int>(100 * b + d - 4800 + FloorDiv(m, 10));
}

void TimeGetZone(int* zone, int* dst) {
  MachineZone mz = Machine();
  if (zone) *zone = WestMinutesToZone(mz.west_minutes);
  if (dst) *dst = mz.dst ? 1 : 0;
}

void TimeGetCurrent(TIMEDATE* td) {
  if (td == nullptr) return;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::int64_t h = static_cast<std::int64_t>(ts.tv_sec) * 100 + ts.tv_nsec / 10000000;
  std::int64_t days = FloorDiv(h, kHundredthsPerDay);
  MachineZone mz = Machine();
  td->Innards[0] = static_cast<DWORD>(h - days * kHundredthsPerDay);
  // The zone byte only records where the value was made; day and time are in UTC whatever the
  // zone.
  td->Innards[1] = static_cast<DWORD>(days + kUnixEpochJulian) | ZoneByte(mz.west_minutes, mz.dst);
}

// Derived from the wall clock, so it jumps when the clock is set. The cast keeps the low bits
// only, so the count wraps, and intervals are to be taken by unsigned subtraction.
DWORD TimeGetTicks() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::uint64_t h = static_cast<std::uint64_t>(ts.tv_sec) * 100 + ts.tv_nsec / 10000000;
  return static_cast<DWORD>(h);
}

void TimeInitValue(TIMEDATE* td) {
  if (td) td->Innards[0] = td->Innards[1] = 0;
}

// dst tells whether the zone observes daylight time; t.dst returns whether it was in effect at
// that moment. The fields are gathered in a local TIME, so out is untouched on failure and td may
// point into it.
STATUS TimeSplitInZone(const TIMEDATE* td, int zone, int dst, TIME* out) {
  if (td == nullptr || out == nullptr) return ERR_QV_BAD_ARGUMENT;
  TIME t;
  t.GM = *td;
  bool has_date = TimeHasDate(*td), has_time = TimeHasTime(*td);
  if (!has_date && !has_time) return ERR_QV_BAD_ARGUMENT;
  if (has_time && td->Innards[0] >= kHundredthsPerDay) return ERR_QV_BAD_ARGUMENT;
  t.zone = zone;
  if (has_date && has_time) {
    int west = ZoneToWestMinutes(zone);
    std::int64_t utc = UtcHundredths(*td);
    bool in_dst = InDst(west, dst != 0, FloorDiv(utc, 100));
    // West minutes are subtracted to go from UTC to local time, 6000 hundredths each. Noon UTC in
    // July in zone 5 with daylight time becomes 12 - 5 + 1 = 8:00.
    FillCivil(utc - west * 6000LL + (in_dst ? 360000 : 0), &t);
    t.dst = in_dst ? 1 : 0;
  } else if (has_date) {
    FillCivil((static_cast<std::int64_t>(td->Innards[1] & kJulianMask) - kUnixEpochJulian) *
                  kHundredthsPerDay, &t);
    // Hour -1 marks a missing time, as year 0 marks a missing date; TimeJoin reads the same two
    // marks.
    t.hour = -1;
    t.dst = 0;
  } else {
    FillCivil(td->Innards[0], &t);  // a time of day only: no date, no zone
    t.year = t.month = t.day = t.weekday = 0;
    t.dst = 0;
  }
  *out = t;
  return NOERROR;
}

STATUS TimeSplit(const TIMEDATE* td, TIME* out) {
  if (td == nullptr) return ERR_QV_BAD_ARGUMENT;
  int west = 0;
  bool dst = false;
  // Only a value with both halves carries a zone; a date or a time alone is split with zone 0 and
  // no daylight time.
  if (TimeHasDate(*td) && TimeHasTime(*td)) ZoneFromInnards(td->Innards[1], &west, &dst);
  return TimeSplitInZone(td, WestMinutesToZone(west), dst ? 1 : 0, out);
}

// Builds the value from the fields and stores it in t->GM, refreshing the weekday; the weekday
// passed in is ignored. On an error t is left as it was.
STATUS TimeJoin(TIME* t) {
  if (t == nullptr) return ERR_QV_BAD_ARGUMENT;
  bool has_date = t->year != 0, has_time = t->hour != -1;
  if (!has_date && !has_time) return ERR_QV_BAD_ARGUMENT;
  if (has_date && (t->month < 1 || t->month > 12 || t->day < 1 ||
                   t->day > DaysInMonth(t->year, t->month)))
    return ERR_QV_BAD_ARGUMENT;
  if (has_time && (t->hour < 0 || t->hour > 23 || t->minute < 0 || t->minute > 59 ||
                   t->second < 0 || t->second > 59 || t->hundredth < 0 || t->hundredth > 99))
    return ERR_QV_BAD_ARGUMENT;
  std::int64_t tod = has_time ? ((t->hour * 60LL + t->minute) * 60 + t->second) * 100 + t->hundredth : 0;
  TIMEDATE td;
  if (has_date && has_time) {
    int west = ZoneToWestMinutes(t->zone);
    std::int64_t local = DaysFromCivil(t->year, t->month, t->day) * kHundredthsPerDay + tod;
    std::int64_t utc = local + west * 6000LL;
    // The fields are first read as standard time, and the hour is taken off to test the moment
    // they would mean as daylight time. In zone 5 on 10 March 2024, 2:30 does not exist; the test
    // sees 1:30 standard, so it stays standard time and splits back as 3:30. A repeated 1:30 in
    // autumn is taken as the first, daylight one.
    if (InDst(west, t->dst != 0, FloorDiv(utc, 100) - 3600)) utc -= 360000;
    std::int64_t days = FloorDiv(utc, kHundredthsPerDay);
    td.Innards[0] = static_cast<DWORD>(utc - days * kHundredthsPerDay);
    td.Innards[1] = static_cast<DWORD>(days + kUnixEpochJulian) | ZoneByte(west, t->dst != 0);
  } else if (has_date) {
    td.Innards[0] = kAllDay;
    td.Innards[1] = JulianDayFromDate(t->year, t->month, t->day);
  } else {
    td.Innards[0] = static_cast<DWORD>(tod);
    td.Innards[1] = kAnyDay;
  }
  if (has_date) t->weekday = static_cast<int>((JulianDayFromDate(t->year, t->month, t->day) + 1) % 7) + 1;
  t->GM = td;
  return NOERROR;
}

// Works on the local clock in the value's own zone: months and years first, then days and time,
// and the join decides daylight time afresh. Adding 24 hours across a daylight change therefore
// normally keeps the clock time. td is written only on success.
STATUS TimeAdjust(TIMEDATE* td, int hundredths, int seconds, int minutes, int hours, int days,
                  int months, int years) {
  if (td == nullptr) return ERR_QV_BAD_ARGUMENT;
  TIME t;
  STATUS s = TimeSplit(td, &t);
  if (s != NOERROR) return s;
  bool has_date = TimeHasDate(*td), has_time = TimeHasTime(*td);
  int west = 0;
  bool observes = false;
  if (has_date && has_time) ZoneFromInnards(td->Innards[1], &west, &observes);
  std::int64_t moment;
  if (has_date) {
    // Months are counted from year 0, so steps across a year need no special case: January 2024
    // less one month is 24287, which floors to year 2023 with remainder 11, December.
    std::int64_t month_index = static_cast<std::int64_t>(t.year) * 12 + (t.month - 1) + months +
                               static_cast<std::int64_t>(years) * 12;
    int y = static_cast<int>(FloorDiv(month_index, 12));
    int m = static_cast<int>(month_index - static_cast<std::int64_t>(y) * 12) + 1;
    if (y < -4712 || y > 9999) return ERR_QV_BAD_ARGUMENT;
    // A day the new month lacks becomes its last day: 31 January 2024 plus one month is 29
    // February. The days argument is added after this step.
    int d = t.day > DaysInMonth(y, m) ? DaysInMonth(y, m) : t.day;
    moment = DaysFromCivil(y, m, d) * kHundredthsPerDay;
  } else {
    moment = 0;
  }
  // The LL factors move the products to 64 bits before they could overflow an int. A date without
  // a time ignores this sum.
  std::int64_t delta = hundredths + seconds * 100LL + minutes * 6000LL + hours * 360000LL;
  if (has_time) {
    moment += ((t.hour * 60LL + t.minute) * 60 + t.second) * 100 + t.hundredth + delta;
  }
  if (has_date) moment += days * kHundredthsPerDay;
  TIME n;
  if (has_time && !has_date) {
    // A time alone wraps within the day, so 23:00 plus 2 hours is 01:00; days, months and years
    // have no effect on it.
    moment = moment - FloorDiv(moment, kHundredthsPerDay) * kHundredthsPerDay;
    FillCivil(moment, &n);
    n.year = 0;
  } else {
    FillCivil(moment, &n);
    if (!has_time) n.hour = -1;
  }
  n.zone = WestMinutesToZone(west);
  n.dst = observes ? 1 : 0;
  s = TimeJoin(&n);
  if (s != NOERROR) return s;
  *td = n.GM;
  return NOERROR;
}

// The difference t1 - t2, with a fraction of a second dropped toward zero. A null pointer gives 0,
// the same as equal moments.
long TimeDiffSeconds(const TIMEDATE* t1, const TIMEDATE* t2) {
  if (t1 == nullptr || t2 == nullptr) return 0;
  std::int64_t d = Ordinal(*t1) - Ordinal(*t2);
  return static_cast<long>(d / 100);
}

int TimeCompare(const TIMEDATE* t1, const TIMEDATE* t2) {
  std::int64_t a = Ordinal(*t1), b = Ordinal(*t2);
  return a < b ? -1 : (a > b ? 1 : 0);
}

void IntlGetSettings(void* settings, WORD size) {
  if (settings == nullptr) return;
  INTLFORMAT f;
  int zone = 0, dst = 0;
  TimeGetZone(&zone, &dst);
  f.TimeZone = zone;
  if (dst) f.Flags |= kIntlDst;
  // Copies no more than the caller's size, so a shorter record receives only the leading fields
  // and a longer one keeps its tail unchanged.
  std::memcpy(settings, &f, size < sizeof f ? size : sizeof f);
}

namespace {

// A short text formatted piece by piece, each piece cut at the end.
struct TextPieces {
  char text[128] = "";
  size_t n = 0;
  template <typename... Args>
  void Put(const char* format, Args... args) {
    // snprintf returns the length the whole piece would have had, so n is held at the last byte of
    // the buffer. The remaining size is then never below 1, and later pieces add nothing.
    int k = std::snprintf(text + n, sizeof text - n, format, args...);
    if (k > 0) n += static_cast<size_t>(k) < sizeof text - n ? static_cast<size_t>(k) : sizeof text - n - 1;
  }
};

// A value with a date and a time split in the machine's local zone (its
// zone's name in zone_name); a date or a time alone split as it stands.
STATUS SplitLocal(const TIMEDATE* td, TIME* t, char* zone_name, size_t zone_size) {
  // The machine's zone is used, not the one stored in the value. tm_gmtoff already includes
  // daylight time, and the hundredths lost in going to seconds are added back. GM, zone and dst of
  // t are not set on this path.
  if (TimeHasDate(*td) && TimeHasTime(*td)) {
    std::int64_t utc = UtcHundredths(*td);
    time_t secs = static_cast<time_t>(FloorDiv(utc, 100));
    struct tm tm {};
    if (localtime_r(&secs, &tm) == nullptr) return ERR_QV_BAD_ARGUMENT;
    FillCivil((static_cast<std::int64_t>(secs) + tm.tm_gmtoff) * 100 + (utc - FloorDiv(utc, 100) * 100), t);
    if (zone_name != nullptr) std::strftime(zone_name, zone_size, "%Z", &tm);
    return NOERROR;
  }
  return TimeSplit(td, t);
}

}  // namespace

STATUS TimeToText(const void* intl, const TFMT* format, const TIMEDATE* td, char* out,
                  WORD capacity, WORD* length) {
  if (length) *length = 0;
  if (out != nullptr && capacity > 0) out[0] = '\0';
  if (td == nullptr || out == nullptr || capacity == 0) return ERR_QV_BAD_ARGUMENT;
  if (TimeIsEmpty(*td)) return NOERROR;  // the empty value has no text
  INTLFORMAT f;
  if (intl != nullptr) {
    // Reads a full INTLFORMAT whatever the caller holds, so a record filled in part through
    // IntlGetSettings must still be that large.
    std::memcpy(&f, intl, sizeof f);
    // Keep the texts terminated whatever the caller's record held.
    f.AMString[7] = f.PMString[7] = f.DateString[3] = f.TimeString[3] = '\0';
  }
  TFMT fmt = format ? *format : TFMT{};
  bool has_date = TimeHasDate(*td), has_time = TimeHasTime(*td);
  if (!has_date && !has_time) return ERR_QV_BAD_ARGUMENT;
  if (has_time && td->Innards[0] >= kHundredthsPerDay) return ERR_QV_BAD_ARGUMENT;

  // The machine's local zone.
  TIME t;
  char zone_name[16] = "";
  STATUS split = SplitLocal(td, &t, zone_name, sizeof zone_name);
  if (split != NOERROR) return split;

  bool show_date = has_date && fmt.Structure != 1;
  // Structure 0 and 4 show the date alone, 1 the time alone, and others both; 3 drops the date
  // when it is today's.
  bool show_time = has_time && fmt.Structure != 0 && fmt.Structure != 4;
  if (!show_date && !show_time) {  // ask for the part the value lacks: give what it has
    show_date = has_date;
    show_time = has_time;
  }
  TIMEDATE now;
  TimeGetCurrent(&now);
  TIME today;
  // today is filled only for the two formats that read it, the date dropped for today and the year
  // shown only when it is not the current one.
  if (show_date && (fmt.Structure == 3 || fmt.Date == 1)) {
    std::int64_t utc = UtcHundredths(now);
    time_t secs = static_cast<time_t>(FloorDiv(utc, 100));
    struct tm tm {};
    localtime_r(&secs, &tm);
    today.year = tm.tm_year + 1900;
    today.month = tm.tm_mon + 1;
    today.day = tm.tm_mday;
    // The date is dropped only when a time remains to show, so a date without a time still yields
    // text.
    if (fmt.Structure == 3 && show_time && today.year == t.year && today.month == t.month &&
        today.day == t.day)
      show_date = false;
  }

  TextPieces pieces;
  auto put = [&](const char* fmtstr, auto... args) { pieces.Put(fmtstr, args...); };
  if (show_date) {
    const char* sep = f.DateString;
    bool with_year = fmt.Date == 0 || fmt.Date == 3 || fmt.Date > 3 ||
                     (fmt.Date == 1 && today.year != t.year);
    if (fmt.Date == 3)
      put("%02d%s%04d", t.month, sep, t.year);
    else if (f.Flags & kIntlDateYMD)
      with_year ? put("%04d%s%02d%s%02d", t.year, sep, t.month, sep, t.day) : put("%02d%s%02d", t.month, sep, t.day);
    else if (f.Flags & kIntlDateDMY)
      with_year ? put("%02d%s%02d%s%04d", t.day, sep, t.month, sep, t.year) : put("%02d%s%02d", t.day, sep, t.month);
    else
      with_year ? put("%02d%s%02d%s%04d", t.month, sep, t.day, sep, t.year) : put("%02d%s%02d", t.month, sep, t.day);
  }
  if (show_time) {
    if (show_date) put("%s", " ");
    const char* sep = f.TimeString;
    bool h24 = (f.Flags & kIntl24Hour) != 0;
    // On a 12-hour clock both 0 and 12 show as 12, and 13 shows as 1; the AM or PM text is chosen
    // from the 24-hour value.
    int hour = h24 ? t.hour : (t.hour % 12 == 0 ? 12 : t.hour % 12);
    if (fmt.Time == 2)
      put("%02d", hour);
    else if (fmt.Time == 1)
      put("%02d%s%02d", hour, sep, t.minute);
    else
      put("%02d%s%02d%s%02d", hour, sep, t.minute, sep, t.second);
    if (!h24) put(" %s", t.hour < 12 ? f.AMString : f.PMString);
    if (fmt.Zone == 2 && has_date && zone_name[0] != '\0') put(" %s", zone_name);
  }
  WORD len = CopyText(pieces.text, out, capacity);
  if (length) *length = len;
  return NOERROR;
}

STATUS TimePairToText(const void* intl, const TFMT* format, const TIMEDATE_PAIR* pair,
                      char* out, WORD capacity, WORD* length) {
  if (length) *length = 0;
  if (out != nullptr && capacity > 0) out[0] = '\0';
  if (pair == nullptr || out == nullptr || capacity == 0) return ERR_QV_BAD_ARGUMENT;
  char a[96], b[96];
  WORD la = 0, lb = 0;
  STATUS s = TimeToText(intl, format, &pair->Lower, a, sizeof a, &la);
  if (s != NOERROR) return s;
  s = TimeToText(intl, format, &pair->Upper, b, sizeof b, &lb);
  if (s != NOERROR) return s;
  char text[200];
  // Each end holds at most 95 characters, so with the three between them the text is at most 193
  // and fits. An empty end leaves its side of the dash blank.
  std::snprintf(text, sizeof text, "%s - %s", a, b);
  WORD len = CopyText(text, out, capacity);
  if (length) *length = len;
  return NOERROR;
}

namespace {

// The release routine registered for time format handles; the object must be one that
// TimeFormatOpen allocated with new.
void ReleaseTimeFormat(void* object) { delete static_cast<TIMEFORMATDESC*>(object); }

// A separator text, NUL-terminated whatever the description held.
const char* Separator(char (&text)[kTimeSeparatorSize], const char* fallback) {
  // Writes into the array it is given, so callers pass their own copy of a description, and the
  // returned pointer is good only while that copy lives.
  text[kTimeSeparatorSize - 1] = '\0';
  return text[0] != '\0' ? text : fallback;
}

}  // namespace

STATUS TimeFormatOpen(const void*, const void* description, DHANDLE* format) {
  if (format != nullptr) *format = NULLHANDLE;
  if (format == nullptr || description == nullptr) return ERR_QV_BAD_ARGUMENT;
  static std::once_flag registered;
  // The kind is registered once per process, ahead of the first HandleAlloc for it, even when
  // several threads open formats together.
  std::call_once(registered, [] { HandleRegisterKind(kHandleTimeFormat, ReleaseTimeFormat); });
  auto* copy = new TIMEFORMATDESC;
  // The handle keeps its own copy, so the caller may reuse or free the description afterwards.
  std::memcpy(copy, description, sizeof *copy);
  *format = HandleAlloc(kHandleTimeFormat, copy);
  if (*format == NULLHANDLE) {
    // No handle took the object over, so it is still owned here and must be freed here.
    delete copy;
    return ERR_QV_NO_MEMORY;
  }
  return NOERROR;
}

STATUS TimeToTextEx(DHANDLE format, const void* intl, const TIMEDATE* td, char* out,
                    WORD capacity, WORD* length) {
  if (length) *length = 0;
  if (out != nullptr && capacity > 0) out[0] = '\0';
  auto* found = static_cast<TIMEFORMATDESC*>(HandleLookup(format, kHandleTimeFormat));
  if (found == nullptr) return ERR_QV_INVALID_HANDLE;
  if (td == nullptr || out == nullptr || capacity == 0) return ERR_QV_BAD_ARGUMENT;
  if (TimeIsEmpty(*td)) return NOERROR;
  // A private copy, because Separator writes terminators into it and the object behind the handle
  // is shared by its users.
  TIMEFORMATDESC d = *found;
  INTLFORMAT f;
  if (intl != nullptr) {
    std::memcpy(&f, intl, sizeof f);
    f.AMString[7] = f.PMString[7] = f.DateString[3] = f.TimeString[3] = '\0';
  }
  const bool has_date = TimeHasDate(*td), has_time = TimeHasTime(*td);
  if (!has_date && !has_time) return ERR_QV_BAD_ARGUMENT;
  if (has_time && td->Innards[0] >= kHundredthsPerDay) return ERR_QV_BAD_ARGUMENT;
  TIME t;
  STATUS split = SplitLocal(td, &t, nullptr, 0);
  if (split != NOERROR) return split;

  bool show_date = has_date && d.ShowDate != 0;
  bool show_time = has_time && d.ShowTime != 0;
  if (!show_date && !show_time) {
    show_date = has_date;
    show_time = has_time;
  }
  TextPieces pieces;
  auto put = [&](const char* fmtstr, auto... args) { pieces.Put(fmtstr, args...); };
  if (show_date) {
    BYTE order = d.Order;
    // An order that is none of the three known ones falls back to the one in the intl flags, and
    // to month first when they name none.
    if (order != kTimeOrderYMD && order != kTimeOrderMDY && order != kTimeOrderDMY)
      order = (f.Flags & kIntlDateYMD) ? kTimeOrderYMD
              : (f.Flags & kIntlDateDMY) ? kTimeOrderDMY
                                         : kTimeOrderMDY;
    // Two digits keep the year within its century, so 2024 prints as 24 and 2005 as 05.
    const int year = d.YearDigits == 2 ? t.year % 100 : t.year;
    const char* year_format = d.YearDigits == 2 ? "%02d" : "%04d";
    const char* sep1 = Separator(d.DateSeparator1, f.DateString);
    const char* sep2 = Separator(d.DateSeparator2, f.DateString);
    char y[8];
    std::snprintf(y, sizeof y, year_format, year);
    if (order == kTimeOrderYMD) put("%s%s%02d%s%02d", y, sep1, t.month, sep2, t.day);
    else if (order == kTimeOrderDMY) put("%02d%s%02d%s%s", t.day, sep1, t.month, sep2, y);
    else put("%02d%s%02d%s%s", t.month, sep1, t.day, sep2, y);
  }
  if (show_time) {
    if (show_date) put("%s", " ");
    const char* sep = Separator(d.TimeSeparator, f.TimeString);
    // Either the description or the intl record can ask for the 24-hour clock; neither can
    // overrule the other back to 12 hours.
    const bool h24 = d.Clock24 != 0 || (f.Flags & kIntl24Hour) != 0;
    const int hour = h24 ? t.hour : (t.hour % 12 == 0 ? 12 : t.hour % 12);
    if (d.TimeParts == 1) put("%02d", hour);
    else if (d.TimeParts == 2) put("%02d%s%02d", hour, sep, t.minute);
    else put("%02d%s%02d%s%02d", hour, sep, t.minute, sep, t.second);
    if (!h24) put(" %s", t.hour < 12 ? f.AMString : f.PMString);
  }
  WORD len = CopyText(pieces.text, out, capacity);
  if (length) *length = len;
  return NOERROR;
}

void TimeFormatClose(DHANDLE format) {
  // The lookup by kind makes a null handle, or one of another kind, a silent no-op, so this cannot
  // free another kind's object.
  if (format != NULLHANDLE && HandleLookup(format, kHandleTimeFormat) != nullptr) HandleFree(format);
}

}  // namespace qv
