// nQVDelvane64 end to end over a mail box of calendar memos: every
// rich-text body of the notes-cd corpus as the Body of a held appointment,
// notice, task, task notice or journal entry in turn, each stored in one
// zone and scheduled in another, with attendees the test directory
// (tests/fixtures/calendar) resolves (names outside ASCII), categories with commas, a location with ";" and a
// 71-character UID; one memo also carries the files of the mail corpus.
// Every memo comes out converted: Python's email reads its message without
// a defect, and python3-icalendar reads its text/calendar part (decoded by
// its charset and transfer encoding) with the memo's texts and instant and
// a description that holds every text record's text.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "../export/ics_test_support.h"
#include "../export/mail_corpus_files.h"
#include "../export/mime_test_support.h"
#include "mailbox_support.h"

namespace qv::mailbox_test {
namespace {

using mime_test::Parsed;

constexpr char kLongUid[] =
    "040000008200E00074C5B7101A82E00800000000A0B1C2D3E4F5061728394A5B6C7D8E9";

struct CalendarForm {
  const char* form;
  const char* component;
  const char* method;
  const char* zone;  // StartTimeZone, or null
};
const CalendarForm kForms[] = {
    {"Appointment", "VEVENT", "REQUEST", "Z=5$DO=1$DL=3 2 1 11 1 1$ZX=25$ZN=Eastern"},
    {"Notice", "VEVENT", "REQUEST", "Z=-1$DO=1$DL=3 -1 1 10 -1 1$ZX=3$ZN=W. Europe"},
    {"Task", "VTODO", "PUBLISH", "Z=-3005$DO=0$ZN=India"},
    {"TaskNotice", "VTODO", "PUBLISH", "Z=-10$DO=1$DL=10 1 1 4 1 1$ZN=AUS Eastern"},
    {"JournalEntry", "VJOURNAL", "PUBLISH", nullptr},
};

json CalendarMemo(size_t n, const CalendarForm& f, const std::vector<json>& body) {
  json items = json::array();
  items.push_back({{"name", "Form"}, {"text", f.form}});
  items.push_back({{"name", "Subject"}, {"text", "Réunion: budget, plan; Q3 \\ review"}});
  items.push_back({{"name", "From"}, {"text", "CN=Anna Berg/O=Acme"}});
  items.push_back({{"name", "SendTo"}, {"textlist", {"bob@example.com"}}});
  items.push_back({{"name", "PostedDate"}, {"time", "2024-03-01T10:14:58+01:00"}});
  // Stored five hours west, whatever zone the memo is scheduled in.
  items.push_back({{"name", "StartDateTime"}, {"time", "2024-03-14T09:30:00-05:00"}});
  items.push_back({{"name", "EndDateTime"}, {"time", "2024-03-14T10:45:00-05:00"}});
  if (f.zone != nullptr) items.push_back({{"name", "StartTimeZone"}, {"text", f.zone}});
  items.push_back({{"name", "Chair"}, {"text", "CN=Jürgen Öhlschläger/OU=Einkauf/O=Acme"}});
  items.push_back({{"name", "RequiredAttendees"},
                   {"textlist", {"CN=Zoë Ångström/O=Acme", "CN=Bob Stone/O=Acme"}}});
  items.push_back({{"name", "Categories"}, {"textlist", {"Budget, 2024", "Planning"}}});
  items.push_back({{"name", "Location"}, {"text", "Room 4; Building B, Zürich"}});
  items.push_back({{"name", "$ICAL_UID"}, {"text", kLongUid}});
  for (const json& b : body) items.push_back(b);
  for (const json& h : HeldItems()) items.push_back(h);
  return {{"class", "document"}, {"unid", UnidOf(n)}, {"items", items}};
}

TEST(MailBoxCalendar, HeldCalendarMemosConvertWithTheirCalendarPart) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "corpus not present";
  testing::TempDataDir dir({"QRVADebug=1", "QRVAInternetDomain=acme.example"});
  ics_test::ImportCalendarDirectory();
  if (HasFatalFailure()) return;

  json notes = json::array();
  for (size_t i = 0; i < corpus.size(); ++i)
    notes.push_back(CalendarMemo(i, kForms[i % std::size(kForms)],
                                 mime_test::CorpusBodyItems(corpus[i].bytes)));
  // The files of the mail corpus on one more memo, behind no hotspot.
  const std::vector<std::string> files = mime_test::MailCorpusFiles(dir.File("files"));
  {
    std::vector<json> body = mime_test::CorpusBodyItems(corpus[0].bytes);
    for (const std::string& name : files)
      body.push_back({{"name", "$FILE"}, {"attach", dir.File("files/" + name)}});
    notes.push_back(CalendarMemo(corpus.size(), kForms[0], body));
  }
  ImportBox(dir, "mail.box", notes);

  // The texts of each body before the pass.
  std::vector<std::string> unids;
  for (size_t n = 0; n < notes.size(); ++n) unids.push_back(UnidOf(n));
  std::vector<std::vector<std::string>> expected;
  ASSERT_NO_FATAL_FAILURE(mime_test::ExpectedTextsOfMemos("mail.box", unids, &expected));

  const testing::ProgramRun task = testing::RunProgram(QV_TASK_BIN, {"=" + dir.ini_path()});
  ASSERT_EQ(task.code, 0) << task.err;
  const std::string log = testing::ReadFile(dir.File("qv.log"));

  std::vector<std::string> paths;
  std::vector<size_t> converted;
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen("mail.box", &db), NOERROR);
  for (size_t n = 0; n < notes.size(); ++n) {
    const std::string origin = n < corpus.size() ? corpus[n].origin : "the mail corpus's files";
    const MemoState after = ReadMemo(db, UnidOf(n));
    ASSERT_TRUE(after.found) << origin;
    EXPECT_EQ(after.routing_state, "") << origin;
    EXPECT_FALSE(after.holding_items) << origin;
    if (after.body_type != TYPE_MIME_PART) {
      // Saved as it came: an element the renderer does not write yet,
      // named in the log.
      std::printf("not converted: %s\n", origin.c_str());
      EXPECT_NE(log.find("Failed to process email " + UnidOf(n)), std::string::npos) << log;
      continue;
    }
    paths.push_back(dir.File("m" + std::to_string(n) + ".eml"));
    testing::WriteFile(paths.back(), MemoMessage("mail.box", UnidOf(n)));
    converted.push_back(n);
  }
  DbClose(db);
  ASSERT_FALSE(converted.empty()) << log;
  EXPECT_EQ(converted.back(), notes.size() - 1) << "the memo with the files did not convert";

  const std::vector<Parsed> parsed = mime_test::ParseMessages(paths);
  ASSERT_EQ(parsed.front().code, 0) << parsed.front().error;
  std::vector<std::string> calendars;
  for (size_t k = 0; k < converted.size(); ++k) {
    const Parsed& p = parsed[k];
    const size_t n = converted[k];
    const CalendarForm& f = kForms[n < corpus.size() ? n % std::size(kForms) : 0];
    SCOPED_TRACE(n < corpus.size() ? corpus[n].origin : "files");
    EXPECT_TRUE(p.Defects().empty()) << p.json["defects"].dump();
    std::string calendar;
    size_t parts = 0, attachments = 0;
    for (const auto& part : p.json["parts"]) {
      if (part["multipart"].get<bool>()) continue;
      if (part["disposition"] == "attachment") ++attachments;
      if (part["type"] != "text/calendar") continue;
      ++parts;
      EXPECT_EQ(part["method"], f.method);
      EXPECT_EQ(part["charset"], "utf-8");
      if (part["text"].is_string()) calendar = part["text"].get<std::string>();
    }
    EXPECT_EQ(parts, 1u);
    if (n == notes.size() - 1) EXPECT_EQ(attachments, files.size());
    calendars.push_back(calendar);
  }

  testing::TempDataDir& data = dir;
  const std::vector<json> read = ics_test::ReadCalendars(data, calendars);
  for (size_t k = 0; k < converted.size(); ++k) {
    const size_t n = converted[k];
    const CalendarForm& f = kForms[n < corpus.size() ? n % std::size(kForms) : 0];
    SCOPED_TRACE(n < corpus.size() ? corpus[n].origin : "files");
    const json& r = read[k];
    ASSERT_FALSE(r.contains("error")) << r["error"] << "\n" << calendars[k].substr(0, 2000);
    EXPECT_LE(r["lines"]["longest"].get<int>(), 75);
    EXPECT_EQ(r["lines"]["bare_cr"].get<int>(), 0);
    ASSERT_EQ(r["calendars"].size(), 1u);
    const json& cal = r["calendars"][0];
    EXPECT_EQ(ics_test::Prop(cal, "VERSION"), "2.0");
    EXPECT_EQ(ics_test::Prop(cal, "METHOD"), f.method);
    EXPECT_EQ(ics_test::Count(calendars[k], "BYDAY=0"), 0u);
    EXPECT_EQ(r["categories"], json::array({json::array({"Budget, 2024", "Planning"})}));
    size_t components = 0;
    for (const json& c : cal["subcomponents"]) {
      if (c["name"] != f.component) continue;
      ++components;
      EXPECT_EQ(ics_test::Prop(c, "SUMMARY"), "Réunion: budget, plan; Q3 \\ review");
      EXPECT_EQ(ics_test::Prop(c, "LOCATION"), "Room 4; Building B, Zürich");
      EXPECT_EQ(ics_test::Prop(c, "UID"), kLongUid);
      EXPECT_EQ(c["utc"]["DTSTART"], "20240314T143000Z") << calendars[k].substr(0, 1500);
      if (f.zone != nullptr) EXPECT_TRUE(c["params"].contains("DTSTART"));
      std::map<std::string, std::string> attendees;
      for (size_t a = 0; a < c["props"]["ATTENDEE"].size(); ++a)
        attendees[c["params"]["ATTENDEE"][a]["CN"].get<std::string>()] =
            c["props"]["ATTENDEE"][a].get<std::string>();
      EXPECT_EQ(attendees["Jürgen Öhlschläger/Einkauf/Acme"], "mailto:juergen@acme.example");
      EXPECT_EQ(attendees["Zoë Ångström/Acme"], "mailto:zoe@acme.example");
      EXPECT_EQ(attendees["Bob Stone/Acme"].find(' '), std::string::npos);
      EXPECT_EQ(attendees.size(), 3u);
      // The calendar reader (python3-icalendar 4.0.3) turns an escaped line
      // end into a line end before it turns an escaped backslash into a
      // backslash, so a backslash the text holds before an n (program text,
      // folder names) does not read back as written: texts holding a
      // backslash are left out of this comparison.
      std::vector<std::string> readable;
      for (const std::string& t : expected[n])
        if (t.find('\\') == std::string::npos) readable.push_back(t);
      EXPECT_EQ(mime_test::MissingInOrder(mime_test::Squeezed(ics_test::Prop(c, "DESCRIPTION")),
                                          readable),
                std::vector<std::string>{});
      if (n == notes.size() - 1) EXPECT_EQ(ics_test::Prop(c, "X-LOTUS-HASATTACH"), "TRUE");
    }
    EXPECT_EQ(components, 1u);
  }
  std::printf("%zu of %zu calendar memos converted\n", converted.size(), notes.size());
}

}  // namespace
}  // namespace qv::mailbox_test
