// The chunk's WikiMatching over bodies holding written references: a key
// database imported by qvdb with the lookup view "$QVWL", the converted
// body rendered and read by html5lib, the compose hotspots' formulas read
// back from their records.
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chunk_test_support.h"
#include "core/status_codes.h"
#include "platform/formula.h"
#include "support/python.h"

namespace qv::chunk_test {
namespace {

std::string Text(const std::string& t) {
  std::string escaped;
  for (char c : t) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return "TEXT FontID=0x0A000001 \"" + escaped + "\"\n";
}

nlohmann::json ReadPages(const std::map<std::string, std::string>& pages) {
  char dir_template[] = "/tmp/qv_wikim_XXXXXX";
  EXPECT_NE(mkdtemp(dir_template), nullptr);
  for (const auto& [name, text] : pages)
    testing::WriteFile(std::string(dir_template) + "/" + name, text);
  const testing::ProgramRun r = testing::RunProgram(
      testing::Python(),
      {std::string(QV_SOURCE_DIR) + "/tests/chunk/link_edits_check.py", dir_template});
  std::filesystem::remove_all(dir_template);
  if (r.code == 77) return nullptr;
  EXPECT_EQ(r.code, 0) << r.err;
  return nlohmann::json::parse(r.out, nullptr, false);
}

// The formula sources of the action hotspots of the stored records.
std::vector<std::string> HotspotFormulas(const std::string& stored) {
  std::vector<std::string> out;
  for (const testing::HostRecord& r : testing::StoredRecords(stored)) {
    if ((r.signature != SIG_CD_HOTSPOTBEGIN && r.signature != SIG_CD_V4HOTSPOTBEGIN) ||
        r.bytes.size() < 12)
      continue;
    // Signature and length words, type, flags, data length, the data.
    const size_t n = r.bytes[10] | (r.bytes[11] << 8);
    if (r.bytes[4] != 2 || n == 0 || 12 + n > r.bytes.size()) continue;
    DHANDLE t = NULLHANDLE;
    WORD len = 0;
    if (FormulaToText(r.bytes.data() + 12, static_cast<WORD>(n), &t, &len) != NOERROR) continue;
    out.emplace_back(static_cast<const char*>(MemLock(t)), len);
    MemUnlock(t);
    MemFree(t);
  }
  return out;
}

class ChunkWikiMatchingTest : public ChunkTest {
 protected:
  void SetUp() override {
    ChunkTest::SetUp();
    const std::string keys = data_.File("keys.json");
    testing::WriteFile(keys, R"({"notes": [
      {"class": "document", "items": [{"name": "Key", "text": "Title"}]},
      {"class": "view", "title": "$QVWL", "view": {"selection": "SELECT @All",
       "columns": [{"item": "Key", "title": "Key", "sorted": true}]}}]})");
    wiki_ = data_.File("wiki.nsf");
    ASSERT_EQ(testing::RunQvdb({"create", wiki_}).code, 0);
    const testing::ProgramRun run = testing::RunQvdb({"import", wiki_, keys});
    ASSERT_EQ(run.code, 0) << run.err;
  }
  // The body converted; its stored records and page.
  WORD Run(const std::string& text, const char* options, std::string* stored, std::string* page,
           const char* server = "") {
    VexilRTItem* item = ItemOver(Encode(Text(text)));
    VexilRTChunk* chunk = Chunk(item, "Everything");
    const WORD r = chunk->WikiMatching(server, wiki_.c_str(), "$QVWL", "Key", nullptr, options);
    status_ = chunk->status;
    EXPECT_EQ(Globals()->linkMatchingDatabase, NULLHANDLE);
    EXPECT_EQ(Globals()->matchingOptions, nullptr);
    if (item->isConnected) EXPECT_EQ(item->Save(), NOERROR);
    delete item;
    *stored = StoredBody();
    VexilRTItem* again = ItemOver(*stored);
    char* out = Chunk(again, "Everything")->GenerateHTML("", "HTML", "", 0);
    *page = out != nullptr ? out : "";
    if (out != nullptr) QV_FREE(session_.get(), out);
    delete again;
    return r;
  }
  std::string wiki_;
  STATUS status_ = NOERROR;
};

// Each written reference: a document found becomes a doclink, a URL a
// link, a missing page a compose hotspot (two-way) or text (one-way), a
// tag leaves untagged references alone.
TEST_F(ChunkWikiMatchingTest, ReferencesBecomeLinksOrComposeHotspots) {
  struct Case {
    const char* text;
    const char* options;
    const char* href_start;  // null: no link
    const char* css;
    const char* shown;       // the page's text without white space
    int hotspots;            // compose hotspots made
  };
  const Case cases[] = {
      {"((Title))", "", "", "WikiLink", "Title", 0},
      {"((Title|label))", "", "", "WikiLink", "label", 0},
      {"((Title#part two))", "", "", "WikiLink", "Title", 0},
      {"((tag:Title))", "Tag=tag", "", "WikiLinktag", "Title", 0},
      {"((Title))", "Tag=tag", nullptr, "", "((Title))", 0},
      {"((http://example.com/x))", "", "http://example.com/x", "", "example.com/x", 0},
      {"((mailto:a@example.com))", "", "mailto:a@example.com", "", "a@example.com", 0},
      {"((google:two words))", "", "http://www.google.com/search?q=two%20words", "", "twowords",
       0},
      {"[[Title]]", "WikiDelimiters=[[]]", "", "WikiLink", "Title", 0},
      {"((Missing Page))", "", nullptr, "", "MissingPage(disabledscript)", 1},
      {"((Missing Page|shown))", "", nullptr, "", "shown(disabledscript)", 1},
      {"((Missing Page))", "OneWayOnly=yes", nullptr, "", "((MissingPage))", 0},
      {"((Missing Page))", "ResolveTags=no", nullptr, "", "((MissingPage))", 0},
  };
  std::map<std::string, std::string> pages;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].text);
    std::string stored, page;
    EXPECT_EQ(Run(cases[i].text, cases[i].options, &stored, &page), NOERROR);
    EXPECT_EQ(status_, NOERROR);
    EXPECT_EQ(HotspotFormulas(stored).size(), static_cast<size_t>(cases[i].hotspots));
    pages["c" + std::to_string(i) + ".html"] = page;
  }
  const nlohmann::json read = ReadPages(pages);
  if (read.is_null()) GTEST_SKIP() << "html5lib is not installed";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.text) + " " + c.options);
    const nlohmann::json& page = read["c" + std::to_string(i) + ".html"];
    EXPECT_EQ(page["text"], c.shown) << page.dump();
    if (c.href_start == nullptr) {
      EXPECT_TRUE(page["links"].empty()) << page.dump();
      continue;
    }
    ASSERT_EQ(page["links"].size(), 1u) << page.dump();
    EXPECT_EQ(page["links"][0][0].get<std::string>().rfind(c.href_start, 0), 0u) << page.dump();
    EXPECT_EQ(page["links"][0][1], c.css);
  }
  EXPECT_NE(pages["c2.html"].find("part_two"), std::string::npos) << pages["c2.html"];
}

// The compose formula: the server and path, the form, the insert text;
// titles from documents stay inside one string literal each.
TEST_F(ChunkWikiMatchingTest, ComposeFormulaKeepsTitlesInsideLiterals) {
  struct Case {
    const char* text;
    const char* options;
    const char* server;
    std::string formula;
  };
  const std::string path = wiki_;
  const Case cases[] = {
      {"((Missing Page))", "Form=Page", "",
       "@Command([Compose]; \"\":\"" + path +
           "\"; \"Page\"); @Command([EditGoToField]; \"Subject\"); "
           "@Command([EditInsertText]; \"Missing Page\");"},
      {"((Topic#intro))", "", "", ""},
      {"((a\"); @Command([FileCloseWindow]); \"))", "", "", ""},
      {"((it's))", "", "", ""},
      {"((back\\slash))", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string stored, page;
    EXPECT_EQ(Run(c.text, c.options, &stored, &page, c.server), NOERROR);
    const std::vector<std::string> formulas = HotspotFormulas(stored);
    ASSERT_EQ(formulas.size(), 1u);
    if (!c.formula.empty()) EXPECT_EQ(formulas[0], c.formula);
    // Exactly three commands: no title adds one.
    size_t commands = 0;
    for (size_t at = formulas[0].find("@Command("); at != std::string::npos;
         at = formulas[0].find("@Command(", at + 1))
      ++commands;
    const std::string title = std::string(c.text).substr(2, std::strlen(c.text) - 4);
    const size_t inside = formulas[0].find("@Command([EditInsertText]; \"");
    ASSERT_NE(inside, std::string::npos) << formulas[0];
    if (title.find("@Command") == std::string::npos) EXPECT_EQ(commands, 3u) << formulas[0];
    std::string escaped;
    for (char ch : title.substr(0, title.find('#'))) {
      if (ch == '"' || ch == '\\') escaped += '\\';
      escaped += ch;
    }
    EXPECT_EQ(formulas[0].substr(inside + 28), escaped + "\");") << formulas[0];
  }
}

// A second run over the converted body changes nothing: links and compose
// hotspots are no written references any more.
TEST_F(ChunkWikiMatchingTest, SecondRunGivesTheSamePage) {
  std::string stored, page;
  EXPECT_EQ(Run("((Title)) and ((Missing Page)) and ((http://example.com/x))", "", &stored, &page),
            NOERROR);
  VexilRTItem* item = ItemOver(stored);
  VexilRTChunk* chunk = Chunk(item, "Everything");
  EXPECT_EQ(chunk->WikiMatching("", wiki_.c_str(), "$QVWL", "Key", nullptr, ""), NOERROR);
  EXPECT_EQ(chunk->status, NOERROR);
  EXPECT_EQ(item->Save(), NOERROR);
  delete item;
  EXPECT_EQ(HotspotFormulas(StoredBody()).size(), 1u);
  VexilRTItem* again = ItemOver(StoredBody());
  char* out = Chunk(again, "Everything")->GenerateHTML("", "HTML", "", 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out), page);
  QV_FREE(session_.get(), out);
  delete again;
}

// Refusals: the message's code, nothing changed; a database not found is
// the status.
TEST_F(ChunkWikiMatchingTest, RefusalsLeaveTheBodyAlone) {
  struct Case {
    const char* path;
    const char* view;
    const char* reference;
    WORD result;
  };
  const std::string missing = data_.File("none.nsf");
  const Case cases[] = {
      {"", "$QVWL", "Key", kCodeInvalidArgument},
      {wiki_.c_str(), "", "Key", kCodeInvalidArgument},
      {wiki_.c_str(), "$QVWL", "", kCodeInvalidArgument},
  };
  for (const Case& c : cases) {
    VexilRTItem* item = ItemOver(Encode(Text("((Title))")));
    const std::string before = StoredBody();
    VexilRTChunk* chunk = Chunk(item, "Everything");
    EXPECT_EQ(chunk->WikiMatching("", c.path, c.view, c.reference, nullptr, ""), c.result);
    EXPECT_EQ(StoredBody(), before);
    delete item;
  }
  VexilRTItem* item = ItemOver(Encode(Text("((Title))")));
  const std::string before = StoredBody();
  VexilRTChunk* chunk = Chunk(item, "Everything");
  const WORD r = chunk->WikiMatching("", missing.c_str(), "$QVWL", "Key", nullptr, "");
  EXPECT_NE(r, NOERROR);
  EXPECT_EQ(chunk->status, r);
  EXPECT_EQ(Globals()->matchingOptions, nullptr);
  EXPECT_EQ(StoredBody(), before);
  delete item;
}

}  // namespace
}  // namespace qv::chunk_test
