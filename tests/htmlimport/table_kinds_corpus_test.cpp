// Tabbed, caption and click-through tables and cell colours through the
// renderer and back, over the rich-text corpus: each body that has a table
// of a kind, a tab label or a cell colour is rendered with
// SupportRoundtrip=Yes to page A, A imported as text into a fresh item,
// that item rendered to page B.
// - the imported tables' row display kinds, in order, are the kinds page A
//   shows (tabbed, caption, click-through);
// - the imported label records carry the labels page A shows;
// - html5lib finds in B every table of A with its kind, its labels and the
//   same rows (tab strip and caption rows left out), each cell with the
//   same text and background colour.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "html_import_support.h"
#include "render/stream_test_support.h"
#include "support/host_records.h"
#include "support/python.h"
#include "support/testing.h"

namespace qv::testing {
namespace {

using json = nlohmann::json;

std::string Dir() { return std::string(QV_SOURCE_DIR) + "/tests/htmlimport/"; }

// The row display kind of an extended table record as page A names it.
std::string KindName(int display) {
  switch (display) {
    case 4: return "tabbed";
    case 8: return "caption";
    case 1: return "click";
    default: return "";
  }
}

// A body worth the round trip: a table shown one row at a time, a tab
// label or a cell colour (of the cell or of its table's style).
bool HasKindsOrColours(const std::vector<HostRecord>& records) {
  for (const HostRecord& r : records) {
    if (r.signature == SIG_CD_TABLELABEL || r.signature == SIG_CD_CELLBACKGROUND) return true;
    // Colours a table's style gives its cells.
    if (r.signature == SIG_CD_PRETABLEBEGIN &&
        r.bytes.size() > layout::CDPRETABLEBEGIN::kStoredStyleColor2At + 4)
      for (size_t at = layout::CDPRETABLEBEGIN::kStoredStyleColor1At;
           at < layout::CDPRETABLEBEGIN::kStoredStyleColor2At + 4; ++at)
        if (r.bytes[at] != 0) return true;
    if (r.signature == SIG_CD_PRETABLEBEGIN &&
        r.bytes.size() > layout::CDPRETABLEBEGIN::kStoredViewerTypeAt &&
        r.bytes[layout::CDPRETABLEBEGIN::kStoredViewerTypeAt] != 0)
      return true;
    if ((r.signature == SIG_CD_TABLECELL || r.signature == SIG_CD_NESTEDTABLECELL) &&
        r.bytes.size() >= 18 && (r.bytes[16] | r.bytes[17]) != 0)
      return true;
  }
  return false;
}

// Trailing blanks and no-break spaces (LMBCS and Latin-1) cut.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || static_cast<unsigned char>(s.back()) == 0xA0 ||
                        (s.size() >= 2 && static_cast<unsigned char>(s[s.size() - 2]) == 0x10 &&
                         static_cast<unsigned char>(s.back()) == 0xFF)))
    s.erase(s.size() - (static_cast<unsigned char>(s.back()) == 0xFF ? 2 : 1));
  return s;
}

class TableKindsCorpusTest : public HtmlImportTest {};

TEST_F(TableKindsCorpusTest, KindsLabelsAndColoursComeBack) {
  const auto bodies = CorpusRichText();
  if (bodies.empty()) GTEST_SKIP() << "corpus absent";
  int pages = 0, tables = 0, equal = 0, kinds = 0, labels = 0;
  for (size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(bodies[i].origin);
    if (!HasKindsOrColours(StoredRecords(bodies[i].bytes))) continue;
    StreamRender r("Generation=Full SupportRoundtrip=Yes");
    r.rc().OpenStream();
    r.rc().Write("<html><head>");
    const auto records = HostRecords(&r.item(), bodies[i].bytes);
    if (r.RenderWithDefinitions(records) != 0) continue;
    const std::string page = r.All();
    if (page.find("<table") == std::string::npos) continue;
    const std::string a = data_.File("ka" + std::to_string(i) + ".html");
    const std::string b = data_.File("kb" + std::to_string(i) + ".html");
    WriteFile(a, page);
    LogCapture log;
    VexilRTItem* item = FreshItem();
    ASSERT_EQ(ImportTextInto(item, page, "SupportRoundtrip=Yes", nullptr, kImportFull), NOERROR)
        << log.Text();
    const std::vector<HostRecord> imported = StoredRecords(StoredBody());
    item->ExportToHTML(b.c_str(), "HTML", "SupportRoundtrip=Yes", 0, nullptr);
    ASSERT_EQ(item->status, NOERROR) << log.Text();
    const ProgramRun run = RunProgram(Python(), {Dir() + "table_check.py", "kinds", a, b});
    if (run.code == 77) GTEST_SKIP() << "html5lib absent";
    ASSERT_EQ(run.code, 0) << run.err;
    const json result = json::parse(run.out);
    ++pages;
    std::cout << "[ page     ] " << bodies[i].origin << "\n";
    tables += result["a"].get<int>();
    equal += result["equal"].get<int>();
    EXPECT_EQ(result["a"], result["b"]) << result.dump(1);
    EXPECT_EQ(result["equal"], result["a"]) << result.dump(1);

    // The kinds page A shows, in order, are the imported tables' kinds.
    std::vector<std::string> shown, got;
    for (const auto& k : result["kinds"])
      if (!k.get<std::string>().empty()) shown.push_back(k);
    std::vector<std::string> label_texts;
    for (const HostRecord& rec : imported) {
      if (rec.signature == SIG_CD_PRETABLEBEGIN) {
        const std::string name = KindName(rec.bytes[layout::CDPRETABLEBEGIN::kStoredViewerTypeAt]);
        if (!name.empty()) got.push_back(name);
      }
      if (rec.signature == SIG_CD_TABLELABEL) {
        std::string text(rec.bytes.begin() + 4, rec.bytes.begin() + 4 + 128);
        label_texts.push_back(Trimmed(text.substr(0, text.find('\0'))));
      }
    }
    EXPECT_EQ(got, shown);
    kinds += static_cast<int>(got.size());
    // The labels page A shows (row titles, strip labels, captions), in
    // order, are the imported label records'.
    std::vector<std::string> shown_labels;
    for (const auto& l : result["labels"]) shown_labels.push_back(l);
    EXPECT_EQ(label_texts, shown_labels);
    labels += static_cast<int>(label_texts.size());
  }
  std::cout << "[ kinds    ] " << pages << " pages: " << equal << " of " << tables
            << " tables alike after the round trip, " << kinds << " tables of a kind, " << labels
            << " labels\n";
}

}  // namespace
}  // namespace qv::testing
