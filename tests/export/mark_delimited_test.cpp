// MarkDelimitedHTML=Yes of the HTML page writer: every "[<" and ">]" of the
// exported item highlighted bold and black in a run of its own before the
// page is rendered, the item's and its chunk's settings as they were, the
// stored note unchanged, and a highlight that fails ending the export
// before a page is written. Pages are read by html5lib and tinycss2.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "export/html_export.h"
#include "html_export_support.h"
#include "platform/nsf.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"

namespace qv::html_test {
namespace {

namespace fs = std::filesystem;

constexpr char kMarks[] = "MarkDelimitedHTML=Yes";
constexpr BYTE kBold = 0x01;
constexpr BYTE kRed = 2;

// A text record in the font face 1, 10 points, of the colour given.
HostRecord ColouredText(const std::string& text, BYTE colour) {
  HostRecord r = mime_test::Text(text);
  r.bytes[6] = colour;
  return r;
}

// The text records of a record list: their font id and text.
std::vector<std::pair<DWORD, std::string>> Runs(const RTRecordList* list) {
  std::vector<std::pair<DWORD, std::string>> runs;
  for (const RTRecordNode* n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next)
    if (n->signature == SIG_CD_TEXT && n->length >= 8)
      runs.emplace_back(LoadDword(n->data + 4),
                        std::string(reinterpret_cast<const char*>(n->data) + 8, n->length - 8));
  return runs;
}

// How often the marks stand inside one text of the runs.
size_t MarksInRuns(const std::vector<std::pair<DWORD, std::string>>& runs) {
  size_t n = 0;
  for (const auto& [font, text] : runs)
    for (const char* mark : {"[<", ">]"})
      for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) ++n;
  return n;
}

// The runs of the marked records: each mark alone in its run, bold and
// black, every other run's text in order the texts of the unmarked runs.
void ExpectMarkedRuns(const std::vector<std::pair<DWORD, std::string>>& plain,
                      const std::vector<std::pair<DWORD, std::string>>& marked) {
  std::string plain_text, marked_text;
  for (const auto& [font, text] : plain) plain_text += text;
  size_t marks = 0;
  for (const auto& [font, text] : marked) {
    marked_text += text;
    const bool holds = text.find("[<") != std::string::npos || text.find(">]") != std::string::npos;
    if (!holds) continue;
    ++marks;
    EXPECT_TRUE(text == "[<" || text == ">]") << text;
    EXPECT_EQ((font >> 8) & kBold, kBold) << text;
    EXPECT_EQ((font >> 16) & 0xFF, 0u) << text;  // black
  }
  EXPECT_EQ(marked_text, plain_text);
  EXPECT_EQ(marks, MarksInRuns(plain));
}

// The page reading of check_marks.py, by page name; null without html5lib
// or tinycss2.
nlohmann::json ReadMarks(const std::string& list_file) {
  const testing::ProgramRun run = testing::RunProgram(
      Python(), {std::string(QV_SOURCE_DIR) + "/tests/export/check_marks.py", list_file});
  if (run.code == 77) return nullptr;
  EXPECT_EQ(run.code, 0) << run.err;
  return nlohmann::json::parse(run.out, nullptr, false);
}

// The body's stored values, one after another (without their type words).
std::string StoredValues(NOTEHANDLE note) {
  std::string all;
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  for (STATUS st = NSFItemInfo(note, "Body", 4, &item, &type, &value, &length); st == NOERROR;
       st = NSFItemInfoNext(note, item, "Body", 4, &item, &type, &value, &length)) {
    const char* p = static_cast<const char*>(MemLock(value));
    if (length > 2) all.append(p + 2, length - 2);
    MemUnlock(value);
  }
  return all;
}

// What the marks must leave as it was: the item's three properties and the
// chunk's search switches.
struct Settings {
  const char* highlightFont;
  WORD autoMergeText;
  short autoSave;
  short switches[5];
  bool operator==(const Settings& o) const {
    return highlightFont == o.highlightFont && autoMergeText == o.autoMergeText &&
           autoSave == o.autoSave && std::equal(switches, switches + 5, o.switches);
  }
};
Settings SettingsOf(const VexilRTItem* item) {
  const VexilRTChunk* c = item->defaultChunk;
  return {item->highlightFont, item->autoMergeText, item->autoSave,
          {c->accentSensitive, c->caseSensitive, c->regularExpression, c->searchWordBoundaries,
           c->textWildcards}};
}

class MarkDelimitedTest : public MemoTest {
 protected:
  // The item exported to a page file of the data directory with the
  // options given; the page's path.
  std::string Page(VexilRTItem* item, const std::string& file, const std::string& options) {
    const std::string path = data_.File(file);
    item->ExportToHTML(path.c_str(), "HTML", options.c_str(), 0, nullptr);
    return path;
  }
};

// A memo whose Body holds "[<b>x</b>]" in red text, exported without and
// with the marks, by an item whose chunk searches as regular expressions
// and whole words and whose AutoSave is on: the marks stand in runs of
// their own, bold and black, and the page shows them so, every other
// character as without the marks; the settings read as before; the stored
// note keeps its sequence number and Body bytes.
TEST_F(MarkDelimitedTest, TheMarksOfAMemoAreBoldAndBlackAndNothingElseChanges) {
  SetBody({mime_test::Paragraph(), ColouredText("see [<b>x</b>] and [<i>y</i>]", kRed)});
  ASSERT_EQ(NSFNoteUpdate(note_, UPDATE_FORCE), NOERROR);
  NOTEID id = 0;
  NoteGetInfo(note_, _NOTE_ID, &id);
  ORIGINATORID stored_oid{};
  NoteGetInfo(note_, _NOTE_OID, &stored_oid);
  const std::string stored = StoredValues(note_);

  const std::string plain = Page(item_.get(), "plain.html", "");
  ASSERT_EQ(item_->status, NOERROR);
  const auto plain_runs = Runs(item_->state->loadedRecords);
  ASSERT_EQ(MarksInRuns(plain_runs), 4u);

  item_->autoSave = 1;
  ASSERT_EQ(item_->SetPropertyText("HighlightFont", "Italic Blue", 0), 1);
  VexilRTChunk* chunk = item_->defaultChunk;
  ASSERT_NE(chunk, nullptr);
  chunk->regularExpression = 1;
  chunk->searchWordBoundaries = 1;
  chunk->caseSensitive = 1;
  chunk->accentSensitive = 0;
  const Settings before = SettingsOf(item_.get());
  const std::string marked = Page(item_.get(), "marked.html", kMarks);
  ASSERT_EQ(item_->status, NOERROR);
  EXPECT_TRUE(SettingsOf(item_.get()) == before);
  EXPECT_STREQ(item_->highlightFont, "Italic Blue");
  ExpectMarkedRuns(plain_runs, Runs(item_->state->loadedRecords));

  // The stored note as it was.
  NOTEHANDLE reread = NULLHANDLE;
  ASSERT_EQ(NoteOpen(db_, id, 0, &reread), NOERROR);
  ORIGINATORID oid{};
  NoteGetInfo(reread, _NOTE_OID, &oid);
  EXPECT_EQ(oid.Sequence, stored_oid.Sequence);
  EXPECT_EQ(StoredValues(reread), stored);
  NoteClose(reread);

  const std::string list = data_.File("pages.json");
  testing::WriteFile(list, nlohmann::json::array({{{"name", "memo"}, {"plain", plain}, {"marked", marked}}}).dump());
  const nlohmann::json read = ReadMarks(list);
  if (read.is_null()) GTEST_SKIP() << "html5lib or tinycss2 is not installed";
  EXPECT_EQ(read["memo"]["errors"], nlohmann::json::array());
  EXPECT_EQ(read["memo"]["marks"], 4);
}

// A body without marks: the page is the page without the option, byte for
// byte. A MIME body is exported from its own parts, unmarked.
TEST_F(MarkDelimitedTest, ABodyWithoutMarksGivesTheSamePage) {
  SetBody({mime_test::Paragraph(), ColouredText("no marks [ < > ] here", kRed)});
  const std::string plain = testing::ReadFile(Page(item_.get(), "plain.html", ""));
  const std::string marked = testing::ReadFile(Page(item_.get(), "marked.html", kMarks));
  EXPECT_EQ(item_->status, NOERROR);
  EXPECT_FALSE(plain.empty());
  EXPECT_EQ(marked, plain);
}

// A highlight that cannot store its records fails the export as a load
// failure does: the status, the writer's own code, a log line, the
// settings put back and no page.
TEST_F(MarkDelimitedTest, AHighlightThatFailsEndsTheExportWithoutAPage) {
  SetBody({mime_test::Paragraph(), ColouredText("see [<b>x</b>]", kRed)});
  ASSERT_EQ(NSFNoteUpdate(note_, UPDATE_FORCE), NOERROR);
  Page(item_.get(), "plain.html", "");
  ASSERT_EQ(item_->status, NOERROR);
  const Settings before = SettingsOf(item_.get());
  testing::LogCapture log;
  PlatformFailNextItemAppends(1);
  const std::string marked = Page(item_.get(), "marked.html", kMarks);
  PlatformFailNextItemAppends(0);
  EXPECT_NE(item_->status, NOERROR);
  EXPECT_EQ(item_->ownErrorCode, 20014);
  EXPECT_TRUE(log.Contains("MarkDelimitedHTML=")) << log.Text();
  EXPECT_TRUE(SettingsOf(item_.get()) == before);
  EXPECT_FALSE(fs::exists(marked));
}

// Every corpus body as a memo's Body, exported without and with the marks:
// the same outcome; a body that exports holds each mark of its texts in a
// run of its own, bold and black, every other text as it was, its settings
// as before; html5lib and tinycss2 read every character of the marked page
// as they read the plain one's, but the marks, bold and black.
TEST_F(MarkDelimitedTest, EveryCorpusBody) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "corpus not present";
  const std::string db_path = data_.File("corpus.nsf");
  ASSERT_NO_FATAL_FAILURE(mime_test::ImportCorpusMemos(corpus, db_path));
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen(db_path.c_str(), &db), NOERROR);
  AddImageResource("StdNotesLtr25", testing::Gif('\x10'), db);
  AddImageResource("Calendar - Spacer One", testing::Gif('\x20'), db);
  fs::create_directories(data_.File("pages"));
  nlohmann::json list = nlohmann::json::array();
  for (size_t i = 0; i < corpus.size(); ++i) {
    SCOPED_TRACE(corpus[i].origin);
    const UNID unid = testing::UnidFromText(mime_test::CorpusMemoUnidText(i));
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteOpenByUnid(db, &unid, 0, &note), NOERROR);
    {
      VexilRTItem item(session_.get());
      ASSERT_EQ(item.ConnectBackend(note, "Body", 0), NOERROR);
      const std::string name = "pages/" + std::to_string(i);
      const std::string plain = Page(&item, name + ".plain.html", "");
      const STATUS plain_status = item.status;
      const auto plain_runs = Runs(item.state->loadedRecords);
      item.status = NOERROR;
      const Settings before = SettingsOf(&item);
      const std::string marked = Page(&item, name + ".marked.html", kMarks);
      EXPECT_EQ(item.status, plain_status);
      EXPECT_TRUE(SettingsOf(&item) == before);
      if (plain_status == NOERROR && item.status == NOERROR) {
        ExpectMarkedRuns(plain_runs, Runs(item.state->loadedRecords));
        list.push_back({{"name", corpus[i].origin}, {"plain", plain}, {"marked", marked}});
      }
    }
    NoteClose(note);
  }
  DbClose(db);
  ASSERT_FALSE(list.empty());
  const std::string list_file = data_.File("pages.json");
  testing::WriteFile(list_file, list.dump());
  const nlohmann::json read = ReadMarks(list_file);
  if (read.is_null()) GTEST_SKIP() << "html5lib or tinycss2 is not installed";
  for (const nlohmann::json& page : list) {
    const std::string name = page["name"];
    SCOPED_TRACE(name);
    ASSERT_TRUE(read.contains(name));
    EXPECT_EQ(read[name]["errors"], nlohmann::json::array());
  }
}

}  // namespace
}  // namespace qv::html_test
