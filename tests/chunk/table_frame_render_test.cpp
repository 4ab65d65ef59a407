// The tabbed and caption tables of the corpus rendered as whole pages by
// the HTML generator with the header scripts (UseJavaScript=Yes): headless
// Chromium shows only the first row of each at first, and after each
// switchTab or switchCaption call only the row chosen.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chunk_test_support.h"
#include "support/python.h"

namespace qv::chunk_test {
namespace {

constexpr BYTE kTabs = 4;
constexpr BYTE kCaptions = 8;

// Whether the body holds a pre-table record of a tabbed or caption table
// (its row display kind at 18 in the stored form).
bool HasFramedTable(const std::string& body) {
  for (const HostRecord& r : testing::StoredRecords(body)) {
    if (r.signature == 0xFFFB && r.bytes.size() > 18 && (r.bytes[18] == kTabs || r.bytes[18] == kCaptions)) {
      return true;
    }
  }
  return false;
}

class TableFrameRenderTest : public ChunkTest {
 protected:
  std::string Page(const std::string& body, const char* options) {
    VexilRTItem* item = ItemOver(body);
    VexilRTChunk* chunk = Chunk(item, "Everything");
    char* out = chunk->GenerateHTML("", "HTML", options, 0);
    std::string text = out != nullptr ? out : "";
    if (out != nullptr) QV_FREE(session_.get(), out);
    delete item;
    return text;
  }
};

TEST_F(TableFrameRenderTest, TheScriptsShowOnlyTheChosenRow) {
  // Every page in a folder of its own, one browser run over them all.
  char dir_template[] = "/tmp/qv_table_frames_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  std::map<std::string, std::string> origin_of;  // file name -> corpus item
  std::map<std::string, std::string> html_of;
  for (const testing::CorpusRichTextItem& c : testing::CorpusRichText()) {
    if (!HasFramedTable(c.bytes)) continue;
    const std::string name = "page" + std::to_string(origin_of.size()) + ".html";
    html_of[name] = Page(c.bytes, "Generation=Page UseJavaScript=Yes");
    testing::WriteFile(dir + "/" + name, html_of[name]);
    origin_of[name] = c.origin;
  }
  const testing::ProgramRun run = origin_of.empty() ? testing::ProgramRun{0, "{}", ""} : testing::RunProgram(
      testing::Python(), {std::string(QV_SOURCE_DIR) + "/tests/render/check_output.py", "switch-rows-many", dir});
  std::filesystem::remove_all(dir);
  if (run.code == 77) GTEST_SKIP() << "chromium is not installed";
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  const nlohmann::json pages = nlohmann::json::parse(run.out);
  int tables = 0;
  for (const auto& [name, origin] : origin_of) {
    SCOPED_TRACE(origin);
    ASSERT_TRUE(pages.contains(name) && pages[name].is_string()) << run.out.substr(0, 2000);
    const nlohmann::json result = nlohmann::json::parse(pages[name].get<std::string>(), nullptr, false);
    ASSERT_FALSE(result.is_discarded()) << pages[name];
    EXPECT_FALSE(result.empty()) << html_of[name].substr(0, 2000);
    for (const auto& [table, entry] : result.items()) {
      SCOPED_TRACE(table);
      ++tables;
      EXPECT_TRUE(entry["errors"].empty()) << entry["errors"].dump();
      EXPECT_EQ(entry["initial"], nlohmann::json::array({1}));
      const int rows = entry["rows"].get<int>();
      ASSERT_EQ(entry["shown"].size(), static_cast<size_t>(rows));
      for (int i = 1; i <= rows; ++i) {
        EXPECT_EQ(entry["shown"][static_cast<size_t>(i - 1)], nlohmann::json::array({i})) << "after row " << i;
      }
    }
  }
  if (tables == 0) GTEST_SKIP() << "no tabbed or caption table in the corpus (or the corpus is absent)";
}

}  // namespace
}  // namespace qv::chunk_test
