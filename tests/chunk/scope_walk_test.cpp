// The walk over every scope and the chunk methods built on it: each scope
// against a nested table, rows and columns, the paragraph kinds,
// qualifiers, counting and stepping through targets, the finders, the font
// test and the text statistics; bad definitions and cut records; an HTML
// block ending in a bracketed run, edited.
#include <cctype>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "builders/chunkdef.h"
#include "chunk_test_support.h"
#include "support/python.h"

namespace qv::chunk_test {
namespace {

// A table whose first cell holds a nested table of two rows.
//  1 PARAGRAPH, 2 TEXT x, 3 TABLEBEGIN, 4 cell r0c0, 5 TEXT, 6 nested
//  TABLEBEGIN, 7 cell r0c0, 8 TEXT, 9 cell r1c0, 10 TEXT, 11 nested
//  TABLEEND, 12 cell r0c1, 13 TEXT, 14 cell r1c0, 15 TEXT, 16 cell r1c1,
//  17 TEXT, 18 TABLEEND, 19 PARAGRAPH, 20 TEXT end.
const std::string kNested =
    "PARAGRAPH\nTEXT FontID=0x0A000001 \"x\"\n"
    "TABLEBEGIN\nTABLECELL Row=0 Column=0\nTEXT FontID=0x0A000001 \"outer a\"\n"
    "TABLEBEGIN\nTABLECELL Row=0 Column=0\nTEXT FontID=0x0A000001 \"inner 1\"\n"
    "TABLECELL Row=1 Column=0\nTEXT FontID=0x0A000001 \"inner 2\"\nTABLEEND\n"
    "TABLECELL Row=0 Column=1\nTEXT FontID=0x0A000001 \"outer b\"\n"
    "TABLECELL Row=1 Column=0\nTEXT FontID=0x0A000001 \"outer c\"\n"
    "TABLECELL Row=1 Column=1\nTEXT FontID=0x0A000001 \"outer d\"\n"
    "TABLEEND\nPARAGRAPH\nTEXT FontID=0x0A000001 \"end\"\n";

// Three tables of one row of two cells, each behind a paragraph.
const std::string kCell = "TABLECELL Row=0 Column=0\nTEXT FontID=0x0A000001 \"a\"\n"
                          "TABLECELL Row=0 Column=1\nTEXT FontID=0x0A000001 \"b\"\n";
const std::string kThreeTables =
    "PARAGRAPH\nTEXT FontID=0x0A000001 \"one\"\nTABLEBEGIN\n" + kCell + "TABLEEND\n" +
    "PARAGRAPH\nTEXT FontID=0x0A000001 \"two\"\nTABLEBEGIN\n" + kCell + "TABLEEND\n" +
    "PARAGRAPH\nTEXT FontID=0x0A000001 \"three\"\nTABLEBEGIN\n" + kCell + "TABLEEND\n" +
    "PARAGRAPH\nTEXT FontID=0x0A000001 \"end\"\n";

// Paragraphs of every kind, the first without a paragraph record:
//  1-4 definitions (plain, bullet, numbered, new page), 5 reference,
//  6 TEXT plain; 7-9 bullet; 10-12 numbered; 13-15 new page, empty text;
//  16-18 plain text; 19-20 a paragraph before a table; 21-25 the table,
//  its cell's paragraph at 23 and 24.
const std::string kParagraphKinds =
    "PABDEFINITION PABID=1\nPABDEFINITION PABID=2 Flags=0x0400\n"
    "PABDEFINITION PABID=3 Flags=0x1000\nPABDEFINITION PABID=4 Flags=1\n"
    "PABREFERENCE PABID=1\nTEXT FontID=0x0A000001 \"plain\"\n"
    "PARAGRAPH\nPABREFERENCE PABID=2\nTEXT FontID=0x0A000001 \"bullet\"\n"
    "PARAGRAPH\nPABREFERENCE PABID=3\nTEXT FontID=0x0A000001 \"number\"\n"
    "PARAGRAPH\nPABREFERENCE PABID=4\nTEXT FontID=0x0A000001 \"\"\n"
    "PARAGRAPH\nPABREFERENCE PABID=1\nTEXT FontID=0x0A000001 \"last\"\n"
    "PARAGRAPH\nPABREFERENCE PABID=1\n"
    "TABLEBEGIN\nTABLECELL Row=0 Column=0\nPABREFERENCE PABID=1\n"
    "TEXT FontID=0x0A000001 \"cell\"\nTABLEEND\n";

struct Case {
  const char* definition;
  DWORD first, last;
};

class ScopeWalkTest : public ChunkTest {
 protected:
  void ExpectTargets(VexilRTItem* item, const std::vector<Case>& cases) {
    for (const Case& c : cases)
      EXPECT_EQ(Enumerate(Chunk(item, c.definition), kSubActionRange),
                std::make_pair(c.first, c.last))
          << c.definition;
  }
};

TEST_F(ScopeWalkTest, EveryScopeAgainstANestedTable) {
  VexilRTItem* item = ItemOver(Encode(kNested));
  ExpectTargets(item, {
                          {"Table *", 3, 18},
                          {"Table 2", 0, 0},             // the nested one is part of the first
                          {"Table 1; Table 1", 6, 11},   // but is a table inside it
                          {"Inside Table 1", 5, 17},     // contents of the cells, nested table too
                          {"Outside Table 1", 1, 20},
                          {"Before Table 1", 1, 2},
                          {"After Table 1", 19, 20},
                          {"Starts With Table 1", 3, 20},
                          {"Ends With Table 1", 1, 18},
                          {"Table 1; Row 1", 4, 13},
                          {"Table 1; Row 2", 14, 17},    // the nested row 2 does not count
                          {"Table 1; Row 3", 0, 0},
                          {"Table 1; Column 1", 4, 15},
                          {"Table 1; Column 2", 12, 17},
                          {"Table 1; Row 2; Column 2", 16, 17},
                          {"Table 1; Table 1; Row 2", 9, 10},
                          {"Table 1; Row 1; Text 2", 8, 8},
                      });
  VexilRTChunk* table = Chunk(item, "Table 1");
  EXPECT_EQ(table->GetCount("Row"), 2);
  EXPECT_EQ(table->GetCount("Column"), 2);
  EXPECT_EQ(table->GetCount("Table"), 1);
  EXPECT_EQ(Chunk(item, "Table 1; Table 1")->GetCount("Row"), 2);
}

TEST_F(ScopeWalkTest, ParagraphKindsByTheirDefinitionsAndContents) {
  VexilRTItem* item = ItemOver(Encode(kParagraphKinds));
  ExpectTargets(item, {
                          {"Paragraph 1", 1, 6},   // the first paragraph has no paragraph record
                          {"Paragraph 2", 7, 9},
                          {"Paragraph 6", 19, 20},
                          {"Paragraph 7", 23, 24},  // the cell's paragraph
                          {"BulletList 1", 7, 9},
                          {"BulletList 2", 0, 0},
                          {"NumberList 1", 10, 12},
                          {"ParagraphList *", 7, 12},
                          {"PageBreak 1", 13, 13},
                          {"TextParagraph 4", 16, 18},
                          {"TextParagraph 5", 23, 24},
                          {"PreTableParagraph 1", 19, 20},
                          {"Ends With Paragraph 3", 1, 12},
                          {"Before Paragraph 1", 0, 0},
                          {"Before Paragraph 2", 1, 6},
                          {"After Paragraph 5", 19, 25},
                          {"Paragraph 2; Text 1", 9, 9},
                      });
  VexilRTChunk* all = Chunk(item, "Everything");
  EXPECT_EQ(all->GetCount("Paragraph"), 7);
  EXPECT_EQ(all->GetCount("TextParagraph"), 5);
  EXPECT_EQ(all->GetCount("BulletList"), 1);
  EXPECT_EQ(all->GetCount("PageBreak"), 1);
}

TEST_F(ScopeWalkTest, TheFirstParagraphStartsWithTheFirstRecordWhateverItIs) {
  const std::string text_group =
      "BEGIN Signature=0xFF85\nTEXT FontID=0x0A000001 \"a\"\nEND Signature=0xFF85\n";
  const std::string rest = "PARAGRAPH\nTEXT FontID=0x0A000001 \"b\"\n"
                           "PARAGRAPH\nTEXT FontID=0x0A000001 \"c\"\n";
  struct BodyCase {
    const char* name;
    std::string body;
    std::vector<Case> targets;
    int count;
  };
  const BodyCase cases[] = {
      // 1-3 the group, 4-5 and 6-7 the paragraphs after it.
      {"a text group",
       text_group + rest,
       {{"Paragraph 1", 1, 3}, {"Paragraph 2", 4, 5}, {"Paragraph 3", 6, 7},
        {"Paragraph 4", 0, 0}, {"Paragraph *", 1, 7}, {"TextParagraph 1", 1, 3}},
       3},
      // 1-2 an empty group, 3 the text after it, then 4-5 and 6-7.
      {"an empty BEGIN/END pair",
       "BEGIN Signature=0xFF85\nEND Signature=0xFF85\nTEXT FontID=0x0A000001 \"a\"\n" + rest,
       {{"Paragraph 1", 1, 3}, {"Paragraph 2", 4, 5}, {"Paragraph 3", 6, 7},
        {"Paragraph *", 1, 7}},
       3},
      // 1-3 the group, 4 more text of the same paragraph, then 5-6 and 7-8.
      {"a text group and text",
       text_group + "TEXT FontID=0x0A000001 \"x\"\n" + rest,
       {{"Paragraph 1", 1, 4}, {"Paragraph 2", 5, 6}, {"Paragraph 3", 7, 8},
        {"Paragraph *", 1, 8}},
       3},
      {"plain text",
       "TEXT FontID=0x0A000001 \"a\"\n" + rest,
       {{"Paragraph 1", 1, 1}, {"Paragraph 2", 2, 3}, {"Paragraph 3", 4, 5},
        {"Paragraph 4", 0, 0}, {"Paragraph *", 1, 5}, {"TextParagraph 1", 1, 1}},
       3},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTItem* item = ItemOver(Encode(c.body));
    ExpectTargets(item, c.targets);
    EXPECT_EQ(Chunk(item, "Everything")->GetCount("Paragraph"), c.count);
    EXPECT_EQ(Chunk(item, "Everything")->GetCount("TextParagraph"), c.count);
  }
}

TEST_F(ScopeWalkTest, QualifiersTestTheTextAnElementShows) {
  // Texts at 3, 6, 9; a table named Totals at 10 to 17 (its text at 15).
  const std::string body =
      "PARAGRAPH\nPABREFERENCE PABID=1\nTEXT FontID=0x0A000001 \"one\"\n"
      "PARAGRAPH\nPABREFERENCE PABID=1\nTEXT FontID=0x0A000002 \"two\"\n"
      "PARAGRAPH\nPABREFERENCE PABID=1\nTEXT FontID=0x0A000001 \"three\"\n"
      "BEGIN Signature=65531\nPRETABLEBEGIN Rows=1 Columns=1\n"
      "IDNAME Length=6 \"Totals\\x00\"\nEND Signature=65531\n"
      "TABLEBEGIN\nTABLECELL Row=0 Column=0\nTEXT FontID=0x0A000001 \"sum\"\nTABLEEND\n"
      "PARAGRAPH\nTEXT FontID=0x0A000001 \"<html><b>x</b></html>\"\n";
  VexilRTItem* item = ItemOver(Encode(body));
  ExpectTargets(item, {
                          {"Text 'TWO' 1", 6, 6},
                          {"Text 'tw' 1", 0, 0},
                          {"Text Starts 'tw' 1", 6, 6},
                          {"Text Ends 'ee' 1", 9, 9},
                          {"Text Substr 'o' 2", 6, 6},
                          {"Text Substr 'o' *", 3, 6},
                          {"Table ID 'Totals' 1", 10, 17},
                          {"Table Name 'Totals' 1", 10, 17},
                          {"Table ID 'Total' 1", 0, 0},
                          {"HTML 1", 19, 19},
                          {"StylizedText 2", 6, 6},
                          {"StylizedText *", 3, 19},
                      });
}

// A text qualifier reads a bracketed run by the first text record inside its
// BEGIN/END pair, whatever colour, language or effect records come before
// it; the run is then targeted as a whole, as its number targets it. Each
// body: 1 TEXT "plain", the run from 2, then a plain "after".
TEST_F(ScopeWalkTest, QualifiersReadTheTextOfABracketedRun) {
  const std::string begin = "BEGIN Signature=0xFF85\n";
  const std::string end = "END Signature=0xFF85\n";
  const std::string colour = "COLOR Color.Flags=1 Color.Component1=255\n";
  const auto text = [](const char* t) {
    return std::string("TEXT FontID=0x0A000001 \"") + t + "\"\n";
  };
  const std::string open = "SPAN_BEGIN PropID=2\n", close = "SPAN_END PropID=2\n";
  const struct {
    const char* name;
    std::string run;
    std::vector<Case> targets;
  } cases[] = {
      {"colour after the text",
       begin + text("bracketed") + colour + end,
       {{"Text 2", 2, 5}, {"Text 'bracketed'", 2, 5}, {"Text Starts 'brack'", 2, 5}}},
      {"colour before the text",
       begin + colour + text("bracketed") + end,
       {{"Text 2", 2, 5}, {"Text 'BRACKETED'", 2, 5}, {"Text Ends 'eted' 1", 2, 5}}},
      {"a language span in the bracket",
       begin + open + text("bracketed") + close + colour + end,
       {{"Text 2", 2, 7}, {"Text 'bracketed'", 2, 7}, {"Text Substr 'cke' *", 2, 7}}},
      {"a text effect before the text",
       begin + "TEXTEFFECT\n" + text("bracketed") + end,
       {{"Text 'bracketed'", 2, 5}}},
      // Several text records in one run: the first is the one read; the
      // others belong to the run and start no target of their own.
      {"several text records",
       begin + text("brack") + open + text("eted") + close + colour + end,
       {{"Text 2", 2, 8},
        {"Text 'brack'", 2, 8},
        {"Text Starts 'br'", 2, 8},
        {"Text 'eted'", 0, 0},
        {"Text 'bracketed'", 0, 0}}},
      // A bracket without text, and plain runs, as before.
      {"no text in the bracket",
       begin + colour + end,
       {{"Text 'after'", 5, 5}, {"Text 'plain' *", 1, 1}}},
      {"plain runs",
       text("bracketed"),
       {{"Text 'bracketed'", 2, 2}, {"Text 'plain'", 1, 1}, {"Text 'after'", 3, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTItem* item = ItemOver(Encode(text("plain") + c.run + text("after")));
    ExpectTargets(item, c.targets);
    delete item;
  }
}

// Whether the BEGIN/END brackets of stored records pair up: never an END
// without its BEGIN, none left open.
bool BracketsBalance(const std::string& stored) {
  int depth = 0;
  for (const HostRecord& r : testing::StoredRecords(stored)) {
    if (r.signature == SIG_CD_BEGIN) ++depth;
    if (r.signature == SIG_CD_END && --depth < 0) return false;
  }
  return depth == 0;
}

// The text of each page as html5lib reads it (whitespace left out), by
// file name; null when html5lib is not installed.
nlohmann::json PageTexts(const std::map<std::string, std::string>& pages) {
  char dir[] = "/tmp/qv_chunk_block_XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  for (const auto& [name, text] : pages) testing::WriteFile(std::string(dir) + "/" + name, text);
  // The checker prints each page's text nodes in order, with their lang.
  const testing::ProgramRun r = testing::RunProgram(
      testing::Python(), {std::string(QV_SOURCE_DIR) + "/tests/chunk/language_check.py", dir});
  std::filesystem::remove_all(dir);
  if (r.code == 77) return nullptr;
  EXPECT_EQ(r.code, 0) << r.err;
  const nlohmann::json read = nlohmann::json::parse(r.out, nullptr, false);
  nlohmann::json out;
  for (const auto& [name, nodes] : read.items()) {
    std::string text;
    for (const auto& node : nodes)
      for (const char ch : node[0].get<std::string>())
        if (!std::isspace(static_cast<unsigned char>(ch))) text += ch;
    out[name] = text;
  }
  return out;
}

// An HTML block whose end marker lies in a bracketed run takes the whole
// run, so that an edit of the block (a copy, a restyle, a removal) leaves
// every BEGIN with its END. Each body: 1 "before", 2 the block's start, the
// run that ends it from 3, then "after".
TEST_F(ScopeWalkTest, ABlockEndingInABracketedRunTakesTheWholeRun) {
  const std::string begin = "BEGIN Signature=0xFF85\n";
  const std::string end = "END Signature=0xFF85\n";
  const std::string colour = "COLOR Color.Flags=1 Color.Component1=255\n";
  const std::string open = "SPAN_BEGIN PropID=2\n", close = "SPAN_END PropID=2\n";
  const auto text = [](const char* t) {
    return std::string("TEXT FontID=0x0A000001 \"") + t + "\"\n";
  };
  const struct {
    const char* name;
    std::string run;
    DWORD last;  // the block's last record
  } cases[] = {
      {"text right after the BEGIN", begin + text("y</html>") + end, 5},
      {"colour before the text", begin + colour + text("y</html>") + end, 6},
      {"colour after the text", begin + text("y</html>") + colour + end, 6},
      {"the marker in the run's second text",
       begin + text("y") + open + text("</html>") + close + end, 8},
      // A run the block passes over, and a plain text that ends it.
      {"a run inside the block", begin + text("y") + end + text("</html>"), 6},
      {"plain text", text("y</html>"), 3},
  };
  const auto stored_item = [this](const char* name) {
    std::string all;
    BLOCKID item, value;
    WORD type = 0;
    DWORD length = 0;
    STATUS st = NSFItemInfo(note_, name, 0, &item, &type, &value, &length);
    while (st == NOERROR) {
      const char* p = static_cast<const char*>(MemLock(value));
      if (length > 2) all.append(p + 2, length - 2);
      MemUnlock(value);
      st = NSFItemInfoNext(note_, item, name, 0, &item, &type, &value, &length);
    }
    return all;
  };
  const auto page = [this](VexilRTItem* item) {
    char* html = Chunk(item, "Everything")->GenerateHTML("", "HTML", "", 0);
    EXPECT_NE(html, nullptr);
    if (html == nullptr) return std::string();
    const std::string out = std::string("<!DOCTYPE html><html><body>") + html + "</body></html>";
    QV_FREE(session_.get(), html);
    return out;
  };
  std::map<std::string, std::string> pages, expected;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string at = std::to_string(n++);
    VexilRTItem* item =
        ItemOver(Encode(text("before") + text("<html><b>x") + c.run + text("after")));
    EXPECT_EQ(Enumerate(Chunk(item, "HTML 1"), kSubActionRange), std::make_pair(DWORD{2}, c.last));
    EXPECT_EQ(Enumerate(Chunk(item, "After HTML 1"), kSubActionRange),
              std::make_pair(c.last + 1, c.last + 1));
    const std::string block = "<html><b>xy</html>";  // as the page shows it

    // Copied into another item of the note.
    const std::string seed = Encode(text("c"));
    ASSERT_EQ(ItemAppend(note_, 0, "Copy", 0, TYPE_COMPOSITE, seed.data(),
                         static_cast<DWORD>(seed.size())),
              NOERROR);
    auto* copy = new VexilRTItem(session_.get());
    ASSERT_EQ(copy->ConnectBackend(note_, "Copy", 0), NOERROR);
    EXPECT_EQ(Chunk(copy, "Everything")->AppendRTChunk(Chunk(item, "HTML 1"), 0), NOERROR);
    EXPECT_EQ(copy->Save(), NOERROR);
    EXPECT_TRUE(BracketsBalance(stored_item("Copy")));
    pages["copy" + at + ".html"] = page(copy);
    expected["copy" + at + ".html"] = "c" + block;
    delete copy;

    // Restyled, then removed.
    EXPECT_EQ(Chunk(item, "HTML 1")->ChangeFont("+Bold", nullptr, 0), NOERROR);
    EXPECT_TRUE(BracketsBalance(StoredBody()));
    pages["bold" + at + ".html"] = page(item);
    expected["bold" + at + ".html"] = "before" + block + "after";
    EXPECT_EQ(Chunk(item, "HTML 1")->Remove(), NOERROR);
    EXPECT_TRUE(BracketsBalance(StoredBody()));
    pages["removed" + at + ".html"] = page(item);
    expected["removed" + at + ".html"] = "beforeafter";
    delete item;
  }
  const nlohmann::json shown = PageTexts(pages);
  if (shown.is_null()) GTEST_SKIP() << "html5lib is not installed";
  for (const auto& [name, text] : expected) EXPECT_EQ(shown.value(name, ""), text) << name;
}

TEST_F(ScopeWalkTest, StepsCountsAndTheLastTarget) {
  VexilRTItem* item = ItemOver(Encode(kThreeTables));
  VexilRTChunk* range = Chunk(item, "Table 2-4");
  EXPECT_EQ(range->GetNextTarget(), 1);
  EXPECT_STREQ(range->definitionText, Chunk(item, "Table 3-5")->definitionText);
  VexilRTChunk* second = Chunk(item, "Table 2");
  EXPECT_EQ(second->GetNextTarget(), 1);
  EXPECT_STREQ(second->definitionText, Chunk(item, "Table 3")->definitionText);
  EXPECT_EQ(second->GetNextTarget(), 0);
  EXPECT_EQ(second->GetPreviousTarget(), 1);
  EXPECT_STREQ(second->definitionText, Chunk(item, "Table 3")->definitionText);

  VexilRTChunk* every = Chunk(item, "Table *");
  const std::string before = every->definitionText;
  EXPECT_EQ(every->GetNextTarget(), 0);
  EXPECT_EQ(every->GetLastTarget(), 0);
  EXPECT_EQ(before, every->definitionText);

  VexilRTChunk* first = Chunk(item, "Table 1");
  EXPECT_EQ(first->GetPreviousTarget(), 0);  // index 0 selects nothing
  EXPECT_EQ(first->GetLastTarget(), 1);
  EXPECT_STREQ(first->definitionText, Chunk(item, "Table 3")->definitionText);
  EXPECT_EQ(Enumerate(first, kSubActionRange).first, 19u);

  // Count: the chunk's definition and target type stay.
  VexilRTChunk* all = Chunk(item, "Everything");
  const std::string all_text = all->definitionText;
  const WORD all_type = all->targetType;
  EXPECT_EQ(all->GetCount("Table"), 3);
  EXPECT_EQ(all->GetCount("Text"), 10);
  EXPECT_EQ(all->GetCount("After Table"), 3);     // counted by probing
  EXPECT_EQ(all->GetCount("Text Substr 'o'"), 2);
  EXPECT_EQ(all->GetCount("Bogus"), -1);
  EXPECT_EQ(all->GetCount(std::string(4094, 'T').c_str()), -1);  // no room for " 1"
  EXPECT_EQ(all_text, all->definitionText);
  EXPECT_EQ(all_type, all->targetType);
  EXPECT_EQ(Chunk(item, "Table 2")->GetCount("Column"), 2);

  // A walk of GetNextTarget from index 1 ends where GetLastTarget does.
  VexilRTChunk* walker = Chunk(item, "Text 1");
  int steps = 1;
  while (walker->GetNextTarget() == 1) ++steps;
  EXPECT_EQ(steps, 10);
  VexilRTChunk* last = Chunk(item, "Text 1");
  EXPECT_EQ(last->GetLastTarget(), 1);
  EXPECT_STREQ(last->definitionText, Chunk(item, "Text 10")->definitionText);

  VexilRTItem* none = ItemOver(Encode("PARAGRAPH\nTEXT FontID=0x0A000001 \"x\"\n"));
  VexilRTChunk* missing = Chunk(none, "Table 1");
  EXPECT_EQ(missing->GetLastTarget(), 0);
  EXPECT_STREQ(missing->definitionText, Chunk(none, "Table 0")->definitionText);
  EXPECT_EQ(Chunk(none, "Everything")->GetCount("Table"), 0);
}

TEST_F(ScopeWalkTest, FindersFontTestAndStatistics) {
  // Runs: one, two, three, a, b, end.
  const std::string body =
      "PARAGRAPH\nTEXT FontID=0x0A000001 \"one\"\nPARAGRAPH\nTEXT FontID=0x0A000101 \"two\"\n"
      "PARAGRAPH\nTEXT FontID=0x0A000001 \"three words here\"\n"
      "BEGIN Signature=65531\nPRETABLEBEGIN Rows=1 Columns=1\n"
      "IDNAME Length=6 \"Totals\\x00\"\nEND Signature=65531\n"
      "TABLEBEGIN\n" + kCell + "TABLEEND\nPARAGRAPH\nTEXT FontID=0x0A000001 \"end\"\n";
  VexilRTItem* item = ItemOver(Encode(body));
  VexilRTChunk* all = Chunk(item, "Everything");
  struct Find {
    const char* text;
    const char* mode;
    unsigned long run;
  };
  const Find finds[] = {
      {"two", "EXACT", 2},    {"tw", "Exactly", 0},   {"three words here", "entire", 3},
      {"thr", "STARTS", 3},   {"ere", "ENDS", 3},      {"word", "SUBSTR", 3},
      {"zzz", "SUBSTR", 0},   {"zzz", "other", 1},    {"", "FONT", 1},
  };
  for (const Find& f : finds)
    EXPECT_EQ(all->FindTextChunk(1, f.text, static_cast<WORD>(std::strlen(f.text)), f.mode, nullptr),
              f.run)
        << f.text << " " << f.mode;
  EXPECT_EQ(all->FindTextChunk(1, "", 0, "FONT", "Bold"), 2u);
  VexilRTChunk* table = Chunk(item, "Table 1");
  EXPECT_EQ(table->FindTextChunk(1, "b", 1, "EXACT", nullptr), 5u);
  EXPECT_EQ(table->FindTextChunk(0, "end", 3, "EXACT", nullptr), 6u);
  EXPECT_EQ(table->FindTextChunk(0, "one", 3, "EXACT", nullptr), 0u);
  EXPECT_EQ(all->FindNamedChunk(1, "Table", "Totals", 6, "EXACT", nullptr), 1u);
  EXPECT_EQ(all->FindNamedChunk(1, "TableX", "Tot", 3, "STARTS", nullptr), 1u);
  EXPECT_EQ(all->FindNamedChunk(1, "Table", "Totalsx", 7, "EXACT", nullptr), 0u);
  VexilRTChunk* before = Chunk(item, "Before Table 1");
  EXPECT_EQ(before->FindTextChunk(1, "one", 3, "EXACT", nullptr), 0u);
  EXPECT_EQ(before->errorCode, 20017);

  EXPECT_EQ(all->FontInUse("Bold"), 1);
  EXPECT_EQ(all->FontInUse("Italic"), 0);
  EXPECT_EQ(all->FontInUse(nullptr), 0);
  EXPECT_EQ(Chunk(item, "Text 2")->FontInUse("Bold"), 1);
  EXPECT_EQ(Chunk(item, "Text 1")->FontInUse("Bold"), 0);

  EXPECT_EQ(all->GetRichTextStat(1), 3 + 3 + 16 + 1 + 1 + 3);
  EXPECT_EQ(all->GetRichTextStat(2), 27);
  EXPECT_EQ(all->GetRichTextStat(3), 1 + 1 + 3 + 1 + 1 + 1);
  EXPECT_EQ(all->GetRichTextStat(9), 0);
  EXPECT_EQ(Chunk(item, "Text 3")->GetRichTextStat(3), 3);
}

TEST_F(ScopeWalkTest, BadDefinitionsAndCutRecordsEndInAStatus) {
  // A hundred levels, a hundred ranges, texts of 4,096 bytes.
  std::string levels = "Table 1";
  for (int i = 1; i < 100; ++i) levels += "; Table 1";
  std::string ranges = "Text ";
  for (int i = 1; i <= 100; ++i) ranges += std::to_string(i * 2) + (i < 100 ? "," : "");
  VexilRTItem* item = ItemOver(Encode(kNested));
  EXPECT_EQ(Enumerate(Chunk(item, levels.c_str()), kSubActionRange).first, 0u);
  EXPECT_EQ(Enumerate(Chunk(item, ranges.c_str()), kSubActionRange),
            std::make_pair(DWORD{5}, DWORD{20}));
  const std::string long_text = "Text '" + std::string(4000, 'a') + "' 1";
  if (VexilRTChunk* c = item->DefineChunk(long_text.c_str()))
    EXPECT_EQ(Enumerate(c, kSubActionRange).first, 0u);
  // Past a hundred open BEGIN groups the depth is still counted: a text
  // group opened at depth 50 with 60 groups inside it ends at its own END.
  std::string groups;
  for (int i = 0; i < 49; ++i) groups += "BEGIN Signature=65451\n";
  groups += "BEGIN Signature=65413\nTEXT FontID=0x0A000001 \"t\"\n";  // 50, 51
  for (int i = 0; i < 60; ++i) groups += "BEGIN Signature=65451\n";
  for (int i = 0; i < 60; ++i) groups += "END Signature=65451\n";
  groups += "END Signature=65413\n";  // 172
  for (int i = 0; i < 49; ++i) groups += "END Signature=65451\n";
  VexilRTItem* nested = ItemOver(Encode(groups));
  EXPECT_EQ(Enumerate(Chunk(nested, "Text 1"), kSubActionRange),
            std::make_pair(DWORD{50}, DWORD{172}));
  // Qualifiers on every type, over records cut short.
  const std::string cut =
      "RAW ADFF0400\nRAW A402\nRAW 8AFF0400\nRAW 82FF0400\nRAW 8302\nRAW 7AFF0400\n"
      "RAW DD02\nRAW 85FF0400\nRAW 8102\nRAW FBFF0400\nRAW A502\nRAW DE02\nRAW D002\n";
  VexilRTItem* hostile = ItemOver(Encode(cut));
  for (WORD type = 1; type < kTargetTypeCount; ++type) {
    for (const char* qualifier : {"", "'x' ", "ID 'x' ", "Name 'x' ", "Font 'Bold' ", "Substr 'a' "}) {
      const std::string definition = std::string(kTargetTypeNames[type]) + " " + qualifier + "*";
      for (const char* scope : {"", "Inside ", "Outside ", "Before ", "After ", "Starts With ",
                                "Ends With "}) {
        VexilRTChunk* c = hostile->DefineChunk((std::string(scope) + definition).c_str());
        if (c == nullptr) continue;
        Enumerate(c, kSubActionRange);
        c->GetCount("Paragraph");
      }
    }
  }
}

TEST_F(ScopeWalkTest, InPlaceConversionOfTwoTablesKeepsWhatLiesBetween) {
  VexilRTItem* item = ItemOver(Encode(kThreeTables));
  VexilRTChunk* chunk = Chunk(item, "Table 1-2");
  chunk->ConvertInPlaceToHTML(nullptr);
  EXPECT_EQ(chunk->status, 0);
  std::string texts;
  int passthrough = 0;
  for (const HostRecord& r : testing::StoredRecords(StoredBody())) {
    if (r.signature == SIG_CD_HTMLBEGIN) ++passthrough;
    if (r.signature == SIG_CD_TEXT && r.bytes.size() > 8)
      texts.append(reinterpret_cast<const char*>(r.bytes.data()) + 8, r.bytes.size() - 8);
    texts += '|';
  }
  EXPECT_GE(passthrough, 2) << texts;  // each table converted
  // The paragraphs between and after the tables are still there.
  for (const char* kept : {"one|", "two|", "three|", "end|"})
    EXPECT_NE(texts.find(kept), std::string::npos) << kept << " in " << texts;
}

}  // namespace
}  // namespace qv::chunk_test

namespace qv::chunk_test {
namespace {

TEST_F(ScopeWalkTest, ProbingStopsAtTheLastInstance) {
  // Before and Ends With select records for any index past the last table:
  // counting and the last target stop at the last table there is.
  VexilRTItem* item = ItemOver(Encode(kThreeTables));
  VexilRTChunk* all = Chunk(item, "Everything");
  EXPECT_EQ(all->GetCount("Before Table"), 3);
  EXPECT_EQ(all->GetCount("Ends With Table"), 3);
  VexilRTChunk* before = Chunk(item, "Before Table 1");
  EXPECT_EQ(before->GetLastTarget(), 1);
  EXPECT_STREQ(before->definitionText, Chunk(item, "Before Table 3")->definitionText);
  VexilRTChunk* far = Chunk(item, "Ends With Table 4000000000");
  EXPECT_EQ(far->GetLastTarget(), 1);
  EXPECT_STREQ(far->definitionText, Chunk(item, "Ends With Table 3")->definitionText);
}

}  // namespace
}  // namespace qv::chunk_test
