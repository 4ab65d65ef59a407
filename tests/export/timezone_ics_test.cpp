// Time zones of calendar notes as VTIMEZONE rules: the rule texts of stored
// zones (weeks first, last and out of range, zones with minutes, no
// daylight time, bad stored texts), and whole VTIMEZONEs loaded by
// python3-icalendar whose rules, expanded by python3-dateutil, give the
// 2024 transition days zoneinfo gives.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../options/options_test_support.h"
#include "LSXLsiSession.h"
#include "core/tracked.h"
#include "export/timezone_ics.h"
#include "options/datetext.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "mail_reference.h"
#include "support/testing.h"

namespace qv {
namespace {

// Each test runs on a fresh session, database and in-memory note, so stored zone texts and memory
// counts do not carry over from one test to the next. Build puts a text into the note's
// StartTimeZone item and has BuildTimezoneICSInfo turn it into a record, or nullptr. The tests
// then compare the record's rule texts literally, link records into a chain to check its release,
// or write them into a calendar file for outside readers to expand. A record belongs to the test
// that built it and goes back through VexilDeallocateChain with the same session, which must
// therefore still exist.
class TimezoneIcs : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<LSXLsiSession>();
    session_->InitializeGlobalVariables();
    ASSERT_EQ(DbCreate(data_.File("cal.nsf").c_str(), "Calendar", nullptr), NOERROR);
    ASSERT_EQ(DbOpen(data_.File("cal.nsf").c_str(), &db_), NOERROR);
    ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
  }
  void TearDown() override {
    // Teardown runs in reverse order of SetUp: the note before the database it was created in, the
    // session last.
    NoteClose(note_);
    DbClose(db_);
    session_.reset();
  }
  // The record built for a stored zone text, released with the chain call.
  timezone_ics_info* Build(const std::string& stored) {
    // One note serves every Build call of a test, so the item of the call before has to go first.
    // The status is ignored because the first call finds nothing to delete.
    ItemDelete(note_, "StartTimeZone", 0);
    // An empty text leaves the note without the item, which is how a test asks for the
    // missing-item case.
    if (!stored.empty())
      ItemSetText(note_, "StartTimeZone", stored.data(), static_cast<WORD>(stored.size()));
    return BuildTimezoneICSInfo(session_.get(), note_);
  }

  // Declared first and so destroyed last: the directory outlives the other members.
  testing::TempDataDir data_;
  std::unique_ptr<LSXLsiSession> session_;
  DBHANDLE db_ = 0;
  NOTEHANDLE note_ = NULLHANDLE;
};

TEST_F(TimezoneIcs, RuleTexts) {
  struct Case {
    const char* what;
    // Fields are separated by "$". Z counts hours west of UTC, with minutes in front as hundreds:
    // 5 gives -0500, -3005 gives +0530. DL holds month, week and weekday of the start of daylight
    // time, then of its end, with 1 for Sunday and 7 for Saturday: "3 2 1 11 1 1" is the second
    // Sunday of March and the first Sunday of November.
    std::string stored;
    const char* name;
    // DTSTART is the rule's own first day in 1950: BYDAY=1SU with BYMONTH=11 gives 5 November.
    // TZOFFSETFROM is the daylight offset, one hour east of standard, so -0330 is reached from
    // -0230. Without daylight time both offsets are equal and there is no RRULE.
    const char* standard;
    // Empty, not null, for a zone without daylight time.
    const char* daylight;
  } cases[] = {
      {"United States Eastern", "Z=5$DO=1$DL=3 2 1 11 1 1$ZX=25$ZN=Eastern", "Eastern",
       "DTSTART:19501105T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=11\n"
       "TZOFFSETFROM:-0400\nTZOFFSETTO:-0500\n",
       "DTSTART:19500312T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=2SU;BYMONTH=3\n"
       "TZOFFSETFROM:-0500\nTZOFFSETTO:-0400\n"},
      {"W. Europe, last Sundays", "Z=-1$DO=1$DL=3 -1 1 10 -1 1$ZX=3$ZN=W. Europe", "W. Europe",
       "DTSTART:19501029T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=-1SU;BYMONTH=10\n"
       "TZOFFSETFROM:+0200\nTZOFFSETTO:+0100\n",
       "DTSTART:19500326T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=-1SU;BYMONTH=3\n"
       "TZOFFSETFROM:+0100\nTZOFFSETTO:+0200\n"},
      {"week 5 is the last", "Z=-1$DO=1$DL=3 5 1 10 5 1$ZN=Five", "Five",
       "DTSTART:19501029T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=-1SU;BYMONTH=10\n"
       "TZOFFSETFROM:+0200\nTZOFFSETTO:+0100\n",
       "DTSTART:19500326T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=-1SU;BYMONTH=3\n"
       "TZOFFSETFROM:+0100\nTZOFFSETTO:+0200\n"},
      {"India: minutes kept, no daylight time", "Z=-3005$DO=0$ZN=India", "India",
       "DTSTART:19501105T020000\nTZOFFSETFROM:+0530\nTZOFFSETTO:+0530\n", ""},
      {"week 0 is the first", "Z=5$DO=1$DL=4 0 1 10 0 7$ZN=Week zero", "Week zero",
       "DTSTART:19501007T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SA;BYMONTH=10\n"
       "TZOFFSETFROM:-0400\nTZOFFSETTO:-0500\n",
       "DTSTART:19500402T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=4\n"
       "TZOFFSETFROM:-0500\nTZOFFSETTO:-0400\n"},
      {"west with minutes", "Z=3003$DO=1$DL=3 2 1 11 1 1$ZN=Newfoundland", "Newfoundland",
       "DTSTART:19501105T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=11\n"
       "TZOFFSETFROM:-0230\nTZOFFSETTO:-0330\n",
       "DTSTART:19500312T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=2SU;BYMONTH=3\n"
       "TZOFFSETFROM:-0330\nTZOFFSETTO:-0230\n"},
      {"twelve hours east with daylight time", "Z=-12$DO=1$DL=9 -1 1 4 1 1$ZN=NZ", "NZ",
       "DTSTART:19500402T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=4\n"
       "TZOFFSETFROM:+1300\nTZOFFSETTO:+1200\n",
       "DTSTART:19500924T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=-1SU;BYMONTH=9\n"
       "TZOFFSETFROM:+1200\nTZOFFSETTO:+1300\n"},
      {"name of 31 characters", "Z=0$ZN=" + std::string(40, 'N'), "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN",
       "DTSTART:19501105T020000\nTZOFFSETFROM:+0000\nTZOFFSETTO:+0000\n", ""},
      {"out of range: the defaults", "Z=5$DO=1$DL=99 99 99 99 99 99$ZN=Odd", "Odd",
       "DTSTART:19501105T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=11\n"
       "TZOFFSETFROM:-0400\nTZOFFSETTO:-0500\n",
       "DTSTART:19500305T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=3\n"
       "TZOFFSETFROM:-0500\nTZOFFSETTO:-0400\n"},
      {"quotes in the stored text", "Z=\"5\"$DO=1\"$DL=\"3 2 1 11 1 1$ZN=Q\"uote", "Q\"uote",
       "DTSTART:19501105T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=11\n"
       "TZOFFSETFROM:-0400\nTZOFFSETTO:-0500\n",
       "DTSTART:19500312T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=2SU;BYMONTH=3\n"
       "TZOFFSETFROM:-0500\nTZOFFSETTO:-0400\n"},
      {"no offset beyond a day", "Z=99$ZN=Far", "Far",
       "DTSTART:19501105T020000\nTZOFFSETFROM:+0000\nTZOFFSETTO:+0000\n", ""},
      {"a line end in the name", "Z=0$ZN=a\r\nb", "a  b",
       "DTSTART:19501105T020000\nTZOFFSETFROM:+0000\nTZOFFSETTO:+0000\n", ""},
      {"500 characters", "Z=5$DO=1$DL=3 2 1 11 1 1$ZN=" + std::string(480, 'x'),
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
       "DTSTART:19501105T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=11\n"
       "TZOFFSETFROM:-0400\nTZOFFSETTO:-0500\n",
       "DTSTART:19500312T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=2SU;BYMONTH=3\n"
       "TZOFFSETFROM:-0500\nTZOFFSETTO:-0400\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    timezone_ics_info* zone = Build(c.stored);
    // Fatal, since the lines below read through the pointer.
    ASSERT_NE(zone, nullptr);
    EXPECT_STREQ(zone->name, c.name);
    EXPECT_STREQ(zone->standardRule, c.standard);
    EXPECT_STREQ(zone->daylightRule, c.daylight);
    EXPECT_EQ(zone->written, 0u);
    // A new record stands alone; linking records is left to the caller.
    EXPECT_EQ(zone->next, nullptr);
    VexilDeallocateChain(session_.get(), zone);
  }
  // Without "=" or without the item: no record.
  EXPECT_EQ(Build("Eastern Standard Time"), nullptr);
  // Build has just removed the item of the previous call, so this covers a note without any
  // StartTimeZone.
  EXPECT_EQ(Build(""), nullptr);
}

TEST_F(TimezoneIcs, ChainIsReleasedWhole) {
  timezone_ics_info* head = nullptr;
  for (const char* stored : {"Z=5$ZN=A", "Z=-1$ZN=B", "Z=0$ZN=C"}) {
    timezone_ics_info* zone = Build(stored);
    ASSERT_NE(zone, nullptr);
    // Each record goes in front of the earlier ones, so the chain runs C, B, A.
    zone->next = head;
    head = zone;
  }
  DWORD blocks = 0, bytes = 0, used_blocks = 0, used_bytes = 0;
  VexilMemoryStats(session_.get(), &blocks, &bytes, &used_blocks, &used_bytes);
  EXPECT_GE(used_blocks, 3u);
  // The session may hold blocks besides these records, so the check compares counts before and
  // after instead of expecting zero.
  const DWORD before = used_blocks;
  VexilDeallocateChain(session_.get(), head);
  VexilMemoryStats(session_.get(), &blocks, &bytes, &used_blocks, &used_bytes);
  // One block per record: freeing just the head would give before - 1.
  EXPECT_EQ(used_blocks, before - 3);
}

// The VTIMEZONEs in a VCALENDAR read by icalendar; their rules expanded by
// dateutil give zoneinfo's 2024 transition days.
TEST_F(TimezoneIcs, ZonesLoadWithIcalendarAndMatchZoneinfo) {
  struct Zone {
    const char* stored;
    const char* tzid;
    const char* zoneinfo;  // or null: no transition, one offset
    // Signed minutes east of UTC, the opposite sign of Z: Z=5 is -300, Z=-3005 is 5 * 60 + 30 =
    // 330. Read just for the zones without a zoneinfo name.
    int standard_minutes;
  } zones[] = {
      {"Z=5$DO=1$DL=3 2 1 11 1 1$ZX=25$ZN=Eastern", "Eastern", "America/New_York", -300},
      {"Z=-1$DO=1$DL=3 -1 1 10 -1 1$ZX=3$ZN=W. Europe", "W. Europe", "Europe/Berlin", 60},
      {"Z=-3005$DO=0$ZN=India", "India", nullptr, 330},
      {"Z=5$DO=1$DL=3 0 1 11 0 1$ZN=Week zero", "Week zero", nullptr, -300},
  };
  std::string ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quorvanta//Delvane//EN\r\n";
  // The rule texts end their lines with a bare "\n", while iCalendar lines end with CR LF.
  auto crlf = [](const std::string& rule) {
    std::string out;
    for (char c : rule) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  for (const Zone& z : zones) {
    timezone_ics_info* zone = Build(z.stored);
    ASSERT_NE(zone, nullptr);
    ics += std::string("BEGIN:VTIMEZONE\r\nTZID:") + zone->name + "\r\n";
    ics += "BEGIN:STANDARD\r\n" + crlf(zone->standardRule) + "END:STANDARD\r\n";
    // India has no daylight rule and gets a STANDARD part alone; an empty DAYLIGHT part would lack
    // its required properties.
    if (zone->daylightRule[0] != '\0')
      ics += "BEGIN:DAYLIGHT\r\n" + crlf(zone->daylightRule) + "END:DAYLIGHT\r\n";
    ics += "END:VTIMEZONE\r\n";
    // The name and rules are already copied into ics, so the record can go before the file is
    // read.
    VexilDeallocateChain(session_.get(), zone);
  }
  ics += "END:VCALENDAR\r\n";
  const std::string path = data_.File("zones.ics");
  testing::WriteFile(path, ics);
  const nlohmann::json read = testing::MailReference({"zones", path, "2024"});
  ASSERT_TRUE(read.is_object()) << ics;
  for (const Zone& z : zones) {
    SCOPED_TRACE(z.tzid);
    // Fatal, because indexing a const json object with a key it lacks is undefined.
    ASSERT_TRUE(read.contains(z.tzid));
    const nlohmann::json& moves = read[z.tzid];
    // Zones with a zoneinfo name are compared move by move. For the others, a DAYLIGHT move less
    // 60 minutes must give the standard offset: for week zero, -240 - 60 = -300. India has no
    // moves and passes through here unchecked until the last line of the test.
    if (z.zoneinfo != nullptr) {
      const nlohmann::json expected = testing::MailReference({"zoneinfo", z.zoneinfo, "2024"});
      // Equal sizes are required before the loop indexes both lists with the same i.
      ASSERT_EQ(moves.size(), expected.size()) << moves.dump();
      for (size_t i = 0; i < moves.size(); ++i) {
        EXPECT_EQ(moves[i]["date"], expected[i]["date"]);
        EXPECT_EQ(moves[i]["to"], expected[i]["to"]);
      }
    } else if (!moves.empty()) {
      // A zone of one offset, or the week-0 zone's first Sundays.
      for (const nlohmann::json& m : moves)
        EXPECT_EQ(m["kind"] == "STANDARD" ? m["to"].get<int>() : m["to"].get<int>() - 60,
                  z.standard_minutes);
    }
  }
  // The week-0 zone moves on the first Sundays of March and November 2024.
  const nlohmann::json& week_zero = read["Week zero"];
  // Two moves must exist before they are indexed. Both dates are first Sundays, so the readers
  // take the rule built from week 0 as week 1.
  ASSERT_EQ(week_zero.size(), 2u);
  EXPECT_EQ(week_zero[0]["date"], "2024-03-03");
  EXPECT_EQ(week_zero[1]["date"], "2024-11-03");
  EXPECT_EQ(read["India"].size(), 0u);
}

// The time is 09:00 in a zone five hours west, written with -0500; Python's reading of the text
// adds the five hours back and gives 14:00 UTC. The one-digit day is padded with a blank, hence
// the two blanks after the comma.
TEST(MailDate, FifthOfFebruaryReadsAsFourteenUtc) {
  const TIMEDATE td = testing::MakeTime(2021, 2, 5, 9, 0, 0, 0, 5);
  char text[kDateTimeTextSize];
  ASSERT_EQ(FormatRFC822Date(&td, text), 1);
  EXPECT_STREQ(text, "Fri,  5 Feb 2021 09:00:00 -0500");
  EXPECT_EQ(testing::MailReference({"rfc822date", text}), "2021-02-05 14:00:00");
}

}  // namespace
}  // namespace qv
