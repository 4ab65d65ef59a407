// The Message Processor in-process over small mail boxes that qvdb builds:
// held memos released and converted in place, memos not held left alone, a
// mail whose conversion fails saved released with its rich text whole (a
// body whose render would leave out an element among them), the
// bit bucket, a stop asked in the middle of a pass and the wait of a pass
// that handled nothing.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "../export/mime_test_support.h"
#include "../render/corpus_text_support.h"
#include "mailbox_support.h"
#include "platform/cdtext.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/signatures.h"
#include "server/held_mail.h"
#include "server/jobcontext.h"
#include "server/jobrunner.h"
#include "server/task.h"

namespace qv::mailbox_test {
namespace {

// A short rich-text body in qvdb's record text.
constexpr char kTextBody[] =
    "PARAGRAPH\nTEXT FontID=0x0A000001 \"Hello from the box, memo text.\"\n";

// The stored parts of a mail already in MIME.
std::vector<json> MimeBody() {
  return {{{"name", "Body"},
           {"mime",
            {{"part", 1},
             {"headers",
              "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n"},
             {"body", ""}}}},
          {{"name", "Body"},
           {"mime",
            {{"boundary", "--b1\r\n"},
             {"headers", "Content-Type: text/plain; charset=UTF-8\r\n\r\n"},
             {"body", "Plain text part.\r\n"}}}},
          {{"name", "Body"}, {"mime", {{"part", 3}, {"boundary", "--b1--\r\n"}, {"body", ""}}}}};
}

class MessageProcessorTest : public testing::PlatformTest {
 protected:
  MessageProcessorTest() {
    testing::WriteFile(data_.File("text.cdt"), kTextBody);
    testing::WriteFile(data_.File("picture.cdt"), kPictureBody);
    testing::WriteFile(data_.File("button.cdt"), std::string(kTextBody) + "BUTTON\nPARAGRAPH\n");
  }
  ~MessageProcessorTest() override {
    TaskClearStopRequest();
    NsfSetUpdateTestHook(nullptr);
  }

  // One pass of the Message Processor over the box, as the task runs it;
  // the log of the pass comes back.
  static std::string Pass(testing::TempDataDir& dir, const std::vector<std::string>& ini,
                          const char* box = "mail.box", STATUS* status = nullptr) {
    dir.WriteIni(ini);
    QVJobContext ctx{};
    QVRunState run{};
    EXPECT_TRUE(QVStartTask(&ctx, &run));
    testing::LogCapture capture;
    const STATUS s = ProcessDatabaseJob(&ctx, box, nullptr);
    if (status != nullptr) *status = s;
    std::string log = capture.Text();
    QVCleanup(&ctx);
    return log;
  }

  // Holds the memos the way the task's gate does, and saves them.
  void HoldByCall(const std::vector<size_t>& memos) {
    QVJobContext ctx{};
    QVRunState run{};
    ASSERT_TRUE(QVStartTask(&ctx, &run));
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(DbOpen("mail.box", &db), NOERROR);
    for (size_t n : memos) {
      const UNID unid = UnidFromText(UnidOf(n));
      NOTEHANDLE note = NULLHANDLE;
      ASSERT_EQ(NoteOpenByUnid(db, &unid, 0, &note), NOERROR);
      EXPECT_EQ(HoldMailForProcessing(&ctx, note, 1162), NOERROR);
      EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
      NoteClose(note);
    }
    DbClose(db);
    QVCleanup(&ctx);
  }

  // The items the memo holds in the mail box.
  static int ItemCount(const std::string& unid_text) {
    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(DbOpen("mail.box", &db), NOERROR);
    const UNID unid = UnidFromText(unid_text);
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NoteOpenByUnid(db, &unid, 0, &note), NOERROR);
    int n = 0;
    BLOCKID item, value;
    WORD type = 0;
    DWORD length = 0;
    for (STATUS st = NSFItemInfo(note, nullptr, 0, &item, &type, &value, &length); st == NOERROR;
         st = NSFItemInfoNext(note, item, nullptr, 0, &item, &type, &value, &length))
      ++n;
    NoteClose(note);
    DbClose(db);
    return n;
  }

  static std::vector<MemoState> ReadAll(size_t count, const char* box = "mail.box") {
    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(DbOpen(box, &db), NOERROR);
    std::vector<MemoState> out;
    for (size_t n = 0; n < count; ++n) out.push_back(ReadMemo(db, UnidOf(n)));
    DbClose(db);
    return out;
  }
};

TEST_F(MessageProcessorTest, HeldMemosAreReleasedConvertedAndSavedOthersLeftAlone) {
  // What each memo is, and what the pass makes of it.
  enum class End { kConverted, kSavedUnconverted, kReleasedAsItWas, kUntouched };
  struct MemoCase {
    const char* subject;
    std::vector<json> body;
    const char* hold;  // "items", "call" (HoldMailForProcessing) or "" (not held)
    End end;
    const char* line;  // the log line of the memo, "" for none
  };
  const std::vector<MemoCase> memos = {
      {"Rich text, held by the gate", {CdTextBody("text.cdt")}, "call", End::kConverted,
       "Processing rich text email"},
      {"Rich text, held by its items", {CdTextBody("text.cdt")}, "items", End::kConverted,
       "Processing rich text email"},
      {"Plain text body", {{{"name", "Body"}, {"text", "Shall we meet at noon?"}}}, "call",
       End::kConverted, "Processing rich text email"},
      {"Already MIME", MimeBody(), "items", End::kReleasedAsItWas, "Processing MIME email"},
      {"With a picture", {CdTextBody("picture.cdt")}, "items", End::kConverted,
       "Processing rich text email"},
      {"With a button", {CdTextBody("button.cdt")}, "items", End::kSavedUnconverted,
       "Processing rich text email"},
      {"Not held", {CdTextBody("text.cdt")}, "", End::kUntouched, ""},
  };
  json notes = json::array();
  std::vector<size_t> by_call;
  for (size_t n = 0; n < memos.size(); ++n) {
    notes.push_back(Memo(n, memos[n].subject, memos[n].body, std::string(memos[n].hold) == "items"));
    if (std::string(memos[n].hold) == "call") by_call.push_back(n);
  }
  ImportBox(data_, "mail.box", notes);
  HoldByCall(by_call);
  const std::vector<MemoState> before = ReadAll(memos.size());

  STATUS status = 1;
  const std::string log =
      Pass(data_, {"QRVADebug=2", "QRVAInternetDomain=acme.example"}, "mail.box", &status);
  EXPECT_EQ(status, NOERROR) << log;
  const std::vector<MemoState> after = ReadAll(memos.size());
  for (size_t n = 0; n < memos.size(); ++n) {
    const MemoCase& c = memos[n];
    SCOPED_TRACE(c.subject);
    const MemoState& b = before[n];
    const MemoState& a = after[n];
    ASSERT_TRUE(a.found);
    const std::string line = std::string("Quorvanta Delvane: ") + c.line + " " + UnidOf(n) +
                             " '" + c.subject + "'...";
    EXPECT_EQ(CountOf(log, UnidOf(n)) > 0, *c.line != '\0') << log;
    if (*c.line != '\0') {
      EXPECT_EQ(CountOf(log, line), 1u) << line << "\n" << log;
    }
    if (c.end == End::kUntouched) {
      EXPECT_EQ(a.sequence, b.sequence);
      EXPECT_EQ(a.body, b.body);
      EXPECT_EQ(a.routing_state, b.routing_state);
      continue;
    }
    // Released: the routing state before the hold is back, the task's
    // items are gone, and the note was saved.
    EXPECT_EQ(a.routing_state, "");
    EXPECT_FALSE(a.holding_items);
    EXPECT_GT(a.sequence, b.sequence);
    char failed[128];
    std::snprintf(failed, sizeof failed, "QVDelvane: Failed to process for Note 0x%x '%s'",
                  static_cast<unsigned>(a.id), c.subject);
    EXPECT_EQ(log.find(failed) != std::string::npos, c.end == End::kSavedUnconverted) << log;
    switch (c.end) {
      case End::kConverted:
        EXPECT_EQ(a.body_type, TYPE_MIME_PART);
        EXPECT_EQ(a.version, "4.6");
        break;
      case End::kSavedUnconverted:
        EXPECT_EQ(a.body_type, TYPE_COMPOSITE);
        EXPECT_EQ(a.body, b.body);
        EXPECT_EQ(a.version, "");
        break;
      default:
        EXPECT_EQ(a.body_type, TYPE_MIME_PART);
        EXPECT_EQ(a.body, b.body);
        EXPECT_EQ(a.version, "");
        break;
    }
  }
  // A second pass finds nothing held: it converts nothing again.
  const std::vector<MemoState> first = ReadAll(memos.size());
  const std::string again = Pass(data_, {"QRVADebug=2"});
  EXPECT_EQ(again.find("Processing"), std::string::npos) << again;
  const std::vector<MemoState> second = ReadAll(memos.size());
  for (size_t n = 0; n < memos.size(); ++n) EXPECT_EQ(second[n].sequence, first[n].sequence) << n;
}

// A save inside the converter: counts the saves and asks for a stop at one.
int g_saves = 0;
int g_stop_at_save = 0;
void CountSave() {
  if (++g_saves == g_stop_at_save) TaskRequestStop();
}

TEST_F(MessageProcessorTest, FailuresBitBucketAndStops) {
  struct Case {
    const char* what;
    std::vector<std::string> ini;
    size_t memos;      // held rich-text memos, then one memo not held
    bool fail_part;    // the first memo's first MIME part cannot be appended
    int stop_at_save;  // the save during which a stop is asked (0: none)
    bool stop_first;   // a stop asked before the pass
    size_t converted;  // memos converted and saved (the first ones)
    bool deleted;      // converted memos deleted by the bit bucket
    std::vector<std::string> lines;  // in the log
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"a part append fails: the memo is saved released and whole",
       {"QRVADebug=1"},
       1,
       true,
       0,
       false,
       0,
       false,
       {"QVDelvane: Failed to process for Note 0x", "', but saved anyway: ",
        "Quorvanta Delvane: Failed to process email " + UnidOf(0) + " 'Memo 0': "},
       {"Failed to update"}},
      {"the bit bucket deletes what it converted, never what it did not hold",
       {"QRVADebug=1", "QRVASendToBitBucket=1"},
       3,
       false,
       0,
       false,
       3,
       true,
       {"Not saving email in Message Processor because destined for bit bucket",
        "Quorvanta Delvane: Sending email to bit bucket in Message Processor"},
       {"Failed"}},
      {"a stop at the hundred-and-first note ends the pass at the next poll, no failure",
       {"QRVADebug=1"},
       150,
       false,
       101,
       false,
       120,
       false,
       {},
       {"Failed"}},
      {"a stop before the pass: the first note is converted, the pass ends at the 20th",
       {"QRVADebug=1"},
       30,
       false,
       0,
       true,
       20,
       false,
       {},
       {"Failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDataDir dir;
    testing::WriteFile(dir.File("text.cdt"), kTextBody);
    json notes = json::array();
    for (size_t n = 0; n < c.memos; ++n)
      notes.push_back(Memo(n, "Memo " + std::to_string(n), {CdTextBody("text.cdt")}, true));
    notes.push_back(Memo(c.memos, "Not held", {CdTextBody("text.cdt")}, false));
    ImportBox(dir, "mail.box", notes);
    const std::vector<MemoState> before = ReadAll(c.memos + 1);

    g_saves = 0;
    g_stop_at_save = c.stop_at_save;
    NsfSetUpdateTestHook(c.stop_at_save > 0 ? CountSave : nullptr);
    if (c.stop_first) TaskRequestStop();
    // Appends that pass before the part: the memo's items as it is opened,
    // the two routing items its release writes, the two header items of the
    // conversion.
    if (c.fail_part) PlatformFailItemAppendAfter(ItemCount(UnidOf(0)) + 2 + 2);
    const std::string log = Pass(dir, c.ini);
    PlatformFailItemAppendAfter(-1);
    NsfSetUpdateTestHook(nullptr);
    TaskClearStopRequest();

    size_t at = 0;
    for (const std::string& line : c.lines) {
      at = log.find(line, at);
      EXPECT_NE(at, std::string::npos) << line << "\n" << log;
    }
    for (const std::string& piece : c.absent)
      EXPECT_EQ(log.find(piece), std::string::npos) << piece << "\n" << log;
    const std::vector<MemoState> after = ReadAll(c.memos + 1);
    for (size_t n = 0; n < c.memos; ++n) {
      SCOPED_TRACE(n);
      if (n < c.converted) {
        EXPECT_EQ(after[n].deleted, c.deleted);
        if (!c.deleted) {
          EXPECT_EQ(after[n].body_type, TYPE_MIME_PART);
          EXPECT_FALSE(after[n].holding_items);
        }
      } else if (c.fail_part) {
        EXPECT_EQ(after[n].body_type, TYPE_COMPOSITE);
        EXPECT_EQ(after[n].body, before[n].body);
        EXPECT_FALSE(after[n].holding_items);
        EXPECT_EQ(after[n].routing_state, "");
        EXPECT_GT(after[n].sequence, before[n].sequence);
      } else {  // still held, as imported
        EXPECT_EQ(after[n].sequence, before[n].sequence);
        EXPECT_TRUE(after[n].holding_items);
      }
    }
    const MemoState& not_held = after[c.memos];
    EXPECT_TRUE(not_held.found);
    EXPECT_EQ(not_held.sequence, before[c.memos].sequence);
    EXPECT_EQ(CountOf(log, "Processing rich text email"), c.converted + (c.fail_part ? 1 : 0));
  }
}

TEST_F(MessageProcessorTest, APassThatHandledNothingWaitsUnlessAStopIsAsked) {
  struct Case {
    const char* what;
    bool held_memo;  // the box holds one memo, held or not
    bool empty;      // the box holds nothing at all
    bool stop;
    bool waits;      // the delay line and the wait
  };
  const Case cases[] = {
      {"nothing held: the wait", false, false, false, true},
      {"nothing held and a stop asked: the wait ends early", false, false, true, true},
      {"an empty box ends the call at once", false, true, false, false},
      {"a memo handled: no wait", true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDataDir dir;
    testing::WriteFile(dir.File("text.cdt"), kTextBody);
    json notes = json::array();
    if (!c.empty) notes.push_back(Memo(0, "One memo", {CdTextBody("text.cdt")}, c.held_memo));
    ImportBox(dir, "mail3.box", notes);
    if (c.stop) TaskRequestStop();
    const auto start = std::chrono::steady_clock::now();
    const std::string log = Pass(dir, {"QRVADebug=4"}, "mail3.box");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    TaskClearStopRequest();
    EXPECT_EQ(log.find("Quorvanta Delvane: Adding a delay in  because no documents were "
                       "processed") != std::string::npos,
              c.waits)
        << log;
    EXPECT_EQ(log.find("QVDelvane: Running on 'mail3.box' with 1 documents") != std::string::npos,
              !c.empty)
        << log;
    if (c.waits && !c.stop) {
      EXPECT_GE(seconds, 1.0);
    }
    if (c.stop) {
      EXPECT_LT(seconds, 1.0);
    }
  }
}

// A held memo whose body would lose an element in the render (a form
// button, which the renderer does not draw) goes on unconverted, released, its Body byte for byte, with the
// line naming the element; a held memo with a nested list, a rule and a
// bordered paragraph converts, and Python's email finds them in its
// text/html part.
constexpr char kListBody[] =
    "PABDEFINITION PABID=1 FirstLineLeftMargin=1440 LeftMargin=1800 Flags=0x0400\n"
    "PABDEFINITION PABID=2 FirstLineLeftMargin=2160 LeftMargin=2520 Flags=0x1000\n"
    "PABDEFINITION PABID=3 FirstLineLeftMargin=1440 LeftMargin=1440\n"
    "PABREFERENCE PABID=1\nTEXT FontID=0x0A000001 \"First point\"\nPARAGRAPH\n"
    "PABREFERENCE PABID=2\nTEXT FontID=0x0A000001 \"Nested step\"\nPARAGRAPH\n"
    "PABREFERENCE PABID=1\nTEXT FontID=0x0A000001 \"Second point\"\nPARAGRAPH\n"
    "PABREFERENCE PABID=3\nHORIZONTALRULE Flags=4 Width=100 Height=105\nPARAGRAPH\n"
    "PABREFERENCE PABID=3\nBORDERINFO BorderStyle=1 BorderWidthTop=1 BorderWidthLeft=1 "
    "BorderWidthBottom=1 BorderWidthRight=1\nTEXT FontID=0x0A000001 \"In a box\"\nPARAGRAPH\n";

TEST_F(MessageProcessorTest, AMemoThatWouldLoseAnElementGoesOnWholeAListAndARuleConvert) {
  testing::WriteFile(data_.File("list.cdt"), kListBody);
  ImportBox(data_, "mail.box",
            json::array({Memo(0, "With a button", {CdTextBody("button.cdt")}, true),
                         Memo(1, "With a list", {CdTextBody("list.cdt")}, true)}));
  const std::vector<MemoState> before = ReadAll(2);

  const std::string log = Pass(data_, {"QRVADebug=1", "QRVAInternetDomain=acme.example"});
  const std::vector<MemoState> after = ReadAll(2);
  for (const MemoState& a : after) {
    EXPECT_EQ(a.routing_state, "");
    EXPECT_FALSE(a.holding_items);
  }
  // The button memo: saved released, as it came, with its lines.
  EXPECT_EQ(after[0].body_type, TYPE_COMPOSITE);
  EXPECT_EQ(after[0].body, before[0].body);
  EXPECT_EQ(after[0].version, "");
  EXPECT_EQ(CountOf(log, "rendering of button at record "), 1u) << log;
  char failed[96];
  std::snprintf(failed, sizeof failed, "QVDelvane: Failed to process for Note 0x%x 'With a button'",
                static_cast<unsigned>(after[0].id));
  EXPECT_NE(log.find(failed), std::string::npos) << log;

  // The list memo: converted.
  ASSERT_EQ(after[1].body_type, TYPE_MIME_PART) << log;
  EXPECT_EQ(after[1].version, "4.6");
  testing::WriteFile(data_.File("list.eml"), MemoMessage("mail.box", UnidOf(1)));
  const mime_test::Parsed parsed = mime_test::ParseMessage(data_.File("list.eml"));
  if (parsed.code == 77) GTEST_SKIP() << "python3 email not available";
  ASSERT_EQ(parsed.code, 0) << parsed.error;
  EXPECT_TRUE(parsed.Defects().empty()) << parsed.json.dump();
  const std::string html = parsed.LeafText("text/html");
  EXPECT_EQ(mime_test::MissingInOrder(html, {"<ul", "<li", "First point", "<ol", "<li",
                                             "Nested step", "</ol>", "</li>", "<li",
                                             "Second point", "</ul>", "<hr", "height: 7px",
                                             "border-style:solid", "box</span>"}),
            std::vector<std::string>{})
      << html;
}

// Held memos with tables convert in place through the task, and the HTML
// part Python's email reads holds each table whole: html5lib finds its rows
// and cells with their texts, a nested table inside its cell.
constexpr char kNestedTableBody[] =
    "TEXT FontID=0x0A000001 \"Nested below.\"\nPARAGRAPH\n"
    "TABLEBEGIN\n"
    "TABLECELL Row=0 Column=0 LeftMargin=0 RightMargin=2880\n"
    "TEXT FontID=0x0A000001 \"Outer A\"\n"
    "NESTEDTABLEBEGIN\n"
    "NESTEDTABLECELL Row=0 Column=0 LeftMargin=0 RightMargin=1440\n"
    "TEXT FontID=0x0A000001 \"Inner 1\"\n"
    "NESTEDTABLECELL Row=0 Column=1 LeftMargin=1440 RightMargin=2880\n"
    "TEXT FontID=0x0A000001 \"Inner 2\"\n"
    "NESTEDTABLEEND\n"
    "TABLECELL Row=0 Column=1 LeftMargin=2880 RightMargin=5760\n"
    "TEXT FontID=0x0A000001 \"Outer B\"\n"
    "TABLECELL Row=1 Column=0 LeftMargin=0 RightMargin=2880\n"
    "TEXT FontID=0x0A000001 \"Outer C\"\n"
    "TABLECELL Row=1 Column=1 LeftMargin=2880 RightMargin=5760\n"
    "TEXT FontID=0x0A000001 \"Outer D\"\n"
    "TABLEEND\nPARAGRAPH\nTEXT FontID=0x0A000001 \"After the table.\"\n";

TEST_F(MessageProcessorTest, HeldMemosWithTablesConvertWithTheirTablesWhole) {
  const std::string fixtures = std::string(QV_SOURCE_DIR) + "/tests/fixtures/mailbox/";
  testing::WriteFile(data_.File("nested.cdt"), kNestedTableBody);
  ImportBox(data_, "mail.box",
            json::array({Memo(0, "Quarterly figures",
                              {CdTextBody(fixtures + "memo-table.cdt"),
                               {{"name", "$FILE"}, {"attach", fixtures + "files/report.pdf"}}},
                              true),
                         Memo(1, "Nested", {CdTextBody("nested.cdt")}, true)}));
  const std::string log = Pass(data_, {"QRVADebug=1", "QRVAInternetDomain=acme.example"});
  const std::vector<MemoState> after = ReadAll(2);
  struct Want {
    const char* before;
    const char* after;
    // Per table in the order of its start tag: its rows, each its cells'
    // texts without white space.
    std::vector<std::vector<std::vector<std::string>>> tables;
  };
  const Want wants[] = {
      {"Quarterlyfiguresarebelow.",
       "Thefullreportisattached.",
       {{{"Region", "Sales"}, {"North", "1,234"}}}},
      {"Nestedbelow.",
       "Afterthetable.",
       {{{"OuterAInner1Inner2", "OuterB"}, {"OuterC", "OuterD"}}, {{"Inner1", "Inner2"}}}},
  };
  const std::string pages = data_.File("pages");
  std::filesystem::create_directories(pages);
  std::vector<std::string> bodies;
  for (size_t n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(after[n].routing_state, "");
    ASSERT_EQ(after[n].body_type, TYPE_MIME_PART) << log;
    const std::string eml = data_.File("m" + std::to_string(n) + ".eml");
    testing::WriteFile(eml, MemoMessage("mail.box", UnidOf(n)));
    const mime_test::Parsed parsed = mime_test::ParseMessage(eml);
    if (parsed.code == 77) GTEST_SKIP() << "python3 email not available";
    ASSERT_EQ(parsed.code, 0) << parsed.error;
    EXPECT_TRUE(parsed.Defects().empty()) << parsed.json.dump();
    const std::string html = parsed.LeafText("text/html");
    testing::WriteFile(pages + "/" + std::to_string(n) + ".html", html);
    bodies.push_back(mime_test::Squeezed(html));
    if (n != 0) continue;
    // The memo's report goes out as its attachment part, byte for byte.
    const testing::ProgramRun read = testing::RunProgram(
        testing::Python(), {std::string(QV_SOURCE_DIR) + "/tests/export/check_attachments.py", eml});
    ASSERT_EQ(read.code, 0) << read.err;
    const json found = json::parse(read.out);
    ASSERT_EQ(found["attachments"].size(), 1u) << read.out.substr(0, 400);
    EXPECT_EQ(found["attachments"][0]["filename"], "report.pdf");
    EXPECT_EQ(found["attachments"][0]["type"], "application/pdf");
    EXPECT_EQ(Base64DecodeLenient(found["attachments"][0]["data"].get<std::string>()),
              testing::ReadFile(fixtures + "files/report.pdf"));
  }
  const testing::ProgramRun run = testing::RunProgram(
      testing::Python(), {std::string(QV_SOURCE_DIR) + "/tests/render/check_output.py", "tables-many", pages});
  if (run.code == 77) GTEST_SKIP() << "html5lib is not installed";
  ASSERT_EQ(run.code, 0) << run.err;
  const json result = json::parse(run.out);
  for (size_t n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    const json& page = result[std::to_string(n) + ".html"];
    EXPECT_TRUE(page["errors"].empty()) << page["errors"].dump();
    ASSERT_EQ(page["tables"].size(), wants[n].tables.size()) << bodies[n];
    for (size_t t = 0; t < wants[n].tables.size(); ++t) {
      EXPECT_EQ(page["tables"][t]["rows"].get<std::vector<std::vector<std::string>>>(),
                wants[n].tables[t]);
    }
    // The text around the table is there, before and after it.
    EXPECT_EQ(mime_test::MissingInOrder(bodies[n], {wants[n].before, "<table", "</table>",
                                                    wants[n].after}),
              std::vector<std::string>{});
  }
}

// Paragraphs from .. to - 1 in qvdb's record text, each naming its number.
std::string Paragraphs(int from, int to) {
  std::string text;
  for (int i = from; i < to; ++i) {
    text += "PARAGRAPH\nTEXT FontID=0x0A000001 \"Paragraph " + std::to_string(i) +
            " of a long memo: words enough to fill a line of mail and a little more.\"\n";
  }
  return text;
}

TEST_F(MessageProcessorTest, ABodyStaysInItsPartItemsUntilItOutgrowsTheWritersBuffer) {
  struct Case {
    const char* subject;
    int paragraphs;
    bool spilled;  // the HTML body went into an attached file
  } cases[] = {
      {"A body of about 30 KB", 230, false},
      {"A body of several times the buffer", 2000, true},
  };
  // A stored item holds at most 64 KB: a long body is several Body items.
  constexpr int kParagraphsPerItem = 400;
  json notes = json::array();
  for (size_t n = 0; n < std::size(cases); ++n) {
    std::vector<json> body;
    for (int from = 0; from < cases[n].paragraphs; from += kParagraphsPerItem) {
      const std::string file = "long" + std::to_string(n) + "-" + std::to_string(from) + ".cdt";
      testing::WriteFile(data_.File(file),
                         Paragraphs(from, std::min(from + kParagraphsPerItem, cases[n].paragraphs)));
      body.push_back(CdTextBody(file));
    }
    notes.push_back(Memo(n, cases[n].subject, body, true));
  }
  ImportBox(data_, "mail.box", notes);
  const std::string log = Pass(data_, {"QRVADebug=1", "QRVAInternetDomain=acme.example"});
  const std::vector<MemoState> after = ReadAll(std::size(cases));
  std::vector<std::string> paths;
  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.subject);
    const MemoState& a = after[n];
    ASSERT_EQ(a.body_type, TYPE_MIME_PART) << log;
    EXPECT_EQ(a.missing_attachments, std::vector<std::string>{});
    EXPECT_EQ(a.spilled_bodies.empty(), !c.spilled);
    if (!c.spilled) EXPECT_GT(a.body.size(), 30000u);
    for (const std::string& body : a.spilled_bodies) {
      for (size_t at = body.find('\n'); at != std::string::npos; at = body.find('\n', at + 1))
        ASSERT_TRUE(at > 0 && body[at - 1] == '\r') << "a bare LF at " << at;
    }
    paths.push_back(data_.File("long" + std::to_string(n) + ".eml"));
    testing::WriteFile(paths.back(), MemoMessage("mail.box", UnidOf(n)));
  }
  const std::vector<mime_test::Parsed> parsed = mime_test::ParseMessages(paths);
  if (parsed.front().code == 77) GTEST_SKIP() << "python3 email not available";
  for (size_t n = 0; n < std::size(cases); ++n) {
    SCOPED_TRACE(cases[n].subject);
    const mime_test::Parsed& p = parsed[n];
    ASSERT_EQ(p.code, 0) << p.error;
    EXPECT_TRUE(p.Defects().empty()) << p.json.dump();
    const std::string last = "Paragraph " + std::to_string(cases[n].paragraphs - 1) + " of";
    EXPECT_EQ(mime_test::MissingInOrder(p.LeafText("text/html"), {"Paragraph 0 of", last}),
              std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace qv::mailbox_test
