/*
 * Checks that a stored time stamp can be split into calendar fields, joined again, shifted,
 * compared and turned into text. A stamp is two words: Innards[0] counts hundredths of a second of
 * the GMT day, and Innards[1] holds a Julian day number in its low 24 bits with the zone in its
 * top byte. Expected values are fixed samples or sums worked out by hand. Text depends on the TZ
 * of the process, so the tests that write text or read the current time first set up a ZoneScope.
 */
#include "platform/timedate.h"
#include "platform/status.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <time.h>

namespace qv {
namespace {

// Runs the tests of a fixture in a fixed local zone and restores the old one.
class ZoneScope {
 public:
  // The old value is copied before setenv, because the pointer from getenv may no longer hold once
  // the environment changes. tzset makes the C library take up the new zone. TZ belongs to the
  // whole process, so scopes must nest.
  explicit ZoneScope(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneScope() {
    // A TZ that was not set is removed again, as an empty TZ does not mean the same as none.
    if (had_) setenv("TZ", old_.c_str(), 1); else unsetenv("TZ");
    tzset();
  }
 private:
  std::string old_;
  bool had_ = false;
};

// The arguments run high word first, the way a stamp is written in hex, while the array holds the
// low word first.
TIMEDATE Td(DWORD high, DWORD low) {
  TIMEDATE t;
  t.Innards[0] = low;
  t.Innards[1] = high;
  return t;
}

// Stored values of real notes with the local time they were made at.
struct Sample {
  // zone counts hours west of GMT, and dst is 1 when that date has an hour added. In the first
  // sample 0x005F1504 is 6,231,300 hundredths, 17:18:33 GMT, and zone 4 makes it 13:18:33.
  DWORD high, low;
  int year, month, day, hour, minute, second, hundredth, zone, dst;
};
const Sample kSamples[] = {
    {0x04257D2E, 0x005F1504, 2014, 8, 8, 13, 18, 33, 0, 4, 0},
    {0x85258CFB, 0x00560F6C, 2025, 9, 4, 11, 40, 0, 44, 5, 1},
    {0x852579BA, 0x0080A912, 2012, 3, 7, 18, 25, 18, 90, 5, 0},  // before DST starts
    {0x052556C2, 0x0056B593, 1987, 9, 3, 10, 47, 5, 79, 5, 0},   // zone without DST
    {0x8525876C, 0x0005552B, 2021, 10, 11, 20, 58, 14, 83, 5, 1}, // previous local day
};

TEST(Time, SplitsStoredValuesInTheirOwnZone) {
  ZoneScope utc("UTC");  // the machine's zone must not matter
  for (const auto& s : kSamples) {
    SCOPED_TRACE(s.high);
    TIME t;
    TIMEDATE td = Td(s.high, s.low);
    ASSERT_EQ(TimeSplit(&td, &t), 0);
    EXPECT_EQ(t.year, s.year);
    EXPECT_EQ(t.month, s.month);
    EXPECT_EQ(t.day, s.day);
    EXPECT_EQ(t.hour, s.hour);
    EXPECT_EQ(t.minute, s.minute);
    EXPECT_EQ(t.second, s.second);
    EXPECT_EQ(t.hundredth, s.hundredth);
    EXPECT_EQ(t.zone, s.zone);
    EXPECT_EQ(t.dst, s.dst);
    // Joined again it is the same value (DST in effect or not observed).
    if (s.dst == 1 || (s.high & 0x80000000) == 0) {
      // The third sample is left out of this: its top bit is set, yet it splits to dst 0 just like
      // a zone without DST, so zone and dst alone do not tell the two apart.
      ASSERT_EQ(TimeJoin(&t), 0);
      EXPECT_EQ(t.GM.Innards[0], s.low);
      EXPECT_EQ(t.GM.Innards[1], s.high);
    }
  }
  // 2014-08-08 was a Friday.
  TIME t;
  TIMEDATE td = Td(kSamples[0].high, kSamples[0].low);
  TimeSplit(&td, &t);
  // Weekdays count from 1 for Sunday, so a Friday is 6.
  EXPECT_EQ(t.weekday, 6);
}

TEST(Time, ZonesEastWithMinutesAndMarkers) {
  TIME t;
  t.year = 2021; t.month = 1; t.day = 28; t.hour = 19; t.minute = 33; t.second = 7; t.hundredth = 25;
  // A zone with minutes is written as minutes * 100 + hours, negative to the east: 30 * 100 + 5
  // gives -3005.
  t.zone = -3005;  // five and a half hours east
  ASSERT_EQ(TimeJoin(&t), 0);
  EXPECT_EQ(t.GM.Innards[1] >> 24, 0x65u);  // east, 2 quarters, 5 hours
  TIMEDATE utc_split = t.GM;
  TIME u;
  // Split with zone 0 the stamp shows its GMT time: 19:33 less 5:30 is 14:03.
  ASSERT_EQ(TimeSplitInZone(&utc_split, 0, 0, &u), 0);
  EXPECT_EQ(u.hour, 14);
  EXPECT_EQ(u.minute, 3);
  TIME back;
  ASSERT_EQ(TimeSplit(&t.GM, &back), 0);
  EXPECT_EQ(back.zone, -3005);
  EXPECT_EQ(back.hour, 19);

  // Date only: the time word is all ones; time only: the date word.
  TIME d;
  d.year = 2000; d.month = 1; d.day = 1; d.hour = -1;
  ASSERT_EQ(TimeJoin(&d), 0);
  EXPECT_EQ(d.GM.Innards[0], kAllDay);
  EXPECT_EQ(d.GM.Innards[1], 2451545u);
  TIME split_d;
  ASSERT_EQ(TimeSplit(&d.GM, &split_d), 0);
  EXPECT_EQ(split_d.hour, -1);
  EXPECT_EQ(split_d.weekday, 7);  // a Saturday
  TIME tod;
  tod.year = 0; tod.hour = 23; tod.minute = 59; tod.second = 59; tod.hundredth = 99;
  ASSERT_EQ(TimeJoin(&tod), 0);
  EXPECT_EQ(tod.GM.Innards[1], kAnyDay);
  // 23 * 360000 + 59 * 6000 + 59 * 100 + 99, the last hundredth of a day.
  EXPECT_EQ(tod.GM.Innards[0], 8639999u);
  TIME bad;
  // 2021 is no leap year, and the join has to refuse the day instead of rolling over to 1 March.
  bad.year = 2021; bad.month = 2; bad.day = 29; bad.hour = 0;
  EXPECT_NE(TimeJoin(&bad), 0);
}

TEST(Time, AdjustKeepsTheDayInTheMonthAndDiffersInSeconds) {
  struct Case {
    int y, m, d, h;
    int hours, days, months, years;
    int ey, em, ed, eh;
  };
  // Month and year steps pull the day back to the last one of the target month: 31 January plus a
  // month is 28 February in 2021 but 29 February in 2024.
  const Case cases[] = {
      {2021, 1, 31, 10, 0, 0, 1, 0, 2021, 2, 28, 10},
      {2024, 1, 31, 10, 0, 0, 1, 0, 2024, 2, 29, 10},
      {2021, 3, 1, 10, 0, -1, 0, 0, 2021, 2, 28, 10},
      {2021, 5, 15, 10, 0, 0, -6, 0, 2020, 11, 15, 10},
      {2020, 2, 29, 10, 0, 0, 0, 1, 2021, 2, 28, 10},
      {2021, 12, 31, 22, 3, 0, 0, 0, 2022, 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.y * 10000 + c.m * 100 + c.d);
    TIME t;
    t.year = c.y; t.month = c.m; t.day = c.d; t.hour = c.h; t.zone = -1;
    ASSERT_EQ(TimeJoin(&t), 0);
    TIMEDATE before = t.GM, td = t.GM;
    ASSERT_EQ(TimeAdjust(&td, 0, 0, 0, c.hours, c.days, c.months, c.years), 0);
    TIME r;
    ASSERT_EQ(TimeSplit(&td, &r), 0);
    EXPECT_EQ(r.year, c.ey);
    EXPECT_EQ(r.month, c.em);
    EXPECT_EQ(r.day, c.ed);
    EXPECT_EQ(r.hour, c.eh);
    EXPECT_EQ(r.zone, -1);
    // Months and years have no fixed length in seconds, so only hour and day steps have an
    // expected difference.
    if (c.months == 0 && c.years == 0) {
      EXPECT_EQ(TimeDiffSeconds(&td, &before), c.hours * 3600L + c.days * 86400L);
    }
  }
  TIMEDATE a = Td(0x04257D2E, 0x005F1504), b = a;
  // 150 hundredths are 1.5 seconds. The difference is cut toward zero in both directions, so it is
  // 1 one way and -1, not -2, the other.
  ASSERT_EQ(TimeAdjust(&b, 150, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(TimeDiffSeconds(&b, &a), 1);
  EXPECT_EQ(TimeDiffSeconds(&a, &b), -1);
  EXPECT_EQ(TimeCompare(&a, &b), -1);
}

TEST(Time, TextInTheLocalZone) {
  ZoneScope zone("UTC");
  TIME t;
  t.year = 2021; t.month = 1; t.day = 28; t.hour = 14; t.minute = 3; t.second = 7; t.hundredth = 25;
  t.zone = -1;  // stored one hour east: shown in the machine's zone
  // 15:03:07 one hour east is 14:03:07 GMT, which the UTC scope shows as 02:03:07 PM.
  t.hour = 15;
  ASSERT_EQ(TimeJoin(&t), 0);
  char out[80];
  WORD len = 0;
  ASSERT_EQ(TimeToText(nullptr, nullptr, &t.GM, out, sizeof out, &len), 0);
  EXPECT_STREQ(out, "01/28/2021 02:03:07 PM");
  EXPECT_EQ(len, 22);

  INTLFORMAT intl;
  IntlGetSettings(&intl, sizeof intl);
  intl.Flags |= kIntl24Hour;
  TFMT time_only{2, 0, 0, 1};
  ASSERT_EQ(TimeToText(&intl, &time_only, &t.GM, out, sizeof out, &len), 0);
  EXPECT_STREQ(out, "14:03:07");

  TIMEDATE date_only = Td(2451545, kAllDay);
  ASSERT_EQ(TimeToText(nullptr, nullptr, &date_only, out, sizeof out, &len), 0);
  EXPECT_STREQ(out, "01/01/2000");
  TIMEDATE empty;
  ASSERT_EQ(TimeToText(nullptr, nullptr, &empty, out, sizeof out, &len), 0);
  EXPECT_EQ(len, 0);

  // Cut at the capacity, the NUL included; nothing beyond it.
  char small[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
  // Only 5 of the 6 bytes are offered: four characters and the NUL fill them, and small[5] stands
  // guard. The length reported leaves out the NUL.
  ASSERT_EQ(TimeToText(nullptr, nullptr, &t.GM, small, 5, &len), 0);
  EXPECT_EQ(len, 4);
  EXPECT_STREQ(small, "01/2");
  EXPECT_EQ(small[5], 'x');

  TIMEDATE_PAIR pair{date_only, t.GM};
  char pair_text[163];
  ASSERT_EQ(TimePairToText(nullptr, nullptr, &pair, pair_text, sizeof pair_text, &len), 0);
  EXPECT_STREQ(pair_text, "01/01/2000 - 01/28/2021 02:03:07 PM");

  // This scope ends before the UTC one, so TZ goes back to UTC first and then to what it was
  // before the test.
  ZoneScope ny("America/New_York");
  TIMEDATE posted = Td(0x04257D2E, 0x005F1504);
  ASSERT_EQ(TimeToText(nullptr, nullptr, &posted, out, sizeof out, &len), 0);
  EXPECT_STREQ(out, "08/08/2014 01:18:33 PM");
}

TIMEFORMATDESC Desc(BYTE order, BYTE year_digits, BYTE date, BYTE time, BYTE parts,
                    const char* s1 = "", const char* s2 = "", const char* ws = "",
                    const char* ts = "") {
  TIMEFORMATDESC d;
  d.Order = order;
  d.YearDigits = year_digits;
  d.ShowDate = date;
  d.ShowTime = time;
  d.TimeParts = parts;
  // snprintf cuts a separator that is too long and still ends it with a NUL. An empty one leaves
  // the choice to the settings, as the first case of CustomFormats shows.
  std::snprintf(d.DateSeparator1, sizeof d.DateSeparator1, "%s", s1);
  std::snprintf(d.DateSeparator2, sizeof d.DateSeparator2, "%s", s2);
  std::snprintf(d.WeekdaySeparator, sizeof d.WeekdaySeparator, "%s", ws);
  std::snprintf(d.TimeSeparator, sizeof d.TimeSeparator, "%s", ts);
  return d;
}

TEST(Time, CustomFormats) {
  ZoneScope zone("UTC");
  TIME t;
  t.year = 2021; t.month = 1; t.day = 28; t.hour = 14; t.minute = 3; t.second = 7;
  ASSERT_EQ(TimeJoin(&t), 0);
  const TIMEDATE date_only = Td(2451545, kAllDay);  // 01/01/2000
  // 5 hours, 6 minutes and 7 seconds make 1,800,000 + 36,000 + 700 hundredths.
  const TIMEDATE time_only = Td(kAnyDay, 5 * 360000 + 6 * 6000 + 700);
  struct Case {
    const char* what;
    TIMEFORMATDESC desc;
    TIMEDATE value;
    const char* text;
  };
  const Case cases[] = {
      {"settings' order, all", Desc(0, 4, 1, 1, 3), t.GM, "01/28/2021 02:03:07 PM"},
      {"year first", Desc(kTimeOrderYMD, 4, 1, 0, 3, "-", "-"), t.GM, "2021-01-28"},
      {"day first, two-digit year", Desc(kTimeOrderDMY, 2, 1, 0, 3, ".", "."), t.GM, "28.01.21"},
      {"month first, own separators; no weekday", Desc(kTimeOrderMDY, 4, 1, 0, 3, "|", "~", "!"),
       t.GM, "01|28~2021"},
      {"time only, hours and minutes", Desc(0, 4, 0, 1, 2, "", "", "", "h"), t.GM, "02h03 PM"},
      {"hours alone", Desc(0, 4, 0, 1, 1), t.GM, "02 PM"},
      {"neither part: what the value has", Desc(0, 4, 0, 0, 3), t.GM, "01/28/2021 02:03:07 PM"},
      {"a date alone shows no time", Desc(kTimeOrderYMD, 4, 1, 1, 3, "/", "/"), date_only,
       "2000/01/01"},
      {"a time alone shows no date", Desc(kTimeOrderYMD, 4, 1, 1, 3), time_only, "05:06:07 AM"},
      {"date asked of a time alone", Desc(0, 4, 1, 0, 3), time_only, "05:06:07 AM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DHANDLE format = NULLHANDLE;
    ASSERT_EQ(TimeFormatOpen(nullptr, &c.desc, &format), NOERROR);
    char out[80];
    WORD len = 0;
    ASSERT_EQ(TimeToTextEx(format, nullptr, &c.value, out, sizeof out, &len), NOERROR);
    EXPECT_STREQ(out, c.text);
    EXPECT_EQ(len, std::strlen(c.text));
    TimeFormatClose(format);
  }

  // A 24-hour clock from the settings; a separator without its NUL is cut.
  INTLFORMAT intl;
  IntlGetSettings(&intl, sizeof intl);
  intl.Flags |= kIntl24Hour;
  TIMEFORMATDESC d = Desc(0, 4, 0, 1, 3);
  // The field is filled to its last byte with no NUL, so the formatter must stop by the field's
  // size. One byte less than that size is expected in the text.
  std::memset(d.TimeSeparator, ':', sizeof d.TimeSeparator);
  DHANDLE format = NULLHANDLE;
  ASSERT_EQ(TimeFormatOpen(nullptr, &d, &format), NOERROR);
  char out[80];
  WORD len = 0;
  ASSERT_EQ(TimeToTextEx(format, &intl, &t.GM, out, sizeof out, &len), NOERROR);
  const std::string eleven(kTimeSeparatorSize - 1, ':');
  EXPECT_EQ(std::string(out), "14" + eleven + "03" + eleven + "07");
  // Cut at the capacity.
  char small[4];
  ASSERT_EQ(TimeToTextEx(format, &intl, &t.GM, small, sizeof small, &len), NOERROR);
  EXPECT_STREQ(small, "14:");
  TimeFormatClose(format);

  // A closed or foreign handle, and missing arguments.
  EXPECT_EQ(TimeToTextEx(format, nullptr, &t.GM, out, sizeof out, &len), ERR_QV_INVALID_HANDLE);
  EXPECT_EQ(TimeToTextEx(NULLHANDLE, nullptr, &t.GM, out, sizeof out, &len), ERR_QV_INVALID_HANDLE);
  // format still holds the closed handle here, so the next check shows that a failed open
  // overwrites it.
  EXPECT_EQ(TimeFormatOpen(nullptr, nullptr, &format), ERR_QV_BAD_ARGUMENT);
  EXPECT_EQ(format, NULLHANDLE);
  TimeFormatClose(NULLHANDLE);
}

TEST(Time, CurrentTimeCarriesTheMachineZone) {
  ZoneScope zone("Asia/Kolkata");
  // dst starts at 1 so that the 0 expected below must have been written by the call.
  int z = 0, dst = 1;
  TimeGetZone(&z, &dst);
  EXPECT_EQ(z, -3005);
  EXPECT_EQ(dst, 0);
  TIMEDATE now;
  TimeGetCurrent(&now);
  EXPECT_EQ(now.Innards[1] >> 24, 0x65u);
  // The mask takes off the zone byte. Day 2459000 is 30 May 2020, so a machine clock set before
  // that fails the test.
  EXPECT_GT(now.Innards[1] & 0xFFFFFF, 2459000u);
  TIME t;
  ASSERT_EQ(TimeSplit(&now, &t), 0);
  EXPECT_EQ(t.zone, -3005);
}

}  // namespace
}  // namespace qv
