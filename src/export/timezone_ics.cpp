// The iCalendar rules of a note's stored time zone.
#include "export/timezone_ics.h"

#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "core/optstring.h"
#include "core/tracked.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/timedate.h"

namespace qv {
namespace {

constexpr WORD kStoredZoneSize = 201;     // the item's text, 200 characters
constexpr DWORD kRewriteLimit = 254;      // characters of it read as options
constexpr int kRuleYear = 1950;           // 1 January 1950 is a Sunday
constexpr int kRuleHour = 2;
constexpr int kDaylightDefaultMonth = 3;
constexpr int kStandardDefaultMonth = 11;
constexpr int kLastWeek = -1;
constexpr int kMaxOffsetMinutes = 23 * 60 + 59;

const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const char* const kDayNames[8] = {"SU", "SU", "MO", "TU", "WE", "TH", "FR", "SA"};

// One transition: month, week (1-4, or -1 for the last) and weekday (1-7).
struct Transition {
  int month;
  int week;
  int weekday;
};

Transition Normalised(long month, long week, long weekday, int default_month) {
  Transition t{default_month, 1, 1};
  if (month >= 1 && month <= 12) t.month = static_cast<int>(month);
  if (week >= 1 && week <= 4) t.week = static_cast<int>(week);
  if (week == 5 || week == -1) t.week = kLastWeek;
  // week 0 stands for the first occurrence, as any value out of range does.
  if (weekday >= 1 && weekday <= 7) t.weekday = static_cast<int>(weekday);
  return t;
}

// The day of the month of the transition in 1950.
int RuleDay(const Transition& t) {
  int before = 0;
  for (int m = 1; m < t.month; ++m) before += kMonthDays[m - 1];
  const int w = before % 7;  // weekday of the 1st, 0 = Sunday
  int day = t.weekday > w ? t.weekday - w : t.weekday - w + 7;
  if (t.week == kLastWeek) {
    while (day + 7 <= kMonthDays[t.month - 1]) day += 7;
  } else {
    day += 7 * (t.week - 1);
  }
  return day;
}

// "+0530": a sign, hours and minutes of the offset east.
void OffsetText(int east_minutes, char* out, size_t size) {
  const int a = std::abs(east_minutes);
  std::snprintf(out, size, "%c%02d%02d", east_minutes < 0 ? '-' : '+', a / 60, a % 60);
}

void WriteRule(char* out, const Transition& t, bool with_rule, int from, int to) {
  char from_text[16], to_text[16];  // room for any int, so never cut
  OffsetText(from, from_text, sizeof from_text);
  OffsetText(to, to_text, sizeof to_text);
  int n = std::snprintf(out, kZoneRuleSize, "DTSTART:%4d%02d%02dT%02d%02d%02d\n", kRuleYear,
                        t.month, RuleDay(t), kRuleHour, 0, 0);
  if (with_rule)
    n += std::snprintf(out + n, kZoneRuleSize - n,
                       "RRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=%d;BYDAY=%d%s;BYMONTH=%d\n", kRuleHour,
                       t.week, kDayNames[t.weekday], t.month);
  std::snprintf(out + n, kZoneRuleSize - n, "TZOFFSETFROM:%s\nTZOFFSETTO:%s\n", from_text, to_text);
}

// Minutes east of UTC of a Z value (hours west, minutes in the hundreds);
// 0 for a value that is no offset.
int EastMinutes(const char* z) {
  char* end = nullptr;
  const long value = std::strtol(z, &end, 10);
  if (end == z) return 0;
  const long a = std::labs(value);
  const long minutes = a / 100, hours = a % 100;
  if (minutes >= 60) return 0;
  const long west = hours * 60 + minutes;
  if (west > kMaxOffsetMinutes - 60) return 0;  // room for daylight time
  return static_cast<int>(value < 0 ? west : -west);
}

// One onset of a VTIMEZONE rule text: yearly on the week's weekday of the
// month, or once at its DTSTART; the clock moves from one offset to the
// other (minutes east) at the stated local time, read in the "from" offset.
struct Onset {
  bool yearly = false;
  int year = 0, month = 0, day = 0;  // DTSTART
  int week = 0, weekday = 0;         // BYDAY: 1-4 or -1, 1 Sunday to 7 Saturday
  int minute_of_day = 0;
  int from = 0, to = 0;
};

bool OffsetValue(const char* text, int* east) {
  if ((text[0] != '+' && text[0] != '-') || std::strlen(text) < 5) return false;
  for (int i = 1; i < 5; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  const int minutes = ((text[1] - '0') * 10 + (text[2] - '0')) * 60 + (text[3] - '0') * 10 +
                      (text[4] - '0');
  *east = text[0] == '-' ? -minutes : minutes;
  return true;
}

// A number after key= in the RRULE value, or fallback.
long RuleNumber(const char* rrule, const char* key, long fallback, const char** rest = nullptr) {
  const char* at = std::strstr(rrule, key);
  if (at == nullptr) return fallback;
  char* end = nullptr;
  const long value = std::strtol(at + std::strlen(key), &end, 10);
  if (rest != nullptr) *rest = end;
  return end == at + std::strlen(key) ? fallback : value;
}

// The onset a rule text states (the texts BuildTimezoneICSInfo writes, or a
// caller's of the same lines); false when it has no DTSTART or offsets.
bool ReadOnset(const char* rule, Onset* onset) {
  bool start = false, from = false, to = false;
  for (const char* line = rule; *line != '\0';) {
    const char* nl = std::strchr(line, '\n');
    const size_t length = nl != nullptr ? static_cast<size_t>(nl - line) : std::strlen(line);
    char text[kZoneRuleSize] = {};
    std::memcpy(text, line, length < sizeof text - 1 ? length : sizeof text - 1);
    int hour = 0, minute = 0;
    if (std::sscanf(text, "DTSTART:%4d%2d%2dT%2d%2d", &onset->year, &onset->month, &onset->day,
                    &hour, &minute) == 5) {
      start = true;
      onset->minute_of_day = hour * 60 + minute;
    } else if (std::strncmp(text, "RRULE:", 6) == 0) {
      const char* day_name = nullptr;
      onset->month = static_cast<int>(RuleNumber(text, "BYMONTH=", onset->month));
      onset->week = static_cast<int>(RuleNumber(text, "BYDAY=", 0, &day_name));
      for (int d = 1; d <= 7 && day_name != nullptr; ++d)
        if (std::strncmp(day_name, kDayNames[d], 2) == 0) onset->weekday = d;
      onset->minute_of_day = static_cast<int>(RuleNumber(text, "BYHOUR=", 0) * 60 +
                                              RuleNumber(text, "BYMINUTE=", 0));
      onset->yearly = onset->week != 0 && onset->weekday != 0 && onset->month >= 1 &&
                      onset->month <= 12;
    } else if (std::strncmp(text, "TZOFFSETFROM:", 13) == 0) {
      from = OffsetValue(text + 13, &onset->from);
    } else if (std::strncmp(text, "TZOFFSETTO:", 11) == 0) {
      to = OffsetValue(text + 11, &onset->to);
    }
    line += length;
    if (*line == '\n') ++line;
  }
  return start && from && to;
}

constexpr std::int64_t kSecondsPerDay = 86400;

std::int64_t Days(int year, int month, int day) {
  return static_cast<std::int64_t>(JulianDayFromDate(year, month, day));
}

// The UTC second (from the Julian epoch) the onset falls on in the year.
std::int64_t OnsetInYear(const Onset& o, int year) {
  std::int64_t day = 0;
  if (!o.yearly) {
    day = Days(o.year, o.month, o.day);
  } else {
    const std::int64_t first = Days(year, o.month, 1);
    const std::int64_t next = o.month == 12 ? Days(year + 1, 1, 1) : Days(year, o.month + 1, 1);
    const int first_weekday = static_cast<int>((first + 1) % 7) + 1;  // 1 Sunday
    day = first + (o.weekday - first_weekday + 7) % 7;
    if (o.week < 0) {
      while (day + 7 < next) day += 7;
    } else {
      day += 7 * (o.week - 1);
      if (day >= next) day -= 7;  // a fifth week the month lacks
    }
  }
  return day * kSecondsPerDay + o.minute_of_day * 60 - o.from * 60;
}

}  // namespace

bool ZoneClockTime(const timezone_ics_info* zone, const TIMEDATE* td, TIME* out) {
  if (zone == nullptr || td == nullptr || out == nullptr) return false;
  TIME utc;
  if (!TimeHasDate(*td) || !TimeHasTime(*td) || TimeSplitInZone(td, 0, 0, &utc) != NOERROR)
    return false;
  const std::int64_t instant = Days(utc.year, utc.month, utc.day) * kSecondsPerDay +
                               (utc.hour * 60 + utc.minute) * 60 + utc.second;
  Onset onsets[2];
  int count = 0;
  for (const char* rule : {zone->standardRule, zone->daylightRule}) {
    onsets[count] = Onset{};
    if (rule[0] != '\0' && ReadOnset(rule, &onsets[count])) ++count;
  }
  if (count == 0) return false;

  // The latest onset at or before the instant gives the offset; before the
  // first of all, the offset that onset moves from.
  bool found = false;
  std::int64_t latest = 0, earliest = 0;
  const Onset* in_force = nullptr;
  const Onset* first = nullptr;
  for (int i = 0; i < count; ++i) {
    const Onset& o = onsets[i];
    const std::int64_t start = OnsetInYear(o, o.year);
    if (first == nullptr || start < earliest) {
      first = &o;
      earliest = start;
    }
    for (int year = utc.year - 1; year <= utc.year + 1; ++year) {
      if (o.yearly ? year < o.year : year != utc.year) continue;
      const std::int64_t at = o.yearly ? OnsetInYear(o, year) : start;
      if (at <= instant && (!found || at > latest)) {
        found = true;
        latest = at;
        in_force = &o;
      }
    }
  }
  const int east = found ? in_force->to : first->from;
  // After a move back the hour before it and the hour after it read alike.
  for (int i = 0; i < count; ++i) {
    const Onset& o = onsets[i];
    if (o.to >= o.from) continue;
    for (int year = utc.year - 1; year <= utc.year + 1; ++year) {
      if (o.yearly ? year < o.year : year != utc.year) continue;
      const std::int64_t at = o.yearly ? OnsetInYear(o, year) : OnsetInYear(o, o.year);
      const std::int64_t span = static_cast<std::int64_t>(o.from - o.to) * 60;
      if (instant >= at - span && instant < at + span) return false;
    }
  }

  const std::int64_t local = instant + east * 60;
  const std::int64_t day = local / kSecondsPerDay;
  const std::int64_t second = local - day * kSecondsPerDay;
  TIME t = utc;
  DateFromJulianDay(static_cast<DWORD>(day), &t.year, &t.month, &t.day);
  t.weekday = static_cast<int>((day + 1) % 7) + 1;
  t.hour = static_cast<int>(second / 3600);
  t.minute = static_cast<int>(second / 60 % 60);
  t.second = static_cast<int>(second % 60);
  const int west = -east;
  const int a = std::abs(west);
  t.zone = (west < 0 ? -1 : 1) * (a / 60 + 100 * (a % 60));
  t.dst = 0;
  *out = t;
  return true;
}

timezone_ics_info* BuildTimezoneICSInfo(LSXLsiSession* session, NOTEHANDLE note) {
  char stored[kStoredZoneSize] = {};
  ItemGetText(note, "StartTimeZone", stored, sizeof stored);
  const char* last = std::strrchr(stored, '=');
  if (last == nullptr) return nullptr;
  auto* zone = static_cast<timezone_ics_info*>(
      VexilAllocate(session, __LINE__, __FILE__, sizeof(timezone_ics_info), 1));
  if (zone == nullptr) return nullptr;
  std::memset(zone, 0, sizeof *zone);
  size_t name_length = strnlen(last + 1, kZoneNameSize - 1);
  std::memcpy(zone->name, last + 1, name_length);
  // A line end in the name would end the TZID line.
  for (char* p = zone->name; *p != '\0'; ++p)
    if (*p == '\r' || *p == '\n') *p = ' ';

  // The stored text as an option string: Z="5" DO="1" DL="3 2 1 11 1 1".
  // Quotes of the stored text are dropped: they would end a value early.
  char options[kRewriteLimit * 2 + 2];
  size_t n = 0;
  for (size_t i = 0; stored[i] != '\0' && i < kRewriteLimit; ++i) {
    const char c = stored[i];
    if (c == '"') continue;
    if (c == '=') {
      options[n++] = '=';
      options[n++] = '"';
    } else if (c == '$') {
      options[n++] = '"';
      options[n++] = ' ';
    } else {
      options[n++] = c;
    }
  }
  options[n++] = '"';
  options[n] = '\0';

  char value[kOptionValueBufferSize];
  long dl[6] = {};
  if (GetOptionValue(options, "DL=", value)) {
    char* p = value;
    for (long& number : dl) {
      char* end = nullptr;
      number = std::strtol(p, &end, 10);
      if (end == p) break;
      p = end;
    }
  }
  const int offset = GetOptionValue(options, "Z=", value) ? EastMinutes(value) : 0;
  const bool daylight = GetOptionValue(options, "DO=", value) && value[0] == '1';

  const Transition standard = Normalised(dl[3], dl[4], dl[5], kStandardDefaultMonth);
  if (!daylight) {
    // One offset all year: the rule states it, with nothing to repeat.
    WriteRule(zone->standardRule, standard, false, offset, offset);
    return zone;
  }
  WriteRule(zone->standardRule, standard, true, offset + 60, offset);
  const Transition summer = Normalised(dl[0], dl[1], dl[2], kDaylightDefaultMonth);
  WriteRule(zone->daylightRule, summer, true, offset, offset + 60);
  return zone;
}

}  // namespace qv
