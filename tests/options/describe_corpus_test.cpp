// The describers over every record of the notes-cd corpus that they
// describe: HTML attributes, captions, alternate texts, image maps and
// their areas, tables, rules, layers. The texts are checked against a
// reading of the stored bytes made here (not the describers' views), and
// every value they write reads back through the option reader; every
// describer also runs over every record with every index, bare and not.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/optstring.h"
#include "options/describe.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "support/host_records.h"
#include "support/testing.h"

namespace qv {
namespace {

unsigned StoredWord(const std::string& b, std::size_t at) {
  if (at + 2 > b.size()) return 0;
  return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}

std::string Quoted(const std::string& value) {
  const char q = ChooseQuoteChar(value.data(), static_cast<DWORD>(value.size()));
  return q + value + q;
}

std::string ReadBack(const std::string& text, const std::string& key) {
  char value[kOptionValueBufferSize] = {};
  if (GetOptionValue(text.c_str(), key.c_str(), value) == 0) return "<absent>";
  return value;
}

// The describers' "all" texts of the stored records that carry texts,
// as read from the stored bytes: the six HTML parts at 26 behind their
// lengths at 4..14, the caption at 28 and the alternate text at 12 behind
// their lengths at 4, the map name at 36 behind its length at 8.
TEST(DescribeCorpusTest, TextsOfEveryCorpusRecordAsTheStoredBytesSay) {
  LSXLsiSession session;
  VexilRTItem converter(&session);
  int html = 0, captions = 0, alts = 0, maps = 0, areas = 0, tables = 0, rules = 0, layers = 0;
  for (const testing::CorpusRichTextItem& item : testing::CorpusRichText()) {
    SCOPED_TRACE(item.origin);
    const std::vector<testing::HostRecord> stored = testing::StoredRecords(item.bytes);
    testing::HostList list(testing::HostRecords(&converter, item.bytes));
    std::size_t si = 0;
    for (RTRecordNode& node : list.nodes()) {
      // The stored record of this node (the converter leaves none out here).
      while (si < stored.size() && stored[si].signature != node.signature) ++si;
      if (si >= stored.size()) break;
      const std::string s(stored[si].bytes.begin(), stored[si].bytes.end());
      ++si;
      DescribedText out;
      switch (node.signature) {
        case SIG_CD_IDNAME: {
          ++html;
          DescribeRequest all;
          all.property = all.all = table_property::kAll;
          DescribeHtmlAttributes(&node, "Table", table_property::kHtmlId, all, &out);
          static const char* kKeys[] = {"HTMLId", "HTMLClass", "HTMLStyle",
                                        "HTMLTitle", "HTMLOther", "HTMLName"};
          std::string expected;
          std::size_t at = 26;
          for (int i = 0; i < 6; ++i) {
            const unsigned n = StoredWord(s, 4 + 2 * i);
            if (at + n > s.size()) break;
            const std::string value = s.substr(at, n);
            at += n;
            if (n == 0) continue;
            expected += std::string("Table") + kKeys[i] + "=" + Quoted(value) + " ";
            EXPECT_EQ(ReadBack(out.text(), std::string("Table") + kKeys[i] + "="), value);
          }
          EXPECT_EQ(out.text(), expected);
          break;
        }
        case SIG_CD_CAPTION:
        case SIG_CD_ALTTEXT: {
          const bool caption = node.signature == SIG_CD_CAPTION;
          ++(caption ? captions : alts);
          DescribeRequest all;
          all.property = all.all = graphic_property::kAll;
          if (caption)
            DescribeCaption(&node, all, &out);
          else
            DescribeAltText(&node, all, &out);
          const unsigned n = StoredWord(s, 4);
          // Stored, the caption's text follows its 28 packed bytes (the
          // host form pads them to 32).
          const std::size_t at = caption ? 28 : 12;
          if (at + n > s.size()) {
            EXPECT_STREQ(out.text(), "");
            break;
          }
          const std::string key = caption ? "Caption=" : "AltText=";
          EXPECT_EQ(out.text(), key + Quoted(s.substr(at, n)) + " ");
          EXPECT_EQ(ReadBack(out.text(), key), s.substr(at, n));
          break;
        }
        case SIG_CD_MAPELEMENT: {
          ++maps;
          DescribeMapName(&node, map_property::kName, &out);
          const unsigned n = StoredWord(s, 8);
          if (36 + n <= s.size()) {
            EXPECT_EQ(out.text(), "MapName=" + Quoted(s.substr(36, n)) + " ");
            EXPECT_EQ(ReadBack(out.text(), "MapName="), s.substr(36, n));
          }
          break;
        }
        case SIG_CD_AREAELEMENT: {
          ++areas;
          DescribeMapArea(&node, map_property::kShapeAndTabIndex, &out);
          const unsigned shape = StoredWord(s, 8);
          const char* word = shape == 2 ? "circle" : shape == 3 ? "polygon" : shape == 4 ? "default"
                                                                                       : "rectangle";
          EXPECT_EQ(out.text(), std::string("Shape=") + word + " TabIndex=" +
                                    std::to_string(static_cast<WORD>(StoredWord(s, 10))) + " ");
          break;
        }
        case SIG_CD_PRETABLEBEGIN: {
          ++tables;
          DescribeRequest width;
          width.property = table_property::kTableWidth;
          width.all = table_property::kAll;
          width.bare = true;
          DescribeTableOptionsEx(&node, width, &out);
          const unsigned flags = StoredWord(s, 4);
          EXPECT_STREQ(out.text(), (flags & 1) ? ((flags & 0x40) ? "FIT_TO_WINDOW" : "FIT_WITH_MARGINS")
                                               : "FIXED");
          break;
        }
        case SIG_CD_HRULE: ++rules; break;
        case SIG_CD_POSITIONING: ++layers; break;
        default: break;
      }
      // Every describer, every index, bare and not: nothing but text.
      for (int property = 0; property <= table_property::kAll; ++property) {
        for (bool bare : {false, true}) {
          BYTE done[kDescribeDoneFlags] = {};
          DescribeRequest r;
          r.property = property;
          r.all = table_property::kAll;
          r.done = done;
          r.bare = bare;
          DescribedText any;
          DescribeTableOptions(&node, r, &any);
          DescribeTableOptionsEx(&node, r, &any);
          DescribeRowCycle(&node, r, &any);
          DescribeTabOptions(&node, nullptr, r, &any);
          DescribeHtmlAttributes(&node, "Layer", layer_property::kHtmlId, r, &any);
          r.all = rule_property::kAll;
          DescribeHorizontalRule(&node, r, &any);
          r.all = layer_property::kAll;
          EXPECT_EQ(DescribeLayerPosition(&node, r, &any), 0);
          EXPECT_EQ(std::strlen(any.text()), any.length());
        }
      }
    }
  }
  if (testing::CorpusDir("notes-cd").empty()) GTEST_SKIP() << "corpus absent";
  EXPECT_GT(html, 40);
  EXPECT_GT(tables, 0);
  EXPECT_GT(maps, 0);
  EXPECT_GT(areas, 0);
  std::printf("described: %d HTML, %d captions, %d alternate texts, %d maps, %d areas, %d tables, "
              "%d rules, %d layers\n",
              html, captions, alts, maps, areas, tables, rules, layers);
}

}  // namespace
}  // namespace qv
