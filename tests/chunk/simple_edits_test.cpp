// The simple edits of a chunk (fonts, paragraphs, highlights, removal of
// hotspots, links, sections and fields, cell merges and splits, table
// options) through the editing frame: over every body of the notes-cd
// corpus (its raw rich-text items and the DXL notes qvdb imports) on the
// whole item and on a definition that selects part of it, with AutoSave on
// and off, the results, status words and saves the frame gives; the cell
// merges of the DXL tables read back by html5lib; the edge cases of the
// methods' arguments and the input they refuse.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chunk_test_support.h"
#include "options/text.h"
#include "platform/cset.h"
#include "records/layouts.h"
#include "support/python.h"

namespace qv::chunk_test {
namespace {

namespace C = layout::CDTABLECELL;

// LMBCS of a UTF-8 text, by the platform's own translation.
std::string Lmbcs(const std::string& utf8) {
  std::vector<char> out(utf8.size() * 3 + 8);
  const DWORD n = TranslateToLmbcs(nullptr, utf8.c_str(), CSET_NULTERM, out.data(),
                                   static_cast<DWORD>(out.size()), CSET_UTF8);
  return std::string(out.data(), n);
}

std::string Text(const std::string& t) { return "TEXT FontID=0x0A000001 \"" + t + "\"\n"; }
const std::string kPar = "PARAGRAPH\n";

// A method as a call on a chunk: its status (for MergeCells, which answers
// 1 or 0, the status word) and whether the answer agrees with the status
// word as the frame leaves it.
struct Method {
  const char* name;
  const char* part;  // a definition that selects part of a body
  std::function<int(VexilRTChunk*)> run;
  bool merge = false;
};

const std::vector<Method>& Methods() {
  static const std::vector<Method> methods = {
      {"ChangeFont", "Paragraph 3", [](VexilRTChunk* c) { return int(c->ChangeFont("+Bold DarkRed", nullptr, 1)); }},
      {"ChangeParagraph", "Paragraph 3",
       [](VexilRTChunk* c) { return int(c->ChangeParagraph("Justify=center", nullptr, 0)); }},
      {"Highlight", "Paragraph 3", [](VexilRTChunk* c) { return int(c->Highlight(1)); }},
      {"HighlightText", "Paragraph 3", [](VexilRTChunk* c) { return int(c->HighlightText("e", 0)); }},
      {"RemoveHotspots", "Paragraph 3", [](VexilRTChunk* c) { return int(c->RemoveHotspots()); }},
      {"RemoveLinks", "Paragraph 3", [](VexilRTChunk* c) { return int(c->RemoveLinks(0)); }},
      {"RemoveSections", "Section 1", [](VexilRTChunk* c) { return int(c->RemoveSections()); }},
      {"RemoveFields", "Field *", [](VexilRTChunk* c) { return int(c->RemoveFields(nullptr, 0)); }},
      {"MergeCells", "Table 1", [](VexilRTChunk* c) { return c->MergeCells(1, 1, 2, 2); }, true},
      {"SplitCells", "Table 1", [](VexilRTChunk* c) { return int(c->SplitCells()); }},
      {"ChangeTable", "Table 1",
       [](VexilRTChunk* c) { return int(c->ChangeTable("RowCycleMilliseconds=100", 24)); }},
  };
  return methods;
}

// The stored Body of every note of the DXL corpus that qvdb imports (empty
// when the corpus is absent), with the note's file and name as origin.
std::vector<testing::CorpusRichTextItem> ImportedDxlBodies(const std::string& db_path) {
  std::vector<testing::CorpusRichTextItem> out;
  const std::vector<std::string> files = testing::CorpusDxlFiles({".xml", ".form"});
  if (files.empty()) return out;
  EXPECT_EQ(testing::RunQvdb({"create", db_path}).code, 0);
  std::vector<std::string> args = {"import-dxl", db_path};
  args.insert(args.end(), files.begin(), files.end());
  const testing::ProgramRun run = testing::RunQvdb(args);
  EXPECT_EQ(run.code, 0) << run.err;
  DBHANDLE db = NULLHANDLE;
  if (DbOpen(db_path.c_str(), &db) != NOERROR) return out;
  for (const testing::NoteItem& b : testing::RichTextItems(db)) {
    if (strcasecmp(b.name.c_str(), "Body") != 0 && strcasecmp(b.name.c_str(), "$Body") != 0) continue;
    NOTEHANDLE note = NULLHANDLE;
    if (NoteOpen(db, b.note, 0, &note) != NOERROR) continue;
    std::string all;
    BLOCKID item, value;
    WORD type = 0;
    DWORD length = 0;
    for (STATUS st = NSFItemInfo(note, b.name.c_str(), static_cast<WORD>(b.name.size()), &item, &type,
                                 &value, &length);
         st == NOERROR;
         st = NSFItemInfoNext(note, item, b.name.c_str(), static_cast<WORD>(b.name.size()), &item,
                              &type, &value, &length)) {
      const char* p = static_cast<const char*>(MemLock(value));
      if (length > 2) all.append(p + 2, length - 2);
      MemUnlock(value);
    }
    NoteClose(note);
    if (!all.empty()) out.push_back({"imported note " + std::to_string(b.note) + " " + b.name, all});
  }
  DbClose(db);
  return out;
}

class SimpleEditsTest : public ChunkTest {
 protected:
  NOTEID NoteId() {
    NOTEID id = 0;
    NoteGetInfo(note_, _NOTE_ID, &id);
    return id;
  }
  // Whether the item renders as HTML (a page comes out).
  bool Renders(VexilRTItem* item) {
    VexilRTChunk* all = item->DefineChunk("Everything");
    if (all == nullptr) return false;
    char* out = all->GenerateHTML("", "HTML", "", 0, nullptr, nullptr, nullptr);
    const bool page = out != nullptr && out[0] != '\0';
    if (out != nullptr) QV_FREE(session_.get(), out);
    return page;
  }
};

// Every method on every corpus body, on the whole item and on part of it,
// with AutoSave on and off (by turns, body by body): the answer agrees
// with the status word; every
// method but MergeCells succeeds, MergeCells merges (1) or refuses with 257;
// with AutoSave on the note is saved once after a method that succeeded
// and never after one that failed (MergeCells' first pass saves nothing);
// a failed method leaves the body byte for byte; the placement flag reads
// 1. Each body a whole-item edit changed, saved, walks whole in qvdb dump
// (as its unedited copy does) and renders.
TEST_F(SimpleEditsTest, EveryMethodOnEveryCorpusBody) {
  std::vector<testing::CorpusRichTextItem> bodies = testing::CorpusRichText();
  if (bodies.empty()) GTEST_SKIP() << "corpus absent";
  for (testing::CorpusRichTextItem& b : ImportedDxlBodies(data_.File("dxl.nsf"))) bodies.push_back(b);
  std::map<std::string, int> merged;  // merges made, by definition
  std::vector<testing::NoteItem> originals, saved;
  std::vector<size_t> saved_body;
  std::vector<std::string> saved_case;
  for (size_t n = 0; n < bodies.size(); ++n) {
    const testing::CorpusRichTextItem& body = bodies[n];
    SCOPED_TRACE(body.origin);
    VexilRTItem* original = ItemOver(body.bytes);
    originals.push_back({NoteId(), "Body"});
    const bool renders = Renders(original);
    delete original;
    for (const Method& m : Methods()) {
      for (const char* definition : {"Everything", m.part}) {
        // AutoSave on the whole item for every other body, on the part for
        // the rest: each method meets both settings on both definitions.
        const bool whole_item = std::string(definition) == "Everything";
        {
          const int auto_save = whole_item == (n % 2 == 0) ? 1 : 0;
          const std::string name = std::string(m.name) + " on " + definition +
                                   (auto_save ? " with AutoSave" : " without AutoSave");
          SCOPED_TRACE(name);
          VexilRTItem* item = ItemOver(body.bytes);
          const std::string before = StoredBody();
          item->autoSave = static_cast<short>(auto_save);
          VexilRTChunk* chunk = Chunk(item, definition);
          if (chunk == nullptr) {
            delete item;
            continue;
          }
          NoteUpdates() = 0;
          const int answer = m.run(chunk);
          const STATUS status = chunk->status;
          if (m.merge) {
            EXPECT_EQ(answer, status == NOERROR ? 1 : 0);
            EXPECT_TRUE(status == NOERROR || status == kStatusGenericFailure) << status;
            if (status == NOERROR) ++merged[definition];
          } else {
            EXPECT_EQ(answer, static_cast<int>(status));
            EXPECT_EQ(status, NOERROR);
          }
          EXPECT_EQ(NoteUpdates(), auto_save && status == NOERROR ? 1 : 0);
          EXPECT_EQ(chunk->appendFlag, 1);
          if (status != NOERROR) EXPECT_EQ(StoredBody(), before);
          if (status == NOERROR && whole_item) {
            if (!auto_save) EXPECT_EQ(item->Save(), NOERROR);
            if (renders) EXPECT_TRUE(Renders(item));
            saved.push_back({NoteId(), "Body"});
            saved_body.push_back(n);
            saved_case.push_back(name);
          }
          delete item;
        }
      }
    }
  }
  // The DXL tables give merges on the whole item and on their first table.
  EXPECT_GT(merged["Everything"], 0);
  EXPECT_GT(merged["Table 1"], 0);

  // One qvdb run reads the unedited bodies, one the saved ones.
  const auto whole = [](const std::vector<std::string>& records) {
    if (records.empty()) return false;
    for (const std::string& line : records)
      if (line.find("records end early") != std::string::npos) return false;
    return true;
  };
  NoteClose(note_);
  note_ = NULLHANDLE;
  const std::string path = data_.File("chunk.nsf");
  const std::vector<std::vector<std::string>> first = DumpedRecordsOf(path, originals);
  const std::vector<std::vector<std::string>> after = DumpedRecordsOf(path, saved);
  for (size_t i = 0; i < saved.size(); ++i) {
    SCOPED_TRACE(bodies[saved_body[i]].origin + ": " + saved_case[i]);
    if (whole(first[saved_body[i]])) EXPECT_TRUE(whole(after[i]));
  }
}

// The cell records of a stored body: flags and spans.
struct Cell {
  int flags, rowSpan, columnSpan;
};
std::vector<Cell> CellsOf(const std::string& stored) {
  std::vector<Cell> cells;
  for (const testing::HostRecord& r : testing::StoredRecords(stored)) {
    if (r.signature != SIG_CD_TABLECELL) continue;
    const BYTE* b = r.bytes.data();
    cells.push_back({b[C::kStoredFlagsAt], b[C::kStoredRowSpanAt], b[C::kStoredColumnSpanAt]});
  }
  return cells;
}

// MergeCells on the first table of every DXL body that has one: a free 2 x
// 2 range merges (1) and the page html5lib reads shows one cell spanning
// two rows and two columns; merging over that merged cell again, and a
// range past every table, answer 0 with 257 and leave the body byte for
// byte.
TEST_F(SimpleEditsTest, MergeCellsOnTheTablesOfTheDxlBodies) {
  const std::vector<testing::CorpusRichTextItem> bodies = ImportedDxlBodies(data_.File("dxl.nsf"));
  if (bodies.empty()) GTEST_SKIP() << "corpus absent";
  char dir_template[] = "/tmp/qv_simple_edits_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  std::vector<std::string> pages;
  for (size_t n = 0; n < bodies.size(); ++n) {
    SCOPED_TRACE(bodies[n].origin);
    VexilRTItem* item = ItemOver(bodies[n].bytes);
    VexilRTChunk* chunk = Chunk(item, "Table 1");
    const std::string before = StoredBody();
    // No table, or one too small or already merged there: refused whole.
    if (chunk->MergeCells(1, 1, 2, 2) != 1) {
      EXPECT_EQ(chunk->status, kStatusGenericFailure);
      EXPECT_EQ(StoredBody(), before);
      delete item;
      continue;
    }
    EXPECT_EQ(chunk->status, NOERROR);
    const std::string merged = StoredBody();
    bool spans = false;
    for (const Cell& c : CellsOf(merged)) spans |= c.rowSpan == 2 && c.columnSpan == 2;
    EXPECT_TRUE(spans);
    // The range holds the merged cell now; a range past the table merges
    // nothing.
    EXPECT_EQ(chunk->MergeCells(1, 1, 2, 2), 0);
    EXPECT_EQ(chunk->status, kStatusGenericFailure);
    EXPECT_EQ(chunk->MergeCells(2, 2, 2, 3), 0);
    EXPECT_EQ(chunk->status, kStatusGenericFailure);
    EXPECT_EQ(chunk->MergeCells(200, 1, 201, 2), 0);
    EXPECT_EQ(chunk->status, kStatusGenericFailure);
    EXPECT_EQ(StoredBody(), merged);
    const std::string page = "t" + std::to_string(n) + ".html";
    std::FILE* file = std::fopen((dir + "/" + page).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    char* out = Chunk(item, "Everything")->GenerateHTML("", "HTML", "", 0, nullptr, file, nullptr, nullptr);
    if (out != nullptr) QV_FREE(session_.get(), out);
    std::fclose(file);
    pages.push_back(page);
    delete item;
  }
  ASSERT_FALSE(pages.empty());
  const testing::ProgramRun run = testing::RunProgram(
      testing::Python(), {std::string(QV_SOURCE_DIR) + "/tests/chunk/check_spans.py", dir});
  std::filesystem::remove_all(dir);
  if (run.code == 77) GTEST_SKIP() << "html5lib is not installed";
  ASSERT_EQ(run.code, 0) << run.err;
  const nlohmann::json read = nlohmann::json::parse(run.out, nullptr, false);
  for (const std::string& page : pages) {
    SCOPED_TRACE(page);
    // The first table's first row starts with a cell of two rows and two
    // columns.
    ASSERT_TRUE(read.contains(page));
    EXPECT_EQ(read[page], (nlohmann::json{2, 2}));
  }
}

// The font ids and texts of the text records of a stored body.
std::vector<std::pair<DWORD, std::string>> Runs(const std::string& stored) {
  std::vector<std::pair<DWORD, std::string>> runs;
  for (const testing::HostRecord& r : testing::StoredRecords(stored))
    if (r.signature == SIG_CD_TEXT)
      runs.emplace_back(LoadDword(r.bytes.data() + 4), std::string(r.bytes.begin() + 8, r.bytes.end()));
  return runs;
}

std::vector<std::string> TextsOf(const std::string& stored) {
  std::vector<std::string> texts;
  for (const auto& [font, text] : Runs(stored))
    if (!text.empty()) texts.push_back(text);
  return texts;
}

// A table of rows x columns whose cells hold "rRcC"; cell (1,2) spans two
// columns and (1,3) is covered by it when merged is set.
std::string Table(int rows, int columns, bool merged) {
  std::string t = kPar + Text("before") + "TABLEBEGIN LeftMargin=1440\n";
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      std::string fields;
      if (merged && r == 0 && c == 1) fields = " ColumnSpan=2";
      if (merged && r == 0 && c == 2) fields = " Flags=4";
      t += "TABLECELL Row=" + std::to_string(r) + " Column=" + std::to_string(c) + fields + "\n";
      t += kPar + Text("r" + std::to_string(r + 1) + "c" + std::to_string(c + 1));
    }
  return t + "TABLEEND\n" + kPar + Text("after");
}

// The edge cases of the methods' arguments.
TEST_F(SimpleEditsTest, EdgeCases) {
  // A definition that matches nothing: each method but MergeCells rewrites
  // the item unchanged, answers 0 and saves once; MergeCells merges
  // nothing: 0 with 257, unsaved.
  for (const Method& m : Methods()) {
    SCOPED_TRACE(m.name);
    VexilRTItem* item = ItemOver(Encode(Text("alpha") + kPar + Text("beta")));
    const std::string before = StoredBody();
    item->autoSave = 1;
    VexilRTChunk* chunk = Chunk(item, "Table 4");
    NoteUpdates() = 0;
    const int answer = m.run(chunk);
    if (m.merge) {
      EXPECT_EQ(answer, 0);
      EXPECT_EQ(chunk->status, kStatusGenericFailure);
      EXPECT_EQ(NoteUpdates(), 0);
      EXPECT_EQ(StoredBody(), before);
    } else {
      EXPECT_EQ(answer, 0);
      EXPECT_EQ(chunk->status, NOERROR);
      EXPECT_EQ(NoteUpdates(), 1);
      EXPECT_EQ(Runs(StoredBody()), Runs(before));
    }
    delete item;
  }

  // HighlightText: count 0 takes the whole text, a count that many leading
  // characters (a two-byte character counted as one).
  const std::string zurich = Lmbcs("Z\xC3\xBCrich");
  struct Highlight {
    WORD count;
    std::vector<std::string> texts;
  };
  const std::string z2 = Lmbcs("Z\xC3\xBC");
  const Highlight highlights[] = {
      {0, {"in ", zurich, " and ", zurich}},
      {2, {"in ", z2, "rich and ", z2, "rich"}},
      {6, {"in ", zurich, " and ", zurich}},
      {60, {"in ", zurich, " and ", zurich}},  // beyond the text: the whole text
  };
  for (const Highlight& h : highlights) {
    SCOPED_TRACE(h.count);
    VexilRTItem* item = ItemOver(Encode(Text("in " + zurich + " and " + zurich)));
    VexilRTChunk* chunk = Chunk(item, "Everything");
    ASSERT_EQ(chunk->HighlightText(zurich.c_str(), h.count), NOERROR);
    const auto runs = Runs(StoredBody());
    EXPECT_EQ(TextsOf(StoredBody()), h.texts);
    // The found texts are red and bold, the rest as stored.
    for (const auto& [font, text] : runs) {
      if (text.empty()) continue;
      const bool found = text == h.texts[1];
      EXPECT_EQ(font == 0x0A000001u, !found) << text;
    }
    delete item;
  }

  // RemoveFields: a name with length 0 is the whole name; a shorter length
  // compares that many bytes; a length beyond the name is the name.
  struct Fields {
    const char* name;
    WORD length;
    size_t left;
  };
  const Fields fields[] = {{"City", 0, 1}, {"Citylights", 4, 1}, {"City", 300, 1}, {"Cit", 0, 2}};
  for (const Fields& f : fields) {
    SCOPED_TRACE(std::string(f.name) + " " + std::to_string(f.length));
    VexilRTItem* item = ItemOver(Encode(Text("a") + kPar + Text("b")));
    VexilRTChunk* chunk = Chunk(item, "Everything");
    for (const char* name : {"City", "Country"})
      ASSERT_EQ(chunk->AppendField(name, "Text", "Editable", nullptr, 0, nullptr, 0, nullptr, 0,
                                   nullptr, nullptr, 0, nullptr, nullptr),
                NOERROR);
    EXPECT_EQ(chunk->RemoveFields(f.name, f.length), NOERROR);
    size_t left = 0;
    for (const testing::HostRecord& r : testing::StoredRecords(StoredBody()))
      left += r.signature == SIG_CD_FIELD ? 1 : 0;
    EXPECT_EQ(left, f.left);
    delete item;
  }

  // ChangeTable with a length shorter than its text takes the leading
  // bytes: "RowCycleMilliseconds=1" of "...=100" gives a timer of 1.
  {
    VexilRTItem* item = ItemOver(Encode(Table(2, 2, false)));
    VexilRTChunk* chunk = Chunk(item, "Table 1");
    const std::string options = "RowCycleMilliseconds=100";
    EXPECT_EQ(chunk->ChangeTable(options.c_str(), 22), NOERROR);
    EXPECT_EQ(options, "RowCycleMilliseconds=100");
    EXPECT_STREQ(chunk->GetTargetProperties("Table", "RowCycleMilliseconds"), "1");
    delete item;
  }

  // MergeCells over rows 1-2 and columns 1-2 of a table whose cell in row
  // 1, column 2 is merged already: 0 with 257, the table unchanged.
  {
    VexilRTItem* item = ItemOver(Encode(Table(3, 3, true)));
    const std::string before = StoredBody();
    item->autoSave = 1;
    VexilRTChunk* chunk = Chunk(item, "Table 1");
    NoteUpdates() = 0;
    EXPECT_EQ(chunk->MergeCells(1, 1, 2, 2), 0);
    EXPECT_EQ(chunk->status, kStatusGenericFailure);
    EXPECT_EQ(NoteUpdates(), 0);
    EXPECT_EQ(StoredBody(), before);
    delete item;
  }
}

// Input the methods refuse or take apart safely: a clear status, the item
// as it was (or, for a search that finds nothing, its texts as they were),
// nothing read past a buffer (the texts sit at the end of their own heap
// blocks, so ASan sees any read past them).
TEST_F(SimpleEditsTest, BadInput) {
  // MergeCells with a range the table cannot hold.
  struct Range {
    const char* name;
    WORD top, left, bottom, right;
  };
  const Range ranges[] = {
      {"row 0", 0, 1, 2, 2},
      {"column 0", 1, 0, 2, 2},
      {"last row before the first", 2, 1, 1, 2},
      {"last column before the first", 1, 2, 2, 1},
      {"rows 255", 255, 1, 255, 2},
      {"rows to 255", 1, 1, 255, 2},
      {"the largest numbers", 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
  };
  for (const Range& r : ranges) {
    SCOPED_TRACE(r.name);
    VexilRTItem* item = ItemOver(Encode(Table(3, 3, false)));
    const std::string before = StoredBody();
    item->autoSave = 1;
    VexilRTChunk* chunk = Chunk(item, "Table 1");
    NoteUpdates() = 0;
    EXPECT_EQ(chunk->MergeCells(r.top, r.left, r.bottom, r.right), 0);
    EXPECT_EQ(chunk->status, kStatusGenericFailure);
    EXPECT_EQ(NoteUpdates(), 0);
    EXPECT_EQ(StoredBody(), before);
    delete item;
  }

  // Texts at the end of heap blocks of their own size.
  const auto owned = [](const std::string& text) {
    std::vector<char> block(text.begin(), text.end());
    block.push_back('\0');
    return block;
  };
  const std::string body = Encode(Text("alpha") + kPar + Text("beta"));
  struct Search {
    const char* name;
    std::string text;
    WORD count;
  };
  const Search searches[] = {
      {"5,000 characters, all of them", std::string(5000, 'q'), 0},
      {"5,000 characters, counted", std::string(5000, 'q'), 5000},
      {"a count beyond 5,000 characters", std::string(5000, 'q'), 0xFFFF},
      {"a group byte at the end", "alph\x10", 0},
      {"a group byte at the end, counted", "alph\x10", 5},
      {"bytes of no character set", "\x80\xFF\x81\x14", 3},
      {"a lead byte alone", "\x12", 1},
  };
  for (const Search& s : searches) {
    SCOPED_TRACE(s.name);
    VexilRTItem* item = ItemOver(body);
    const std::vector<std::string> texts = TextsOf(StoredBody());
    VexilRTChunk* chunk = Chunk(item, "Everything");
    const std::vector<char> text = owned(s.text);
    EXPECT_EQ(chunk->HighlightText(text.data(), s.count), NOERROR);
    EXPECT_EQ(chunk->status, NOERROR);
    EXPECT_EQ(TextsOf(StoredBody()), texts);
    for (const auto& [font, t] : Runs(StoredBody())) EXPECT_EQ(font, 0x0A000001u) << t;
    delete item;
  }

  // RemoveFields with a name of 300 characters and a length above it:
  // no field has that name, every field stays.
  {
    VexilRTItem* item = ItemOver(body);
    VexilRTChunk* chunk = Chunk(item, "Everything");
    ASSERT_EQ(chunk->AppendField("City", "Text", "Editable", nullptr, 0, nullptr, 0, nullptr, 0,
                                 nullptr, nullptr, 0, nullptr, nullptr),
              NOERROR);
    const std::string before = StoredBody();
    const std::vector<char> name = owned(std::string(300, 'C'));
    for (WORD length : {WORD{301}, WORD{4000}, WORD{0xFFFF}}) {
      SCOPED_TRACE(length);
      EXPECT_EQ(chunk->RemoveFields(name.data(), length), NOERROR);
      EXPECT_EQ(Runs(StoredBody()), Runs(before));
      size_t fields = 0;
      for (const testing::HostRecord& r : testing::StoredRecords(StoredBody()))
        fields += r.signature == SIG_CD_FIELD ? 1 : 0;
      EXPECT_EQ(fields, 1u);
    }
    delete item;
  }
}

}  // namespace
}  // namespace qv::chunk_test
