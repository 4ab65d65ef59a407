// The static lookups: script reserved words, MIME types by extension, the
// quote character of option values and property-name indexes.
#include <gtest/gtest.h>

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "chunk/lookup_tables.h"

namespace qv {
namespace {

TEST(MimeTypeTest, NamesGiveTheTypeOfTheirLastExtension) {
  struct Case {
    const char* name;
    const char* type;
  };
  const Case cases[] = {
      {"REPORT.PDF", "application/pdf"},       // letter case does not count
      {"a.tar.gz", "application/x-gzip"},       // the last extension
      {"h", "text/plain"},                      // no dot: the whole name is the extension
      {"noext", "application/octet-stream"},    // no dot, no such extension
      {"name.", "application/octet-stream"},    // nothing after the dot: the whole name
      {nullptr, "application/octet-stream"},
      {"x.cdf", "application/x-cdf"},           // the first of the two rows
      {"photo.JpG", "image/jpeg"},
      {".zip", "application/zip"},
      {"archive.zip.", "application/octet-stream"},
      {"x.zzz", "application/octet-stream"},    // after the last row
      {"x.aaa", "application/octet-stream"},    // before the first row
      {"x.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"x.m3u", "audio/x-mpegurl"},             // digits sort before letters
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(GetMimeTypeForFile(c.name), c.type) << (c.name ? c.name : "(null)");
  }
}

// The search stops at the first row that sorts after the extension: a row
// out of order would not be found.
TEST(MimeTypeTest, EveryRowIsFoundByItsOwnExtension) {
  for (std::size_t i = 0; i < kMimeTypeRowCount; ++i) {
    const MimeTypeRow& row = kMimeTypeRows[i];
    const bool repeated = i > 0 && strcasecmp(kMimeTypeRows[i - 1].extension, row.extension) == 0;
    const char* expected = repeated ? kMimeTypeRows[i - 1].type : row.type;
    const std::string name = std::string("file.") + row.extension;
    EXPECT_STREQ(GetMimeTypeForFile(name.c_str()), expected) << name;
    std::string upper = row.extension;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_STREQ(GetMimeTypeForFile(upper.c_str()), expected) << upper;
  }
  EXPECT_STREQ(GetMimeTypeForFile("x.cdf"), "application/x-cdf");
  EXPECT_STREQ(GetMimeTypeForFile("x.nc"), "application/x-netcdf");
}

TEST(ScriptNameTest, ReservedWordsAreRefusedByExactBytes) {
  struct Case {
    const char* name;
    int allowed;
  };
  const Case cases[] = {
      {"Class", 1}, {"class", 0}, {nullptr, 0},   {"", 1},          {"Infinity", 0},
      {"NaN", 0},   {"nan", 1},   {"yield", 0},   {"yields", 1},    {"zebra", 1},
      {"A", 1},     {"in", 0},    {"ins", 1},     {"instanceof", 0}, {"_class", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAllowedScriptName(c.name), c.allowed) << (c.name ? c.name : "(null)");
  }
  // The search stops at the first word that sorts after the name: a word
  // out of order would not be refused.
  for (const char* word : kScriptReservedWords) EXPECT_EQ(IsAllowedScriptName(word), 0) << word;
}

TEST(QuoteCharTest, TheFirstQuoteTheValueDoesNotHold) {
  struct Case {
    const char* value;
    DWORD length;
    char quote;
  };
  const Case cases[] = {
      {"plain", 5, '\''},
      {"it's", 4, '"'},
      {"it's \"x\"", 8, '|'},         // an apostrophe and a double quote
      {"it's \"x\" a|b", 12, '~'},
      {"it's", 2, '\''},              // only the given length is looked at
      {nullptr, 0, '\''},
      {"", 0, '\''},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseQuoteChar(c.value, c.length), c.quote) << (c.value ? c.value : "(null)");
  }
}

TEST(EnumValueIndexTest, NamesAreFoundInTheirRow) {
  struct Case {
    WORD row;
    const char* name;
    WORD index;
  };
  const Case cases[] = {
      {kPropertyRowGraphic, "Unknown", 17},    // the count: eight names, nine empty entries
      {kPropertyRowGraphic, "alttext", 0},
      {kPropertyRowGraphic, "GraphicHTMLName", 7},
      {kPropertyRowTable, "TabFont", 28},
      {kPropertyRowTable, "tablewidth", 0},
      {kPropertyRowTable, nullptr, 29},
      {kPropertyRowTable, "", 29},
      {kPropertyRowSection, "SectionHTMLName", 16},
      {kPropertyRowHR, "Height", 11},
      {kPropertyRowLayer, "Height", 16},
      {kPropertyRowLayer, "Nothing", 17},
      {32, "Anything", 1},                      // counts without names
      {33, "Anything", 8},
      {0, "TableWidth", 0},                     // a row without names
      {44, "x", 0},
      {45, "x", 0},                              // outside the table
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EnumValueIndex(c.row, c.name), c.index)
        << c.row << " " << (c.name ? c.name : "(null)");
  }
}

}  // namespace
}  // namespace qv
