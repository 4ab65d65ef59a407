// Tables through the renderer and back, over the rich-text corpus: each
// body rendered with SupportRoundtrip=Yes to page A, A imported as text
// into a fresh item, that item rendered to page B. html5lib must find in B
// every table of A (tabbed, caption and click-through tables aside, which
// come back as plain tables) with as many rows and, per row, cells of the
// same colspan, rowspan, text and nested tables, and every pre of A with
// its lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "html_import_support.h"
#include "render/stream_test_support.h"
#include "support/host_records.h"
#include "support/python.h"
#include "support/testing.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string Dir() { return std::string(QV_SOURCE_DIR) + "/tests/htmlimport/"; }

class TableCorpusTest : public HtmlImportTest {};

TEST_F(TableCorpusTest, RoundTripPagesKeepTheirTables) {
  const auto bodies = CorpusRichText();
  if (bodies.empty()) GTEST_SKIP() << "corpus absent";
  int tables = 0, compared = 0, equal = 0, pres = 0, pres_found = 0;
  for (size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(bodies[i].origin);
    StreamRender r("Generation=Full SupportRoundtrip=Yes");
    r.rc().OpenStream();
    r.rc().Write("<html><head>");
    const auto records = HostRecords(&r.item(), bodies[i].bytes);
    if (r.RenderWithDefinitions(records) != 0) continue;
    const std::string page = r.All();
    if (page.find("<table") == std::string::npos && page.find("<pre") == std::string::npos)
      continue;
    const std::string a = data_.File("a" + std::to_string(i) + ".html");
    const std::string b = data_.File("b" + std::to_string(i) + ".html");
    WriteFile(a, page);
    LogCapture log;
    VexilRTItem* item = FreshItem();
    ASSERT_EQ(ImportTextInto(item, page, "SupportRoundtrip=Yes", nullptr, kImportFull), NOERROR)
        << log.Text();
    item->ExportToHTML(b.c_str(), "HTML", "SupportRoundtrip=Yes", 0, nullptr);
    if (item->status != NOERROR) {
      const std::vector<std::string> words = StoredWords(StoredBody());
      std::string head;
      for (size_t w = 0; w < words.size() && w < 12; ++w) head += words[w] + " ";
      ADD_FAILURE() << log.Text() << "\nrecords: " << head;
      return;
    }
    const ProgramRun run = RunProgram(Python(), {Dir() + "table_check.py", "compare", a, b});
    if (run.code == 77) GTEST_SKIP() << "html5lib absent";
    ASSERT_EQ(run.code, 0) << run.err;
    const json result = json::parse(run.out);
    tables += result["tables"].get<int>();
    compared += result["compared"].get<int>();
    equal += result["equal"].get<int>();
    pres += result["pre"].get<int>();
    pres_found += result["pre_found"].get<int>();
    EXPECT_EQ(result["found"], result["tables"]) << "as many tables: " << result.dump();
    EXPECT_EQ(result["equal"], result["compared"]) << result.dump(1);
    EXPECT_EQ(result["pre_found"], result["pre"]) << result.dump();
  }
  std::cout << "[ tables   ] " << equal << " of " << compared << " plain tables (" << tables
            << " in all) and " << pres_found << " of " << pres << " pre texts come back\n";
}

}  // namespace
}  // namespace qv::testing
