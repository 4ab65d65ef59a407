// Sorting a chunk's targets and a table's rows: a key pass (2 or 11)
// followed by the rewrite (2396), as the sort methods run them through the
// engine, in the four orders; title rows, equal keys, nested tables, cut
// keys, and the refusals that leave the item as it was.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chunk_test_support.h"
#include "support/python.h"

namespace qv::chunk_test {
namespace {

std::string Text(const std::string& t) { return "TEXT FontID=0x0A000001 \"" + t + "\"\n"; }

std::string Paragraphs(const std::vector<std::string>& texts) {
  std::string body;
  for (const std::string& t : texts) body += "PARAGRAPH\n" + Text(t);
  return body;
}

// A table of one row per entry: its cells' texts (an empty text: no text
// record); an entry "*" holds a nested table in its first cell.
std::string Rows(const std::vector<std::vector<std::string>>& rows) {
  std::string body = "PARAGRAPH\n" + Text("before") + "TABLEBEGIN LeftMargin=1440\n";
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c) {
      body += "TABLECELL Row=" + std::to_string(r) + " Column=" + std::to_string(c) +
              " LeftMargin=" + std::to_string(1440 * (c + 1)) +
              " RightMargin=" + std::to_string(1440 * (c + 2)) + "\nPARAGRAPH\n";
      const std::string& t = rows[r][c];
      if (t.rfind("nested:", 0) == 0) {
        body += Text(t.substr(7)) + "TABLEBEGIN\nTABLECELL Row=0 Column=0\n" + Text("in " + t.substr(7)) +
                "TABLECELL Row=1 Column=0\n" + Text("under " + t.substr(7)) + "TABLEEND\n";
      } else if (!t.empty()) {
        body += Text(t);
      }
    }
  return body + "TABLEEND\nPARAGRAPH\n" + Text("after");
}

std::vector<std::string> TextsOf(const std::string& stored) {
  std::vector<std::string> texts;
  for (const testing::HostRecord& r : testing::StoredRecords(stored))
    if (r.signature == SIG_CD_TEXT && r.bytes.size() > 8)
      texts.emplace_back(r.bytes.begin() + 8, r.bytes.end());
  return texts;
}

class SortTest : public ChunkTest {
 protected:
  // The target sort: the key pass with the sort-by word, then the rewrite.
  STATUS SortTargets(VexilRTChunk* chunk, const char* word, const char* order) {
    chunk->AlterRichText(kActionSortKeys, 0, 0, 0, 0, nullptr, word, nullptr, nullptr);
    if (chunk->status != NOERROR) return chunk->status;
    chunk->AlterRichText(kActionSort, 0, 0, 0, 0, order, nullptr, nullptr, nullptr);
    return chunk->status;
  }
  // One row sort on the table chunk's rows: column (0-based, 0 none), title
  // flag and title rows.
  STATUS SortRows(VexilRTChunk* chunk, DWORD column, DWORD title, DWORD title_rows,
                  const char* order) {
    chunk->AlterRichText(kActionSortByRow, column, title, title_rows, 0, nullptr, "TEXT", "Row *",
                         nullptr);
    if (chunk->status != NOERROR) return chunk->status;
    chunk->AlterRichText(kActionSort, 0, 0, 0, 0, order, nullptr, "Row *", nullptr);
    return chunk->status;
  }
};

TEST_F(SortTest, ParagraphsInTheFourOrders) {
  struct Case {
    std::vector<std::string> texts;
    const char* order;
    std::vector<std::string> sorted;
  };
  const Case cases[] = {
      {{"pear", "Apple", "fig", "apple"}, "", {"Apple", "apple", "fig", "pear"}},
      {{"pear", "Apple", "fig", "apple"}, "Reverse", {"pear", "fig", "Apple", "apple"}},
      {{"10", "9", "abc"}, "Numeric", {"abc", "9", "10"}},
      {{"10", "9", "abc", "-2.5e1"}, "Reverse Numeric", {"10", "9", "abc", "-2.5e1"}},
      {{"b", "a", "b", "a"}, "reverse", {"b", "b", "a", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.order) + " " + c.texts.front());
    VexilRTItem* item = ItemOver(Encode(Paragraphs(c.texts)));
    VexilRTChunk* chunk = Chunk(item, "Paragraph *");
    ASSERT_EQ(SortTargets(chunk, "TEXT", c.order), NOERROR);
    EXPECT_EQ(TextsOf(StoredBody()), c.sorted);
    EXPECT_EQ(chunk->context->sortEntryCount, 0);  // released by the rewrite
  }
}

TEST_F(SortTest, RewritesWithoutTwoKeyedEntriesAreRefused) {
  struct Case {
    const char* name;
    std::string body;
    const char* definition;
  };
  const Case cases[] = {
      {"one target", Paragraphs({"b", "a"}), "Paragraph 2"},
      {"no keys", "PARAGRAPH\nPARAGRAPH\nPARAGRAPH\n", "Paragraph *"},
      {"no targets", Paragraphs({"b", "a"}), "Table *"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTItem* item = ItemOver(Encode(c.body));
    const std::string before = StoredBody();
    VexilRTChunk* chunk = Chunk(item, c.definition);
    EXPECT_EQ(SortTargets(chunk, "TEXT", ""), kStatusSortRefused);
    EXPECT_EQ(StoredBody(), before);
  }
}

TEST_F(SortTest, TableRowsWithTitleRowsAndNestedTables) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> rows;
    DWORD column, title, title_rows;
    const char* order;
    std::vector<std::string> first_cells;  // the texts in order, table rows only
  };
  const Case cases[] = {
      {"one title row", {{"Name", "n"}, {"b", "2"}, {"c", "3"}, {"a", "1"}}, 0, 1, 0, "",
       {"Name", "n", "a", "1", "b", "2", "c", "3"}},
      {"one title row, reverse", {{"Name", "n"}, {"b", "2"}, {"c", "3"}, {"a", "1"}}, 0, 1, 0,
       "Reverse", {"Name", "n", "c", "3", "b", "2", "a", "1"}},
      {"second column, numeric", {{"x", "10"}, {"y", "9"}, {"z", "abc"}}, 1, 0, 0, "Numeric",
       {"z", "abc", "y", "9", "x", "10"}},
      // An empty first cell: the key is the first text further along.
      {"empty first cell", {{"b", "1"}, {"", "a"}, {"c", "0"}}, 0, 0, 0, "",
       {"a", "b", "1", "c", "0"}},
      // Equal keys keep their order in both directions.
      {"ties", {{"k", "1"}, {"k", "2"}, {"j", "3"}}, 0, 0, 0, "Reverse", {"k", "1", "k", "2", "j", "3"}},
      // A nested table goes with its row; its cells start no rows.
      {"nested", {{"nested:m", "1"}, {"b", "2"}, {"nested:a", "3"}}, 0, 0, 0, "",
       {"a", "in a", "under a", "3", "b", "2", "m", "in m", "under m", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTItem* item = ItemOver(Encode(Rows(c.rows)));
    VexilRTChunk* chunk = Chunk(item, "Table 1");
    ASSERT_EQ(SortRows(chunk, c.column, c.title, c.title_rows, c.order), NOERROR);
    std::vector<std::string> texts = TextsOf(StoredBody());
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts.front(), "before");
    EXPECT_EQ(texts.back(), "after");
    texts.erase(texts.begin());
    texts.pop_back();
    EXPECT_EQ(texts, c.first_cells);
  }
}

TEST_F(SortTest, TextKeysAreCutOnAWholeCharacter) {
  const std::string long_text(2000, 'x');
  VexilRTItem* item = ItemOver(Encode(Paragraphs({long_text, "a"})));
  VexilRTChunk* chunk = Chunk(item, "Paragraph *");
  chunk->AlterRichText(kActionSortKeys, 0, 0, 0, 0, nullptr, "text", nullptr, nullptr);
  ASSERT_EQ(chunk->status, NOERROR);
  ASSERT_EQ(chunk->context->sortEntryCount, 2);
  EXPECT_EQ(chunk->context->sortEntries[0].keyLength, 1023);
  EXPECT_EQ(chunk->context->sortEntries[1].keyLength, 1);
  // A key pass that fails keeps the chunk's entries.
  chunk->AlterRichText(kActionSortKeys, 0, 0, 0, 0, nullptr, "text", "Tabel 9", nullptr);
  EXPECT_NE(chunk->status, NOERROR);
  EXPECT_EQ(chunk->context->sortEntryCount, 2);
  // Dropping the targets keeps the entries and empties the targets.
  chunk->AlterRichText(kActionDropTargets, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(chunk->status, NOERROR);
  EXPECT_EQ(chunk->context->sortEntryCount, 2);
  EXPECT_TRUE(TextsOf(StoredBody()).empty());
}

// The rows of every top-level table of every corpus body sorted by their
// second and third columns (and the second under one title row) in the
// four orders: the rows read back from the
// stored body come in the order a Python sort of the keys a Python reader
// takes from the stored records gives (tests/chunk/sort_model.py: numeric
// keys always; text keys where they are ASCII letters, digits and spaces).
TEST_F(SortTest, CorpusTableRowsComeInTheOrderOfAPythonSort) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  char dir_template[] = "/tmp/qv_sort_model_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const char* orders[] = {"", "Reverse", "Numeric", "Reverse Numeric"};
  auto write = [](const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  };
  for (size_t n = 0; n < corpus.size(); ++n) {
    int depth = 0, tables = 0;
    for (const testing::HostRecord& r : testing::StoredRecords(corpus[n].bytes)) {
      if (r.signature == SIG_CD_TABLEBEGIN || r.signature == SIG_CD_NESTEDTABLEBEGIN)
        tables += depth++ == 0;
      if ((r.signature == SIG_CD_TABLEEND || r.signature == SIG_CD_NESTEDTABLEEND) && depth > 0)
        --depth;
    }
    // By the second column, by the third, by the second under a title row.
    const std::pair<DWORD, DWORD> keys[] = {{1, 0}, {2, 0}, {1, 1}};
    for (int t = 1; t <= tables; ++t)
      for (const auto& [column, title] : keys)
        for (int o = 0; o < 4; ++o) {
          SCOPED_TRACE(corpus[n].origin + " table " + std::to_string(t));
          VexilRTItem* item = ItemOver(corpus[n].bytes);
          const std::string definition = "Table " + std::to_string(t);
          const STATUS status =
              SortRows(Chunk(item, definition.c_str()), column, title, title, orders[o]);
          EXPECT_TRUE(status == NOERROR || status == kStatusSortRefused) << status;
          const std::string name = dir + "/b" + std::to_string(n) + "_t" + std::to_string(t) +
                                   "_c" + std::to_string(column) + "_h" + std::to_string(title) +
                                   "_o" + std::to_string(o);
          write(name + ".before.cd", corpus[n].bytes);
          write(name + ".after.cd", StoredBody());
        }
  }
  const testing::ProgramRun run = testing::RunProgram(
      testing::Python(), {std::string(QV_SOURCE_DIR) + "/tests/chunk/sort_model.py", dir});
  std::filesystem::remove_all(dir);
  ASSERT_EQ(run.code, 0) << run.err;
  const nlohmann::json result = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_TRUE(result.is_object());
  int modelled = 0, reordered = 0;
  for (const auto& [name, r] : result.items()) {
    if (!r["modelled"].get<bool>()) continue;
    ++modelled;
    EXPECT_EQ(r["got"], r["expected"]) << name;
    reordered += r["expected"] != r["before"];
  }
  EXPECT_GT(modelled, 0);
  EXPECT_GT(reordered, 0);
}

}  // namespace
}  // namespace qv::chunk_test
