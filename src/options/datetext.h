// Fixed text shapes of a Notes date-time: the ISO 8601 and iCalendar forms
// and the RFC 822 mail date, used by computed values, mail headers,
// iCalendar objects and the data exports.
#pragma once
#include "platform/types.h"

namespace qv {

struct TIME;

// Room an output of FormatDateTime or FormatRFC822Date needs: the longest
// shape (a five-character year in the mail date, 32 characters) and its NUL.
constexpr WORD kDateTimeTextSize = 48;

// Codes of FormatDateTime. Local shapes are written in the value's own zone
// (daylight saving applied); UTC shapes in zone 0.
constexpr int kDateIsoExtended = 0;        // 2021-01-28T14:03:07.25+01:00 (local)
constexpr int kDateIsoBasic = 1;           // 20210128T140307+0100 (local)
constexpr int kDateIsoDate = 2;            // 2021-01-28
constexpr int kDateIsoDateBasic = 3;       // 20210128
constexpr int kDateIsoExtendedUtc = 4;     // 2021-01-28T13:03:07.25Z
constexpr int kDateIsoBasicUtc = 5;        // 20210128T130307Z
constexpr int kDateIsoBasicLocal = 6;      // 20210128T140307 (local, no zone)
constexpr int kDateIsoSecondsUtc = 7;      // 2021-01-28T13:03:07Z
constexpr int kDateRfc822 = 99;            // Thu, 28 Jan 2021 14:03:07 +0100

// Writes the date-time in the shape of the code into output (at least
// kDateTimeTextSize bytes) and its length into *length. A value without a
// time of day is a date only: "%4d-%02d-%02d" for codes 0, 2, 4 and 7, the
// same without hyphens for 1, 3, 5 and 6. Codes 0-7 return 1 when a text was
// written, else 0 with an empty output (a value that does not split, or one
// without a date); code 99 returns 1, or 0 with an empty output when the
// value does not split. Any other code, a null date-time, output or length
// returns 0 and leaves the output untouched (callers then fall back to
// TimeToText).
int FormatDateTime(const TIMEDATE* td, char* output, WORD* length, int code);

// The shape of code 6 ("%4d%02d%02dT%02d%02d%02d") of a time already split
// in the zone the caller wants, such as a calendar's own zone: output needs
// kDateTimeTextSize bytes, *length gets the text's length. 1, or 0 with an
// empty output for a null time, output or length or a time without a date
// or time of day.
int FormatClockTime(const TIME* t, char* output, WORD* length);

// The mail date: "%s, %2d %s %4d %02d:%02d:%02d " with weekday and month
// names ("???" outside their ranges), then the zone offset as a sign, two
// digits of hours and two of minutes. A value without a time of day is
// written at 12:00:00. output needs kDateTimeTextSize bytes. 1, or 0 with an
// empty output when the value does not split.
int FormatRFC822Date(const TIMEDATE* td, char* output);

// The year and time of day: "%4d %02d:%02d:%02d.%02d" (2021 14:03:07.25); a
// value without a time of day is written at 12:00:00 with the hundredths as
// split. output needs kDateTimeTextSize bytes. 1, or 0 with an empty output
// when the value does not split.
int FormatTimeText(const TIMEDATE* td, char* output);

}  // namespace qv
