// The time zone of a calendar note as the STANDARD and DAYLIGHT rules of an
// iCalendar VTIMEZONE, kept per export in a chain of timezone_ics_info
// records.
#pragma once
#include "LSXLsiSession.h"
#include "platform/timedate.h"
#include "platform/types.h"

namespace qv {

constexpr DWORD kZoneNameSize = 32;    // at most 31 characters
constexpr DWORD kZoneRuleSize = 256;

// One time zone of an iCalendar export. next comes first: the chain is
// released with VexilDeallocateChain, which follows the pointer kept in
// each element's first bytes.
struct timezone_ics_info {
  timezone_ics_info* next;
  char name[kZoneNameSize];             // the TZID, as the note stores it (LMBCS)
  char standardRule[kZoneRuleSize];     // DTSTART, RRULE, TZOFFSETFROM, TZOFFSETTO lines
  char daylightRule[kZoneRuleSize];     // empty when the zone keeps no daylight time
  DWORD written;                        // 1 once the writer has written its VTIMEZONE
};

// A new record (tracked, zero-filled; the caller releases it, or the chain
// it heads, with VexilDeallocateChain) for the note's "StartTimeZone" item
// ("Z=5$DO=1$DL=3 2 1 11 1 1$ZN=Eastern"): the name after its last "=" (cut
// to 31 characters), and the rules for the year 1950 on. Each rule line ends
// in a line feed. Null when the item holds no "=" or memory is exhausted.
//
// DL gives the daylight-time start month, week and weekday, then those of
// standard time (weekday 1 Sunday to 7 Saturday): week 1 to 4 is that
// occurrence of the weekday, 0 the first, 5 or -1 the last. A month outside
// 1 to 12 or a week outside -1 to 5 takes the default (March or November,
// the first week), a weekday outside 1 to 7 Sunday. Z is the zone in hours
// west of UTC with any minutes in the hundreds (-3005: five hours thirty
// east); an offset beyond 23:59 counts as 0. DO=1 keeps daylight time;
// without it the standard rule holds the zone's one offset.
timezone_ics_info* BuildTimezoneICSInfo(LSXLsiSession* session, NOTEHANDLE note);

// The wall-clock time of the instant *td in the zone of the record, as its
// rule texts (the onsets its VTIMEZONE states) give it: *out holds the date
// and time of day there, zone the offset in force (hours west, minutes in
// the hundreds) without a daylight flag, GM the value itself. So a reader
// of the record's VTIMEZONE takes the written time back to the same instant,
// whatever zone the value was stored in. False, with *out untouched, when
// the clock time does not name the instant alone: a value without a date or
// time of day, rule texts that give no offset, or an instant in the hour the
// clocks go back (that local time occurs twice).
bool ZoneClockTime(const timezone_ics_info* zone, const TIMEDATE* td, TIME* out);

}  // namespace qv
