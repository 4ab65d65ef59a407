// Helpers shared by the options tests: LMBCS texts and date-times made by
// the platform itself.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options/text.h"
#include "platform/status.h"
#include "platform/timedate.h"

namespace qv::testing {

// LMBCS of a UTF-8 text, made by the platform's own translation.
inline std::string Lmbcs(const std::string& utf8) {
  std::vector<char> out(utf8.size() * 3 + 8);
  DWORD n = TranslateToLmbcs(nullptr, utf8.c_str(), CSET_NULTERM, out.data(),
                             static_cast<DWORD>(out.size()), CSET_UTF8);
  return std::string(out.data(), n);
}

// A date-time from its parts in a zone (hours west, minutes in the
// hundreds); hour -1 makes a date without a time of day.
inline TIMEDATE MakeTime(int year, int month, int day, int hour, int minute, int second,
                         int hundredth, int zone, int dst = 0) {
  TIME t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.hundredth = hundredth;
  t.zone = zone;
  t.dst = dst;
  EXPECT_EQ(TimeJoin(&t), NOERROR);
  return t.GM;
}

}  // namespace qv::testing
