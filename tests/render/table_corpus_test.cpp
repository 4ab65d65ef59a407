// Every table of the notes-cd corpus rendered through PrXMLStr with the
// default options, with classes (MoveStylesInline=No), with
// StandardFontTags=Yes, as XHTML and with UseJavaScript=Yes, read back by html5lib: no parse error
// but the doctype; one table element per table not hidden, as many rows as
// the table has, in each row as many cells as the row's cell records, each
// cell's text inside its own cell, nested tables inside their cells, and
// the column group of the first row. The XHTML reads in xmllint; Chromium
// loads every page with the cells' texts.
//
// Each cell's colour and borders against its records: every corpus body as
// the Body of a note, rendered by the generator, its cells read back from
// the item's loaded record list (with the table and pre-table links the
// loader gives each cell), and each cell's bgcolor, background and four
// borders, as html5lib and tinycss2 read them, equal to what its records,
// its neighbours' and its table's say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "VexilRTChunk.h"
#include "options/colors.h"
#include "platform/cset.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "render/corpus_text_support.h"
#include "render/stream_test_support.h"
#include "support/xml_reader.h"

namespace qv {
namespace {

using testing::HostBytes;
using testing::HostRecord;
using testing::Python;
using testing::SqueezeUtf8;
using testing::Utf8Of;




bool IsBegin(WORD sig) { return sig == 0x00A3 || sig == 0x00CF; }
bool IsCell(WORD sig) { return sig == 0x00A4 || sig == 0x00D0; }
bool IsEnd(WORD sig) { return sig == 0x00A5 || sig == 0x00D1; }
bool IsText(WORD sig) { return sig == 0xFF85 || sig == 0xFFE4; }

// What the records say of one table.
struct Cell {
  size_t index = 0;  // of the cell record in the run
  unsigned row = 0;
  std::vector<std::string> texts;  // squeezed UTF-8 of the cell's own text records
};
struct Table {
  size_t index = 0;  // of the table begin record in the run
  std::vector<Cell> cells;
  unsigned last_row = 0;
  std::vector<unsigned> first_row_widths;  // twips
  bool fit = false;
  bool hidden = false;
};

// The paragraph ids whose definitions hide their paragraphs.
std::set<unsigned> HiddenIds(const std::vector<HostRecord>& records) {
  std::set<unsigned> ids;
  for (const HostRecord& rec : records) {
    if (rec.signature != 0xFF82 || rec.bytes.size() < 64) continue;
    if (testing::GetWord(rec.bytes.data(), 62) & (0x0010 | 0x8000)) {
      ids.insert(testing::GetWord(rec.bytes.data(), 4));
    }
  }
  return ids;
}

// The tables in the order their start tags come, with what the output
// must show of each: a table is hidden when it holds paragraph references
// and all of them name hidden definitions (then its nested tables go too).
// Whether a text record's face is a symbol font (its text comes out as
// the symbols).
bool SymbolFace(VexilRTItem& item, const HostRecord& rec) {
  char face[64] = {};
  return item.FindFaceByID(rec.bytes[4], face) &&
         (std::strncmp(face, "Wingding", 8) == 0 || std::strncmp(face, "Webdings", 8) == 0 ||
          std::strncmp(face, "Symbol", 6) == 0);
}

std::vector<Table> TablesOf(VexilRTItem& item, const std::vector<HostRecord>& records,
                            bool respect_hidden) {
  const std::set<unsigned> hidden = HiddenIds(records);
  std::vector<Table> tables;
  std::vector<size_t> open;
  std::vector<size_t> first_nested;  // per open table: where its nested tables start
  std::vector<size_t> refs;
  std::vector<size_t> visible_refs;
  unsigned pab = 0;
  for (size_t index = 0; index < records.size(); ++index) {
    const HostRecord& rec = records[index];
    const WORD sig = rec.signature;
    if (sig == 0x0083) {
      pab = testing::GetWord(rec.bytes.data(), 2);
      for (size_t k = 0; k < open.size(); ++k) {
        ++refs[k];
        if (hidden.count(pab) == 0) ++visible_refs[k];
      }
    }
    if (IsBegin(sig)) {
      open.push_back(tables.size());
      first_nested.push_back(tables.size() + 1);
      refs.push_back(0);
      visible_refs.push_back(0);
      Table t;
      t.index = index;
      t.fit = rec.bytes.size() > 13 && (testing::GetWord(rec.bytes.data(), 12) & 1);
      tables.push_back(t);
    } else if (IsEnd(sig) && !open.empty()) {
      Table& t = tables[open.back()];
      t.hidden = respect_hidden && refs.back() > 0 && visible_refs.back() == 0;
      // A hidden table takes the tables nested in it along.
      for (size_t k = first_nested.back(); t.hidden && k < tables.size(); ++k) tables[k].hidden = true;
      first_nested.pop_back();
      open.pop_back();
      refs.pop_back();
      visible_refs.pop_back();
    } else if (IsCell(sig) && !open.empty()) {
      Table& t = tables[open.back()];
      Cell c;
      c.index = index;
      c.row = rec.bytes[2];
      if (t.cells.empty() || c.row == t.cells.front().row) {
        const unsigned w = testing::GetWord(rec.bytes.data(), 6) - testing::GetWord(rec.bytes.data(), 4);
        if (rec.bytes[3] < 64) t.first_row_widths.push_back(w & 0xFFFF);
      }
      if (c.row > t.last_row) t.last_row = c.row;
      t.cells.push_back(c);
    } else if (IsText(sig) && !open.empty() && rec.bytes.size() > 8) {
      Table& t = tables[open.back()];
      if (t.cells.empty() || (respect_hidden && hidden.count(pab) != 0)) continue;
      if (SymbolFace(item, rec)) continue;
      const std::string text = SqueezeUtf8(Utf8Of(std::string(rec.bytes.begin() + 8, rec.bytes.end())));
      if (!text.empty()) t.cells.back().texts.push_back(text);
    }
  }
  return tables;
}

struct Form {
  const char* suffix;
  const char* generation;
  std::string options;
  bool respect_hidden;
};

TEST(TableCorpus, EveryTableRendersWithItsRowsAndCells) {
  const auto items = testing::CorpusRichText();
  if (items.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  char dir_template[] = "/tmp/qv_table_corpus_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const Form forms[] = {
      {"default", "HTML", "", true},
      {"classes", "HTML", "MoveStylesInline=No", true},
      {"standard", "HTML", "StandardFontTags=Yes", true},
      {"xhtml", "XHTML", "", true},
      // Tabbed, caption and click tables with the header script's frames.
      {"script", "HTML", "UseJavaScript=Yes", true},
  };
  std::map<std::string, std::vector<Table>> expected;
  std::map<std::string, std::string> origins;
  int n = 0;
  int table_count = 0;
  for (const auto& ci : items) {
    for (const Form& form : forms) {
      SCOPED_TRACE(ci.origin + " " + form.suffix);
      testing::StreamRender r(form.options, form.generation);
      r.rc().OpenStream();
      const std::vector<HostRecord> records = testing::HostRecords(&r.item(), ci.bytes);
      std::vector<Table> tables = TablesOf(r.item(), records, form.respect_hidden);
      if (tables.empty()) break;
      ASSERT_EQ(r.RenderWithDefinitions(records), 0);
      const std::string name = std::to_string(n++) + "-" + form.suffix + ".html";
      origins[name] = ci.origin;
      table_count += static_cast<int>(tables.size());
      expected[name] = std::move(tables);
      testing::WriteFile(dir + "/" + name, r.All());
    }
  }
  ASSERT_GT(table_count, 0);
  const std::string script = std::string(QV_SOURCE_DIR) + "/tests/render/check_output.py";
  testing::ProgramRun run = testing::RunProgram(Python(), {script, "tables-many", dir});
  if (run.code == 77) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "html5lib is not installed";
  }
  ASSERT_EQ(run.code, 0) << run.err;
  const nlohmann::json result = nlohmann::json::parse(run.out);
  EXPECT_EQ(result.size(), origins.size());
  for (const auto& [name, page] : result.items()) {
    SCOPED_TRACE(origins[name] + " " + name);
    EXPECT_TRUE(page["errors"].empty()) << page["errors"].dump();
    std::vector<const Table*> shown;
    for (const Table& t : expected[name]) {
      if (!t.hidden) shown.push_back(&t);
    }
    const nlohmann::json& got = page["tables"];
    ASSERT_EQ(got.size(), shown.size());
    for (size_t i = 0; i < shown.size(); ++i) {
      SCOPED_TRACE("table " + std::to_string(i));
      const Table& want = *shown[i];
      const nlohmann::json& rows = got[i]["rows"];
      ASSERT_EQ(rows.size(), want.last_row + 1u);
      std::map<unsigned, std::vector<const Cell*>> by_row;
      for (const Cell& c : want.cells) by_row[c.row].push_back(&c);
      for (unsigned row = 0; row <= want.last_row; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        const nlohmann::json& cells = rows[row];
        ASSERT_EQ(cells.size(), by_row[row].size());
        for (size_t k = 0; k < cells.size(); ++k) {
          const std::string text = cells[k].get<std::string>();
          size_t at = 0;
          for (const std::string& piece : by_row[row][k]->texts) {
            const size_t found = text.find(piece, at);
            EXPECT_NE(found, std::string::npos) << "cell " << k << " lacks " << piece.substr(0, 60);
            if (found != std::string::npos) at = found + piece.size();
          }
        }
      }
      // The column group: one column per first-row cell, in pixels or in
      // percent of the table.
      const nlohmann::json& cols = got[i]["cols"];
      if (!cols.empty()) {
        ASSERT_EQ(cols.size(), want.first_row_widths.size());
        unsigned total = 0;
        for (unsigned w : want.first_row_widths) total += w;
        for (size_t k = 0; k < cols.size(); ++k) {
          const unsigned w = want.first_row_widths[k];
          if (cols[k].get<std::string>().find('%') == std::string::npos) {
            EXPECT_EQ(cols[k].get<std::string>(), "width:" + std::to_string(w * 96 / 1440) + "px;");
          } else {
            EXPECT_NE(total, 0u);
          }
        }
      }
    }
  }
  // tinycss2 reads every style attribute and style element of the pages:
  // the cells' borders, colours and widths, the border rules.
  const testing::ProgramRun css = testing::RunProgram(Python(), {script, "css-many", dir});
  if (css.code != 77) {
    ASSERT_EQ(css.code, 0) << css.err;
    const nlohmann::json styles = nlohmann::json::parse(css.out);
    for (const auto& [name, errors] : styles.items()) {
      EXPECT_TRUE(errors.empty()) << origins[name] << " " << name << " " << errors.dump();
    }
  }
  // Chromium loads every page, and the text of each cell html5lib found is
  // in the page's text as the browser laid it out, in order.
  const testing::ProgramRun browser = testing::RunProgram(Python(), {script, "chromium-many", dir});
  if (browser.code != 77) {
    ASSERT_EQ(browser.code, 0) << browser.out << browser.err;
    const nlohmann::json loaded = nlohmann::json::parse(browser.out);
    EXPECT_EQ(loaded.size(), origins.size());
    for (const auto& [name, text] : loaded.items()) {
      SCOPED_TRACE(origins[name] + " " + name);
      const std::string body = text.get<std::string>();
      ASSERT_NE(body.rfind("ERR", 0), 0u) << body;
      for (const auto& table : result[name]["tables"]) {
        size_t at = 0;  // in order within a table (a nested one lies inside its cell)
        for (const auto& row : table["rows"]) {
          for (const auto& cell : row) {
            const std::string piece = cell.get<std::string>().substr(0, 40);
            if (piece.empty()) continue;
            const size_t found = body.find(piece, at);
            EXPECT_NE(found, std::string::npos) << "Chromium lacks " << piece;
            if (found != std::string::npos) at = found;
          }
        }
      }
    }
  }
  // The XHTML pages are well-formed XML (the named entities that the XHTML
  // doctype of a whole page declares written as a number for the reader).
  std::map<std::string, std::string> xhtml_of;  // file -> its item and page
  for (const auto& [name, origin] : origins) {
    if (name.find("-xhtml") == std::string::npos) continue;
    std::string page = testing::ReadFile(dir + "/" + name);
    static const std::set<std::string> kXmlEntities = {"amp", "lt", "gt", "quot", "apos"};
    for (size_t at = page.find('&'); at != std::string::npos; at = page.find('&', at + 1)) {
      size_t end = at + 1;
      while (end < page.size() && std::isalnum(static_cast<unsigned char>(page[end]))) ++end;
      if (end == at + 1 || end >= page.size() || page[end] != ';' || page[at + 1] == '#') continue;
      if (kXmlEntities.count(page.substr(at + 1, end - at - 1)) == 0) {
        page.replace(at, end + 1 - at, "&#160;");
      }
    }
    testing::WriteFile(dir + "/" + name, page);
    xhtml_of[dir + "/" + name] = origin + " " + name;
  }
  // One xmllint run over them all.
  std::vector<std::string> xhtml_files;
  for (const auto& [file, which] : xhtml_of) xhtml_files.push_back(file);
  const testing::XmlLintRun lint = testing::XmlLint(xhtml_files, false);
  if (lint.code != 127 && std::filesystem::exists("/usr/bin/xmllint")) {
    for (const auto& [file, which] : xhtml_of) {
      SCOPED_TRACE(which);
      EXPECT_EQ(lint.errors.count(file), 0u) << lint.errors.at(file).substr(0, 800);
    }
    EXPECT_EQ(lint.code, 0) << lint.err.substr(0, 800);
  }
  std::filesystem::remove_all(dir);
}


// The four Configuration forms of the corpus: each has a cell whose
// background is the image resource "design\blue-gradient.gif". With the
// default options the cell names the cleaned file; under DISK, with no
// database holding the resource, the cell gets no picture, a log line
// names it, and the page is otherwise the same: the rest of the table and
// of the form is rendered.
TEST(TableCorpus, ConfigurationFormsNameTheirCellPictureOrLogItsAbsence) {
  const std::string picture = "background-image: url(design_blue-gradient.gif);background-repeat:";
  char folder_template[] = "/tmp/qv_config_images_XXXXXX";
  ASSERT_NE(mkdtemp(folder_template), nullptr);
  const std::string folder = folder_template;
  int forms = 0;
  for (const auto& ci : testing::CorpusRichText()) {
    if (ci.origin.rfind("Configuration_", 0) != 0 || ci.origin.find(":$Body") == std::string::npos) continue;
    SCOPED_TRACE(ci.origin);
    ++forms;
    auto render = [&](const std::string& options, std::string* log_text) {
      testing::StreamRender r(options);
      testing::LogCapture log;
      EXPECT_EQ(r.RenderWithDefinitions(testing::HostRecords(&r.item(), ci.bytes)), 0);
      *log_text = log.Text();
      return r.Out();
    };
    std::string log_text;
    std::string page = render("AddNewlines=No", &log_text);
    const size_t at = page.find(picture);
    ASSERT_NE(at, std::string::npos) << page;
    EXPECT_EQ(page.find("background-image", at + 1), std::string::npos);
    const std::string disk =
        render("AddNewlines=No ImageHandling=DISK ImageResourceToDisk=Yes ImageDirectory=" + folder, &log_text);
    EXPECT_NE(log_text.find("background image 'design\\blue-gradient.gif' not found in the database: left out"),
              std::string::npos)
        << log_text;
    // The default page without the picture's declarations (the image, its
    // repeat, position and size) is the DISK page.
    while (page.compare(at, 11, "background-") == 0) page.erase(at, page.find(';', at) + 1 - at);
    EXPECT_EQ(disk, page);
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  std::filesystem::remove_all(folder);
  if (forms == 0) GTEST_SKIP() << "the notes-cd corpus is absent";
  EXPECT_EQ(forms, 4);
}

// ---- Each cell's colour and borders against its records -------------------

unsigned Byte(const RTRecordNode* n, size_t at) {
  return n != nullptr && at < n->length ? static_cast<unsigned char>(n->data[at]) : 0u;
}
unsigned Word(const RTRecordNode* n, size_t at) { return Byte(n, at) | Byte(n, at + 1) << 8; }
DWORD Dword(const RTRecordNode* n, size_t at) {
  return Word(n, at) | static_cast<DWORD>(Word(n, at + 2)) << 16;
}

// A cell's four border widths: the 4-bit ones of its word at 12 when its
// flags say so, else the 2-bit ones of its byte at 10.
struct Widths {
  unsigned top = 0, right = 0, bottom = 0, left = 0;
};
Widths OwnWidths(const RTRecordNode* cell) {
  Widths w;
  if (Byte(cell, 11) & 0x02) {
    const unsigned v = Word(cell, 12);
    w = {v >> 8 & 15, v >> 4 & 15, v >> 12 & 15, v & 15};
  } else {
    const unsigned v = Byte(cell, 10);
    w = {v >> 4 & 3, v >> 2 & 3, v >> 6 & 3, v & 3};
  }
  return w;
}

// A colour value (flags word, red, green, blue) of a record.
struct ColourValue {
  unsigned flags = 0, red = 0, green = 0, blue = 0;
};
bool ColourAt(const RTRecordNode* n, size_t at, ColourValue* v) {
  if (n == nullptr || n->length < at + 6) return false;
  *v = {Word(n, at), Byte(n, at + 2), Byte(n, at + 3), Byte(n, at + 4)};
  return true;
}
DWORD Packed(unsigned r, unsigned g, unsigned b) { return r | g << 8 | b << 16; }
DWORD RgbOf(const ColourValue& v, DWORD base) {
  if (v.flags & 0x0004) return base;
  if (v.flags & 0x0008) return Packed(240, 240, 240);
  return Packed(v.red, v.green, v.blue);
}
std::string Hex(DWORD rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb & 0xFF, rgb >> 8 & 0xFF, rgb >> 16 & 0xFF);
  return text;
}
std::string Css(const ColourValue& v, bool alpha, DWORD base) {
  char text[40];
  const DWORD rgb = RgbOf(v, base);
  std::snprintf(text, sizeof text, (v.flags & 0x0004) && alpha ? "rgba(%u,%u,%u,0)" : "rgb(%u,%u,%u)",
                rgb & 0xFF, rgb >> 8 & 0xFF, rgb >> 16 & 0xFF);
  return text;
}
double Luma(DWORD rgb) {
  return ((rgb & 0xFF) * 299.0 + (rgb >> 8 & 0xFF) * 587.0 + (rgb >> 16 & 0xFF) * 114.0) / 1000.0 + 1.0;
}
double Contrast(DWORD a, DWORD b) { return std::max(Luma(a), Luma(b)) / std::min(Luma(a), Luma(b)); }

// The records of a cell: those after it at its depth (nested tables
// stepped over) up to the next cell or its table's end.
template <typename F>
void ForEachOwnRecord(const RTRecordNode* cell, F f) {
  int depth = 0;
  for (const RTRecordNode* n = cell->next; n != nullptr; n = n->next) {
    if (IsBegin(n->signature)) {
      ++depth;
    } else if (IsEnd(n->signature)) {
      if (depth-- == 0) return;
    } else if (depth == 0 && (IsCell(n->signature) || !f(n))) {
      return;
    }
  }
}

// What a cell's records say its start tag shows.
struct CellLook {
  std::string bgcolor;           // "" for none
  std::string background;        // the gradient, white space removed; "" for none
  std::string background_color;  // its solid colour
  nlohmann::json borders;        // per side [width, style, colour]; null: not checked
  std::string border_class;      // "brdr" and the key, in class mode
};

struct LookOptions {
  bool css3 = true;      // gradients and rgba colours (CSS3=, on by default)
  bool classes = false;  // MoveStylesInline=No
};

// Whether the cell's id-name record gives it a class of its own (its class
// text, or class= among its other attributes), which keeps its own
// borders off.
bool OwnClass(const RTRecordNode* cell) {
  bool own = false;
  ForEachOwnRecord(cell, [&](const RTRecordNode* n) {
    if (n->signature != 0xFF7B) return true;
    size_t at = 26;  // the texts: id, class, style, title, other attributes, name
    for (int part = 0; part < 5; ++part) {
      const size_t length = Word(n, 4 + 2 * part);
      if (part == 1) own = length != 0;
      if (part == 4 && at < n->length) {
        const std::string other(n->data + at, std::min<size_t>(length, n->length - at));
        own = own || other.find("class=") != std::string::npos;
      }
      at += length;
    }
    return false;
  });
  return own;
}

// One table of the loaded list: its cells in record order, their grid,
// its begin and pre-table records (the cells' links) and how its borders
// are drawn.
class TableLooks {
 public:
  TableLooks(const std::vector<const RTRecordNode*>& cells, const LookOptions& o) : cells_(cells), o_(o) {
    for (const RTRecordNode* c : cells_) {
      grid_[{Byte(c, 2), Byte(c, 3)}] = c;
      columns_ = std::max(columns_, Byte(c, 3) + 1);
    }
    const auto* extra = cells_.empty() ? nullptr : static_cast<const RTCellExtra*>(cells_[0]->extra);
    begin_ = extra != nullptr ? extra->tableBegin : nullptr;
    pre_ = extra != nullptr ? extra->preTable : nullptr;
    // Borderless when every cell's widths are 0, one border for all when
    // every width is 1, else a border of each cell's own.
    bool borderless = true, uniform = true;
    for (const RTRecordNode* c : cells_) {
      const Widths w = Shared(c, Byte(c, 15) == 1);
      for (unsigned v : {w.top, w.right, w.bottom, w.left}) {
        borderless = borderless && v == 0;
        uniform = uniform && v == 1;
      }
    }
    per_cell_ = !borderless && !uniform;
    const unsigned kind = Byte(pre_, 20);
    tabbed_ = pre_ != nullptr && (kind == 4 || (kind == 5 && (Dword(pre_, 4) & 0x0080)));
    const unsigned flags = Word(begin_, 12);
    const bool inner = pre_ != nullptr && (Word(pre_, 36) & 0x0001);
    decorated_ = begin_ != nullptr && pre_ != nullptr && ((flags & 0x000C) || inner);
    style_ = (flags & 0x0008) ? "ridge" : (flags & 0x0004) ? "groove" : "solid";
    colour_ = inner ? Hex(Packed(Byte(pre_, 38), Byte(pre_, 39), Byte(pre_, 40))) : "black";
  }

  CellLook Look(const RTRecordNode* cell, DWORD base) const {
    CellLook look;
    Colour(cell, base, &look);
    Borders(cell, &look);
    return look;
  }

 private:
  // The widths with the edges shared with the neighbours: the left one is
  // the left neighbour's right one; with the bottom rule, in a cell one
  // column wide, the bottom one is the top one of the cell below.
  Widths Shared(const RTRecordNode* cell, bool bottom_rule) const {
    Widths w = OwnWidths(cell);
    const unsigned row = Byte(cell, 2), column = Byte(cell, 3);
    if (column > 0) {
      const auto left = grid_.find({row, column - 1});
      if (left != grid_.end()) w.left = OwnWidths(left->second).right;
    }
    if (bottom_rule && Byte(cell, 15) == 1) {
      const auto below = grid_.find({row + 1, column});
      if (below != grid_.end()) w.bottom = OwnWidths(below->second).top;
    }
    return w;
  }

  static nlohmann::json Side(unsigned width, const std::string& style, const std::string& colour) {
    if (width == 0) return {0, "none", "currentcolor"};
    return {width, style, colour};
  }

  void Borders(const RTRecordNode* cell, CellLook* look) const {
    if (per_cell_ && !tabbed_) {
      if (OwnClass(cell)) {
        look->borders = {{"top", Side(0, "", "")}, {"right", Side(0, "", "")},
                         {"bottom", Side(0, "", "")}, {"left", Side(0, "", "")}};
        return;
      }
      const Widths w = Shared(cell, true);
      if (!decorated_ && o_.classes) {
        char key[8];
        std::snprintf(key, sizeof key, "%u%u%u%u", w.top, w.right, w.bottom, w.left);
        look->border_class = std::string("brdr") + key;
        look->borders = {{"top", Side(0, "", "")}, {"right", Side(0, "", "")},
                         {"bottom", Side(0, "", "")}, {"left", Side(0, "", "")}};
        return;
      }
      const std::string style = decorated_ ? style_ : "solid";
      const std::string colour = decorated_ ? colour_ : "black";
      look->borders = {{"top", Side(w.top, style, colour)}, {"right", Side(w.right, style, colour)},
                       {"bottom", Side(w.bottom, style, colour)}, {"left", Side(w.left, style, colour)}};
      return;
    }
    // One border for all sides: the left width.
    const unsigned w = Shared(cell, false).left;
    nlohmann::json all = Side(w, decorated_ ? style_ : "solid", decorated_ ? colour_ : "black");
    nlohmann::json top_left = all;
    if (decorated_ && tabbed_ && w != 0) {
      all = Side(2, "groove", o_.css3 ? "rgba(0,0,0,0.8)" : "black");
      top_left = o_.css3 ? Side(2, "groove", "rgba(240,240,240,0.6)") : all;
    }
    look->borders = {{"top", top_left}, {"right", all}, {"bottom", all}, {"left", top_left}};
  }

  void Colour(const RTRecordNode* cell, DWORD base, CellLook* look) const {
    const RTRecordNode* background = nullptr;
    ForEachOwnRecord(cell, [&](const RTRecordNode* n) {
      if (n->signature != 0xD3) return true;
      background = n;
      return false;
    });
    if (background != nullptr) {
      ColourValue start, end;
      if (!ColourAt(background, 2, &start)) return;
      if (!(o_.css3 && (Byte(cell, 11) & 0x10) && ColourAt(background, 8, &end))) {
        look->bgcolor = Hex(RgbOf(start, base));
        return;
      }
      const ColourValue fallback = Fallback(cell, start, end, base);
      look->bgcolor = Hex(RgbOf(fallback, base));
      look->background = std::string("linear-gradient(") +
                         ((Byte(cell, 11) & 0x40) ? "toright," : "tobottom,") + Css(start, true, base) +
                         "," + Css(end, true, base) + ")";
      look->background_color = (fallback.flags & 0x0004) ? "transparent" : Css(fallback, false, base);
      return;
    }
    const unsigned index = Word(cell, 16);
    if (cell->length >= 18 && index >= 1 && index < kPaletteSize) {
      look->bgcolor = Hex(PaletteRgb(static_cast<WORD>(index)));
      return;
    }
    // The table's style colours.
    const unsigned flags = Word(begin_, 12) & 0x6F80;
    if (begin_ == nullptr || pre_ == nullptr || flags == 0) return;
    const unsigned row = Byte(cell, 2), column = Byte(cell, 3);
    const bool last = column + 1 == columns_;
    bool first = false;
    if (flags == 0x6F80) first = true;
    else if (flags & 0x0400) first = column % 2 == 1;
    else if (flags & 0x0800) first = row % 2 == 1;
    else if (flags & 0x0080) first = row == 0 || column == 0;
    else if (flags & 0x0200) first = column == 0;
    else if (flags & 0x0100) first = row == 0;
    else if (flags & 0x2000) first = row == 0 || last;
    else first = last;
    look->bgcolor = Hex(Dword(pre_, first ? 28 : 32) & 0xFFFFFF);
  }

  // The gradient colour the cell's text stands out from more (its first
  // colour record, else the palette colour of its last text run before
  // it; without text the start colour).
  static ColourValue Fallback(const RTRecordNode* cell, const ColourValue& start, const ColourValue& end,
                              DWORD base) {
    const RTRecordNode* text = nullptr;
    for (const RTRecordNode* n = cell->next; n != nullptr; n = n->next) {
      if (IsBegin(n->signature) || IsEnd(n->signature) || IsCell(n->signature)) break;
      ColourValue t;
      if (IsText(n->signature)) text = n;
      if (n->signature == 0xD2 && ColourAt(n, 2, &t)) {
        return Contrast(RgbOf(t, base), RgbOf(start, base)) < Contrast(RgbOf(t, base), RgbOf(end, base))
                   ? end
                   : start;
      }
    }
    if (text == nullptr) return start;
    const DWORD rgb = PaletteRgb(static_cast<WORD>(Byte(text, 6)));
    return Contrast(rgb, RgbOf(start, base)) < Contrast(rgb, RgbOf(end, base)) ? end : start;
  }

  std::vector<const RTRecordNode*> cells_;
  LookOptions o_;
  std::map<std::pair<unsigned, unsigned>, const RTRecordNode*> grid_;
  unsigned columns_ = 0;
  const RTRecordNode* begin_ = nullptr;
  const RTRecordNode* pre_ = nullptr;
  bool per_cell_ = false, tabbed_ = false, decorated_ = false;
  std::string style_, colour_;
};

class TableCellStyles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(DbCreate(data_.File("cells.nsf").c_str(), "Cells", nullptr), NOERROR);
    ASSERT_EQ(DbOpen(data_.File("cells.nsf").c_str(), &db_), NOERROR);
  }
  void TearDown() override {
    if (db_ != NULLHANDLE) DbClose(db_);
  }
  // A note whose Body holds the stored records (in items of at most 30,000
  // bytes, cut between records).
  NOTEHANDLE NoteOver(const std::string& stored) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NoteCreate(db_, &note), NOERROR);
    size_t start = 0, at = 0;
    for (const HostRecord& r : testing::StoredRecords(stored)) {
      const size_t size = r.bytes.size() + (r.bytes.size() & 1);
      if (at - start + size > 30000 && at > start) {
        EXPECT_EQ(ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, stored.data() + start,
                             static_cast<DWORD>(at - start)),
                  NOERROR);
        start = at;
      }
      at += size;
    }
    EXPECT_EQ(ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, stored.data() + start,
                         static_cast<DWORD>(at - start)),
              NOERROR);
    return note;
  }
  testing::TempDataDir data_;
  DBHANDLE db_ = NULLHANDLE;
};

TEST_F(TableCellStyles, EveryCorpusCellShowsTheColourAndBordersItsRecordsSay) {
  const auto items = testing::CorpusRichText();
  if (items.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  const std::string dir = data_.File("pages");
  std::filesystem::create_directories(dir);
  struct Form {
    const char* suffix;
    const char* options;
    LookOptions look;
    bool respect_hidden = true;
  };
  // Hidden paragraphs shown: every cell record has its cell, and the
  // page's cells are also read against a model of the stored records
  // written in Python.
  const Form shown = {"shown", "RespectHiddenFormulas=No", {}, false};
  const Form forms[] = {
      {"default", "", {}},
      {"flat", "CSS3=No", {false, false}},
      {"classes", "MoveStylesInline=No", {true, true}},
      shown,
  };
  // Per page, per table shown, per row the looks of its cells.
  std::map<std::string, std::vector<std::vector<std::vector<CellLook>>>> expected;
  std::map<std::string, std::string> origins;
  int n = 0;
  size_t cell_count = 0;
  LSXLsiSession session;
  for (const auto& ci : items) {
    NOTEHANDLE note = NoteOver(ci.bytes);
    for (const Form& form : forms) {
      SCOPED_TRACE(ci.origin + " " + form.suffix);
      VexilRTItem item(&session);
      ASSERT_EQ(item.ConnectBackend(note, "Body", 0), NOERROR);
      VexilRTChunk* all = item.DefineChunk("Everything");
      ASSERT_NE(all, nullptr);
      std::FILE* f = std::tmpfile();
      ASSERT_NE(f, nullptr);
      all->GenerateHTML("", "HTML", form.options, 0, nullptr, f, nullptr, nullptr);
      std::string page;
      std::rewind(f);
      char buffer[4096];
      for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) page.append(buffer, got);
      std::fclose(f);
      // The loaded records, read as the loader left them.
      std::vector<const RTRecordNode*> nodes;
      std::vector<HostRecord> records;
      RTRecordList* list = item.state != nullptr ? item.state->loadedRecords : nullptr;
      for (RTRecordNode* r = NextRecord(list, nullptr); r != nullptr; r = NextRecord(list, r)) {
        nodes.push_back(r);
        records.push_back({r->signature, HostBytes(r->data, r->data + r->length)});
      }
      const std::vector<Table> tables = TablesOf(item, records, form.respect_hidden);
      if (tables.empty()) break;
      // The cell that holds each table (for the base colour of its cells).
      std::map<size_t, size_t> holder;
      {
        std::vector<size_t> last_cell;  // per open table
        for (size_t i = 0; i < records.size(); ++i) {
          const WORD sig = records[i].signature;
          if (IsBegin(sig)) {
            if (!last_cell.empty() && last_cell.back() != SIZE_MAX) holder[i] = last_cell.back();
            last_cell.push_back(SIZE_MAX);
          } else if (IsEnd(sig) && !last_cell.empty()) {
            last_cell.pop_back();
          } else if (IsCell(sig) && !last_cell.empty()) {
            last_cell.back() = i;
          }
        }
      }
      std::map<size_t, DWORD> painted;  // cell index -> its bgcolor, for the tables it holds
      std::vector<std::vector<std::vector<CellLook>>> looks;
      for (const Table& t : tables) {
        std::vector<const RTRecordNode*> cells;
        for (const Cell& c : t.cells) cells.push_back(nodes[c.index]);
        const TableLooks table(cells, form.look);
        const auto h = holder.find(t.index);
        const DWORD white = Packed(255, 255, 255);
        const DWORD base = h != holder.end() && painted.count(h->second) ? painted[h->second] : white;
        std::vector<std::vector<CellLook>> rows(t.last_row + 1);
        for (const Cell& c : t.cells) {
          CellLook look = table.Look(nodes[c.index], base);
          if (!look.bgcolor.empty()) {
            const unsigned long v = std::stoul(look.bgcolor.substr(1), nullptr, 16);  // red first
            painted[c.index] = Packed(v >> 16 & 0xFF, v >> 8 & 0xFF, v & 0xFF);
          }
          rows[c.row].push_back(look);
          ++cell_count;
        }
        if (!t.hidden) looks.push_back(std::move(rows));
      }
      const std::string name = std::to_string(n++) + "-" + form.suffix + ".html";
      origins[name] = ci.origin;
      expected[name] = std::move(looks);
      testing::WriteFile(dir + "/" + name, page);
      if (form.suffix == shown.suffix) {
        testing::WriteFile(dir + "/" + name.substr(0, name.find('.')) + ".cd", ci.bytes);
      }
    }
    NoteClose(note);
  }
  ASSERT_GT(cell_count, 0u);
  const std::string script = std::string(QV_SOURCE_DIR) + "/tests/render/check_output.py";
  const testing::ProgramRun run = testing::RunProgram(Python(), {script, "cells-many", dir});
  if (run.code == 77) GTEST_SKIP() << "html5lib or tinycss2 is not installed";
  ASSERT_EQ(run.code, 0) << run.err;
  const nlohmann::json result = nlohmann::json::parse(run.out);
  EXPECT_EQ(result.size(), origins.size());
  size_t checked = 0;
  for (const auto& [name, page] : result.items()) {
    SCOPED_TRACE(origins[name] + " " + name);
    EXPECT_TRUE(page["errors"].empty()) << page["errors"].dump();
    const auto& want = expected[name];
    const nlohmann::json& got = page["tables"];
    ASSERT_EQ(got.size(), want.size());
    for (size_t t = 0; t < want.size(); ++t) {
      ASSERT_EQ(got[t]["rows"].size(), want[t].size()) << "table " << t;
      for (size_t r = 0; r < want[t].size(); ++r) {
        const nlohmann::json& cells = got[t]["rows"][r];
        ASSERT_EQ(cells.size(), want[t][r].size()) << "table " << t << " row " << r;
        for (size_t k = 0; k < cells.size(); ++k) {
          SCOPED_TRACE("table " + std::to_string(t) + " row " + std::to_string(r) + " cell " +
                       std::to_string(k));
          const nlohmann::json& cell = cells[k];
          const CellLook& look = want[t][r][k];
          EXPECT_TRUE(cell["errors"].empty()) << cell.dump();
          EXPECT_EQ(cell["bgcolor"].is_null() ? "" : cell["bgcolor"].get<std::string>(), look.bgcolor);
          EXPECT_EQ(cell["background"].is_null() ? "" : cell["background"].get<std::string>(),
                    look.background);
          if (!look.background.empty()) EXPECT_EQ(cell["background-color"], look.background_color);
          EXPECT_EQ(cell["borders"], look.borders) << cell.dump();
          if (!look.border_class.empty()) EXPECT_EQ(cell["class"], look.border_class);
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 0u);
  // The Python reader of the stored records: each cell's bgcolor, in the
  // order of the start tags, is what the cell's colour record (a gradient's
  // fallback by its text colour), the colour of the cell holding its table
  // and the table's style colours give. The cells the records colour:
  // run10's 62, four in each of embedded_date.xml (one a gradient) and the
  // Formula Console.
  const testing::ProgramRun model = testing::RunProgram(Python(), {script, "cell-colours", dir});
  ASSERT_EQ(model.code, 0) << model.err;
  const nlohmann::json colours = nlohmann::json::parse(model.out);
  std::map<std::string, int> by_body;
  for (const auto& [name, page] : colours.items()) {
    SCOPED_TRACE(origins[name] + " " + name);
    EXPECT_TRUE(page["errors"].empty()) << page["errors"].dump().substr(0, 2000);
    EXPECT_EQ(page["palette"], 0);  // every corpus cell is within the model
    by_body[origins[name]] = page["coloured"].get<int>();
  }
  EXPECT_EQ(by_body["run10-off00288a16.cd"], 62);
  EXPECT_EQ(by_body["embedded_date.xml:$Body"], 4);
  EXPECT_EQ(by_body["_2a Formula Console.form:$Body"], 4);
}

}  // namespace
}  // namespace qv
