// Time and date: TIMEDATE in its stored layout, broken-down times with zones,
// text forms and the international settings.
//
// TIMEDATE (8 bytes, little-endian stored): Innards[0] is the time of day in
// hundredths of a second since midnight GMT (all ones: no time of day);
// Innards[1] bits 0-23 the Julian day (all 32 bits set: no date), bits 24-27
// the zone's whole hours, bits 28-29 extra quarter hours, bit 30 east of
// Greenwich, bit 31 the zone observes daylight saving time.
#pragma once
#include "platform/types.h"

namespace qv {

constexpr DWORD kAllDay = 0xFFFFFFFF;  // Innards[0]: no time of day
constexpr DWORD kAnyDay = 0xFFFFFFFF;  // Innards[1]: no date

// A zone counts hours west of UTC with any minutes in the hundreds:
// 5 is five hours west, -1 one hour east, -3005 five and a half hours east.
struct TIME {
  int year = 0;       // e.g. 2021
  int month = 0;      // 1-12
  int day = 0;        // 1-31
  int weekday = 0;    // 1 = Sunday .. 7 = Saturday
  int hour = 0;       // -1 when the value holds no time of day
  int minute = 0;
  int second = 0;
  int hundredth = 0;
  int dst = 0;        // the zone observes daylight saving time
  int zone = 0;
  TIMEDATE GM;        // the value itself
};

// Pair of date-times (a range).
struct TIMEDATE_PAIR {
  TIMEDATE Lower;
  TIMEDATE Upper;
};

// Text form of a time. Date: 0 MM/DD/YYYY, 1 MM/DD in the current year else
// MM/DD/YYYY, 2 MM/DD, 3 MM/YYYY. Time: 0 hh:mm:ss, 1 hh:mm, 2 hh. Zone: 0
// never, 1 when not the local zone, 2 always. Structure: 0 date only, 1 time
// only, 2 date and time, 3 date and time without the date when it is today.
struct TFMT {
  BYTE Date = 0;
  BYTE Time = 0;
  BYTE Zone = 0;
  BYTE Structure = 2;
};

// International settings (our layout, 140 bytes).
constexpr WORD kIntl24Hour = 0x0008;      // 24-hour clock
constexpr WORD kIntlDateDMY = 0x0010;     // day before month
constexpr WORD kIntlDateYMD = 0x0020;     // year first
constexpr WORD kIntlDst = 0x0040;         // the machine's zone observes DST
struct INTLFORMAT {
  WORD Flags = 0;
  BYTE CurrencyDigits = 2;
  BYTE Length = sizeof(INTLFORMAT) & 0xFF;
  std::int32_t TimeZone = 0;  // the machine's standard zone
  char AMString[8] = "AM";
  char PMString[8] = "PM";
  char CurrencyString[8] = "$";
  char ThousandString[4] = ",";
  char DecimalString[4] = ".";
  char DateString[4] = "/";
  char TimeString[4] = ":";
  char YesterdayString[32] = "Yesterday";
  char TodayString[32] = "Today";
  char TomorrowString[28] = "Tomorrow";
};
static_assert(sizeof(INTLFORMAT) == 140, "INTLFORMAT is 140 bytes");

void TimeGetCurrent(TIMEDATE* td);
// Hundredths of a second of the wall clock (wraps); differences and the
// value modulo 100 (hundredths of the current second) are meaningful.
DWORD TimeGetTicks();
// The machine's standard zone and whether it observes daylight saving time.
void TimeGetZone(int* zone, int* dst);
// The empty value (all zero).
void TimeInitValue(TIMEDATE* td);

// Split in the value's own zone (its high byte), daylight saving applied for
// dates inside the zone's daylight-saving period.
STATUS TimeSplit(const TIMEDATE* td, TIME* out);
// Split in the given zone; dst 0 ignores daylight saving.
STATUS TimeSplitInZone(const TIMEDATE* td, int zone, int dst, TIME* out);
// Builds GM from year ... hundredth in zone/dst (hour -1: no time of day;
// year 0: no date); fills weekday as well.
STATUS TimeJoin(TIME* t);

// Moves a value by calendar amounts in its own zone; the day is kept inside
// the month (January 31 plus one month is the last day of February).
STATUS TimeAdjust(TIMEDATE* td, int hundredths, int seconds, int minutes, int hours,
                  int days, int months, int years);
// t1 - t2 in whole seconds.
long TimeDiffSeconds(const TIMEDATE* t1, const TIMEDATE* t2);
// Compares: -1, 0, 1.
int TimeCompare(const TIMEDATE* t1, const TIMEDATE* t2);

// The text form in the machine's local zone; intl and format may be null
// (default "MM/DD/YYYY hh:mm:ss AM"). Never writes more than capacity bytes
// including the NUL; length gets the text's length.
STATUS TimeToText(const void* intl, const TFMT* format, const TIMEDATE* td, char* out,
                  WORD capacity, WORD* length);
// "lower - upper".
STATUS TimePairToText(const void* intl, const TFMT* format, const TIMEDATE_PAIR* pair,
                      char* out, WORD capacity, WORD* length);

// A custom date and time format (56 bytes): the date's order, the year's
// digits, whether the date and the time are shown, how much of the time,
// and four separators: after a weekday (weekdays are not shown, so it is
// kept but not written), between the date's first and second parts,
// between its second and third, and between the parts of the time. An
// empty date or time separator is the international one.
constexpr BYTE kTimeOrderIntl = 0;  // the international settings' order
constexpr BYTE kTimeOrderYMD = 1;
constexpr BYTE kTimeOrderMDY = 2;
constexpr BYTE kTimeOrderDMY = 3;
constexpr WORD kTimeSeparatorSize = 12;  // a separator text and its NUL
struct TIMEFORMATDESC {
  BYTE Order = kTimeOrderIntl;
  BYTE YearDigits = 4;  // 2 or 4 (any other value: 4)
  BYTE ShowDate = 1;
  BYTE ShowTime = 1;
  BYTE TimeParts = 3;  // 1 hours, 2 hours and minutes, 3 and seconds
  BYTE Clock24 = 0;    // 1: a 24-hour clock whatever the settings say
  BYTE Reserved[2] = {};
  char WeekdaySeparator[kTimeSeparatorSize] = {};
  char DateSeparator1[kTimeSeparatorSize] = {};
  char DateSeparator2[kTimeSeparatorSize] = {};
  char TimeSeparator[kTimeSeparatorSize] = {};
};
static_assert(sizeof(TIMEFORMATDESC) == 56, "TIMEFORMATDESC is 56 bytes");

// Opens a custom format from its description (a TIMEFORMATDESC; record,
// the format record it was built from, is not read). ERR_QV_BAD_ARGUMENT
// without a description or output.
STATUS TimeFormatOpen(const void* record, const void* description, DHANDLE* format);
// The text form of a value in a custom format, in the machine's local zone
// as TimeToText (intl may be null). A value without a date shows no date and
// one without a time no time; when the format shows neither part the value
// has, it shows what it has. ERR_QV_INVALID_HANDLE for a handle that is not
// an open format.
STATUS TimeToTextEx(DHANDLE format, const void* intl, const TIMEDATE* td, char* out,
                    WORD capacity, WORD* length);
// Releases a format (NULLHANDLE: nothing).
void TimeFormatClose(DHANDLE format);

// The international settings, at most size bytes of INTLFORMAT.
void IntlGetSettings(void* settings, WORD size);

// Helpers of the layout.
inline bool TimeHasTime(const TIMEDATE& td) { return td.Innards[0] != kAllDay; }
inline bool TimeHasDate(const TIMEDATE& td) { return td.Innards[1] != kAnyDay; }
inline bool TimeIsEmpty(const TIMEDATE& td) { return td.Innards[0] == 0 && td.Innards[1] == 0; }
// Julian day <-> civil date (proleptic Gregorian).
DWORD JulianDayFromDate(int year, int month, int day);
void DateFromJulianDay(DWORD julian, int* year, int* month, int* day);

}  // namespace qv
