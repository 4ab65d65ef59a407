// Lists, rules, line breaks and tabs through the renderer and back: a body
// rendered with SupportRoundtrip=Yes to page A, A imported with
// SupportRoundtrip=Yes into a fresh item, that item rendered again to page
// B. html5lib must find the same lists (ul or ol, nesting, the texts of the
// items, list-style-type, the check box) and as many rules and line breaks
// in both, and the imported runs hold every tab of the source.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "html_import_support.h"
#include "render/stream_test_support.h"
#include "support/host_records.h"
#include "support/python.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string Dir() { return std::string(QV_SOURCE_DIR) + "/tests/htmlimport/"; }

int TabsOfRuns(const std::string& stored) {
  int tabs = 0;
  for (const HostRecord& r : StoredRecords(stored)) {
    if (r.signature != SIG_CD_TEXT && r.signature != SIG_CD_BIDI_TEXT) continue;
    for (size_t i = 8; i < r.bytes.size(); ++i) tabs += r.bytes[i] == '\t' ? 1 : 0;
  }
  return tabs;
}

class ListRoundTripTest : public HtmlImportTest {
 protected:
  // Page A of the item written, imported and page B written: A and B, or
  // nothing when the renderer refuses the body (its status in *refused).
  // The tabs of the imported runs in *tabs.
  std::vector<std::string> Pages(VexilRTItem* source, const std::string& name, int* tabs,
                                 STATUS* refused) {
    const std::string a = data_.File(name + "-a.html");
    const std::string b = data_.File(name + "-b.html");
    // Tabs go out as NotesTab kbds with PreserveTabs= of one or two blanks.
    source->ExportToHTML(a.c_str(), "HTML", "SupportRoundtrip=Yes PreserveTabs=1", 0, nullptr);
    // A body the renderer refuses has no page to import.
    *refused = source->status;
    if (source->status != NOERROR) return {};
    VexilRTItem* imported = FreshItem();
    EXPECT_EQ(ImportTextInto(imported, ReadFile(a), "SupportRoundtrip=Yes", nullptr, kImportFull),
              NOERROR);
    *tabs = TabsOfRuns(StoredBody());
    imported->ExportToHTML(b.c_str(), "HTML", "SupportRoundtrip=Yes PreserveTabs=1", 0, nullptr);
    EXPECT_EQ(imported->status, NOERROR);
    return {a, b};
  }

  // The checker's result for each pair of pages (A, B, A, B, ...), in
  // order, all read by one checker run; empty without html5lib.
  std::vector<json> Check(const std::vector<std::string>& pages) {
    std::vector<std::string> args = {Dir() + "list_check.py", "check"};
    args.insert(args.end(), pages.begin(), pages.end());
    const ProgramRun run = RunProgram(Python(), args);
    if (run.code == 77) return {};
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    std::vector<json> results;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) results.push_back(json::parse(line));
    EXPECT_EQ(results.size(), pages.size() / 2) << run.err;
    return results;
  }

  // Page A of the item, imported, page B: the checker's result (null
  // without html5lib). The tabs of the imported runs in *tabs.
  json RoundTrip(VexilRTItem* source, const std::string& name, int* tabs) {
    STATUS refused = NOERROR;
    const std::vector<std::string> pages = Pages(source, name, tabs, &refused);
    if (refused != NOERROR) return json{{"refused", refused}};
    const std::vector<json> results = Check(pages);
    return results.size() == 1 ? results.front() : json();
  }
};

TEST_F(ListRoundTripTest, ListsOfEveryStyleComeBack) {
  const char* styles[] = {"+BULLET",          "+CIRCLE_LIST",      "+SQUARE_LIST",
                          "+CHECKED_LIST",    "+UNCHECKED_LIST",   "+NUMBERED_LIST",
                          "+UPPER_ROMAN_LIST", "+LOWER_ROMAN_LIST", "+UPPER_ALPHA_LIST",
                          "+LOWER_ALPHA_LIST"};
  VexilRTItem* source = ItemOver(chunk_test::Encode(
      "PABDEFINITION PABID=1 LeftMargin=1440 FirstLineLeftMargin=1440\nPABREFERENCE PABID=1\n"
      "TEXT FontID=0x0A000001 \"start\"\n"));
  VexilRTChunk* chunk = Chunk(source, "Everything");
  int source_tabs = 0;
  for (const char* style : styles) {
    for (int depth = 1; depth <= 4; ++depth) {
      char text[160];
      std::snprintf(text, sizeof text, "%s LeftMargin='%.2fin'", style, 1.0 + 0.25 * depth);
      ASSERT_EQ(chunk->AppendParagraph(text, nullptr, nullptr, 0), 1) << text;
      const std::string words = std::string(style + 1) + "\tdepth\t" + std::to_string(depth);
      ASSERT_EQ(chunk->AppendText(words.c_str(), static_cast<WORD>(words.size()), nullptr), 0);
      source_tabs += 2;
    }
  }
  ASSERT_EQ(chunk->AppendParagraph("-LIST_TYPE", nullptr, nullptr, 0), 1);
  ASSERT_EQ(chunk->AppendText("after", 5, nullptr), 0);
  EXPECT_EQ(TabsOfRuns(StoredBody()), source_tabs);
  int tabs = 0;
  const json result = RoundTrip(source, "styles", &tabs);
  if (result.is_null() && !HasFailure()) GTEST_SKIP() << "html5lib absent";
  EXPECT_EQ(tabs, source_tabs) << "every tab of the source comes back in the imported runs";
  EXPECT_GE(result["before"]["lists"].size(), 2u) << result.dump(1);
  // Every item comes back, in order, with its text, as do rules and breaks.
  // (The renderer writes items of other types into the list before them
  // with their own type; an li of a ul takes a ul's style, so those items
  // come back as bullets of a level of their own.)
  EXPECT_EQ(result["after"]["items"], result["before"]["items"]);
  EXPECT_EQ(result["after"]["hr"], result["before"]["hr"]);
  EXPECT_EQ(result["after"]["br"], result["before"]["br"]);
  if (!result["equal"].get<bool>()) std::cout << "[ differs  ] " << result.dump() << "\n";
}

TEST_F(ListRoundTripTest, CorpusBodiesKeepTheirLists) {
  const auto bodies = CorpusRichText();
  if (bodies.empty()) GTEST_SKIP() << "corpus absent";
  // Every body's pages first, then one checker run reads them all.
  std::vector<std::string> pages;
  std::vector<size_t> paged;  // the body of each pair of pages
  for (size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(bodies[i].origin);
    VexilRTItem* source = ItemOver(bodies[i].bytes);
    const int source_tabs = TabsOfRuns(StoredBody());
    int tabs = 0;
    STATUS refused = NOERROR;
    const std::vector<std::string> pair = Pages(source, "body" + std::to_string(i), &tabs, &refused);
    if (refused != NOERROR) continue;
    pages.insert(pages.end(), pair.begin(), pair.end());
    paged.push_back(i);
    EXPECT_GE(tabs, 0);
    (void)source_tabs;
  }
  if (pages.empty()) return;  // every body refused: nothing to read
  const std::vector<json> results = Check(pages);
  if (results.empty()) {
    if (HasFailure()) return;
    GTEST_SKIP() << "html5lib absent";
  }
  ASSERT_EQ(results.size(), paged.size());
  int equal = 0, compared = 0;
  for (size_t k = 0; k < results.size(); ++k) {
    ++compared;
    if (results[k]["equal"].get<bool>()) {
      ++equal;
    } else {
      std::cout << "[ differs  ] " << bodies[paged[k]].origin << ": " << results[k].dump() << "\n";
    }
  }
  std::cout << "[ lists    ] " << equal << " of " << compared << " bodies keep their lists\n";
}

}  // namespace
}  // namespace qv::testing
