// Every table of the notes-cd corpus rendered through PrXMLStr with the
// default options, with classes (MoveStylesInline=No), with
// StandardFontTags=Yes, as XHTML and with UseJavaScript=Yes, read back by html5lib: no parse error
// but the doctype; one table element per table not hidden, as many rows as
// the table has, in each row as many cells as the row's cell records, each
// cell's text inside its own cell, nested tables inside their cells, and
// the column group of the first row. The XHTML reads in xmllint; Chromium
// loads every page with the cells' texts.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/cset.h"
#include "render/corpus_text_support.h"
#include "render/stream_test_support.h"

namespace qv {
namespace {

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
  unsigned row = 0;
  std::vector<std::string> texts;  // squeezed UTF-8 of the cell's own text records
};
struct Table {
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
  for (const HostRecord& rec : records) {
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
  for (const auto& [name, origin] : origins) {
    if (name.find("-xhtml") == std::string::npos) continue;
    SCOPED_TRACE(origin + " " + name);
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
    testing::ProgramRun lint = testing::RunProgram("/usr/bin/xmllint", {"--noout", dir + "/" + name});
    if (lint.code == 127 || !std::filesystem::exists("/usr/bin/xmllint")) break;
    EXPECT_EQ(lint.code, 0) << lint.err.substr(0, 800);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv
