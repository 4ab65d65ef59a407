// The iCalendar writer: calendar notes written into a buffer (CR LF) and
// onto a stream (LF), read back by python3-icalendar: the header and the
// time zone once per stream, the component of the note's kind, texts
// escaped and folded at 75 octets without cutting a character, and the
// room of a buffer never passed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "ics_test_support.h"
#include "platform/base64.h"

namespace qv::ics_test {
namespace {

using IcsWriter = IcsTest;

// Builds notes with Appointment(), changes single items, runs GenerateICS() and judges the result
// twice: as raw text and as what the parser made of it. InBuffer() and OnStream() wrap the call
// for the two kinds of output, ReadCalendars() parses the texts, and ExpectLines() checks line
// lengths and line ends. Tests that need other fields of the call, such as the attachments, fill
// an IcsCall themselves. The note and the item belong to the fixture, so a loop calls NewNote()
// before each case, and changes to items come after Appointment(), which would overwrite them.
std::string Trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// The size test must come first: with a text shorter than the end, the unsigned subtraction would
// wrap to a huge position and compare() would throw.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_F(IcsWriter, AppointmentReadsBackInBothModes) {
  Appointment();
  // Both start at a value other than NOERROR, so the checks below can pass only if the calls store
  // their result.
  STATUS in_buffer = 1, on_stream = 1;
  const std::string buffer_text = InBuffer(&in_buffer);
  const std::string stream_text = OnStream(&on_stream);
  ASSERT_EQ(in_buffer, NOERROR);
  ASSERT_EQ(on_stream, NOERROR);
  const auto read = ReadCalendars(data_, {buffer_text, stream_text});
  // Index 0 is the buffer text, whose lines end in CR LF, and index 1 the stream text with LF
  // alone; ExpectLines() gets the difference as i == 0.
  for (int i = 0; i < 2; ++i) {
    const std::string what = i == 0 ? "buffer" : "stream";
    const nlohmann::json& r = read[i];
    ASSERT_FALSE(r.contains("error")) << what << ": " << r["error"] << "\n" << buffer_text;
    ExpectLines(r, i == 0, what);
    ASSERT_EQ(r["calendars"].size(), 1u) << what;
    const auto& cal = r["calendars"][0];
    EXPECT_EQ(Prop(cal, "VERSION"), "2.0") << what;
    EXPECT_EQ(Prop(cal, "METHOD"), "REQUEST") << what;
    ASSERT_EQ(cal["subcomponents"].size(), 4u) << what;  // zone, its two rules, the event
    const auto& zone = cal["subcomponents"][0];
    EXPECT_EQ(zone["name"], "VTIMEZONE");
    EXPECT_EQ(Prop(zone, "TZID"), "Eastern");
    // The list is flat: the zone at 0, its standard and daylight rules at 1 and 2, and the event
    // after them at 3.
    const auto& ev = cal["subcomponents"][3];
    ASSERT_EQ(ev["name"], "VEVENT") << what;
    EXPECT_EQ(Prop(ev, "SUMMARY"), "Réunion: budget, plan; Q3 \\ review") << what;
    EXPECT_EQ(Prop(ev, "LOCATION"), "Room 4; Building B, Zürich") << what;
    // python3-icalendar splits CATEGORIES at escaped commas too: the
    // checker splits the line itself.
    EXPECT_EQ(r["categories"], nlohmann::json::array({nlohmann::json::array(
                                   {"Budget, 2024", "Planning"})}))
        << what;
    EXPECT_EQ(Prop(ev, "UID"), kLongUid) << what;
    EXPECT_EQ(ev["params"]["DTSTART"][0]["TZID"], "Eastern") << what;
    // Stored as 09:30 five hours west, written as Eastern's daylight time.
    EXPECT_EQ(Prop(ev, "DTSTART"), "2024-03-14T10:30:00-04:00") << what;
    // 10:45 stored five hours west of UTC is 15:45 UTC, whatever zone the property is written in.
    EXPECT_EQ(ev["utc"]["DTEND"], "20240314T154500Z") << what;
    // The chair comes first, then the two required attendees in their stored order, so index 1
    // below is the first of those two.
    const auto& attendees = ev["props"]["ATTENDEE"];
    ASSERT_EQ(attendees.size(), 3u) << what;
    // The labels CN=, OU= and O= are dropped from the name and the slashes stay.
    EXPECT_EQ(ev["params"]["ATTENDEE"][1]["CN"], "Jürgen Öhlschläger/Einkauf/Acme") << what;
    EXPECT_EQ(ev["params"]["ATTENDEE"][0]["ROLE"], "CHAIR") << what;
    // The values must be addresses. The stored names have blanks in them, so a name written in
    // place of its address would be caught here.
    for (const auto& a : attendees)
      EXPECT_EQ(a.get<std::string>().find(' '), std::string::npos) << a << " " << what;
    const std::string description = Prop(ev, "DESCRIPTION");
    EXPECT_NE(description.find("Agenda: one, two; three"), std::string::npos)
        << what << ": " << description;
    EXPECT_NE(description.find("Second line"), std::string::npos) << what;
    // The body is written twice, as plain text in DESCRIPTION and in this property, so both have
    // to carry it.
    EXPECT_NE(Prop(ev, "X-ALT-DESC").find("Agenda: one, two; three"), std::string::npos) << what;
    EXPECT_EQ(Prop(ev, "CLASS"), "PUBLIC");
  }
}

// The edge cases of the writer, each written once and checked as text and
// through the parser.
TEST_F(IcsWriter, EdgeCases) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    bool stream;
    // Passed to the writer as it stands, apart from the Form item, so a row that changes the form
    // has to give the matching kind as well.
    WORD kind;
    std::function<void(const std::string& text, const nlohmann::json& read)> check;
  };
  // Gives a copy of the first event, task or journal entry, skipping the zone entries before it,
  // or a null value when there is none. The rows capture it by reference, which holds because they
  // run inside this test.
  const auto event_of = [](const nlohmann::json& read) {
    for (const auto& c : read["calendars"][0]["subcomponents"])
      if (c["name"] == "VEVENT" || c["name"] == "VTODO" || c["name"] == "VJOURNAL") return c;
    return nlohmann::json();
  };
  std::vector<Case> cases = {
      {"a Memo gets no component and no property", [this] {
         Appointment();
         SetText("Form", "Memo");
       }, false, kIcsNoComponent,
       [](const std::string& text, const nlohmann::json& read) {
         // The one BEGIN: left is that of VCALENDAR, so neither a component nor a time zone was
         // written, although the note has a StartTimeZone.
         EXPECT_EQ(Count(text, "BEGIN:"), 1u) << text;
         EXPECT_EQ(Count(text, "SUMMARY"), 0u);
         EXPECT_EQ(read["calendars"][0]["subcomponents"].size(), 0u);
         EXPECT_EQ(Prop(read["calendars"][0], "METHOD"), "PUBLISH");
       }},
      {"no Topic and no Subject: Untitled Event", [this] {
         Appointment();
         ItemDelete(note_, "Topic", 0);
       }, true, kIcsEvent,
       [&](const std::string&, const nlohmann::json& read) {
         EXPECT_EQ(Prop(event_of(read), "SUMMARY"), "Untitled Event");
       }},
      {"OrgConfidential 0 is still private", [this] {
         Appointment();
         // A stored "0" does not count as off. Without the item the class is PUBLIC, as
         // AppointmentReadsBackInBothModes shows.
         SetText("OrgConfidential", "0");
       }, false, kIcsEvent,
       [&](const std::string&, const nlohmann::json& read) {
         EXPECT_EQ(Prop(event_of(read), "CLASS"), "PRIVATE");
       }},
      {"a long attendee in buffer mode folds with CR LF", [this] {
         Appointment();
         // Without its labels this name has 91 characters, 94 octets in UTF-8, so the CN alone is
         // longer than a line and must be folded inside the parameter.
         const std::string name = Lmbcs("CN=Maximilian Alexander Friedrich von Hohenzollern-"
                                        "Sigmaringen Überlänge/OU=Geschäftsleitung/O=Acme");
         SetText("Chair", name);
       }, false, kIcsEvent,
       [&](const std::string&, const nlohmann::json& read) {
         EXPECT_EQ(event_of(read)["params"]["ATTENDEE"][0]["CN"],
                   "Maximilian Alexander Friedrich von Hohenzollern-Sigmaringen Überlänge/"
                   "Geschäftsleitung/Acme");
       }},
      {"no StartTimeZone: UTC times, no VTIMEZONE", [this] {
         // With a null zone Appointment() sets no StartTimeZone. The 09:30 stored five hours west
         // then appears as 14:30 UTC.
         Appointment(nullptr);
       }, true, kIcsEvent,
       [&](const std::string& text, const nlohmann::json& read) {
         EXPECT_EQ(Count(text, "VTIMEZONE"), 0u);
         const std::string start = Prop(event_of(read), "DTSTART");
         EXPECT_EQ(start, "2024-03-14T14:30:00+00:00") << text;
       }},
      {"a Task is a VTODO published", [this] {
         Appointment();
         SetText("Form", "Task");
         // 17:00 five hours west is 22:00 UTC, the time expected in DUE.
         const TIMEDATE due = testing::MakeTime(2024, 3, 20, 17, 0, 0, 0, 5);
         ItemSetTime(note_, "DueDateTime", &due);
       }, true, kIcsTodo,
       [&](const std::string& text, const nlohmann::json& read) {
         EXPECT_EQ(Prop(read["calendars"][0], "METHOD"), "PUBLISH");
         const auto todo = event_of(read);
         EXPECT_EQ(todo["name"], "VTODO");
         EXPECT_EQ(todo["utc"]["DUE"], "20240320T220000Z");
         // The note still has its EndDateTime from Appointment(); a task must not write it, since
         // VTODO has DUE and no DTEND.
         EXPECT_EQ(Count(text, "DTEND"), 0u);
       }},
      {"a JournalEntry is a VJOURNAL", [this] {
         Appointment();
         SetText("Form", "JournalEntry");
         // The default title depends on the kind: a journal entry gets "Untitled Journal" where an
         // event gets "Untitled Event".
         ItemDelete(note_, "Topic", 0);
       }, false, kIcsJournal,
       [&](const std::string&, const nlohmann::json& read) {
         EXPECT_EQ(event_of(read)["name"], "VJOURNAL");
         EXPECT_EQ(Prop(event_of(read), "SUMMARY"), "Untitled Journal");
       }},
      {"texts with CR LF and control characters", [this] {
         Appointment();
         SetText("Topic", Lmbcs("Line one\r\nLine two\x01\x07\tend\x7f"));
         SetText("Location", Lmbcs("A\rB\nC\x1b"));
       }, false, kIcsEvent,
       [&](const std::string&, const nlohmann::json& read) {
         // The CR LF pair becomes one line break, the bytes 01, 07 and 7F vanish, and the tab
         // stays.
         EXPECT_EQ(Prop(event_of(read), "SUMMARY"), "Line one\nLine two\tend");
         // A CR alone and an LF alone each count as a line break too, and the escape byte at the
         // end is dropped.
         EXPECT_EQ(Prop(event_of(read), "LOCATION"), "A\nB\nC");
       }},
      {"a zone name with quotes and separators", [this] {
         Appointment("Z=5$DO=1$DL=3 2 1 11 1 1$ZN=\"East\";ern,:x");
       }, true, kIcsEvent,
       [&](const std::string& text, const nlohmann::json& read) {
         // The quotes, the semicolon, the comma and the colon are left out of the name. The zone
         // and the DTSTART parameter must lose the same characters, or a reader could not match
         // the date to its VTIMEZONE.
         EXPECT_EQ(Prop(read["calendars"][0]["subcomponents"][0], "TZID"), "Easternx") << text;
         EXPECT_EQ(event_of(read)["params"]["DTSTART"][0]["TZID"], "Easternx");
       }},
      {"a zone without =", [this] {
         Appointment("Eastern");
       }, false, kIcsEvent,
       [&](const std::string& text, const nlohmann::json&) {
         // A value that is only a name gives no offset or rule to build a zone from.
         EXPECT_EQ(Count(text, "VTIMEZONE"), 0u);
       }},
      {"the plain description is the body's text, no page tags", [this] {
         Appointment();
       }, true, kIcsEvent,
       [&](const std::string&, const nlohmann::json& read) {
         // Trimmed because the text may end in line breaks; EndsWith() below then shows that
         // nothing else follows the last paragraph.
         const std::string description = Trimmed(Prop(event_of(read), "DESCRIPTION"));
         EXPECT_EQ(description.find('<'), std::string::npos) << description;
         EXPECT_TRUE(EndsWith(description, "Second line")) << description;
       }},
      {"a plain-text Body in a buffer", [this] {
         Appointment();
         ItemDelete(note_, "Body", 0);
         SetText("Body", "Plain words only");
         Connect();
       }, false, kIcsEvent,
       [&](const std::string& text, const nlohmann::json& read) {
         EXPECT_EQ(Trimmed(Prop(event_of(read), "DESCRIPTION")), "Plain words only") << text;
       }},
      {"no PostedDate, no $Created, a universal id that holds no time: DTSTAMP is now", [this] {
         Appointment();
         ItemDelete(note_, "PostedDate", 0);
         ItemDelete(note_, "$Created", 0);
       }, true, kIcsEvent,
       [&](const std::string& text, const nlohmann::json& read) {
         // Only the year is compared, as the exact second of writing is not known here. DTSTAMP is
         // in UTC, hence gmtime_r(), whose tm_year counts from 1900: 124 stands for 2024.
         const std::time_t now = std::time(nullptr);
         std::tm utc{};
         gmtime_r(&now, &utc);
         const std::string year = std::to_string(utc.tm_year + 1900);
         EXPECT_EQ(Prop(event_of(read), "DTSTAMP").substr(0, 4), year) << text;
         EXPECT_NE(text.find("\nDTSTAMP:" + year), std::string::npos) << text;
       }},
      {"texts holding NUL bytes: each run translated, the NULs left out", [this] {
         Appointment();
         // The NUL is added as a counted string, because in a plain literal it would end the text.
         // The parts on both sides go through Lmbcs() separately.
         SetText("Location", Lmbcs("Zürich") + std::string(1, '\0') + Lmbcs("Raum ß"));
         ItemDelete(note_, "Categories", 0);
         const std::string entry = Lmbcs("Büro") + std::string(2, '\0') + Lmbcs("Öl");
         ItemTextListAppend(note_, "Categories", entry.data(), static_cast<WORD>(entry.size()), 1);
       }, false, kIcsEvent,
       [&](const std::string& text, const nlohmann::json& read) {
         EXPECT_EQ(Prop(event_of(read), "LOCATION"), "ZürichRaum ß") << text;
         // Looked up in the raw text with the CR LF of buffer mode, so it also proves that the
         // entry ends right after the second run.
         EXPECT_NE(text.find("CATEGORIES:BüroÖl\r\n"), std::string::npos) << text;
       }},
      {"a zone of 500 characters", [this] {
         Appointment(nullptr);
         // The rule numbers of 99 fit no month or week, and the name is 466 characters long. The
         // writer keeps the first 31 characters of the name and must not derive a BYDAY=0 from the
         // numbers.
         SetText("StartTimeZone", "Z=5$DO=1$DL=99 99 99 99 99 99$ZN=" + std::string(466, 'Q'));
       }, true, kIcsEvent,
       [&](const std::string& text, const nlohmann::json& read) {
         EXPECT_EQ(Count(text, "BYDAY=0"), 0u);
         EXPECT_EQ(Prop(read["calendars"][0]["subcomponents"][0], "TZID"), std::string(31, 'Q'));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewNote();
    c.prepare();
    STATUS status = 1;
    const std::string text = c.stream ? OnStream(&status, c.kind) : InBuffer(&status, 1 << 16, c.kind);
    EXPECT_EQ(status, NOERROR);
    const auto read = ReadCalendars(data_, {text});
    ASSERT_FALSE(read[0].contains("error")) << read[0]["error"] << "\n" << text;
    // The stream flag is inverted because ExpectLines() asks for CR LF, which only the buffer
    // output has.
    ExpectLines(read[0], !c.stream, c.what);
    c.check(text, read[0]);
  }
}

// A date stored in one zone and written in the note's StartTimeZone: the
// clock time there, which python3-icalendar takes back through the
// VTIMEZONE to the stored instant. In the hour the clocks go back a clock
// time names two instants, so such a date is written in UTC.
TEST_F(IcsWriter, DatesKeepTheirInstantInTheNoteZone) {
  // The last two digits of Z are hours and the digits before them minutes, positive to the west:
  // -3005 is 5 h 30 min east, so 23:00 UTC is 04:30 on the next day. DO=0 means no daylight time.
  constexpr char kIndia[] = "Z=-3005$DO=0$ZN=India";
  // DL gives month, week and weekday of the start of daylight time, then of its end, with -1 for
  // the last week. Here daylight time runs over the turn of the year, from October to April.
  constexpr char kSydney[] = "Z=-10$DO=1$DL=10 1 1 4 1 1$ZN=AUS Eastern";
  constexpr char kNewZealand[] = "Z=-12$DO=1$DL=9 -1 1 4 1 1$ZN=NZ";
  constexpr char kNewfoundland[] = "Z=3003$DO=1$DL=3 2 1 11 1 1$ZN=Newfoundland";
  // Rows lie on both sides of the clock changes. On 10 March 2024 in Eastern 06:59 UTC is 01:59
  // and 07:30 UTC is already 03:30. On 3 November 05:30 UTC is 01:30, a clock time that comes
  // again at 06:30 UTC, so the row expects UTC; 07:00 UTC is 02:00, which occurs once.
  struct Case {
    // The date as stored, with its zone in hours west of UTC: 09:30 with -1 is 08:30 UTC.
    int year, month, day, hour, minute, stored_zone;
    const char* zone;
    const char* utc;    // the instant
    const char* clock;  // the text after the TZID parameter, or null: UTC form
  } cases[] = {
      {2024, 3, 14, 9, 30, 5, kEurope, "20240314T143000Z", "20240314T153000"},
      {2024, 7, 14, 9, 30, -1, kEastern, "20240714T083000Z", "20240714T043000"},
      {2024, 1, 10, 23, 0, 0, kIndia, "20240110T230000Z", "20240111T043000"},
      {2024, 1, 10, 12, 0, 5, kSydney, "20240110T170000Z", "20240111T040000"},
      {2024, 7, 1, 12, 0, 0, kSydney, "20240701T120000Z", "20240701T220000"},
      {2024, 10, 5, 16, 30, 0, kSydney, "20241005T163000Z", "20241006T033000"},
      {2024, 12, 31, 20, 0, 0, kNewZealand, "20241231T200000Z", "20250101T090000"},
      {2024, 2, 1, 12, 0, 0, kNewfoundland, "20240201T120000Z", "20240201T083000"},
      {2024, 3, 10, 6, 59, 0, kEastern, "20240310T065900Z", "20240310T015900"},
      {2024, 3, 10, 7, 30, 0, kEastern, "20240310T073000Z", "20240310T033000"},
      {2024, 11, 3, 5, 30, 0, kEastern, "20241103T053000Z", nullptr},
      {2024, 11, 3, 6, 0, 0, kEastern, "20241103T060000Z", nullptr},
      {2024, 11, 3, 7, 0, 0, kEastern, "20241103T070000Z", "20241103T020000"},
      {2024, 4, 6, 15, 30, 0, kSydney, "20240406T153000Z", nullptr},
  };
  // The texts are collected and parsed in one run of the checker; texts[i], read[i] and cases[i]
  // belong together, so the order must not change.
  std::vector<std::string> texts;
  for (const Case& c : cases) {
    NewNote();
    Appointment(c.zone);
    const TIMEDATE start = testing::MakeTime(c.year, c.month, c.day, c.hour, c.minute, 0, 0,
                                             c.stored_zone);
    ItemSetTime(note_, "StartDateTime", &start);
    // The end equals the start, so one expected value serves both properties in the loop below.
    ItemSetTime(note_, "EndDateTime", &start);
    STATUS status = 1;
    texts.push_back(OnStream(&status));
    EXPECT_EQ(status, NOERROR) << c.utc;
  }
  const auto read = ReadCalendars(data_, texts);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.zone) + " " + c.utc);
    ASSERT_FALSE(read[i].contains("error")) << read[i]["error"] << "\n" << texts[i];
    nlohmann::json event;
    for (const auto& sub : read[i]["calendars"][0]["subcomponents"])
      if (sub["name"] == "VEVENT") event = sub;
    for (const char* property : {"DTSTART", "DTEND"}) {
      EXPECT_EQ(event["utc"][property], c.utc) << property << "\n" << texts[i];
      // The parser shows that the instant is right, but not how it was written. This line checks
      // the form: DTSTART;TZID="Eastern":20240714T043000 with a clock time, or
      // DTSTART:20241103T053000Z without one.
      const std::string line =
          c.clock != nullptr
              ? std::string(property) + ";TZID=\"" + Prop(read[i]["calendars"][0]["subcomponents"][0], "TZID") + "\":" + c.clock
              : std::string(property) + ":" + c.utc;
      EXPECT_NE(texts[i].find(line + "\n"), std::string::npos) << line << "\n" << texts[i];
    }
  }
}

// Lists and names far past the lengths calendar items usually have are
// written whole on a stream (the reader gets them back as stored), and in a
// buffer that cannot take them the call fails instead of cutting them.
TEST_F(IcsWriter, LongTextsAreWrittenWholeOrNotAtAll) {
  // A stored text list of the entries (count, lengths, texts).
  const auto set_list = [this](const char* name, const std::vector<std::string>& entries) {
    // The zeroed head has two bytes for the count and two for each length; the texts follow it
    // without separators.
    std::string value(2 + 2 * entries.size(), '\0');
    // Low byte first: 10,000 entries are 0x2710, stored as 10 27. Count and lengths have 16 bits
    // each, so neither may pass 65,535.
    value[0] = static_cast<char>(entries.size() & 0xFF);
    value[1] = static_cast<char>(entries.size() >> 8);
    for (size_t i = 0; i < entries.size(); ++i) {
      value[2 + 2 * i] = static_cast<char>(entries[i].size() & 0xFF);
      value[3 + 2 * i] = static_cast<char>(entries[i].size() >> 8);
    }
    for (const std::string& e : entries) value += e;
    ItemDelete(note_, name, 0);
    // The assertion leaves only this lambda, so the case itself still runs on. The size is a DWORD
    // because the list of 10,000 attendees takes 248,892 bytes.
    ASSERT_EQ(ItemAppend(note_, 0, name, 0, TYPE_TEXT_LIST, value.data(),
                         static_cast<DWORD>(value.size())),
              NOERROR);
  };
  // About bytes of numbered words (UTF-8), so that a cut anywhere shows.
  const auto words = [](const std::string& word, size_t bytes) {
    std::string text;
    // Stops at the first word that reaches the size, so the text may be a few bytes longer than
    // asked; the checks compare with the text itself and not with the number.
    for (int i = 0; text.size() < bytes; ++i) text += word + std::to_string(i) + ' ';
    return text;
  };
  const auto without_blanks = [](std::string text) {
    // Blanks and line breaks may come back in other places in a description, so both sides are
    // compared without them. The numbers in the words still show a missing piece.
    std::erase_if(text, [](char c) { return c == ' ' || c == '\r' || c == '\n'; });
    return text;
  };
  // The word has a semicolon, a comma and a backslash, which need escapes, and a character of two
  // octets, so escapes and folds meet at many different places over the megabyte.
  const std::string mb_location = words("Zürich;Bau,B\\", 1 << 20);
  const std::string mb_summary = words("Réunion:", 1 << 20);
  // A description of about 1 MB in text records of 40,000 bytes (a record
  // stays below its 64 KB bound), one paragraph each.
  std::vector<std::string> mb_paragraphs;
  // 26 texts of at least 40,000 bytes make a little over 1,040,000 bytes.
  for (int i = 0; i < 26; ++i) mb_paragraphs.push_back(words("p" + std::to_string(i) + "w", 40000));
  const std::string long_name = "CN=" + std::string(300, 'n') + " Ünder/O=Acme";
  std::vector<std::string> many;
  for (int i = 0; i < 10000; ++i) many.push_back("CN=Attendee " + std::to_string(i) + "/O=Acme");
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::function<void(const nlohmann::json& event)> check;
  } cases[] = {
      {"10,000 attendees",
       [&] { set_list("RequiredAttendees", many); },
       [&](const nlohmann::json& event) {
         // 10,000 entries and the chair. The chair is at index 0, so the last entry, number 9999,
         // is at index 10000, which this assertion makes sure exists.
         ASSERT_EQ(event["props"]["ATTENDEE"].size(), 10001u);
         EXPECT_EQ(event["params"]["ATTENDEE"][10000]["CN"], "Attendee 9999/Acme");
       }},
      {"an attendee of 300 characters and a summary of 200",
       [&] {
         set_list("RequiredAttendees", {Lmbcs(long_name)});
         SetText("Topic", Lmbcs(std::string(199, 's') + "é"));
       },
       [&](const nlohmann::json& event) {
         EXPECT_EQ(event["params"]["ATTENDEE"][1]["CN"], std::string(300, 'n') + " Ünder/Acme");
         EXPECT_EQ(Prop(event, "SUMMARY"), std::string(199, 's') + "é");
       }},
      {"a location of 1 MB",
       [&] { SetText("Location", Lmbcs(mb_location)); },
       [&](const nlohmann::json& event) {
         const std::string location = Prop(event, "LOCATION");
         EXPECT_EQ(location.size(), mb_location.size());
         // EXPECT_TRUE on the comparison keeps two texts of a megabyte out of the failure message;
         // the sizes above give the first hint.
         EXPECT_TRUE(location == mb_location);
       }},
      {"a location of 65,535 bytes on two lines (a NUL between them)",
       [&] { SetText("Location", std::string(40000, 'a') + '\0' + std::string(25534, 'b')); },
       [&](const nlohmann::json& event) {
         EXPECT_TRUE(Prop(event, "LOCATION") == std::string(40000, 'a') + std::string(25534, 'b'));
       }},
      {"a summary of 1 MB",
       [&] { SetText("Topic", Lmbcs(mb_summary)); },
       [&](const nlohmann::json& event) {
         const std::string summary = Prop(event, "SUMMARY");
         EXPECT_EQ(summary.size(), mb_summary.size());
         EXPECT_TRUE(summary == mb_summary);
       }},
      {"a description of 1 MB",
       [&] {
         std::vector<HostRecord> body;
         for (const std::string& p : mb_paragraphs) {
           body.push_back(Paragraph());
           body.push_back(Text(p));
         }
         SetBody(body);
       },
       [&](const nlohmann::json& event) {
         const std::string description = without_blanks(Prop(event, "DESCRIPTION"));
         const std::string html = without_blanks(Prop(event, "X-ALT-DESC"));
         for (const std::string& p : mb_paragraphs) {
           EXPECT_NE(description.find(without_blanks(p)), std::string::npos) << p.substr(0, 8);
           // The HTML description is held to the same standard as the plain one: each paragraph
           // must be found whole. The first 8 characters name the missing one.
           EXPECT_NE(html.find(without_blanks(p)), std::string::npos) << p.substr(0, 8);
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewNote();
    Appointment();
    c.prepare();
    STATUS status = 1;
    const std::string text = OnStream(&status);
    EXPECT_EQ(status, NOERROR);
    const auto read = ReadCalendars(data_, {text});
    ASSERT_FALSE(read[0].contains("error")) << read[0]["error"];
    ExpectLines(read[0], false, c.what);
    for (const auto& sub : read[0]["calendars"][0]["subcomponents"])
      if (sub["name"] == "VEVENT") c.check(sub);
    // The same note goes into the default buffer of 65,536 bytes. The length of the stream text
    // decides the expected result: a longer text must give the buffer status, a shorter one must
    // still succeed.
    const std::string buffered = InBuffer(&status);
    if (text.size() > (1u << 16)) {
      EXPECT_EQ(status, ERR_QV_BUFFER_TOO_SMALL);
    } else {
      EXPECT_EQ(status, NOERROR);
    }
  }
}

// A body that does not load whole gives no calendar text: GenerateICS
// returns the load's status before its first line, into a buffer (empty)
// or onto a stream (nothing written), and the item's method fails with it
// (own code 20014). A body without a record gives the whole text.
TEST_F(IcsWriter, ABodyThatDoesNotLoadWholeGivesNoCalendarText) {
  for (const mime_test::BodyLoad& c : mime_test::BodyLoads()) {
    SCOPED_TRACE(c.what);
    const bool whole = c.status == NOERROR;
    NewNote();
    Appointment();
    // Comes after Appointment(), which stores a body of its own.
    SetBodyValues(c.values);
    STATUS status = 1;
    const std::string buffered = InBuffer(&status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(buffered.empty(), !whole);
    // A failed load must not leave records attached to the item.
    if (!whole) EXPECT_EQ(item_->state->loadedRecords, nullptr);

    SetBodyValues(c.values);
    const std::string streamed = OnStream(&status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(streamed.empty(), !whole);

    SetBodyValues(c.values);
    FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    int first = 1;
    // The same writer reached through the method of the item, which reports in item_->status and
    // ownErrorCode instead of a return value.
    item_->GenerateICSForRTItem(nullptr, "", 0, nullptr, nullptr, nullptr, nullptr, stream, &first,
                                nullptr, 1);
    EXPECT_EQ(item_->status, c.status);
    EXPECT_EQ(item_->ownErrorCode, whole ? 0 : 20014);
    // The flag changes only when the header has been written. After a failure it stays 1, so the
    // next note on the stream still gets a header.
    EXPECT_EQ(first, whole ? 0 : 1);
    EXPECT_EQ(ReadBack(stream).find("BEGIN:VEVENT") != std::string::npos, whole);
  }
}

// Two appointments on one stream with one first flag and one chain: one
// header, each zone once, the end line only when asked.
TEST_F(IcsWriter, TwoAppointmentsShareHeaderAndZones) {
  FILE* f = std::tmpfile();
  // Both calls share this flag: the first writes the header and sets it to 0, and the second finds
  // 0 and leaves the header out.
  int first = 1;
  Appointment();
  // The chain remembers across calls which zones are already written. The caller owns it: it has
  // to outlive both calls and is released at the end of the test.
  timezone_ics_info* chain = BuildTimezoneICSInfo(session_.get(), note_);
  ASSERT_NE(chain, nullptr);
  STATUS status = 1;
  // With a stream passed in, OnStream() returns an empty string and leaves the file open for the
  // next note; the 0 holds back the END:VCALENDAR line.
  OnStream(&status, kIcsEvent, &first, chain, 0, f);
  EXPECT_EQ(status, NOERROR);
  EXPECT_EQ(first, 0);
  NewNote();
  Appointment();
  // The second note keeps the zone of the first, which is the case where a repeated VTIMEZONE
  // would show.
  SetText("Topic", "Second");
  OnStream(&status, kIcsEvent, &first, chain, 0, f);
  EXPECT_EQ(status, NOERROR);
  const std::string text = ReadBack(f);
  EXPECT_EQ(Count(text, "BEGIN:VCALENDAR"), 1u);
  EXPECT_EQ(Count(text, "BEGIN:VTIMEZONE"), 1u);
  EXPECT_EQ(Count(text, "BEGIN:VEVENT"), 2u);
  EXPECT_EQ(Count(text, "END:VCALENDAR"), 0u);
  // The end line was held back in both calls, so it is added here to give the parser a complete
  // calendar.
  const auto read = ReadCalendars(data_, {text + "END:VCALENDAR\n"});
  ASSERT_FALSE(read[0].contains("error")) << read[0]["error"];
  ExpectLines(read[0], false, "two");
  VexilDeallocateChain(session_.get(), chain);
}

// The note's attachments on a stream (full flag): one ATTACH each, named
// without its path, whose value decodes to the attachment's bytes.
TEST_F(IcsWriter, AttachmentsDecodeToTheirBytes) {
  Appointment();
  // The second file has quotes and a non-ASCII letter in its name and a NUL as its first byte. Its
  // 5,004 bytes are 6,672 characters in base64, so the value is folded over many lines.
  struct File {
    std::string name, bytes;
  } files[] = {{"agenda.txt", "Agenda\r\n1. Budget\r\n"},
               {"d\xC3\xBCrer \"q\".bin", std::string("\0\x01\xFF\xFE", 4) + std::string(5000, 'z')}};
  for (const File& f : files) {
    // One temporary path serves both files in turn; the name that the note keeps is passed to
    // AttachFile() separately.
    const std::string path = data_.File("attach.tmp");
    FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(f.bytes.data(), 1, f.bytes.size(), out);
    std::fclose(out);
    const std::string stored = Lmbcs(f.name);
    ASSERT_EQ(AttachFile(note_, "$FILE", 0, path.c_str(), stored.c_str(), 0), NOERROR);
  }
  FILE* stream = std::tmpfile();
  int first = 1;
  // Filled by hand because OnStream() has no way to set the attachments flag.
  IcsCall call;
  call.item = item_.get();
  call.stream = stream;
  call.kind = kIcsEvent;
  call.options = "";
  call.first = &first;
  call.attachments = true;
  ASSERT_EQ(GenerateICS(call), NOERROR);
  const std::string text = ReadBack(stream);
  const auto read = ReadCalendars(data_, {text});
  ASSERT_FALSE(read[0].contains("error")) << read[0]["error"];
  ExpectLines(read[0], false, "attachments");
  nlohmann::json event;
  for (const auto& c : read[0]["calendars"][0]["subcomponents"])
    if (c["name"] == "VEVENT") event = c;
  ASSERT_EQ(event["props"]["ATTACH"].size(), 2u) << text.substr(0, 2000);
  EXPECT_EQ(Prop(event, "X-LOTUS-HASATTACH"), "TRUE");
  for (size_t i = 0; i < 2; ++i) {
    // The double quotes are dropped, since a parameter value cannot hold them; the ü stays.
    EXPECT_EQ(event["params"]["ATTACH"][i]["X-FILENAME"],
              i == 0 ? "agenda.txt" : "d\xC3\xBCrer q.bin");
    std::string decoded;
    EXPECT_TRUE(Base64Decode(event["props"]["ATTACH"][i].get<std::string>(), &decoded));
    EXPECT_EQ(decoded, files[i].bytes) << i;
  }
}

// Without a buffer and a stream nothing is written; a buffer too small
// for the text gives the status and nothing past its end (ASan watches the
// exact allocation).
TEST_F(IcsWriter, RoomIsNeverPassed) {
  Appointment();
  int first = 1;
  // Has neither a buffer nor a stream, which counts as success and not as an error.
  IcsCall none;
  none.item = item_.get();
  none.kind = kIcsEvent;
  none.first = &first;
  EXPECT_EQ(GenerateICS(none), NOERROR);
  STATUS whole_status = 1;
  // The length of the complete text, measured in a buffer with ample room, serves as one of the
  // sizes below.
  const DWORD whole = static_cast<DWORD>(InBuffer(&whole_status).size());
  ASSERT_EQ(whole_status, NOERROR);
  // 600 bytes end in the middle of the text and 1 byte holds no line at all. A buffer of exactly
  // the text's length is one byte short, because the length has to stay below the size, as
  // InBuffer() expects.
  for (DWORD size : {600u, 1u, whole}) {
    SCOPED_TRACE(size);
    STATUS status = 0;
    const std::string text = InBuffer(&status, size);
    EXPECT_EQ(status, ERR_QV_BUFFER_TOO_SMALL);
    // What fitted is whole lines.
    EXPECT_TRUE(text.empty() || text.substr(text.size() - 2) == "\r\n") << text;
  }
}

}  // namespace
}  // namespace qv::ics_test
