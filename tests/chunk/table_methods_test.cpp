// New tables and tab runs put in at the targets of a chunk: the column
// widths and texts the table methods prepare, their refusals (the body as
// it was), tables before the first record and at the end, tab runs, and
// every table of the corpus rebuilt in a fresh memo from its rows, columns,
// first-row widths and texts, rendered and read back by html5lib.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chunk_test_support.h"
#include "core/table_slots.h"
#include "records/layouts.h"
#include "support/python.h"

namespace qv::chunk_test {
namespace {

// Makes one line for Encode. The text goes between the quotes as it is, so it must hold no double
// quote.
std::string Text(const char* t) { return std::string("TEXT FontID=0x0A000001 \"") + t + "\"\n"; }
// Two one-byte texts with a paragraph between them. Tests count on this: "Text 2" is the "b", and
// the two bytes are the 2 added to the byte total of the large-text test.
const std::string kBody = Text("a") + "PARAGRAPH\n" + Text("b");

// Record signatures as StoredRecords reports them. Cells are counted by kCell, their HTML
// attributes looked for in kCellHtml, and kBegin marks where a table starts.
constexpr WORD kCell = 0x00A4, kCellHtml = 0xFF7B, kText = 0xFF85, kBegin = 0x00A3;

// Keeps stored order, so an index into the result is a position in the body: in a table of 3
// columns, cell records 0 to 2 are the first row and 3 to 5 the second.
std::vector<testing::HostRecord> All(const std::string& stored, WORD sig) {
  std::vector<testing::HostRecord> out;
  for (const testing::HostRecord& r : testing::StoredRecords(stored))
    if (r.signature == sig) out.push_back(r);
  return out;
}

// The characters follow 8 bytes of header and fixed fields, so the record must be at least 8 bytes
// long; one of exactly 8 gives an empty string.
std::string TextOf(const testing::HostRecord& r) {
  return std::string(r.bytes.begin() + 8, r.bytes.end());
}

// The pages of a folder read by html5lib in the mode; null when html5lib
// is missing (the caller skips).
nlohmann::json ReadPages(const std::string& dir, const char* mode) {
  // One Python process reads the whole folder, so callers write their pages first and call this
  // once.
  const testing::ProgramRun run = testing::RunProgram(
      testing::Python(), {std::string(QV_SOURCE_DIR) + "/tests/render/check_output.py", mode, dir});
  // Exit code 77 means a needed Python package is missing. It becomes a JSON null, which is
  // distinct from the discarded value that the non-throwing parse below gives for unreadable
  // output.
  if (run.code == 77) return nullptr;
  EXPECT_EQ(run.code, 0) << run.err;
  return nlohmann::json::parse(run.out, nullptr, false);
}

class TableMethodsTest : public ChunkTest {
 protected:
  // Copies the generated text into a string before releasing the buffer through the session. A
  // null result becomes an empty page, which then fails the caller's searches.
  std::string Page(VexilRTItem* item) {
    VexilRTChunk* all = Chunk(item, "Everything");
    char* out = all->GenerateHTML("", "HTML", "", 0);
    std::string text = out != nullptr ? out : "";
    if (out != nullptr) QV_FREE(session_.get(), out);
    return text;
  }
  // The whole page written into the file (a large table outgrows the
  // generator's buffer).
  void PageToFile(VexilRTItem* item, const std::string& path) {
    // The ASSERT below leaves only this helper, not the test that called it. The file is closed
    // before returning, so its content is flushed by the time the Python reader opens it.
    VexilRTChunk* all = Chunk(item, "Everything");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    char* out = all->GenerateHTML("", "HTML", "", 0, nullptr, file, nullptr, nullptr);
    if (out != nullptr) QV_FREE(session_.get(), out);
    std::fclose(file);
  }
  // The slots are shared state that AppendTable fills. Read them straight after the call under
  // test, before another table call overwrites them.
  const TableSlots& Slots() { return Globals()->table; }
};

// Checks one width in three places: the prepared slot, the margins of the stored cell, and the
// HTML attribute that pixel and percent widths add.
TEST_F(TableMethodsTest, ColumnWidthsComeFromEachTextsWidth) {
  struct Case {
    const char* text;  // of the second column
    WORD width;        // of the second column
    bool fixed;
    const char* attribute;  // the cell's HTML attributes, or null
  };
  // Widths are in twips, 1440 to the inch. Width=2 gives 2 * 1440 = 2880, 50px gives 50 * 1440 /
  // 96 = 750, and 25% gives a quarter of 8640 = 2160. Both -1 and 0 make the column fixed, at 1440
  // and 0.
  const Case cases[] = {
      {"Width=2", 2880, false, nullptr},
      {"Width=50px", 750, false, "width='50'"},
      {"Width=25%", 2160, false, "width='25%'"},
      {"Width=-1", 1440, true, nullptr},
      {"Width=0", 0, true, nullptr},
      {"Width=0.5 Text=x", 720, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    VexilRTChunk* chunk = Chunk(ItemOver(Encode(kBody)), "Everything");
    // The null texts leave the outer columns at their default share, 8640 / 3 = 2880, whatever
    // width the middle column asks for.
    const char* texts[3] = {nullptr, c.text, nullptr};
    EXPECT_EQ(chunk->AppendTable(2, 3, 0, "", texts, 1), NOERROR);
    EXPECT_EQ(Slots().columnWidths[0], 2880);
    EXPECT_EQ(Slots().columnWidths[1], c.width);
    EXPECT_EQ(Slots().fixedWidth[1], c.fixed ? 1 : 0);
    EXPECT_EQ(Slots().columnOptions[1], nullptr);  // released
    const std::vector<testing::HostRecord> cells = All(StoredBody(), kCell);
    // Two rows of three columns. Index 1 is the second cell of the first row, and its width is the
    // right margin (word at 6) less the left margin (word at 4).
    ASSERT_EQ(cells.size(), 6u);
    EXPECT_EQ(testing::GetWord(cells[1].bytes.data(), 6) - testing::GetWord(cells[1].bytes.data(), 4),
              c.width);
    const std::vector<testing::HostRecord> html = All(StoredBody(), kCellHtml);
    if (c.attribute == nullptr) {
      EXPECT_TRUE(html.empty());
    } else {
      ASSERT_EQ(html.size(), 2u);  // one per row
      const std::string bytes(html[0].bytes.begin(), html[0].bytes.end());
      EXPECT_NE(bytes.find(c.attribute), std::string::npos);
    }
  }
}

// A multiplier is the number of pixels to the inch: with 48, 48px is one inch, 1440 twips. 0 and
// 1000 are out of range and fall back to 96, which gives 720.
TEST_F(TableMethodsTest, PixelMultiplierOutsideItsRangeIsNinetySix) {
  for (const char* options : {"PixelMultiplier=0", "PixelMultiplier=1000", "PixelMultiplier=48"}) {
    SCOPED_TRACE(options);
    VexilRTChunk* chunk = Chunk(ItemOver(Encode(kBody)), "Everything");
    const char* texts[1] = {"Width=48px"};
    EXPECT_EQ(chunk->AppendTable(1, 1, 0, options, texts, 1), NOERROR);
    // Only the option string naming 48 contains those digits, so the search picks out the one case
    // where the multiplier is accepted.
    EXPECT_EQ(Slots().columnWidths[0], std::string(options).find("48") != std::string::npos ? 1440 : 720);
  }
}

TEST_F(TableMethodsTest, RefusalsLeaveTheBodyAsItWas) {
  struct Case {
    const char* name;
    WORD rows, columns;
    const char* options;
    const char* text;
    WORD result;
    STATUS status;
    WORD code;
  };
  // The 100-inch column would need 144000 twips, past the 65535 a WORD holds. With a left margin
  // of 40 inches, 57600 twips, the first 6-inch column already ends at 66240. The last case
  // differs in kind: its arguments are in range and the formula fails to compile.
  const Case cases[] = {
      {"256 rows", 256, 1, "", nullptr, kCodeInvalidArgument, 0, 0},
      {"no rows", 0, 1, "", nullptr, kCodeInvalidArgument, 0, 0},
      {"65 columns", 1, 65, "", nullptr, kCodeInvalidArgument, 0, 0},
      {"no columns", 1, 0, "", nullptr, kCodeInvalidArgument, 0, 0},
      {"a 100-inch column", 1, 1, "", "Width=100", kCodeInvalidArgument, 0, 0},
      {"margins past 16 bits", 1, 2, "TableMarginLeft=40", "Width=6", kCodeInvalidArgument, 0, 0},
      {"a hide formula that does not compile", 1, 1, "HideFormula='@If('", nullptr,
       kStatusGenericFailure, kStatusGenericFailure, kCodeInvalidArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTChunk* chunk = Chunk(ItemOver(Encode(kBody)), "Everything");
    const std::string before = StoredBody();
    // 7 is a marker. A call refused for its arguments must return without writing the status, so
    // the marker survives; the formula failure has to replace it.
    chunk->status = 7;
    const char* texts[2] = {c.text, nullptr};
    EXPECT_EQ(chunk->AppendTable(c.rows, c.columns, 0, c.options, texts, 1), c.result);
    if (c.result == kCodeInvalidArgument) EXPECT_EQ(chunk->status, 7);  // untouched
    else EXPECT_EQ(chunk->status, c.status);
    EXPECT_EQ(chunk->errorCode, c.code);
    EXPECT_EQ(StoredBody(), before);
    // A refusal must also release what was prepared before it, or the next table call would start
    // with leftover column options or a held formula.
    for (char* t : Slots().columnOptions) EXPECT_EQ(t, nullptr);
    EXPECT_EQ(Slots().hideFormulaHeld, 0);
  }
}

// Goes through the overload that takes the column texts as separate arguments, all null here, so
// the cells come from the counts and the options alone.
TEST_F(TableMethodsTest, AHideFormulaHidesEveryCellParagraph) {
  VexilRTChunk* chunk = Chunk(ItemOver(Encode(kBody)), "Everything");
  EXPECT_EQ(chunk->AppendTable(1, 2, "HideFormula='1=1'", nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
            NOERROR);
  const std::string body = StoredBody();
  // One record for each of the two cells. This count also guards the loop below, which would pass
  // without checking anything if no definition matched its condition.
  EXPECT_EQ(All(body, 0xFFBB).size(), 2u);
  // Records whose word at 4 is 0 or 1 are passed over; in the others the bit 0x0800 of the word at
  // 62 has to be set.
  for (const testing::HostRecord& d : All(body, 0xFF82))
    if (testing::GetWord(d.bytes.data(), 4) > 1) EXPECT_NE(testing::GetWord(d.bytes.data(), 62) & 0x0800, 0);
}

TEST_F(TableMethodsTest, ThirtyColumnsShareTheWidthBeyondTheTwentiethText) {
  VexilRTChunk* chunk = Chunk(ItemOver(Encode(kBody)), "Everything");
  // Twenty pointers for thirty columns: the call must not read a text beyond the twentieth.
  std::vector<const char*> texts(20, "t");
  EXPECT_EQ(chunk->AppendTable(1, 30, 0, "", texts.data(), 1), NOERROR);
  // The columns without a text get the equal share, 8640 / 30 = 288 twips.
  for (int i = 20; i < 30; ++i) EXPECT_EQ(Slots().columnWidths[i], 288) << i;
  std::vector<std::string> cell_texts;
  const std::vector<testing::HostRecord> records = testing::StoredRecords(StoredBody());
  // Collecting starts at the table's begin record and stops at its end record (0x00A5), so the
  // body's own "a" and "b" stay out of the count.
  bool in_table = false;
  for (const testing::HostRecord& r : records) {
    if (r.signature == kBegin) in_table = true;
    if (in_table && r.signature == kText) cell_texts.push_back(TextOf(r));
    if (r.signature == 0x00A5) break;
  }
  // Thirty and not twenty: a cell with no column text still stores a text record, an empty one.
  ASSERT_EQ(cell_texts.size(), 30u);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(cell_texts[i], i < 20 ? "t" : "") << i;
}

TEST_F(TableMethodsTest, RowKeysOfTheFirstColumnOnlyAndTextInEveryRow) {
  VexilRTChunk* chunk = Chunk(ItemOver(Encode(kBody)), "Everything");
  const char* texts[2] = {"First", "Text=Second RowHeight=1"};
  EXPECT_EQ(chunk->AppendTable(3, 2, 0, "", texts, 1), NOERROR);
  const std::string body = StoredBody();
  // RowHeight stood in the second column's text, where it has no effect, so no row height record
  // (0x00E2) is stored.
  EXPECT_TRUE(All(body, 0x00E2).empty());
  int first = 0;
  for (const testing::HostRecord& t : All(body, kText)) first += TextOf(t) == "First";
  // A column's text is repeated in each row: three rows, three times "First".
  EXPECT_EQ(first, 3);
  const char* height[2] = {"Text=First RowHeight=0.5 TabLabel=One", "Second"};
  chunk = Chunk(ItemOver(Encode(kBody)), "Everything");
  EXPECT_EQ(chunk->AppendTable(3, 2, 0, "RowDisplay=TABBED", height, 1), NOERROR);
  const std::vector<testing::HostRecord> heights = All(StoredBody(), 0x00E2);
  // Given in the first column's text, the height applies to all three rows, one record each, at
  // 0.5 * 1440 = 720 twips.
  ASSERT_EQ(heights.size(), 3u);
  EXPECT_EQ(testing::GetWord(heights[0].bytes.data(), 2), 720);
  EXPECT_EQ(All(StoredBody(), 0xFFE3).size(), 3u);
}

TEST_F(TableMethodsTest, InsertBeforeTheFirstRecordStartsWithAParagraph) {
  // "Text 1" is the very first record of the body, so nothing precedes the place where the table
  // goes in.
  VexilRTChunk* chunk = Chunk(ItemOver(Encode(kBody)), "Text 1");
  EXPECT_EQ(chunk->InsertTable(1, 1, "", "x", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            NOERROR);
  const std::vector<WORD> sigs = Signatures(StoredBody());
  ASSERT_GE(sigs.size(), 4u);
  // The expected start is paragraph, text, paragraph, table begin: the table is led in by records
  // of its own rather than opening the body.
  EXPECT_EQ(sigs[0], 0x0081);
  EXPECT_EQ(sigs[1], kText);
  EXPECT_EQ(sigs[2], 0x0081);
  EXPECT_EQ(sigs[3], kBegin);
  // The old first text follows the table.
  const std::vector<testing::HostRecord> texts = All(StoredBody(), kText);
  ASSERT_GE(texts.size(), 2u);
  // The last text is still "b", so the old first text is the one before it. Counting from the end
  // keeps the check independent of how many texts the table stores.
  EXPECT_EQ(TextOf(texts[texts.size() - 2]), "a");
}

TEST_F(TableMethodsTest, TabRunsHoldAtMostThirtyTwoTabs) {
  struct Case {
    WORD count;
    int placement;
    size_t tabs;
  };
  // Placement 1 puts the run after the target and 0 before it. 40 tabs are cut to 32 in both
  // places, and a count of 0 still stores a run, with empty text.
  const Case cases[] = {{3, 1, 3}, {40, 1, 32}, {0, 1, 0}, {40, 0, 32}, {5, 0, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + (c.placement ? " after" : " before"));
    VexilRTChunk* chunk = Chunk(ItemOver(Encode(kBody)), "Text 2");
    EXPECT_EQ(chunk->AppendTabs(c.count, c.placement), NOERROR);
    const std::vector<testing::HostRecord> texts = All(StoredBody(), kText);
    ASSERT_EQ(texts.size(), 3u);
    // The target "b" is the second of the two old texts. A run after it is therefore third, and a
    // run before it takes the second place and moves "b" to third.
    const testing::HostRecord& run = c.placement ? texts[2] : texts[1];
    EXPECT_EQ(TextOf(run), std::string(c.tabs, '\t'));
    EXPECT_EQ(TextOf(c.placement ? texts[1] : texts[2]), "b");
  }
  // InsertTabs puts its run after the target, as AppendTabs does.
  VexilRTChunk* chunk = Chunk(ItemOver(Encode(kBody)), "Text 2");
  EXPECT_EQ(chunk->InsertTabs(3), NOERROR);
  const std::string inserted = StoredBody();
  chunk = Chunk(ItemOver(Encode(kBody)), "Text 2");
  EXPECT_EQ(chunk->AppendTabs(3), NOERROR);
  EXPECT_EQ(StoredBody(), inserted);
}

TEST_F(TableMethodsTest, LargeColumnTextsAreStoredWholeOrRefused) {
  VexilRTItem* item = ItemOver(Encode(kBody));
  VexilRTChunk* chunk = Chunk(item, "Everything");
  // Twenty texts of 61440 bytes make 1228800 bytes for the row, far more than a record with a
  // 16-bit length could hold.
  const std::string big(60 * 1024, 'x');
  std::vector<const char*> texts(20, big.c_str());
  const std::string before = StoredBody();
  const WORD result = chunk->AppendTable(1, 20, 0, "", texts.data(), 1);
  const std::string after = StoredBody();
  // Either outcome is accepted, but nothing between: a refusal, told by the result or by the
  // status, must leave the body byte for byte as it was.
  if (result != NOERROR || chunk->status != NOERROR) {
    EXPECT_EQ(after, before);
    return;
  }
  // Every cell holds its whole text, in text records of whole pieces.
  size_t text_bytes = 0;
  for (const testing::HostRecord& t : All(after, kText)) text_bytes += t.bytes.size() - 8;
  // A long text is split over several records, so the 8 leading bytes are taken off each one. The
  // total has to be 2 + 20 * 61440 = 1228802, with no byte lost or doubled at a split.
  EXPECT_EQ(text_bytes, 2 + 20 * big.size());
  EXPECT_EQ(All(after, kCell).size(), 20u);
}

// What a table option shows in the page.
TEST_F(TableMethodsTest, TableOptionsReadBackInThePage) {
  struct Case {
    const char* options;
    const char* texts[2];
    std::vector<std::string> shown;  // texts the page holds
  };
  // Colours are expected in the form the page writes them: the cell colour red as #ff0000, the
  // font colour #00ff00 as rgb(0,255,0).
  const std::vector<Case> cases = {
      {"TableName=Budget TableHTMLClass=fig", {"a", "b"}, {"fig"}},
      {"RowDisplay=TABBED", {"TabLabel=First Text=a", "b"}, {"First"}},
      {"RowDisplay=CAPTIONS", {"TabLabel=Cap Text=a", "b"}, {"Cap"}},
      {"", {"Text=a CellColor=red", "Text=b TextFont='Bold #00ff00'"}, {"#ff0000", "rgb(0,255,0)", "<strong>b"}},
      {"CellBorder=D", {"a", "b"}, {"border: 2px solid"}},
      {"CellBorder=N", {"a", "b"}, {"border:none"}},
  };
  char dir_template[] = "/tmp/qv_table_options_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    VexilRTItem* item = ItemOver(Encode(kBody));
    VexilRTChunk* chunk = Chunk(item, "Everything");
    EXPECT_EQ(chunk->AppendTable(1, 2, 0, c.options, c.texts, 1), NOERROR);
    std::string page = Page(item);
    // Written before the lowercasing below, so the CSS reader gets the page exactly as generated.
    testing::WriteFile(dir + "/p" + std::to_string(n++) + ".html", page);
    // Page and expected text are both lowercased, which makes the search ignore case. The cast is
    // needed because tolower is undefined for negative char values.
    for (char& ch : page) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (std::string s : c.shown) {
      for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_NE(page.find(s), std::string::npos) << s << "\n" << page.substr(0, 3000);
    }
  }
  // tinycss2 reads every style attribute of the pages (the colours too).
  const nlohmann::json styles = ReadPages(dir, "css-many");
  // Removed before the skip and the checks, so neither leaves the folder behind.
  std::filesystem::remove_all(dir);
  if (styles.is_null()) GTEST_SKIP() << "tinycss2 is not installed";
  for (const auto& [name, errors] : styles.items()) EXPECT_TRUE(errors.empty()) << name << errors.dump();
}

// A first-row cell text of the corpus as a column text: printable ASCII,
// quoted with a character it does not hold; others by their position.
std::string ColumnText(const std::string& raw, size_t k) {
  std::string text;
  for (char ch : raw) {
    // Bytes above 0x7E are caught whether char is signed or not: as negative values they fall
    // under the first comparison, otherwise under the second.
    if (ch < 0x20 || ch > 0x7E) return "c" + std::to_string(k);
    text += ch;
  }
  // The cut comes before the trimming because it can itself leave a space at the end.
  if (text.size() > 120) text.resize(120);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  // The first quote character absent from the text is used; a text that holds all four falls
  // through to the placeholder.
  for (char quote : {'\'', '"', '|', '~'})
    if (text.find(quote) == std::string::npos) return std::string(1, quote) + text + quote;
  return "c" + std::to_string(k);
}

// Undoes the quoting of ColumnText. A placeholder such as c3 starts with no quote character and
// comes back unchanged, and a quoted empty text gives an empty string.
std::string Unquoted(const std::string& quoted) {
  return quoted.size() >= 2 && (quoted[0] == '\'' || quoted[0] == '"' || quoted[0] == '|' ||
                                quoted[0] == '~')
             ? quoted.substr(1, quoted.size() - 2)
             : quoted;
}

// The two lists grow together, one entry for each first-row cell taken, so index k is the same
// column in both.
struct CorpusTable {
  std::string origin;
  unsigned rows = 0;
  std::vector<unsigned> widths;       // first-row twips
  std::vector<std::string> texts;     // first-row first texts (stored bytes)
};

// The top-level tables of a stored body: rows, first-row widths and texts.
std::vector<CorpusTable> TablesOf(const std::string& origin, const std::string& body) {
  std::vector<CorpusTable> out;
  int depth = 0;
  CorpusTable t;
  // Starts as true so that a text standing before the first cell is not taken; a first-row cell
  // opens it again.
  bool text_taken = true;
  for (const testing::HostRecord& r : testing::StoredRecords(body)) {
    const WORD s = r.signature;
    if (s == 0x00A3 || s == 0x00CF) {
      // The depth is tested before it is raised, so an outermost begin record starts a new table
      // while a nested one leaves t alone.
      if (depth++ == 0) {
        t = CorpusTable();
        t.origin = origin;
      }
      continue;
    }
    if (s == 0x00A5 || s == 0x00D1) {
      // Stored when the outermost table closes, provided a first-row cell was found. An end record
      // without a begin takes the depth to -1, which the next line puts back to 0.
      if (--depth == 0 && !t.widths.empty()) out.push_back(t);
      if (depth < 0) depth = 0;
      continue;
    }
    // Skips what lies outside tables and the contents of nested ones, whose cells and texts would
    // otherwise mix with the outer table's.
    if (depth != 1) continue;
    // The bytes at 2 and 3 are row and column, the words at 4 and 6 the margins, hence the minimum
    // of 8 bytes.
    if (s == 0x00A4 && r.bytes.size() >= 8) {
      const unsigned row = r.bytes[2];
      // The row count is the highest row number plus one, so a row with several cells counts once.
      if (row + 1 > t.rows) t.rows = row + 1;
      // A first-row cell is taken only if its column number is the next in turn. After columns 0
      // and 1, a cell at column 3 is passed over, because two widths are held and 2 is expected.
      if (row == 0 && r.bytes[3] == t.widths.size()) {
        t.widths.push_back(testing::GetWord(r.bytes.data(), 6) - testing::GetWord(r.bytes.data(), 4));
        t.texts.emplace_back();
        text_taken = false;
      } else {
        // Closes the collecting, so a text in a later row or in a passed-over cell is not added to
        // the last column taken.
        text_taken = true;
      }
    } else if (s == kText && !text_taken && r.bytes.size() > 8) {
      // Takes the first non-empty text of the cell; later ones are ignored.
      t.texts.back() = TextOf(r);
      text_taken = true;
    }
  }
  return out;
}

TEST_F(TableMethodsTest, EveryCorpusTableRebuiltRendersItsRowsCellsAndWidths) {
  std::vector<CorpusTable> tables;
  // Keeps tables within the limits AppendTable accepts, 255 rows and 64 columns, so that a refusal
  // further down can only concern the widths.
  for (const testing::CorpusRichTextItem& c : testing::CorpusRichText())
    for (CorpusTable& t : TablesOf(c.origin, c.bytes))
      if (t.rows >= 1 && t.rows <= 255 && t.widths.size() <= 64) tables.push_back(t);
  if (tables.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  char dir_template[] = "/tmp/qv_table_methods_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  struct Expected {
    std::string origin;
    unsigned rows;
    std::vector<std::string> texts;
    std::vector<unsigned> widths;
  };
  std::map<std::string, Expected> expected;
  const char* const units[3] = {"inches", "pixels", "percent"};
  for (size_t n = 0; n < tables.size(); ++n) {
    const CorpusTable& t = tables[n];
    // The unit changes from table to table, so the corpus as a whole exercises all three while
    // each table is built once.
    const int unit = static_cast<int>(n % 3);
    SCOPED_TRACE(t.origin + " " + units[unit]);
    std::vector<std::string> texts;
    unsigned total = 0;
    for (unsigned w : t.widths) total += w;
    // Texts and widths are given for at most 20 columns; further ones get empty cells and the
    // default share.
    for (size_t k = 0; k < t.widths.size() && k < 20; ++k) {
      char width[64];
      const unsigned w = t.widths[k];
      // For a column of 2160 twips in a table 8640 wide, the three forms are 1.5000, 144px and
      // 25%. Pixels and percent drop fractions, and a total of 0 falls back to 10%.
      if (unit == 0) std::snprintf(width, sizeof width, "%.4f", w / 1440.0);
      if (unit == 1) std::snprintf(width, sizeof width, "%upx", w * 96 / 1440);
      if (unit == 2) std::snprintf(width, sizeof width, "%u%%", total ? w * 100 / total : 10);
      texts.push_back("Text=" + ColumnText(t.texts[k], k) + " Width=" + width);
    }
    // Filled only once texts is complete: adding a string can move the others and would leave
    // earlier pointers dangling.
    std::vector<const char*> pointers;
    for (const std::string& s : texts) pointers.push_back(s.c_str());
    VexilRTItem* item = ItemOver(Encode(kBody));
    VexilRTChunk* chunk = Chunk(item, "Everything");
    const WORD result = chunk->AppendTable(static_cast<WORD>(t.rows),
                                           static_cast<WORD>(t.widths.size()), 0, "",
                                           pointers.data(), 1);
    if (result == kCodeInvalidArgument) {
      // Only a table whose margins would pass 16 bits is refused.
      unsigned long x = 1440;
      // Starts from the 1440 twips of the default left margin and adds the prepared widths, which
      // the slots still hold after the refusal.
      for (size_t k = 0; k < t.widths.size(); ++k) x += Slots().columnWidths[k];
      EXPECT_GT(x, 65535ul);
      continue;
    }
    ASSERT_EQ(result, NOERROR);
    ASSERT_EQ(chunk->status, NOERROR);
    Expected e{t.origin, t.rows, {}, {}};
    for (size_t k = 0; k < t.widths.size(); ++k) {
      // html5lib's cell texts are read without white space.
      std::string shown = k < texts.size() ? Unquoted(ColumnText(t.texts[k], k)) : "";
      std::erase_if(shown, [](char ch) { return std::isspace(static_cast<unsigned char>(ch)); });
      e.texts.push_back(shown);
      // The expected width comes from the slots and not from the corpus, since the conversion to
      // pixels or percent has already rounded it.
      e.widths.push_back(Slots().columnWidths[k]);
    }
    const std::string name = "t" + std::to_string(n) + ".html";
    PageToFile(item, dir + "/" + name);
    expected[name] = e;
  }
  const nlohmann::json pages = ReadPages(dir, "tables-many");
  std::filesystem::remove_all(dir);
  if (pages.is_null()) GTEST_SKIP() << "html5lib is not installed";
  // One page for each table that was not refused; a difference means that a page was lost or not
  // read.
  ASSERT_EQ(pages.size(), expected.size());
  for (const auto& [name, e] : expected) {
    SCOPED_TRACE(e.origin + " " + name);
    const nlohmann::json& page = pages[name];
    const nlohmann::json& got = page["tables"];
    // The body around the table holds no other, and nested corpus tables were not rebuilt, so a
    // page shows exactly one.
    ASSERT_EQ(got.size(), 1u);
    const nlohmann::json& rows = got[0]["rows"];
    ASSERT_EQ(rows.size(), e.rows);
    // The rows are all compared with the same texts, because AppendTable repeats a column's text
    // in each row.
    for (const nlohmann::json& row : rows) {
      ASSERT_EQ(row.size(), e.texts.size());
      for (size_t k = 0; k < row.size(); ++k) EXPECT_EQ(row[k].get<std::string>(), e.texts[k]) << k;
    }
    const nlohmann::json& cols = got[0]["cols"];
    ASSERT_EQ(cols.size(), e.widths.size());
    // Twips become whole pixels at 96 to the inch with the fraction dropped: 2160 gives 144px, and
    // 2000 gives 133px.
    for (size_t k = 0; k < cols.size(); ++k)
      EXPECT_EQ(cols[k].get<std::string>(), "width:" + std::to_string(e.widths[k] * 96 / 1440) + "px;")
          << k;
  }
}

}  // namespace
}  // namespace qv::chunk_test
