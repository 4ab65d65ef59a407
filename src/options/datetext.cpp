// The fixed date-time shapes: ISO 8601 and iCalendar forms and the RFC 822
// mail date, from the platform's broken-down time.
#include "options/datetext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/timedate.h"
#include "platform/status.h"

namespace qv {
namespace {

// The length snprintf reports, bounded by what it could write.
int Written(int n, size_t size) {
  if (n < 0) return 0;
  return static_cast<size_t>(n) < size ? n : static_cast<int>(size) - 1;
}

// Minutes east of UTC in effect: the zone counts hours west with minutes in
// the hundreds; daylight saving adds an hour.
int EastMinutes(const TIME& t) {
  const int a = std::abs(t.zone);
  const int west = (a % 100) * 60 + a / 100;
  return (t.zone < 0 ? west : -west) + (t.dst ? 60 : 0);
}

// "+0100" or, extended, "+01:00"; "+" for UTC and east, "-" for west.
int ZoneOffsetText(const TIME& t, bool extended, char* out, size_t size) {
  const int east = EastMinutes(t);
  const int a = std::abs(east);
  return Written(std::snprintf(out, size, extended ? "%c%02d:%02d" : "%c%02d%02d",
                               east < 0 ? '-' : '+', a / 60, a % 60),
                 size);
}

int DateOnly(const TIME& t, bool hyphens, char* out) {
  return Written(std::snprintf(out, kDateTimeTextSize, hyphens ? "%4d-%02d-%02d" : "%4d%02d%02d",
                               t.year, t.month, t.day),
                 kDateTimeTextSize);
}

int BasicShape(const TIME& t, char* out) {
  return std::snprintf(out, kDateTimeTextSize, "%4d%02d%02dT%02d%02d%02d", t.year, t.month, t.day,
                       t.hour, t.minute, t.second);
}

bool UtcCode(int code) {
  return code == kDateIsoExtendedUtc || code == kDateIsoBasicUtc || code == kDateIsoSecondsUtc;
}

// Empties output and splits the value, a date only taken at 12:00:00;
// false when there is no output or the value does not split.
bool SplitForText(const TIMEDATE* td, char* output, TIME* t) {
  if (output == nullptr) return false;
  output[0] = '\0';
  if (td == nullptr || TimeSplit(td, t) != NOERROR) return false;
  if (t->hour < 0) {
    t->hour = 12;
    t->minute = 0;
    t->second = 0;
  }
  return true;
}

}  // namespace

int FormatRFC822Date(const TIMEDATE* td, char* output) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  TIME t;
  if (!SplitForText(td, output, &t)) return 0;
  const char* day = t.weekday >= 1 && t.weekday <= 7 ? kDays[t.weekday - 1] : "???";
  const char* month = t.month >= 1 && t.month <= 12 ? kMonths[t.month - 1] : "???";
  int n = Written(std::snprintf(output, kDateTimeTextSize, "%s, %2d %s %4d %02d:%02d:%02d ", day,
                                t.day, month, t.year, t.hour, t.minute, t.second),
                  kDateTimeTextSize);
  ZoneOffsetText(t, false, output + n, kDateTimeTextSize - n);
  return 1;
}

int FormatTimeText(const TIMEDATE* td, char* output) {
  TIME t;
  if (!SplitForText(td, output, &t)) return 0;
  const int hundredths = t.hundredth >= 0 ? t.hundredth : 0;
  std::snprintf(output, kDateTimeTextSize, "%4d %02d:%02d:%02d.%02d", t.year, t.hour, t.minute,
                t.second, hundredths);
  return 1;
}

int FormatDateTime(const TIMEDATE* td, char* output, WORD* length, int code) {
  if (td == nullptr || output == nullptr || length == nullptr) return 0;
  if (code == kDateRfc822) {
    int ok = FormatRFC822Date(td, output);
    *length = static_cast<WORD>(std::strlen(output));
    return ok;
  }
  if (code < kDateIsoExtended || code > kDateIsoSecondsUtc) return 0;
  output[0] = '\0';
  *length = 0;
  TIME t;
  // A value without a date has no text in these shapes (the caller's
  // default form writes it).
  if (!TimeHasDate(*td) || TimeSplit(td, &t) != NOERROR) return 0;
  const bool hyphens = code == kDateIsoExtended || code == kDateIsoDate ||
                       code == kDateIsoExtendedUtc || code == kDateIsoSecondsUtc;
  int n = 0;
  if (!TimeHasTime(*td) || code == kDateIsoDate || code == kDateIsoDateBasic) {
    n = DateOnly(t, hyphens, output);
  } else {
    if (UtcCode(code) && TimeSplitInZone(td, 0, 0, &t) != NOERROR) return 0;
    switch (code) {
      case kDateIsoExtended:
      case kDateIsoExtendedUtc:
        n = std::snprintf(output, kDateTimeTextSize, "%4d-%02d-%02dT%02d:%02d:%02d.%02d", t.year,
                          t.month, t.day, t.hour, t.minute, t.second, t.hundredth);
        break;
      case kDateIsoSecondsUtc:
        n = std::snprintf(output, kDateTimeTextSize, "%4d-%02d-%02dT%02d:%02d:%02d", t.year,
                          t.month, t.day, t.hour, t.minute, t.second);
        break;
      default:  // the basic shapes
        n = BasicShape(t, output);
        break;
    }
    n = Written(n, kDateTimeTextSize);
    if (code == kDateIsoExtended || code == kDateIsoBasic) {
      n += ZoneOffsetText(t, code == kDateIsoExtended, output + n, kDateTimeTextSize - n);
    } else if (UtcCode(code) && n + 1 < kDateTimeTextSize) {
      output[n++] = 'Z';
      output[n] = '\0';
    }
  }
  *length = static_cast<WORD>(n);
  return n > 0 ? 1 : 0;
}

int FormatClockTime(const TIME* t, char* output, WORD* length) {
  if (t == nullptr || output == nullptr || length == nullptr) return 0;
  output[0] = '\0';
  *length = 0;
  if (t->year == 0 || t->hour < 0) return 0;
  *length = static_cast<WORD>(Written(BasicShape(*t, output), kDateTimeTextSize));
  return *length > 0 ? 1 : 0;
}

}  // namespace qv
