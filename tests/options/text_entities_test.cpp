// Symbol-font tables and the LMBCS entity table: lookups, the tables' shape,
// and their data checked against the character sets (ICU) and each other.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "options/text.h"

namespace qv {
namespace {

TEST(SymbolCharToEntity, Lookups) {
  struct Case {
    BYTE ch;
    int table;
    int prefer_names;
    const char* expected;  // null: no entity
  } cases[] = {
      {0x61, 5, 1, "alpha"},       {0x61, 5, 0, "#945"},        {0x27, 5, 1, "#8717"},
      {0xF0, 5, 1, "euro"},        {0xE2, 5, 1, "reg"},         {0x20, 5, 1, "nbsp"},
      {0x20, 1, 0, nullptr},       {0x20, 1, 1, "nbsp"},        {0x21, 5, 1, nullptr},
      {0x21, 1, 1, "#x1F589"},     {0x22, 1, 0, "#x2702"},      {0x36, 1, 0, "#x231B"},
      {0x80, 1, 0, "#x24EA"},      {0xFE, 1, 0, "#x1F5F9"},     {0x21, 2, 0, "#x1F58A"},
      {0x25, 2, 0, "#x2704"},      {0xF9, 2, 0, "#x2042"},      {0xFA, 2, 0, nullptr},
      {0x21, 3, 0, "#x2B60"},      {0x22, 3, 0, "#x2B62"},      {0xF0, 3, 0, "#x1F897"},
      {0x21, 4, 0, "#x1F577"},     {0xFF, 5, 1, nullptr},       {0x61, 0, 1, nullptr},
      {0x61, 6, 1, nullptr},
  };
  for (const Case& c : cases) {
    const char* got = SymbolCharToEntity(c.ch, c.table, c.prefer_names);
    if (c.expected == nullptr) {
      EXPECT_EQ(got, nullptr) << std::hex << int(c.ch) << " in " << c.table;
    } else {
      ASSERT_NE(got, nullptr) << std::hex << int(c.ch) << " in " << c.table;
      EXPECT_STREQ(got, c.expected);
    }
  }
}

TEST(SymbolFontTables, SortedTerminatedAndWellFormed) {
  // Rows, first and last byte of each table; named rows only in Symbol.
  struct Shape {
    int table;
    int rows;
    BYTE first, last;
    int named;
    const char* prefix;
  } shapes[] = {
      {1, 222, 0x21, 0xFE, 0, "#x"}, {2, 216, 0x21, 0xF9, 0, "#x"}, {3, 207, 0x21, 0xF0, 0, "#x"},
      {4, 221, 0x21, 0xFE, 0, "#x"}, {5, 153, 0x22, 0xFE, 127, "#"},
  };
  for (const Shape& s : shapes) {
    const SymbolFontRow* row = SymbolFontTable(s.table);
    ASSERT_NE(row, nullptr);
    int rows = 0, named = 0;
    BYTE previous = 0;
    for (; row->byte != 0; ++row, ++rows) {
      EXPECT_GT(row->byte, previous) << "table " << s.table << " not sorted";
      previous = row->byte;
      if (rows == 0) {
        EXPECT_EQ(row->byte, s.first);
      }
      if (row->name != nullptr) ++named;
      ASSERT_NE(row->numeric, nullptr);
      std::string numeric(row->numeric);
      ASSERT_EQ(numeric.rfind(s.prefix, 0), 0u) << numeric;
      char* end = nullptr;
      unsigned long cp = std::strtoul(numeric.c_str() + std::strlen(s.prefix), &end,
                                      s.table == 5 ? 10 : 16);
      EXPECT_EQ(*end, '\0') << numeric;
      EXPECT_TRUE(cp >= 0xA0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) << numeric;
    }
    EXPECT_EQ(rows, s.rows) << "table " << s.table;
    EXPECT_EQ(previous, s.last) << "table " << s.table;
    EXPECT_EQ(named, s.named) << "table " << s.table;
  }
  // Webdings is its own font: its glyphs are not those of Wingdings 3.
  EXPECT_STRNE(SymbolCharToEntity(0x21, 4, 0), SymbolCharToEntity(0x21, 3, 0));
}

// Every Symbol row with an entity name carries the code point that HTML 4.01
// gives that name (the entity table's column).
TEST(SymbolFontTables, SymbolNamesAgreeWithTheEntityTable) {
  std::map<std::string, DWORD> codes;
  for (const HtmlEntityRow& row : gHtmlEntityTable) codes[row.name] = row.code;
  int checked = 0;
  for (const SymbolFontRow* row = SymbolFontTable(5); row->byte != 0; ++row) {
    if (row->name == nullptr) continue;
    ASSERT_TRUE(codes.count(row->name)) << row->name;
    EXPECT_EQ(std::string(row->numeric), std::string("#").append(std::to_string(codes[row->name]))) << row->name;
    ++checked;
  }
  EXPECT_EQ(checked, 127);
}

TEST(EntityNameForLMBCS, Lookups) {
  struct Case {
    std::string bytes;
    const char* name;
    const char* numeric;
  } cases[] = {
      {"\xAD", "iexcl", "#161"},
      {"\x9C", "pound", "#163"},
      {"\x82", "eacute", "#233"},
      {std::string("\x14\x20\xAC", 3), "euro", "#8364"},
      {std::string("\x02\xD6", 2), "alpha", "#945"},
      {std::string("\x01\x2A", 2), "mdash", "#8212"},
      {"\x06", "spades", "#9824"},  // group-1 form 0x01 0x06 written without its group byte
      {"\x2A", nullptr, ""},  // "*" is not the group-1 0x01 0x2A (mdash)
      {"A", nullptr, ""},
      {std::string("\x14\x04\x10", 3), nullptr, ""},  // Cyrillic: no HTML 4.01 name
  };
  for (const Case& c : cases) {
    char numeric[12] = "junk";
    const char* name = EntityNameForLMBCS(reinterpret_cast<const BYTE*>(c.bytes.data()),
                                          static_cast<WORD>(c.bytes.size()), numeric);
    if (c.name == nullptr) {
      EXPECT_EQ(name, nullptr) << c.bytes;
    } else {
      ASSERT_NE(name, nullptr) << c.bytes;
      EXPECT_STREQ(name, c.name);
    }
    EXPECT_STREQ(numeric, c.numeric);
  }
  EXPECT_STREQ(EntityNameForLMBCS(reinterpret_cast<const BYTE*>("\xAD"), 1, nullptr), "iexcl");
  // Every row's form finds a row of the same character (the first, where two
  // names share one), and a form with a byte more finds nothing.
  for (const HtmlEntityRow& row : gHtmlEntityTable) {
    if (row.lmbcs == nullptr) continue;
    DWORD first = 0;
    ASSERT_EQ(CsetBytesForChars(CsetGetNative(), row.lmbcs, 1, &first, row.lmbcs_size), 0);
    char numeric[12];
    const char* name =
        EntityNameForLMBCS(reinterpret_cast<const BYTE*>(row.lmbcs), static_cast<WORD>(first), numeric);
    ASSERT_NE(name, nullptr) << row.name;
    EXPECT_EQ(numeric, "#" + std::to_string(row.code)) << row.name;
    const std::string longer = std::string(row.lmbcs, first) + "x";
    EXPECT_EQ(EntityNameForLMBCS(reinterpret_cast<const BYTE*>(longer.data()),
                                 static_cast<WORD>(longer.size()), nullptr),
              nullptr)
        << row.name;
  }
}

// The table's LMBCS forms are checked against the character sets themselves:
// each form translates (LMBCS to UTF-8) to the row's code point.
TEST(HtmlEntityTable, LmbcsFormsAreTheirCharacters) {
  CSETINFO* utf8 = nullptr;
  ASSERT_EQ(CsetLoad(CSET_UTF8, &utf8), 0);
  int rows_with_form = 0;
  for (const HtmlEntityRow& row : gHtmlEntityTable) {
    if (row.lmbcs == nullptr) continue;
    ++rows_with_form;
    DWORD first = 0;
    ASSERT_EQ(CsetBytesForChars(CsetGetNative(), row.lmbcs, 1, &first, row.lmbcs_size), 0);
    char out[8] = {};
    DWORD got = 0;
    ASSERT_EQ(CsetTranslate(row.lmbcs, first, out, sizeof out, CSET_FROM_LMBCS, utf8, &got), 0)
        << row.name;
    std::string expected;
    DWORD cp = row.code;
    if (cp < 0x80) {
      expected = std::string(1, char(cp));
    } else if (cp < 0x800) {
      expected = {char(0xC0 | (cp >> 6)), char(0x80 | (cp & 0x3F))};
    } else {
      expected = {char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)),
                  char(0x80 | (cp & 0x3F))};
    }
    EXPECT_EQ(std::string(out, got), expected) << row.name;
  }
  EXPECT_EQ(rows_with_form, 252 - 5);  // nbsp, quot, amp, lt, gt have none
  CsetUnload(utf8);
}

}  // namespace
}  // namespace qv
