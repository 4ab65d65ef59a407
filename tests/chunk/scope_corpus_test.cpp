// Every rich-text body of the corpus under one fixed list of definitions:
// the first and last target records of each, the counts of sub-definitions,
// the text statistics and a step through the tables equal what an independent Python reading
// of `qvdb cd decode` text (chunk_targets.py) finds.
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chunk_test_support.h"

namespace qv::chunk_test {
namespace {

// Each string is used twice: to build the chunk under test and as the key into the script's
// "targets" object. A definition added here needs an entry of exactly the same spelling in that
// output, since operator[] on a const json object requires the key to exist.
const char* const kDefinitions[] = {
    "Table *",        "Table 1; Row 2",   "Table *; Column 2", "Inside Table 1",
    "After Table 1",  "Before Table 1",   "Field *",           "RTField *",
    "Section *",      "Button *",
    "PageBreak *",    "Paragraph *",      "TextParagraph *",   "BulletList *",
    "Text Substr 'Subject'",             "Ends With Paragraph 3",
};

// These go to GetCount and also serve as keys under "counts". They are bare types without the "*"
// or number that the definitions above carry.
const char* const kCounted[] = {"Table",     "Paragraph", "TextParagraph",        "BulletList",
                                "PageBreak", "Field",     "RTField", "Text Substr 'Subject'",
                                "Section",   "Button"};

TEST_F(ChunkTest, CorpusTargetsEqualAnIndependentReading) {
  const std::vector<testing::CorpusRichTextItem> items = testing::CorpusRichText();
  if (items.empty()) GTEST_SKIP() << "corpus not present";
  std::vector<std::string> args = {std::string(QV_FIXTURES) + "/../chunk/chunk_targets.py",
                                   QVDB_BIN,
                                   std::string(QV_FIXTURES) + "/../../src/records/signatures.def"};
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string path = data_.File("body" + std::to_string(i) + ".cd");
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the script runs.
    std::ofstream(path, std::ios::binary) << items[i].bytes;
    // Bodies are passed in corpus order, because results are matched to items by index alone.
    args.push_back(path);
  }
  const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  const testing::ProgramRun run = testing::RunProgram(python, args);
  ASSERT_EQ(run.code, 0) << run.err;
  const nlohmann::json expected = nlohmann::json::parse(run.out);
  // This has to stop the test on a mismatch, as the loop below indexes expected by i.
  ASSERT_EQ(expected.size(), items.size());

  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i].origin);
    const nlohmann::json& want = expected[i];
    VexilRTItem* item = ItemOver(items[i].bytes);
    for (const char* definition : kDefinitions) {
      // The pair holds the first and last target records, compared with elements 0 and 1 of the
      // script's array.
      const auto got = Enumerate(Chunk(item, definition), kSubActionRange);
      const std::vector<DWORD> pair = want["targets"][definition].get<std::vector<DWORD>>();
      EXPECT_EQ(got, std::make_pair(pair[0], pair[1])) << definition;
    }
    VexilRTChunk* all = Chunk(item, "Everything");
    for (const char* counted : kCounted)
      EXPECT_EQ(all->GetCount(counted), want["counts"][counted].get<long>()) << counted;
    const std::vector<long> text = want["counts"]["Everything: bytes and words"].get<std::vector<long>>();
    // Selector 1 is checked against the byte count and selector 3 against the word count.
    EXPECT_EQ(all->GetRichTextStat(1), text[0]);
    EXPECT_EQ(all->GetRichTextStat(3), text[1]);
    const long tables = want["counts"]["Table"].get<long>();
    // The zero count was already compared above; the rest needs a first table to stand on.
    if (tables == 0) continue;
    VexilRTChunk* first = Chunk(item, "Table 1");
    const std::vector<long> in_table = want["counts"]["Table 1: bytes and words"].get<std::vector<long>>();
    EXPECT_EQ(first->GetRichTextStat(1), in_table[0]);
    EXPECT_EQ(first->GetRichTextStat(3), in_table[1]);
    EXPECT_EQ(first->GetCount("Row"), want["counts"]["Table 1: Row"].get<long>());
    EXPECT_EQ(first->GetCount("Column"), want["counts"]["Table 1: Column"].get<long>());
    // A step through the tables from the first ends where the last is.
    long steps = 1;
    while (first->GetNextTarget() == 1) ++steps;
    // Steps starts at 1 for the table the chunk already stands on: with three tables, two calls
    // return 1, the third ends the loop, and steps is 3.
    EXPECT_EQ(steps, tables);
    // A fresh chunk is needed because the loop has moved first off Table 1.
    VexilRTChunk* last = Chunk(item, "Table 1");
    EXPECT_EQ(last->GetLastTarget(), 1);
    const std::string at_last = "Table " + std::to_string(tables);
    // Jumping to the last target must leave the same definition text as asking for that table by
    // number.
    EXPECT_STREQ(last->definitionText, Chunk(item, at_last.c_str())->definitionText);
  }
}

}  // namespace
}  // namespace qv::chunk_test
