// The iCalendar rules of a note's stored time zone.
#include "export/timezone_ics.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/optstring.h"
#include "core/tracked.h"
#include "platform/nsf.h"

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
  char from_text[8], to_text[8];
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

}  // namespace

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
