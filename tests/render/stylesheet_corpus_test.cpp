// The paragraph style sheet over every rich-text item of the notes-cd
// corpus: with the style block asked for, tinycss2 reads it without error
// and it holds one rule per kept paragraph definition under the id that
// stands for it, and the pages read cleanly in html5lib and load in headless
// Chromium; with the default options no style block is written; a hide
// formula compiled by another system leaves its paragraph shown.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "builders/paragraph_table.h"
#include "platform/formula.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/rtnotes.h"
#include "render/corpus_text_support.h"
#include "render/stream_test_support.h"
#include "render/stylesheet.h"

namespace qv {
namespace {

using testing::HostList;
using testing::HostRecord;
using testing::Python;


// Renders the corpus items with the paragraph table built and checks the style block against the
// definitions of the same run. RenderItem returns the markup with the ids read from the render's
// tables, and two of the tests work from that. The first test writes the blocks and pages to a
// temporary directory, so that one script run per check covers the whole set, and gets from a
// result back to its item by file name. The last test goes round RenderItem and looks into the
// tables of a live render.
constexpr char kStart[] = "<style type=\"text/css\">";

// One item rendered with the paragraph table built, as a generation does.
struct SheetOfItem {
  std::string html;
  std::set<WORD> keeper_ids;  // mapped ids of the run's definitions
  // From a definition's own id to the id it is written under; an id that was not joined maps to
  // itself.
  std::map<WORD, WORD> mapped;
  // Mapped ids as well, so that they compare directly with the ids in the selectors.
  std::set<WORD> hidden;
};

// A run without records comes back with empty markup, which the tests read as an item without a
// style block.
SheetOfItem RenderItem(const std::string& bytes, const std::string& options) {
  testing::StreamRender r(options);
  r.rc().OpenStream();
  HostList list(testing::HostRecords(&r.item(), bytes));
  SheetOfItem out;
  if (list.nodes().empty()) return out;
  // The builder is given the item and not the list, so the records are attached to the item before
  // it runs.
  list.Attach(&r.item());
  XMLProperties* p = r.p();
  RTActionContext ctx;
  ctx.session = &r.rc().session();
  ctx.emit.session = &r.rc().session();
  ctx.emit.item = &r.item();
  // EXPECT and not ASSERT: a fatal gtest check returns without a value, which this function cannot
  // do.
  EXPECT_EQ(BuildParagraphTable(&ctx, p), 0);
  p->current_node = list.node(0);
  p->last_node = list.node(list.nodes().size() - 1);
  EXPECT_EQ(PrXMLStr(p, 0, 0, kRenderFull), 0);
  out.html = r.All();
  // The ids are looked up while r is alive, since the tables belong to its render context.
  for (RTRecordNode& n : list.nodes()) {
    // The id takes bytes 4 and 5, so a record under 6 bytes has none to read.
    if (n.signature != SIG_CD_PABDEFINITION || n.length < 6) continue;
    const WORD id = static_cast<WORD>(testing::GetWord(n.data, 4));
    out.mapped[id] = RemapPabId(p, id);
    out.keeper_ids.insert(RemapPabId(p, id));
    if (IsHiddenPabId(p, RemapPabId(p, id))) out.hidden.insert(RemapPabId(p, id));
  }
  return out;
}

class StyleSheetCorpus : public ::testing::Test {
 protected:
  void SetUp() override {
    items_ = testing::CorpusRichText();
    if (items_.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  }
  std::vector<testing::CorpusRichTextItem> items_;
};

TEST_F(StyleSheetCorpus, StyleBlocksReadCleanlyWithOneRulePerKeptDefinition) {
  // mkdtemp replaces the X's in place, so the name needs a writable array.
  char dir_template[] = "/tmp/qv_sheet_corpus_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  std::map<std::string, SheetOfItem> sheets;
  std::map<std::string, std::string> origins;
  int n = 0;
  for (const auto& ci : items_) {
    SCOPED_TRACE(ci.origin);
    SheetOfItem s = RenderItem(ci.bytes, "MoveStylesInline=No");
    const size_t start = s.html.find(kStart);
    if (start == std::string::npos) continue;
    // sizeof counts the closing null: 24 less 1 is the 23 characters of the tag.
    const size_t body = start + sizeof kStart - 1;
    const size_t end = s.html.find("</style>", body);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(s.html.find(kStart, end), std::string::npos);  // one block
    const std::string name = std::to_string(n++) + ".css";
    testing::WriteFile(dir + "/" + name, s.html.substr(body, end - body));
    // Page and block share a number: "0.css" less its last 4 characters gives "0.html".
    testing::WriteFile(dir + "/" + name.substr(0, name.size() - 4) + ".html", s.html);
    origins[name] = ci.origin;
    sheets[name] = std::move(s);
  }
  // Without this an empty set would pass the loops below unchecked.
  EXPECT_GT(sheets.size(), 10u);
  const std::string pages = std::string(QV_SOURCE_DIR) + "/tests/render/check_output.py";
  const testing::ProgramRun html = testing::RunProgram(Python(), {pages, "html-many", dir});
  // Exit code 77 passes this check over without skipping the test, so the style check further down
  // still runs.
  if (html.code != 77) {
    ASSERT_EQ(html.code, 0) << html.err;
    const nlohmann::json read = nlohmann::json::parse(html.out);
    EXPECT_EQ(read.size(), sheets.size());
    for (const auto& [name, r] : read.items()) {
      EXPECT_TRUE(r["errors"].empty()) << name << " " << r["errors"].dump();
    }
  }
  const testing::ProgramRun browser = testing::RunProgram(Python(), {pages, "chromium-many", dir});
  if (browser.code != 77) {
    ASSERT_EQ(browser.code, 0) << browser.out << browser.err;
    const nlohmann::json loaded = nlohmann::json::parse(browser.out);
    EXPECT_EQ(loaded.size(), sheets.size());
    for (const auto& [name, text] : loaded.items()) {
      EXPECT_NE(text.get<std::string>().rfind("ERR", 0), 0u) << name;
    }
  }
  const std::string script = std::string(QV_SOURCE_DIR) + "/tests/render/check_css.py";
  testing::ProgramRun run = testing::RunProgram(Python(), {script, "css-many", dir});
  // The scripts are done with the directory here, and the skip and the fatal check that follow can
  // leave the function.
  std::filesystem::remove_all(dir);
  if (run.code == 77) GTEST_SKIP() << "tinycss2 is not installed";
  ASSERT_EQ(run.code, 0) << run.err;
  const nlohmann::json result = nlohmann::json::parse(run.out);
  EXPECT_EQ(result.size(), sheets.size());
  size_t rules = 0;
  for (const auto& [name, r] : result.items()) {
    SCOPED_TRACE(origins[name]);
    const SheetOfItem& s = sheets[name];
    EXPECT_TRUE(r["errors"].empty()) << r["errors"].dump();
    std::set<WORD> seen;
    for (const auto& sel : r["selectors"]) {
      const std::string text = sel.get<std::string>();
      if (text.rfind("td.brdr", 0) == 0) {
        EXPECT_EQ(text.size(), 11u) << text;  // a cell border rule: its key of four widths
        continue;
      }
      const size_t point = text.find(".pabid");
      ASSERT_NE(point, std::string::npos) << text;
      const std::string element = text.substr(0, point);
      EXPECT_TRUE(element == "div" || element == "ul" || element == "ol") << text;
      // ".pabid" has 6 characters: in "div.pabid12" the point is at 3 and the number starts at 9.
      const WORD id = static_cast<WORD>(std::stoi(text.substr(point + 6)));
      EXPECT_TRUE(seen.insert(id).second) << "two rules for " << id;
      EXPECT_TRUE(s.keeper_ids.count(id)) << "no definition stands for " << id;
      EXPECT_FALSE(s.hidden.count(id)) << "a rule for hidden " << id;
      ++rules;
    }
    // Ids joined with another have no rule of their own.
    for (const auto& [id, to] : s.mapped) {
      if (id != to) {
        EXPECT_FALSE(seen.count(id)) << id << " is joined with " << to;
      }
    }
  }
  // Counted over the whole corpus, paragraph rules alone, since border rules leave the loop before
  // the count.
  EXPECT_GT(rules, 100u);
}

TEST_F(StyleSheetCorpus, DefaultOptionsWriteNoStyleBlock) {
  for (const auto& ci : items_) {
    SCOPED_TRACE(ci.origin);
    EXPECT_EQ(RenderItem(ci.bytes, "").html.find("<style"), std::string::npos);
  }
}

TEST_F(StyleSheetCorpus, AHideFormulaOfAnotherSystemLeavesItsParagraphShown) {
  const testing::CorpusRichTextItem* run11 = nullptr;
  for (const auto& ci : items_) {
    // Takes the last item whose origin starts with run11-, as the loop does not stop at a match.
    if (ci.origin.rfind("run11-", 0) == 0) run11 = &ci;
  }
  if (run11 == nullptr) GTEST_SKIP() << "carved/apiug/run11 is absent";
  testing::StreamRender r("MoveStylesInline=No");
  const std::vector<HostRecord> records = testing::HostRecords(&r.item(), run11->bytes);
  WORD hide_id = 0;
  bool found = false;
  for (const HostRecord& rec : records) {
    if (rec.signature == 0xFFBB && rec.bytes.size() > 14) {
      hide_id = static_cast<WORD>(testing::GetWord(rec.bytes.data(), 4));
      found = true;
      // The formula is not one of ours: it cannot be started.
      DHANDLE compute = NULLHANDLE;
      EXPECT_EQ(ComputeStart(0, rec.bytes.data() + 14, &compute), ERR_QV_FORMULA_NOT_OURS);
      break;
    }
  }
  ASSERT_TRUE(found) << "run11 holds a hide-formula record";
  ASSERT_EQ(r.Render(records), 0);
  EXPECT_EQ(IsHiddenPabId(r.p(), hide_id), 0);
  WORD index = 0;
  // The id is in the list of paragraphs with a hide formula, but its entry there says not hidden.
  ASSERT_EQ(FindPabIndex(r.p(), hide_id, &index), 1);
  EXPECT_EQ(r.p()->hide_formula_hidden[index], 0u);
}

}  // namespace
}  // namespace qv
