// The database jobs of the job runner, run in-process over databases that
// qvdb builds: the classification of a document by the job's kind, the
// summary and its breakdown, the scopes all, rule, unid and view (limits,
// -start:, categories, a missing view), -months:, -skip:existing by format,
// a stop in the middle of a job and what the next run does.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "mailbox_support.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "platform/timedate.h"
#include "platform/idtable.h"
#include "server/cmdline.h"
#include "server/jobcontext.h"
#include "server/jobdoc.h"
#include "server/jobrunner.h"
#include "server/process_note.h"
#include "server/searchcb.h"
#include "server/settings.h"
#include "server/task.h"
#include "server/taskpool.h"

namespace qv {
namespace {

using mailbox_test::CdTextBody;
using mailbox_test::CountOf;
using mailbox_test::json;
using mailbox_test::UnidOf;

// Every rich-text memo in these tests gets its Body from this text. It has to be written to
// body.cdt before ImportBox runs, because CdTextBody is given only the file's name.
constexpr char kBody[] =
    "PARAGRAPH\nTEXT FontID=0x0A000001 \"A memo of the job.\"\n"
    "PARAGRAPH\nTEXT FontID=0x0A010001 \"Its second paragraph.\"\n";

// A Body that is already MIME. Convert and load jobs skip such a note and count it under
// not_rich_text, while an export still takes it. The empty line that ends the headers is part of
// the value.
const json kMimeBody = {{"name", "Body"},
                        {"mime",
                         {{"headers", "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n"},
                          {"body", "Plain text.\r\n"}}}};

// Builds one document in the JSON form that ImportBox takes. The number n fixes the universal id
// through UnidOf, and the tests later find the note again by that id, not by its position in the
// file.
json Note(size_t n, const std::string& form, const std::string& subject, std::vector<json> items,
          bool sent) {
  json all = json::array();
  all.push_back({{"name", "Form"}, {"text", form}});
  all.push_back({{"name", "Subject"}, {"text", subject}});
  // The presence of PostedDate is what makes a memo count as sent. An export skips a memo without
  // it as a draft, unless QRVAIncludeDraftMsgs is set.
  if (sent) all.push_back({{"name", "PostedDate"}, {"time", "2024-03-01T10:14:58+01:00"}});
  for (json& i : items) all.push_back(std::move(i));
  return {{"class", "document"}, {"unid", UnidOf(n)}, {"items", all}};
}

// Builds a view with a sorted Subject column, so that rows come in an order the tests can predict
// from the subjects.
json View(const std::string& title, const std::string& selection, bool categorized) {
  json columns = json::array();
  // The category column goes in front of Subject, so the rows are grouped by it. A memo with two
  // categories then has two rows, which is what the test of a categorised view relies on.
  if (categorized) columns.push_back({{"item", "Categories"}, {"title", "Category"}, {"categorized", true}});
  columns.push_back({{"item", "Subject"}, {"title", "Subject"}, {"sorted", true}});
  return {{"class", "view"}, {"title", title}, {"view", {{"selection", selection}, {"columns", columns}}}};
}

// One job run in-process with its own session and settings, as the task
// runs it after its command line.
class Job {
 public:
  // The settings are read here, once, so a test must write NOTES.INI before it makes a Job; a
  // later WriteIni does not reach this one. ctx keeps pointers to the session and settings inside
  // the same object, so a Job must not be copied or moved.
  Job(WORD kind, WORD scope) {
    ReadServerSettings(&config_);
    ctx.session = &session_;
    ctx.config = &config_;
    ctx.process_kind = kind;
    ctx.scope = scope;
    std::snprintf(ctx.caller_name, sizeof ctx.caller_name, "AddIn");
    std::snprintf(ctx.process_label, sizeof ctx.process_label, "job");
  }
  // The context is released first, while the session and settings it points to still exist. The
  // two globals are then cleared, so that the next Job in this process does not start with a
  // pointer to a dead session or with the cutoff of an earlier -months: test.
  ~Job() {
    VexilQVDeallocate(&ctx);
    QVSession = nullptr;
    QVMonthsCutoffPtr = nullptr;
  }
  // Runs the job and keeps what it logged in log, replacing the text of an earlier run. The
  // counters in ctx are not reset here, so a test that wants fresh counts makes a new Job.
  STATUS Run(const char* database) {
    testing::LogCapture capture;
    const STATUS s = ProcessDatabaseJob(&ctx, database, nullptr);
    log = capture.Text();
    return s;
  }
  // Gives access to the settings after they were read from NOTES.INI. ctx.config points to the
  // same object, so a change made before Run is the one the job sees.
  QVServerConfig& config() { return config_; }

  // Value-initialised, so every counter starts at zero and every pointer at null before the
  // constructor fills in its part.
  QVJobContext ctx{};
  std::string log;

 private:
  LSXLsiSession session_;
  QVServerConfig config_{};
};

// The Body type of each numbered document of a database (0: none, or the
// note is gone).
std::vector<WORD> BodyTypes(const char* database, size_t count) {
  DBHANDLE db = NULLHANDLE;
  EXPECT_EQ(DbOpen(database, &db), NOERROR);
  std::vector<WORD> types;
  // Reads by universal id, so entry n of the result belongs to memo n whatever order the database
  // or a view keeps the notes in.
  for (size_t n = 0; n < count; ++n) types.push_back(mailbox_test::ReadMemo(db, UnidOf(n)).body_type);
  DbClose(db);
  return types;
}

// ---------------------------------------------------------------------------
// Classification.

struct ClassifyCase {
  const char* what;
  WORD kind;
  std::string form;
  WORD body;  // Body's type, 0 for none
  bool sent;
  bool calendar_item;  // a CalendarDateTime item
  std::vector<std::string> ini;
  // What ClassifyNote has to return: 0 for a document the job takes, 1 for one it skips.
  int result;
  DWORD QVJobContext::*reason;  // the counter of the skip (null when converted)
  WORD draft_mark;
};

// Adds nothing to PlatformTest; it groups the classification tests and gives them the data
// directory in data_.
class ClassifyTest : public testing::PlatformTest {};

// Each case builds one note in memory, hands it straight to ClassifyNote without running a job,
// and then checks the return value, the skip counters and the draft mark.
TEST_F(ClassifyTest, ClassifyNoteByKindAndSettings) {
  ASSERT_EQ(DbCreate("classify.nsf", "", nullptr), NOERROR);
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen("classify.nsf", &db), NOERROR);
  using C = QVJobContext;
  // Some rules are visible only across rows. Form names match in any letter case. A calendar form
  // let in by QRVAIncludeCalendarMsgs passes even when unsent, but a Sametime form let in by
  // QRVAIncludeSametimeMsgs is still skipped as a draft when unsent. Load and convert judge by the
  // type of Body and take unsent memos; archive and forward take every note tried here, even one
  // without a Body.
  const std::vector<ClassifyCase> cases = {
      {"convert: rich text", kQVKindConvert, "Memo", TYPE_COMPOSITE, true, false, {}, 0, nullptr, 0},
      {"convert: plain text", kQVKindConvert, "Memo", TYPE_TEXT, true, false, {}, 0, nullptr, 0},
      {"convert: a text list", kQVKindConvert, "Memo", TYPE_TEXT_LIST, true, false, {}, 0, nullptr, 0},
      {"convert: MIME", kQVKindConvert, "Memo", TYPE_MIME_PART, true, false, {}, 1, &C::not_rich_text, 0},
      {"convert: no Body", kQVKindConvert, "Memo", 0, true, false, {}, 1, &C::not_rich_text, 0},
      {"convert: a number", kQVKindConvert, "Memo", TYPE_NUMBER, true, false, {}, 1, &C::not_rich_text, 0},
      {"load: MIME", kQVKindLoad, "Memo", TYPE_MIME_PART, false, false, {}, 1, &C::not_rich_text, 0},
      {"load: an unsent memo", kQVKindLoad, "Memo", TYPE_COMPOSITE, false, false, {}, 0, nullptr, 0},
      {"export: a sent memo", kQVKindExport, "Memo", TYPE_COMPOSITE, true, false, {}, 0, nullptr, 0},
      {"export: a sent MIME memo", kQVKindExport, "Memo", TYPE_MIME_PART, true, false, {}, 0, nullptr, 0},
      {"export: an unsent memo", kQVKindExport, "Memo", TYPE_COMPOSITE, false, false, {}, 1, &C::drafts, 0},
      {"export: Appointment", kQVKindExport, "Appointment", TYPE_COMPOSITE, true, false, {}, 1,
       &C::calendar_items, 0},
      {"export: appointment", kQVKindExport, "appointment", TYPE_COMPOSITE, true, false, {}, 1,
       &C::calendar_items, 0},
      {"export: (ReplyNotice)", kQVKindExport, "(replynotice)", TYPE_COMPOSITE, true, false, {}, 1,
       &C::calendar_items, 0},
      {"export: a memo with CalendarDateTime", kQVKindExport, "Memo", TYPE_COMPOSITE, true, true, {}, 1,
       &C::calendar_items, 0},
      {"export: an unsent appointment with QRVAIncludeCalendarMsgs", kQVKindExport, "Appointment",
       TYPE_COMPOSITE, false, false, {"QRVAIncludeCalendarMsgs=1"}, 0, nullptr, 0},
      {"export: STMeeting", kQVKindExport, "STMeeting", TYPE_COMPOSITE, true, false, {}, 1,
       &C::sametime_items, 0},
      {"export: stonlinedialog", kQVKindExport, "stonlinedialog", TYPE_COMPOSITE, true, false, {}, 1,
       &C::sametime_items, 0},
      {"export: an unsent STMeeting with QRVAIncludeSametimeMsgs", kQVKindExport, "STMeeting",
       TYPE_COMPOSITE, false, false, {"QRVAIncludeSametimeMsgs=1"}, 1, &C::drafts, 0},
      {"export: an unsent memo with QRVAIncludeDraftMsgs", kQVKindExport, "Memo", TYPE_COMPOSITE,
       false, false, {"QRVAIncludeDraftMsgs=1"}, 0, nullptr, 1},
      {"archive: no Body", kQVKindArchive, "Memo", 0, false, false, {}, 0, nullptr, 0},
      {"archive: an unsent appointment", kQVKindArchive, "Appointment", TYPE_MIME_PART, false, false,
       {}, 0, nullptr, 0},
      {"forward: MIME", kQVKindForward, "STMeeting", TYPE_MIME_PART, false, false, {}, 0, nullptr, 0},
  };
  // Every counter a skip can raise in this test. All five are checked for each case, so a skip
  // counted under the wrong reason, or under two reasons, fails as surely as one not counted.
  const DWORD QVJobContext::*counters[] = {&C::not_rich_text, &C::drafts, &C::calendar_items,
                                            &C::sametime_items, &C::skipped};
  for (const ClassifyCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Must come before the Job is made, since its constructor reads the settings.
    data_.WriteIni(c.ini);
    Job job(c.kind, kQVScopeAll);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteCreate(db, &note), NOERROR);
    ItemSetText(note, "Form", c.form.c_str(), MAXWORD_LEN);
    // The same four bytes serve as the value for every item type, so the expected results rest on
    // the type of Body and not on its content.
    const char stored[] = "\x01\x02\x03\x04";
    // A type of 0 in the table means that the note gets no Body item.
    if (c.body != 0) {
      ASSERT_EQ(ItemAppend(note, 0, "Body", 0, c.body, stored, 4), NOERROR);
    }
    TIMEDATE now;
    TimeGetCurrent(&now);
    if (c.sent) ItemSetTime(note, "PostedDate", &now);
    if (c.calendar_item) ItemSetTime(note, "CalendarDateTime", &now);
    EXPECT_EQ(ClassifyNote(&job.ctx, note), c.result);
    for (auto counter : counters) {
      // A skip raises two counters by one: its reason and the total. For "convert: MIME" that is
      // not_rich_text 1, skipped 1 and the other three 0. For a document that is taken, reason is
      // null and all five stay 0.
      const DWORD expected = counter == c.reason || (counter == &C::skipped && c.reason != nullptr) ? 1 : 0;
      EXPECT_EQ(job.ctx.*counter, expected);
    }
    EXPECT_EQ(job.ctx.draft_mark, c.draft_mark);
    // The note is closed without having been updated, so the database stays empty from case to
    // case.
    NoteClose(note);
  }
  DbClose(db);
  Job job(kQVKindConvert, kQVScopeAll);
  // A missing note, and even a missing context, is answered as a skip instead of being
  // dereferenced.
  EXPECT_EQ(ClassifyNote(&job.ctx, NULLHANDLE), 1);
  EXPECT_EQ(ClassifyNote(nullptr, NULLHANDLE), 1);
}

// A draft let through with QRVAIncludeDraftMsgs carries the draft mark to
// the converter; the next document starts without it. Skips are named in
// the error log from QRVALoggingLevel 3 on.
TEST_F(ClassifyTest, DraftMarkIsClearedForTheNextDocumentAndSkipsAreLogged) {
  data_.WriteIni({"QRVAIncludeDraftMsgs=1", "QRVALoggingLevel=3"});
  testing::WriteFile(data_.File("body.cdt"), kBody);
  mailbox_test::ImportBox(data_, "drafts.nsf",
                          json::array({Note(0, "Memo", "Draft", {CdTextBody("body.cdt")}, false),
                                       Note(1, "Memo", "Sent", {CdTextBody("body.cdt")}, true),
                                       Note(2, "STMeeting", "Meeting", {CdTextBody("body.cdt")}, true)}));
  // The search callback is called directly here, without Run, so the test itself fills in the
  // parts of the context that the callback needs: the open database, the properties buffer and the
  // error log.
  Job job(kQVKindExport, kQVScopeAll);
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen("drafts.nsf", &db), NOERROR);
  char properties[2048] = {};
  job.ctx.job_db = db;
  job.ctx.note_properties = properties;
  job.ctx.error_log = std::fopen(data_.File("errors.log").c_str(), "w");
  std::vector<WORD> marks;
  for (size_t n = 0; n < 3; ++n) {
    NOTEID id = 0;
    const UNID unid = testing::UnidFromText(UnidOf(n));
    ORIGINATORID oid{};
    ASSERT_EQ(NoteGetInfoByUnid(db, &unid, &id, &oid, nullptr, nullptr), NOERROR);
    // Made by hand in the shape a database search would pass to the callback: the note's id, its
    // originator id, its class and the flag that says it matched.
    SEARCH_MATCH match{};
    match.NoteID = id;
    match.OriginatorID = oid;
    match.NoteClass = NOTE_CLASS_DOCUMENT;
    match.MatchFlags = SEARCH_MATCH_MATCHES;
    testing::LogCapture capture;
    EXPECT_EQ(JobSearchCallback(&job.ctx, &match, nullptr), NOERROR);
    // Read after each document, because the mark belongs to one document only. The draft sets it
    // to 1, and the sent memo that follows must bring it back to 0.
    marks.push_back(job.ctx.draft_mark);
  }
  EXPECT_EQ(marks, (std::vector<WORD>{1, 0, 0}));
  // A skipped document counts as processed too: two memos were exported and the meeting was
  // skipped, which makes 3.
  EXPECT_EQ(job.ctx.processed, 3u);
  EXPECT_EQ(job.ctx.sametime_items, 1u);
  EXPECT_EQ(job.ctx.failed, 0u);
  std::fclose(job.ctx.error_log);
  // Cleared after the close, so that the release of the context in ~Job does not come upon a
  // stream that is already closed.
  job.ctx.error_log = nullptr;
  const std::string errors = testing::ReadFile(data_.File("errors.log"));
  EXPECT_NE(errors.find(UnidOf(2) + " Sametime note\n"), std::string::npos) << errors;
  DbClose(db);
}

// ---------------------------------------------------------------------------
// Summaries.

struct SummaryCase {
  const char* what;
  WORD kind;
  // The order matters: the cases fill these counters by position, and they are copied one by one
  // into the context below.
  DWORD processed, converted, skipped, errors, drafts, calendar, sametime, mime, deleted, failed;
  std::int64_t seconds;
  std::string log;
};

// Fills the counters by hand and compares the whole logged text, so no database is needed and any
// change in wording, plural or line order shows up.
TEST(JobSummary, LinesAndBreakdown) {
  // The rate is rounded down: 20 documents in 45 seconds are 26.67 a minute, printed as 26.
  // Unexplained skips are the total less the named reasons: 5 - 1 error - 2 drafts = 2. Failed
  // documents are not skips; they get their own sentence and take no part in that subtraction. The
  // breakdown line appears only when something was skipped, and a reason with a count of zero is
  // left out.
  const std::vector<SummaryCase> cases = {
      {"no document", kQVKindConvert, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
       "QVDelvane: DB 'a.nsf'. 0 documents processed in 0 seconds (0/minute). 0 converted from rich "
       "text.\n"},
      {"skipped, with errors, drafts and the unexplained", kQVKindExport, 20, 15, 5, 1, 2, 0, 0, 0, 0, 0, 45,
       "QVDelvane: DB 'a.nsf'. 20 documents exported in 45 seconds (26/minute). 15 converted from "
       "rich text. 5 were skipped.\n"
       "QVDelvane: DB 'a.nsf': Of 5 skipped, 1 was an error, 2 were drafts, 2 were unexplained\n"},
      {"every reason once", kQVKindLoad, 6, 0, 6, 1, 1, 1, 1, 1, 1, 0, 150,
       "QVDelvane: DB 'a.nsf'. 6 documents processed in 2:30 MM:SS (2/minute). 0 converted from rich "
       "text. 6 were skipped.\n"
       "QVDelvane: DB 'a.nsf': Of 6 skipped, 1 was an error, 1 was a draft, 1 was a calendar item, 1 "
       "was a Sametime item, 1 was already in MIME, 1 was marked for deletion\n"},
      {"reasons twice, an hour", kQVKindConvert, 3725, 3700, 12, 2, 2, 2, 2, 2, 2, 0, 3725,
       "QVDelvane: DB 'a.nsf'. 3725 documents processed in 1:02:05 HH:MM:SS (60/minute). 3700 "
       "converted from rich text. 12 were skipped.\n"
       "QVDelvane: DB 'a.nsf': Of 12 skipped, 2 were errors, 2 were drafts, 2 were calendar items, 2 "
       "were Sametime items, 2 were already in MIME, 2 were marked for deletion\n"},
      {"failed documents", kQVKindConvert, 10, 7, 0, 0, 0, 0, 0, 0, 0, 3, 45,
       "QVDelvane: DB 'a.nsf'. 10 documents processed in 45 seconds (13/minute). 7 converted from "
       "rich text. 3 failed.\n"},
      {"failed and skipped, one unexplained", kQVKindConvert, 10, 6, 1, 0, 0, 0, 0, 0, 0, 3, 45,
       "QVDelvane: DB 'a.nsf'. 10 documents processed in 45 seconds (13/minute). 6 converted from "
       "rich text. 1 was skipped. 3 failed.\n"
       "QVDelvane: DB 'a.nsf': Of 1 skipped, 1 was unexplained\n"},
      {"past 7 million documents the rate does not wrap", kQVKindConvert, 8000000, 8000000, 0, 0, 0, 0,
       0, 0, 0, 0, 60,
       "QVDelvane: DB 'a.nsf'. 8000000 documents processed in 60 seconds (8000000/minute). 8000000 "
       "converted from rich text.\n"},
  };
  for (const SummaryCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new zeroed context for each case, so no counter carries over from the one before.
    QVJobContext ctx{};
    ctx.process_kind = c.kind;
    ctx.processed = c.processed;
    ctx.converted_from_rich_text = c.converted;
    ctx.skipped = c.skipped;
    ctx.errors = c.errors;
    ctx.drafts = c.drafts;
    ctx.calendar_items = c.calendar;
    ctx.sametime_items = c.sametime;
    ctx.not_rich_text = c.mime;
    ctx.marked_for_deletion = c.deleted;
    ctx.failed = c.failed;
    testing::LogCapture capture;
    QVWriteSummary(&ctx, "a.nsf", c.seconds, false);
    EXPECT_EQ(capture.Text(), c.log);
  }
}

// Plain seconds are used up to 119, minutes and seconds from 120, and hours from 3600. Hours do
// not roll over into days: 90061 seconds is 25 * 3600 + 60 + 1, shown as 25:01:01.
TEST(JobSummary, ElapsedTextAndRate) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  for (const Case& c : {Case{0, "0 seconds"}, Case{45, "45 seconds"}, Case{119, "119 seconds"},
                        Case{120, "2:00 MM:SS"}, Case{150, "2:30 MM:SS"}, Case{3599, "59:59 MM:SS"},
                        Case{3600, "1:00:00 HH:MM:SS"}, Case{3725, "1:02:05 HH:MM:SS"},
                        Case{90061, "25:01:01 HH:MM:SS"}}) {
    char text[kQVElapsedSize];
    QVElapsedText(c.seconds, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.seconds;
  }
  // With no time elapsed, or with a negative time as after a clock set back, the rate is 0 rather
  // than a division by zero or a meaningless figure.
  EXPECT_EQ(QVRatePerMinute(100, 0), 0u);
  EXPECT_EQ(QVRatePerMinute(100, -5), 0u);
  EXPECT_EQ(QVRatePerMinute(100, 60), 100u);
  // The largest 32-bit count in one second gives 257698037700 a minute, which only a 64-bit result
  // can hold. The ull suffix keeps the expected value from wrapping as well.
  EXPECT_EQ(QVRatePerMinute(4294967295u, 1), 4294967295ull * 60);
}

// ---------------------------------------------------------------------------
// Jobs over a database.

class DatabaseJobTest : public testing::PlatformTest {
 protected:
  // "jobs.nsf": rich-text memos 0-5 (0-2 sent, 5 last changed in 2020), a
  // plain-text memo 6, a MIME memo 7, a memo without Body 8, an unsent
  // appointment 9, deletion stubs 10 and 11; the views "($All)", "By
  // Category" (categorised, memo 0 under two categories) and the folder
  // "Pinned" of memos 1 and 7.
  void BuildJobs() {
    testing::WriteFile(data_.File("body.cdt"), kBody);
    json notes = json::array();
    for (size_t n = 0; n < 6; ++n) {
      std::vector<json> items = {CdTextBody("body.cdt")};
      // Memo 0 has two categories and so two rows in "By Category". Converting that view must
      // still process 6 documents, not 7.
      items.push_back({{"name", "Categories"}, {"textlist", n == 0 ? json::array({"Finance", "Travel"}) : json::array({"Finance"})}});
      json note = Note(n, "Memo", "Memo " + std::to_string(n), items, n < 3);
      if (n == 5) {  // last changed long ago
        // The old date takes this memo out of a -months: job that reaches back three months.
        note["sequence"] = 1;
        note["modified"] = "2020-01-01T00:00:00Z";
      }
      notes.push_back(note);
    }
    notes.push_back(Note(6, "Memo", "Plain", {{{"name", "Body"}, {"text", "Plain text body."}}}, true));
    notes.push_back(Note(7, "Memo", "In MIME", {kMimeBody}, true));
    // Without a Body this memo is skipped by convert and load, and the summary counts it among
    // those "already in MIME". That is why the load cases expect 2 there although only memo 7
    // holds MIME.
    notes.push_back(Note(8, "Memo", "No body", {}, true));
    notes.push_back(Note(9, "Appointment", "Meeting", {CdTextBody("body.cdt")}, false));
    // A search over the database also returns deletion stubs, and a view does not. This is the
    // difference between the 12 documents of a load with scope all and the 10 of a load through
    // ($All).
    for (size_t n = 10; n < 12; ++n) notes.push_back({{"class", "document"}, {"unid", UnidOf(n)}, {"deleted", true}});
    notes.push_back(View("($All)", "SELECT @All", false));
    // Only memos 0-5 have Categories, so this view holds those six and nothing that a convert job
    // would skip.
    notes.push_back(View("By Category", "SELECT Categories != \"\"", true));
    // A folder has no selection formula; its content is the member list. One member is rich text
    // and the other is MIME, so a convert job over it converts 1 and skips 1.
    notes.push_back({{"class", "folder"},
                     {"title", "Pinned"},
                     {"view", {{"columns", json::array({{{"item", "Subject"}, {"sorted", true}}})}}},
                     {"members", json::array({UnidOf(1), UnidOf(7)})}});
    mailbox_test::ImportBox(data_, "jobs.nsf", notes);
  }
};

struct ScopeCase {
  const char* what;
  WORD kind;
  WORD scope;
  // Where this goes in the context depends on the scope: current_unid, rule_or_view or view_name.
  const char* argument;  // rule, view or universal id
  std::vector<std::string> ini;
  STATUS status;  // kFails: any status but 0
  DWORD processed, skipped, converted, failed;
  bool run_failed;
  std::vector<WORD> bodies;  // Body types of memos 0-9 afterwards
  std::vector<std::string> lines;
};

constexpr STATUS kFails = 0xFFFF;
constexpr WORD R = TYPE_COMPOSITE;
constexpr WORD M = TYPE_MIME_PART;
constexpr WORD T = TYPE_TEXT;
// The Body types of memos 0-9 as BuildJobs makes them. A case that expects this list shows that
// its job saved nothing, as load and export must not, and neither may a job whose scope failed.
const std::vector<WORD> kAsImported = {R, R, R, R, R, R, T, M, 0, R};

// Runs each case as a whole job over its own copy of the database, then checks four things: the
// status, the counters, the Body types now stored, and the log.
TEST_F(DatabaseJobTest, ScopesCountWhatTheyDid) {
  BuildJobs();
  // A time compared with a text is a formula error on this platform, as on
  // the server: the rule takes PostedDate's text.
  const std::string rule_sent = "QRVAScopeSent=@Text(PostedDate) != \"\"";
  // A rule search returns the two stubs too. Rule Sent finds memos 0, 1, 2, 6, 7 and 8 plus 2
  // stubs, 8 in all: 0, 1, 2 and 6 are converted, the other 4 skipped. Export with scope all skips
  // drafts 3-5, appointment 9 and both stubs. Of the six left, all but MIME memo 7 count as
  // converted, which gives 5. The universal id ending in 4 is memo 3, as ids start at 1.
  const std::vector<ScopeCase> cases = {
      {"load, scope all: converted in memory, nothing saved", kQVKindLoad, kQVScopeAll, "", {},
       NOERROR, 12, 4, 8, 0, false, kAsImported,
       {"QVDelvane: DB 'jobs.nsf'. 12 documents processed in ",
        "8 converted from rich text. 4 were skipped.\n",
        "QVDelvane: DB 'jobs.nsf': Of 4 skipped, 2 were already in MIME, 2 were marked for deletion\n"}},
      {"load without a scope: the ($All) view", kQVKindLoad, kQVScopeNone, "", {}, NOERROR, 10, 2, 8, 0,
       false, kAsImported,
       {"QVDelvane: Opening the All Documents view for loading in jobs.nsf...",
        "QVDelvane: DB 'jobs.nsf'. 10 documents processed in ",
        "Of 2 skipped, 2 were already in MIME\n"}},
      {"convert, rule Sent", kQVKindConvert, kQVScopeRule, "Sent", {rule_sent}, NOERROR, 8, 4, 4, 0, false,
       {M, M, M, R, R, R, M, M, 0, R},
       {"QVDelvane: DB 'jobs.nsf'. 8 documents processed in ", "4 converted from rich text. 4 were skipped."}},
      {"convert, rule in lower case with select", kQVKindConvert, kQVScopeRule, "Sent",
       {"QRVAScopeSent=select Form = \"Appointment\""}, NOERROR, 3, 2, 1, 0, false,
       {R, R, R, R, R, R, T, M, 0, M},
       {"1 converted from rich text. 2 were skipped.\n"}},
      {"convert, a rule whose formula fails on a document", kQVKindConvert, kQVScopeRule, "Sent",
       {"QRVAScopeSent=PostedDate != \"\""}, kFails, 0, 0, 0, 0, true, kAsImported,
       {"Quorvanta Delvane: Unable to process documents in this scope for jobs.nsf: ",
        "QVDelvane: DB 'jobs.nsf'. 0 documents processed in "}},
      {"convert, a rule that is absent", kQVKindConvert, kQVScopeRule, "Nope", {}, ERR_ITEM_NOT_FOUND, 0,
       0, 0, 0, true, kAsImported,
       {"Quorvanta Delvane: Unable to find 'QRVAScopeNope' rule in NOTES.INI\n"}},
      {"convert, a rule that does not compile", kQVKindConvert, kQVScopeRule, "Bad",
       {"QRVAScopeBad=Form = ("}, kFails, 0, 0, 0, 0, true, kAsImported,
       {"Quorvanta Delvane: Unable to use 'QRVAScopeBad' rule. 'SELECT Form = (; \"\"' does not "
        "compile"}},
      {"convert, the folder", kQVKindConvert, kQVScopeView, "Pinned", {}, NOERROR, 2, 1, 1, 0, false,
       {R, M, R, R, R, R, T, M, 0, R},
       {"QVDelvane: Opening the Pinned view for loading in jobs.nsf...",
        "Of 1 skipped, 1 was already in MIME\n"}},
      {"convert, a categorised view: each memo once", kQVKindConvert, kQVScopeView, "By Category", {},
       NOERROR, 6, 0, 6, 0, false, {M, M, M, M, M, M, T, M, 0, R},
       {"QVDelvane: #0 is deleted.\n", "QVDelvane: DB 'jobs.nsf'. 6 documents processed in "}},
      {"convert, a view that does not exist", kQVKindConvert, kQVScopeView, "Nope", {}, kFails,
       0, 0, 0, 0, true, kAsImported, {"Quorvanta Delvane: Unable to open Nope view for 'jobs.nsf'"}},
      {"convert, one document by unid", kQVKindConvert, kQVScopeUnid, "00000000000000000000000000000004", {},
       NOERROR, 1, 0, 1, 0, false, {R, R, R, M, R, R, T, M, 0, R},
       {"QVDelvane: DB 'jobs.nsf'. 1 document processed in "}},
      {"load, one document three times", kQVKindLoad, kQVScopeUnid, "00000000000000000000000000000004",
       {"QRVARedoUnid=3"}, NOERROR, 3, 0, 3, 0, false, kAsImported, {}},
      {"convert, a unid that is not there", kQVKindConvert, kQVScopeUnid, "0000000000000000000000000000FFFF",
       {}, kFails, 1, 1, 0, 0, true, kAsImported,
       {"QVDelvane: Unable to open note by unid.", "Of 1 skipped, 1 was an error\n"}},
      {"convert, a unid of 32 characters that are not hexadecimal", kQVKindConvert, kQVScopeUnid,
       "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ", {}, kFails, 1, 1, 0, 0, true, kAsImported,
       {"QVDelvane: Unable to open note by unid."}},
      {"export, scope all: each document written, the memos from rich text", kQVKindExport,
       kQVScopeAll, "", {}, NOERROR, 12, 6, 5, 0, false, kAsImported,
       {"6 were skipped.",
        "Of 6 skipped, 3 were drafts, 1 was a calendar item, 2 were marked for deletion\n"}},
  };
  for (const ScopeCase& c : cases) {
    SCOPED_TRACE(c.what);
    data_.WriteIni(c.ini);
    // Each case over a fresh copy of the imported database.
    std::remove(data_.File("case.nsf").c_str());
    // Convert jobs save into the database, so without a new copy the documents converted by one
    // case would be skipped by the next.
    testing::WriteFile(data_.File("case.nsf"), testing::ReadFile(data_.File("jobs.nsf")));
    Job job(c.kind, c.scope);
    if (c.scope == kQVScopeUnid) {
      // A text that is not hexadecimal goes on to the job all the same, and it is the job's
      // attempt to open the note that has to fail and be counted as an error.
      QVUnidFromText(c.argument, &job.ctx.current_unid);
    } else if (c.scope == kQVScopeRule) {
      std::snprintf(job.ctx.rule_or_view, sizeof job.ctx.rule_or_view, "%s", c.argument);
    } else {
      std::snprintf(job.ctx.view_name, sizeof job.ctx.view_name, "%s", c.argument);
    }
    const STATUS status = job.Run("case.nsf");
    std::string log = job.log;
    // The expected lines name jobs.nsf while the job ran on case.nsf. Both names are 8 characters
    // long, and the new text does not contain the old one, so the loop ends.
    for (size_t at; (at = log.find("case.nsf")) != std::string::npos;) log.replace(at, 8, "jobs.nsf");
    if (c.status == kFails) {
      EXPECT_NE(status, NOERROR) << log;
    } else {
      EXPECT_EQ(status, c.status) << log;
    }
    EXPECT_EQ(job.ctx.processed, c.processed) << log;
    EXPECT_EQ(job.ctx.skipped, c.skipped);
    EXPECT_EQ(job.ctx.converted_from_rich_text, c.converted);
    EXPECT_EQ(job.ctx.failed, c.failed);
    // Checked apart from the status because the two can differ: a stopped view job returns NOERROR
    // and still marks the run as failed.
    EXPECT_EQ(job.ctx.job_failed != 0, c.run_failed);
    EXPECT_EQ(BodyTypes("case.nsf", 10), c.bodies);
    size_t at = 0;
    for (const std::string& line : c.lines) {
      // Each search starts where the previous hit began, so the pieces must appear in the order
      // listed, but two of them may come from the same log line.
      at = log.find(line, at);
      ASSERT_NE(at, std::string::npos) << line << "\n" << log;
    }
  }
}

// -months: keeps the documents changed since the cutoff.
TEST_F(DatabaseJobTest, MonthsCutoffSelectsRecentDocuments) {
  // Of the 12 documents that a load with scope all sees, the cutoff three months back leaves out
  // only memo 5 from 2020, which gives 11; the stubs count as recent. The cutoff in the future
  // leaves 0, and an empty result is still a success.
  BuildJobs();
  struct Case {
    int months;
    DWORD processed;
  };
  for (const Case c : {Case{-3, 11}, Case{3, 0}}) {
    SCOPED_TRACE(c.months);
    Job job(kQVKindLoad, kQVScopeAll);
    TimeGetCurrent(&QVMonthsCutoff);
    // -months:3 goes back three months and a day from now: every document
    // imported a moment ago is newer. A cutoff three months ahead finds none.
    TimeAdjust(&QVMonthsCutoff, 0, 0, 0, 0, c.months < 0 ? -1 : 0, c.months, 0);
    // The job applies a cutoff only through this pointer. It is set after the Job is made, and
    // ~Job clears it at the end of each round.
    QVMonthsCutoffPtr = &QVMonthsCutoff;
    EXPECT_EQ(job.Run("jobs.nsf"), NOERROR);
    EXPECT_EQ(job.ctx.processed, c.processed) << job.log;
  }
}

// A view of 250 memos: -max: and -start: count the documents handed to the
// converter, in every scope.
TEST_F(DatabaseJobTest, LimitAndStartCountDocumentsHandedOver) {
  json notes = json::array();
  for (size_t n = 0; n < 250; ++n) {
    char subject[16];
    // The number is padded to three digits so that sorting by Subject gives numeric order;
    // unpadded, "Doc 10" would come before "Doc 2". Document n of the view is therefore memo n -
    // 1.
    std::snprintf(subject, sizeof subject, "Doc %03zu", n + 1);
    notes.push_back(Note(n, "Memo", subject, {{{"name", "Body"}, {"text", "Text."}}}, true));
  }
  notes.push_back(View("Docs", "SELECT @All", false));
  mailbox_test::ImportBox(data_, "many.nsf", notes);
  // An untouched copy, from which many.nsf is restored before each case, since a convert job
  // changes it.
  testing::WriteFile(data_.File("fresh.nsf"), testing::ReadFile(data_.File("many.nsf")));
  struct Case {
    const char* what;
    WORD kind;
    WORD scope;
    DWORD limit, pass_over;
    DWORD first, last;  // the documents converted (1-based, view order)
    std::string line;
  };
  // In a view the first document is pass_over + 1 and the last is pass_over + limit: passing over
  // 10 with a limit of 100 gives 11 to 110. A limit of 0 means none, so passing over 240 runs on
  // to 250. With scope all the number to pass over is ignored and a notice is logged, so a limit
  // of 5 gives 1 to 5.
  const Case cases[] = {
      {"view, -max:100", kQVKindConvert, kQVScopeView, 100, 0, 1, 100, ""},
      {"view, -start:11 -max:100", kQVKindConvert, kQVScopeView, 100, 10, 11, 110, ""},
      {"view, -start:241", kQVKindConvert, kQVScopeView, 0, 240, 241, 250, ""},
      {"all, -max:100", kQVKindConvert, kQVScopeAll, 100, 0, 1, 100, ""},
      {"all, -start:11 is said to apply to views", kQVKindConvert, kQVScopeAll, 5, 10, 1, 5,
       "QVDelvane: -start: applies to view and folder jobs only; this job begins with its first "
       "document\n"},
      {"forward, rule: the limit of 10", kQVKindForward, kQVScopeAll, 10, 0, 1, 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(data_.File("many.nsf").c_str());
    // Removed so that the count of forwarded memos below starts from an empty mail box.
    std::remove(data_.File("mail.box").c_str());
    testing::WriteFile(data_.File("many.nsf"), testing::ReadFile(data_.File("fresh.nsf")));
    if (c.kind == kQVKindForward) {
      ASSERT_EQ(DbCreate("mail.box", "", nullptr), NOERROR);
    }
    Job job(c.kind, c.scope);
    std::snprintf(job.ctx.view_name, sizeof job.ctx.view_name, "Docs");
    std::snprintf(job.ctx.forward_address, sizeof job.ctx.forward_address, "archive@example.com");
    job.ctx.document_limit = c.limit;
    job.ctx.documents_to_pass_over = c.pass_over;
    EXPECT_EQ(job.Run("many.nsf"), NOERROR) << job.log;
    // Documents passed over by -start: are not counted as handed over: for 11 to 110 the count is
    // 100, not 110.
    EXPECT_EQ(job.ctx.handed_over, c.last - c.first + 1);
    EXPECT_EQ(job.ctx.job_failed, 0);
    // Reaching the limit ends the search early. That is a normal end and must not be logged as a
    // scope that could not be processed.
    EXPECT_EQ(job.log.find("Unable to process documents"), std::string::npos) << job.log;
    if (!c.line.empty()) {
      EXPECT_EQ(CountOf(job.log, c.line), 1u) << job.log;
    }
    if (c.kind == kQVKindForward) {
      DBHANDLE box = NULLHANDLE;
      ASSERT_EQ(DbOpen("mail.box", &box), NOERROR);
      DHANDLE ids = NULLHANDLE;
      ASSERT_EQ(IdTableCreate(sizeof(NOTEID), &ids), NOERROR);
      // Without a formula the search matches every document, and SearchMatchToIDTable gathers the
      // ids in the table, so its size is the number of memos the job put into mail.box.
      ASSERT_EQ(DbSearch(box, NULLHANDLE, 0, NOTE_CLASS_DOCUMENT, nullptr, SearchMatchToIDTable, &ids,
                         nullptr),
                NOERROR);
      EXPECT_EQ(IdTableCount(ids), 10u);
      IdTableFree(ids);
      DbClose(box);
      continue;
    }
    const std::vector<WORD> bodies = BodyTypes("many.nsf", 250);
    for (DWORD n = 1; n <= 250; ++n) {
      const bool converted = n >= c.first && n <= c.last;
      // Both sides of the window are checked: a document inside it must now be MIME, and one
      // outside must still be plain text. The documents are numbered from 1 and the vector from 0.
      ASSERT_EQ(bodies[n - 1], converted ? TYPE_MIME_PART : TYPE_TEXT) << "document " << n;
    }
  }
}

// A stop in the middle of a job ends it with "Terminated!" and its summary,
// and marks the run failed; the next run converts the rest, none twice.
TEST_F(DatabaseJobTest, StopEndsTheJobAndTheNextRunConvertsTheRest) {
  BuildJobs();
  testing::WriteFile(data_.File("fresh.nsf"), testing::ReadFile(data_.File("jobs.nsf")));
  // Static because the hook below is a lambda that captures nothing and so can only reach a
  // variable of static duration. It has to be set back to 0 for each scope.
  static int saves = 0;
  for (const WORD scope : {kQVScopeAll, kQVScopeView}) {
    SCOPED_TRACE(scope);
    std::remove(data_.File("jobs.nsf").c_str());
    testing::WriteFile(data_.File("jobs.nsf"), testing::ReadFile(data_.File("fresh.nsf")));
    saves = 0;
    // The hook counts saves and asks for a stop during the third. That save still completes, so
    // exactly 3 documents are converted before the job notices the request.
    NsfSetUpdateTestHook([] {
      if (++saves == 3) TaskRequestStop();
    });
    Job first(kQVKindConvert, scope);
    // The scopes report a stop differently: a search hands back kQVStopRequested, while a view job
    // returns NOERROR. Callers have to look at job_failed, which is 1 in both.
    EXPECT_EQ(first.Run("jobs.nsf"), scope == kQVScopeAll ? kQVStopRequested : NOERROR);
    NsfSetUpdateTestHook(nullptr);
    // The request outlasts the job that obeyed it; left standing, it would end the second run as
    // well.
    TaskClearStopRequest();
    EXPECT_NE(first.log.find("QVDelvane: Terminated!"), std::string::npos) << first.log;
    EXPECT_NE(first.log.find("QVDelvane: DB 'jobs.nsf'. "), std::string::npos) << first.log;
    EXPECT_EQ(first.ctx.job_failed, 1);
    EXPECT_EQ(first.ctx.converted_from_rich_text, 3u);
    const std::vector<WORD> after_stop = BodyTypes("jobs.nsf", 10);
    // The three just converted and memo 7, which was MIME from the start.
    EXPECT_EQ(std::count(after_stop.begin(), after_stop.end(), TYPE_MIME_PART), 4);

    Job second(kQVKindConvert, scope);
    EXPECT_EQ(second.Run("jobs.nsf"), NOERROR) << second.log;
    EXPECT_EQ(second.ctx.failed, 0u);
    EXPECT_EQ(second.ctx.job_failed, 0);
    const std::vector<WORD> bodies = BodyTypes("jobs.nsf", 10);
    EXPECT_EQ(bodies, (std::vector<WORD>{M, M, M, M, M, M, M, M, 0, M}));
    // Eight documents can be converted: memos 0 to 6 and the appointment. The first run did 3, so
    // the second must do exactly 5; a higher sum would mean that one was converted twice.
    EXPECT_EQ(first.ctx.converted_from_rich_text + second.ctx.converted_from_rich_text, 8u);
  }
}

// -skip:existing looks for the file the export's format writes per note;
// mbox and iCalendar write one stream, where it has no effect (said once).
TEST_F(DatabaseJobTest, SkipExistingByFormat) {
  BuildJobs();
  struct Case {
    WORD format;
    const char* file;  // made for memo 0 in the output directory
    DWORD handed_over;
    bool notice;
  };
  // Six documents are due for export, and a file for memo 0 brings that down to 5 only when its
  // extension is the one the format writes. With .htm present an EML export still hands over all
  // 6.
  const Case cases[] = {
      {kQVFormatEml, ".eml", 5, false},
      {kQVFormatHtm, ".htm", 5, false},
      {kQVFormatMht, ".mht", 5, false},
      {kQVFormatEml, ".htm", 6, false},
      {kQVFormatMbox, ".eml", 6, true},
      // An iCalendar export takes the calendar item too.
      {kQVFormatIcs, ".ics", 7, true},
  };
  const std::string out = data_.File("out");
  std::filesystem::create_directory(out);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.format) + c.file);
    // Clears away the files exported by the previous round too; otherwise -skip:existing would
    // find those and the count would drop for the wrong reason.
    std::filesystem::remove_all(out);
    std::filesystem::create_directory(out);
    // An empty file is enough, as only its existence counts. The name is the note's universal id
    // followed by the extension.
    testing::WriteFile(out + "/" + UnidOf(0) + c.file, "");
    Job job(kQVKindExport, kQVScopeView);
    job.config().skip_existing_files = 1;
    // The directory is handed over with its closing slash.
    std::snprintf(job.ctx.output_dir, sizeof job.ctx.output_dir, "%s/", out.c_str());
    job.ctx.output_format = c.format;
    job.Run("jobs.nsf");
    // The sent memos 0-2, the plain and the MIME memo and the memo without
    // Body: six documents to export (less the one whose file exists).
    EXPECT_EQ(job.ctx.handed_over, c.handed_over) << job.log;
    EXPECT_EQ(CountOf(job.log, "-skip:existing has no effect"), c.notice ? 1u : 0u) << job.log;
    // An export to one stream can leave it open in the context, so it is closed before the next
    // round empties the directory.
    QVCloseStream(&job.ctx.output_stream);
  }
}

}  // namespace
}  // namespace qv
