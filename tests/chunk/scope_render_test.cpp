// Chunks of a row or a column render exactly that row's or column's cells,
// read back by html5lib, on the corpus bodies with tables of several rows
// and columns; text appended over buttons and over a qualified text stands
// right after each target and leaves the rest of the page as it was.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chunk_test_support.h"

namespace qv::chunk_test {
namespace {

// The page's text: the markup and line ends left out.
std::string TextOf(const std::string& html) {
  std::string text;
  bool in_tag = false;
  for (char ch : html) {
    if (ch == '<') in_tag = true;
    else if (ch == '>') in_tag = false;
    else if (!in_tag && ch != '\n' && ch != '\r') text += ch;
  }
  return text;
}

class ScopeRenderTest : public ChunkTest {
 protected:
  // check_output.py's reading of every page of dir (mode tables-many or
  // html-many); null when html5lib is missing.
  nlohmann::json Read(const std::string& mode, const std::string& dir) {
    const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    const testing::ProgramRun run = testing::RunProgram(
        python, {std::string(QV_SOURCE_DIR) + "/tests/render/check_output.py", mode, dir});
    if (run.code == 77) return nullptr;
    EXPECT_EQ(run.code, 0) << run.err;
    return nlohmann::json::parse(run.out);
  }
  // The whole page, written to a stream as it fills.
  std::string Html(VexilRTChunk* chunk) {
    std::FILE* f = std::tmpfile();
    if (f == nullptr) return "";
    char* held = chunk->GenerateHTML("", "HTML", "AddNewlines=No", 0, nullptr, f, nullptr, nullptr);
    if (held != nullptr) QV_FREE(session_.get(), held);
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
    std::fclose(f);
    return out;
  }
};

TEST_F(ScopeRenderTest, RowAndColumnChunksRenderTheirCells) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "corpus absent";
  int checked = 0;
  for (const auto& body : corpus) {
    if (body.origin.find("form-activityreport.xml:$Body") == std::string::npos &&
        body.origin.find("run10-") == std::string::npos)
      continue;
    SCOPED_TRACE(body.origin);
    VexilRTItem* item = ItemOver(body.bytes);
    char dir_template[] = "/tmp/qv_scope_render_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    testing::WriteFile(dir + "/all.html", Html(Chunk(item, "Everything")));
    const nlohmann::json full = Read("tables-many", dir);
    std::filesystem::remove(dir + "/all.html");
    if (full.is_null()) {
      std::filesystem::remove_all(dir);
      GTEST_SKIP() << "html5lib is not installed";
    }
    ASSERT_FALSE(full["all.html"]["tables"].empty());
    const nlohmann::json rows = full["all.html"]["tables"][0]["rows"];
    // A first table of one row has no row 2: its chunk renders nothing.
    std::string row_two, column_two;
    if (rows.size() > 1)
      for (const auto& cell : rows[1]) row_two += cell.get<std::string>();
    for (const auto& row : rows)
      if (row.size() > 1) column_two += row[1].get<std::string>();

    testing::WriteFile(dir + "/row.html", Html(Chunk(item, "Table 1; Row 2")));
    testing::WriteFile(dir + "/column.html", Html(Chunk(item, "Table 1; Column 2")));
    const nlohmann::json parts = Read("html-many", dir);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(parts["row.html"]["text"].get<std::string>(), row_two);
    EXPECT_EQ(parts["column.html"]["text"].get<std::string>(), column_two);
    ++checked;
    delete item;
  }
  EXPECT_EQ(checked, 2);
}

TEST_F(ScopeRenderTest, AppendedTextStandsRightAfterEachTarget) {
  const std::string body =
      "PARAGRAPH\nTEXT FontID=0x0A000001 \"Subject: plans\"\n"
      "PARAGRAPH\nV4HOTSPOTBEGIN Type=3\nTEXT FontID=0x0A000001 \"press\"\nV4HOTSPOTEND\n"
      "TEXT FontID=0x0A000001 \" between \"\n"
      "V4HOTSPOTBEGIN Type=3\nTEXT FontID=0x0A000001 \"again\"\nV4HOTSPOTEND\n"
      "PARAGRAPH\nTEXT FontID=0x0A000001 \"end\"\n";
  // The page's text with the mark where it must stand: right after each
  // target (a button renders no text of its own here).
  struct Case {
    const char* definition;
    const char* text;
  };
  const Case cases[] = {
      {"Button *", "Subject: plans[mark] between&nbsp;[mark]end"},
      {"Text Substr 'Subject'", "Subject: plans[mark] between&nbsp;end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.definition);
    VexilRTItem* item = ItemOver(Encode(body));
    const std::string before = Html(Chunk(item, "Everything"));
    VexilRTChunk* chunk = Chunk(item, c.definition);
    ASSERT_EQ(chunk->AppendText("[mark]", 6, nullptr), NOERROR);
    ASSERT_EQ(item->Save(), NOERROR);
    const std::string stored = StoredBody();
    delete item;
    VexilRTItem* again = ItemOver(stored);
    const std::string after = TextOf(Html(Chunk(again, "Everything")));
    EXPECT_EQ(after, c.text);
    // The rest of the page as it was.
    std::string unmarked = after;
    for (size_t at; (at = unmarked.find("[mark]")) != std::string::npos;) unmarked.erase(at, 6);
    EXPECT_EQ(unmarked, TextOf(before));
    delete again;
  }
}

}  // namespace
}  // namespace qv::chunk_test
