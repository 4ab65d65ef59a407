// The fixed date-time shapes: zones east and west, half hours, daylight
// saving, dates without a time, values that do not split.
#include "options/datetext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "options_test_support.h"
#include "platform/status.h"
#include "platform/timedate.h"

namespace qv {
namespace {

using testing::MakeTime;

// Checks FormatDateTime and its two narrower relatives, FormatRFC822Date and FormatTimeText,
// against fixed texts. Most calls to the first go through this helper, which fills the buffer with
// 'z' and the length with 0xBEEF, so a missing terminator or an unset length shows up. The length
// must equal strlen of the text even when the result is 0, so a declined value still has to yield
// an empty text with length 0.
std::string Format(const TIMEDATE& td, int code, int* result = nullptr) {
  char out[kDateTimeTextSize];
  std::memset(out, 'z', sizeof out);
  WORD length = 0xBEEF;
  const int r = FormatDateTime(&td, out, &length, code);
  if (result != nullptr) *result = r;
  EXPECT_EQ(length, std::strlen(out));
  return out;
}

TEST(FormatDateTime, Shapes) {
  const TIMEDATE east = MakeTime(2021, 1, 28, 14, 3, 7, 25, -1);
  const TIMEDATE fifth = MakeTime(2021, 2, 5, 9, 0, 0, 0, 5);
  // The zone counts hours west as positive and packs minutes above the hours: -3005 is 30 minutes
  // and 5 hours east, +05:30, while 3003 is -03:30.
  const TIMEDATE india = MakeTime(2021, 1, 28, 14, 3, 7, 0, -3005);
  const TIMEDATE newfoundland = MakeTime(2021, 1, 28, 14, 3, 7, 0, 3003);
  // The last argument marks daylight saving, which moves the offset one hour east: zone -12 prints
  // as +1300.
  const TIMEDATE auckland_summer = MakeTime(2021, 7, 1, 10, 0, 0, 0, -12, 1);
  // Hour -1 asks for a value with a date and no time of day.
  const TIMEDATE date_only = MakeTime(2021, 1, 28, -1, 0, 0, 0, 0);
  // Codes 4, 5 and 7 convert to GMT: 14:03:07 at +01:00 gives 13:03:07Z, and 09:00 at -0500 gives
  // 14:00:00Z. Without a time the codes 0 to 7 print the date alone, but 99 puts in noon at +0000.
  struct Case {
    TIMEDATE td;
    int code;
    std::string text;
  } cases[] = {
      {east, 0, "2021-01-28T14:03:07.25+01:00"},
      {east, 1, "20210128T140307+0100"},
      {east, 2, "2021-01-28"},
      {east, 3, "20210128"},
      {east, 4, "2021-01-28T13:03:07.25Z"},
      {east, 5, "20210128T130307Z"},
      {east, 6, "20210128T140307"},
      {east, 7, "2021-01-28T13:03:07Z"},
      {east, 99, "Thu, 28 Jan 2021 14:03:07 +0100"},
      {fifth, 99, "Fri,  5 Feb 2021 09:00:00 -0500"},
      {fifth, 1, "20210205T090000-0500"},
      {fifth, 7, "2021-02-05T14:00:00Z"},
      {india, 1, "20210128T140307+0530"},
      {india, 0, "2021-01-28T14:03:07.00+05:30"},
      {newfoundland, 99, "Thu, 28 Jan 2021 14:03:07 -0330"},
      {newfoundland, 0, "2021-01-28T14:03:07.00-03:30"},
      {auckland_summer, 1, "20210701T100000+1300"},
      {date_only, 0, "2021-01-28"},
      {date_only, 1, "20210128"},
      {date_only, 4, "2021-01-28"},
      {date_only, 5, "20210128"},
      {date_only, 6, "20210128"},
      {date_only, 7, "2021-01-28"},
      {date_only, 99, "Thu, 28 Jan 2021 12:00:00 +0000"},
  };
  for (const Case& c : cases) {
    int result = 0;
    EXPECT_EQ(Format(c.td, c.code, &result), c.text) << c.code;
    EXPECT_EQ(result, 1) << c.code;
  }
}

TEST(FormatDateTime, DeclinedValues) {
  // Unknown codes and null arguments must leave the buffer alone, unlike the bad values further
  // down, which clear it.
  const TIMEDATE td = MakeTime(2021, 1, 28, 14, 3, 7, 25, -1);
  // Another code, or a missing argument: 0 and the output untouched.
  for (int code : {8, 42, 98, -1}) {
    char out[kDateTimeTextSize] = "untouched";
    WORD length = 7;
    EXPECT_EQ(FormatDateTime(&td, out, &length, code), 0) << code;
    EXPECT_STREQ(out, "untouched");
  }
  char out[kDateTimeTextSize] = "untouched";
  WORD length = 0;
  EXPECT_EQ(FormatDateTime(nullptr, out, &length, 0), 0);
  EXPECT_EQ(FormatDateTime(&td, out, nullptr, 0), 0);
  EXPECT_EQ(FormatDateTime(&td, out, nullptr, 99), 0);
  EXPECT_STREQ(out, "untouched");

  // A value that does not split, and a time of day without a date: the
  // codes 0-7 write nothing, code 99 only what splits.
  TIMEDATE bad;
  bad.Innards[0] = 0x7FFFFFFF;  // past the end of a day
  bad.Innards[1] = JulianDayFromDate(2021, 1, 28);
  TIMEDATE time_only;
  time_only.Innards[0] = 5000;
  time_only.Innards[1] = kAnyDay;
  for (int code : {0, 1, 4, 7}) {
    // Starting from 1 makes sure that the 0 comes from the call.
    int result = 1;
    EXPECT_EQ(Format(bad, code, &result), "") << code;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Format(time_only, code, &result), "") << code;
    EXPECT_EQ(result, 0);
  }
  int result = 1;
  EXPECT_EQ(Format(bad, 99, &result), "");
  EXPECT_EQ(result, 0);
  char mail[kDateTimeTextSize] = "untouched";
  EXPECT_EQ(FormatRFC822Date(&bad, mail), 0);
  EXPECT_STREQ(mail, "");
  EXPECT_EQ(FormatRFC822Date(nullptr, mail), 0);
  // The preset text shows that a failed call empties the buffer instead of leaving old text in it.
  char year_time[kDateTimeTextSize] = "untouched";
  EXPECT_EQ(FormatTimeText(&bad, year_time), 0);
  EXPECT_STREQ(year_time, "");
}

// The year is padded with blanks to four places, the hundredths take two digits, and the hour
// stays local: zones -1 and 5 change nothing in the text.
TEST(FormatTimeText, YearAndTimeOfDay) {
  struct Case {
    TIMEDATE td;
    const char* text;
  } cases[] = {
      {MakeTime(2021, 1, 28, 14, 3, 7, 25, -1), "2021 14:03:07.25"},
      {MakeTime(2021, 2, 5, 9, 0, 0, 0, 5), "2021 09:00:00.00"},
      {MakeTime(999, 12, 31, 23, 59, 59, 99, 0), " 999 23:59:59.99"},
      {MakeTime(2021, 1, 28, -1, 0, 0, 0, 0), "2021 12:00:00.00"},  // no time of day
  };
  for (const Case& c : cases) {
    char out[kDateTimeTextSize];
    EXPECT_EQ(FormatTimeText(&c.td, out), 1);
    EXPECT_STREQ(out, c.text);
  }
}

}  // namespace
}  // namespace qv
