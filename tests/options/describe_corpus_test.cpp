// The describers over every record of the notes-cd corpus that they
// describe: HTML attributes, captions, alternate texts, image maps and
// their areas, tables, rules, layers. The texts are checked against a
// reading of the stored bytes made here (not the describers' views), and
// every value they write reads back through the option reader; every
// describer also runs over every record with every index, bare and not.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/optstring.h"
#include "export/python_checks.h"
#include "options/describe.h"
#include "platform/cdtext.h"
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


// The same records, described with every index and the "all" value, bare
// and not, against a second reading: describe_check.py works the texts out
// from the readable one-record-a-line form of each item (the form qvdb cd
// decode prints), by the describers' rules but without the engine's record
// views. Each value the option reader can read back from an "all" text is
// read back as it stands in the text.
TEST(DescribeCorpusTest, EveryIndexAgreesWithAReadingOfTheReadableForm) {
  const std::vector<testing::CorpusRichTextItem> items = testing::CorpusRichText();
  if (items.empty()) GTEST_SKIP() << "corpus absent";
  testing::TempDataDir dir;
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::string text;
    CdRecordsToText(reinterpret_cast<const BYTE*>(items[i].bytes.data()),
                    static_cast<DWORD>(items[i].bytes.size()), &text);
    char name[32];
    std::snprintf(name, sizeof name, "%04zu.txt", i);
    testing::WriteFile(dir.File(name), text);
  }
  const testing::ProgramRun check = testing::RunPythonCheck(
      {std::string(QV_SOURCE_DIR) + "/tests/options/describe_check.py", dir.path()});
  ASSERT_EQ(check.code, 0) << check.err;

  struct Kind {
    const char* name;
    WORD signature;
  };
  static const Kind kKinds[] = {
      {"IDNAME", SIG_CD_IDNAME},         {"CAPTION", SIG_CD_CAPTION},
      {"PRETABLEBEGIN", SIG_CD_PRETABLEBEGIN}, {"TABLEBEGIN", SIG_CD_TABLEBEGIN},
      {"NESTEDTABLEBEGIN", SIG_CD_NESTEDTABLEBEGIN}, {"HORIZONTALRULE", SIG_CD_HRULE},
      {"POSITIONING", SIG_CD_POSITIONING}, {"MAPELEMENT", SIG_CD_MAPELEMENT},
      {"AREAELEMENT", SIG_CD_AREAELEMENT}};
  LSXLsiSession session;
  VexilRTItem converter(&session);
  std::size_t current = items.size(), checked = 0;
  std::unique_ptr<testing::HostList> list;
  std::map<std::pair<WORD, int>, RTRecordNode*> nodes;
  std::istringstream lines(check.out);
  std::string file, kind, hex;
  int ordinal = 0, property = 0, bare = 0;
  while (lines >> file >> kind >> ordinal >> property >> bare >> hex) {
    const std::size_t i = std::stoul(file);
    ASSERT_LT(i, items.size());
    if (i != current) {
      current = i;
      list = std::make_unique<testing::HostList>(testing::HostRecords(&converter, items[i].bytes));
      nodes.clear();
      std::map<WORD, int> counts;
      for (RTRecordNode& node : list->nodes()) nodes[{node.signature, counts[node.signature]++}] = &node;
    }
    WORD signature = 0;
    for (const Kind& k : kKinds)
      if (kind == k.name) signature = k.signature;
    const auto found = nodes.find({signature, ordinal});
    ASSERT_NE(found, nodes.end()) << items[i].origin << " " << kind << " " << ordinal;
    const RTRecordNode* node = found->second;
    DescribeRequest r;
    r.property = property;
    r.bare = bare != 0;
    DescribedText out;
    switch (signature) {
      case SIG_CD_IDNAME:
        r.all = table_property::kAll;
        DescribeHtmlAttributes(node, "Table", table_property::kHtmlId, r, &out);
        break;
      case SIG_CD_CAPTION:
        r.all = graphic_property::kAll;
        DescribeCaption(node, r, &out);
        break;
      case SIG_CD_PRETABLEBEGIN:
        r.all = table_property::kAll;
        DescribeTableOptionsEx(node, r, &out);
        break;
      case SIG_CD_TABLEBEGIN:
      case SIG_CD_NESTEDTABLEBEGIN:
        r.all = table_property::kAll;
        DescribeTableOptions(node, r, &out);
        break;
      case SIG_CD_HRULE:
        r.all = rule_property::kAll;
        DescribeHorizontalRule(node, r, &out);
        break;
      case SIG_CD_POSITIONING:
        r.all = layer_property::kAll;
        DescribeLayerPosition(node, r, &out);
        break;
      case SIG_CD_MAPELEMENT:
        DescribeMapName(node, property, &out);
        break;
      default:
        DescribeMapArea(node, property, &out);
        break;
    }
    std::string got;
    for (std::size_t b = 0; b < out.length(); ++b) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(out.text()[b]));
      got += two;
    }
    EXPECT_EQ(got.empty() ? "-" : got, hex)
        << items[i].origin << " " << kind << " " << ordinal << " index " << property
        << (bare ? " bare" : "") << ": " << out.text();
    ++checked;
    // Not bare, every "key=value" of the text reads back as written.
    if (bare || out.length() == 0) continue;
    const std::string text = out.text();
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t eq = text.find('=', at);
      if (eq == std::string::npos) break;
      const std::string key = text.substr(at, eq + 1 - at);
      std::size_t end = eq + 1;
      std::string value;
      const char q = text[end];
      if (q == '\'' || q == '"' || q == '|' || q == '~') {
        const std::size_t close = text.find(q, end + 1);
        if (close == std::string::npos) break;
        value = text.substr(end + 1, close - end - 1);
        end = close + 1;
      } else {
        end = text.find(' ', end);
        if (end == std::string::npos) end = text.size();
        value = text.substr(eq + 1, end - eq - 1);
      }
      if (key.find(' ') == std::string::npos && text.find(key) == at)
        EXPECT_EQ(ReadBack(text, key), value) << items[i].origin << " " << kind << ": " << text;
      at = end + 1;
    }
  }
  EXPECT_GT(checked, 0u);
}
}  // namespace
}  // namespace qv
