// The chunk's WikiMatching over bodies holding written references: a key
// database imported by qvdb with the lookup view "$QVWL", the converted
// body rendered and read by html5lib, the compose hotspots' formulas read
// back from their records.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <strings.h>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chunk_test_support.h"
#include "chunk/process.h"
#include "chunk/property_arms.h"
#include "chunk/wiki_compose_arm.h"
#include "chunk/wiki_undo.h"
#include "chunk/wiki_undo_arm.h"
#include "records/action_codes.h"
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
           const char* server = "", const char* attachment = nullptr) {
    return RunOver(Encode(Text(text)), options, stored, page, server, attachment);
  }
  // The same over stored records (a body an earlier run made).
  WORD RunOver(const std::string& body, const char* options, std::string* stored,
               std::string* page, const char* server = "", const char* attachment = nullptr) {
    VexilRTItem* item = ItemOver(body);
    if (attachment != nullptr) {
      const std::string file = data_.File(attachment);
      testing::WriteFile(file, "attached text\n");
      EXPECT_EQ(AttachFile(note_, "$FILE", file.c_str(), attachment, 0), NOERROR);
    }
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
      {"((Missing Page))", "Form=Page", "@DbName",
       "@Command([Compose]; @DbName; \"Page\"); @Command([EditGoToField]; \"Subject\"); "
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

// A step that fails does not stop the call: a server formula that does
// not compile leaves the missing page as text (no compose hotspot), the
// found title still becomes a link, the call returns 0 with the failure in
// the status word and holds nothing after it; the next call succeeds.
TEST_F(ChunkWikiMatchingTest, StepFailuresStayInTheStatusWord) {
  const char* text = "((Title)) and ((Missing Page))";
  std::string stored, page;
  EXPECT_EQ(Run(text, "", &stored, &page, "@Left("), NOERROR);
  EXPECT_NE(status_, NOERROR);
  EXPECT_TRUE(HotspotFormulas(stored).empty());
  int links = 0;
  std::string shown;
  for (const testing::HostRecord& r : testing::StoredRecords(stored)) {
    links += r.signature == SIG_CD_LINKEXPORT2 ? 1 : 0;
    if (r.signature == SIG_CD_TEXT) shown.append(r.bytes.begin() + 8, r.bytes.end());
  }
  EXPECT_EQ(links, 1);
  EXPECT_NE(shown.find("((Missing Page))"), std::string::npos) << shown;
  EXPECT_EQ(Run(text, "", &stored, &page), NOERROR);
  EXPECT_EQ(status_, NOERROR);
  EXPECT_EQ(HotspotFormulas(stored).size(), 1u);
}

// A second run over the converted body gives the same page: its links and
// compose hotspots go back to the written references and are made again.
TEST_F(ChunkWikiMatchingTest, SecondRunGivesTheSamePage) {
  std::string stored, page;
  EXPECT_EQ(Run("((Title)) and ((Missing Page)) and ((http://example.com/x)) and ((Title|label)) "
                "and ((Title#part two))",
                "", &stored, &page),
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
  // A database or view that is not there: the failing call's status, in
  // the status word too; nothing held after it.
  const struct {
    const char* path;
    const char* view;
  } absent[] = {{missing.c_str(), "$QVWL"}, {wiki_.c_str(), "NoSuchView"}};
  for (const auto& a : absent) {
    SCOPED_TRACE(std::string(a.path) + " " + a.view);
    VexilRTItem* item = ItemOver(Encode(Text("((Title))")));
    const std::string before = StoredBody();
    VexilRTChunk* chunk = Chunk(item, "Everything");
    const WORD r = chunk->WikiMatching("", a.path, a.view, "Key", nullptr, "");
    EXPECT_NE(r, NOERROR);
    EXPECT_EQ(chunk->status, r);
    EXPECT_EQ(Globals()->matchingOptions, nullptr);
    EXPECT_EQ(Globals()->linkMatchingDatabase, NULLHANDLE);
    EXPECT_EQ(StoredBody(), before);
    delete item;
  }
}


// The HTML class and title of the item's first action hotspot.
std::pair<std::string, std::string> HotspotClassAndTitle(VexilRTItem* item) {
  VexilRTChunk* hotspot = item->DefineChunk("ActionHotspot 1");
  if (hotspot == nullptr) return {};
  const std::string klass = hotspot->GetHTMLValue("Class", "ActionFormula");
  const std::string title = hotspot->GetHTMLValue("Title", "ActionFormula");
  return {klass, title};
}

// A file reference becomes the icon of the note's attachment of that name;
// without the attachment it stays a written reference, which two-way runs
// make a compose hotspot like any missing page.
TEST_F(ChunkWikiMatchingTest, AttachReferencesNeedTheAttachment) {
  struct Case {
    const char* text;
    const char* attachment;
    const char* options;
    size_t hotspots;
    const char* shown;  // the page's text without white space
  };
  const Case cases[] = {
      {"((attach:c:\\tmp\\test.txt))", "test.txt", "", 0, "(Attachedfile:'test.txt')"},
      {"((attach:c:\\tmp\\test.txt|the notes))", "test.txt", "", 0, "(Attachedfile:'thenotes')"},
      {"((attach:/tmp/test.txt))", "test.txt", "", 0, "(Attachedfile:'test.txt')"},
      {"((attach:c:\\tmp\\test.txt))", nullptr, "", 1, "attach:c:\\tmp\\test.txt(disabledscript)"},
      {"((attach:c:\\tmp\\test.txt))", nullptr, "OneWayOnly=yes", 0,
       "((attach:c:\\tmp\\test.txt))"},
      {"((attach:c:\\tmp\\test.txt))", "other.txt", "OneWayOnly=yes", 0,
       "((attach:c:\\tmp\\test.txt))"},
  };
  std::map<std::string, std::string> pages;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.text) + " " + (c.attachment != nullptr ? c.attachment : "-"));
    std::string stored, page;
    EXPECT_EQ(Run(c.text, c.options, &stored, &page, "", c.attachment), NOERROR);
    EXPECT_EQ(status_, NOERROR);
    EXPECT_EQ(HotspotFormulas(stored).size(), c.hotspots);
    pages["a" + std::to_string(i) + ".html"] = page;
  }
  const nlohmann::json read = ReadPages(pages);
  if (read.is_null()) GTEST_SKIP() << "html5lib is not installed";
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].text);
    EXPECT_EQ(read["a" + std::to_string(i) + ".html"]["text"], cases[i].shown);
  }
}

// Two-way runs first turn the links and compose hotspots of an earlier run
// back into the references they were made from: a run that resolves
// nothing ("ResolveTags=no") shows the written references again. URL links
// stay links; a tag leaves the links of other tags alone; one-way runs
// undo nothing.
TEST_F(ChunkWikiMatchingTest, EarlierLinksGoBackToTheirReferences) {
  struct Case {
    const char* text;
    const char* first;   // the options of the run that made the links
    const char* second;  // the options of the run that undoes them
    const char* shown;   // the page's text without white space after both
    size_t links;        // links left on the page
  };
  const Case cases[] = {
      {"((Title))", "", "ResolveTags=no", "((Title))", 0},
      {"((Title|label))", "", "ResolveTags=no", "((Title|label))", 0},
      {"((Title#part two))", "", "ResolveTags=no", "((Title#parttwo))", 0},
      {"((Missing Page))", "", "ResolveTags=no", "((MissingPage))", 0},
      {"((Missing Page|shown))", "", "ResolveTags=no", "((MissingPage|shown))", 0},
      {"((Topic#intro))", "", "ResolveTags=no", "((Topic#intro))", 0},
      {"((tag:Title))", "Tag=tag", "Tag=tag ResolveTags=no", "((tag:Title))", 0},
      {"((tag:Missing))", "Tag=tag", "Tag=tag ResolveTags=no", "((tag:Missing))", 0},
      {"[[Title]]", "WikiDelimiters=[[]]", "WikiDelimiters=[[]] ResolveTags=no", "[[Title]]", 0},
      {"((Title))", "", "Tag=tag ResolveTags=no", "Title", 1},
      {"((tag:Title))", "Tag=tag", "ResolveTags=no", "Title", 1},
      {"((Title))", "", "OneWayOnly=yes", "Title", 1},
      {"((http://example.com/x))", "", "ResolveTags=no", "example.com/x", 1},
  };
  std::map<std::string, std::string> pages;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.text) + " " + c.second);
    std::string made, page;
    EXPECT_EQ(Run(c.text, c.first, &made, &page), NOERROR);
    std::string undone;
    EXPECT_EQ(RunOver(made, c.second, &undone, &page), NOERROR);
    EXPECT_EQ(status_, NOERROR);
    pages["u" + std::to_string(i) + ".html"] = page;
  }
  const nlohmann::json read = ReadPages(pages);
  if (read.is_null()) GTEST_SKIP() << "html5lib is not installed";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.text) + " " + c.second);
    const nlohmann::json& page = read["u" + std::to_string(i) + ".html"];
    EXPECT_EQ(page["text"], c.shown) << page.dump();
    EXPECT_EQ(page["links"].size(), c.links) << page.dump();
    // (A link's page repeats its title attribute: that is the renderer's.)
    if (c.links == 0) EXPECT_TRUE(page["errors"].empty()) << page.dump();
  }
}

// The compose hotspot's class names the tag and its title is the whole
// title as written, whatever quote marks it holds.
TEST_F(ChunkWikiMatchingTest, ComposeHotspotCarriesClassAndTitle) {
  struct Case {
    const char* text;
    const char* options;
    const char* klass;
    const char* title;
  };
  const Case cases[] = {
      {"((Missing Page))", "", "WikiLink", "Missing Page"},
      {"((Missing Page|shown))", "", "WikiLink", "Missing Page"},
      {"((tag:Topic#intro))", "Tag=tag", "WikiLinktag", "Topic#intro"},
      {"((a\"); @Command([FileCloseWindow]); \"))", "", "WikiLink",
       "a\"); @Command([FileCloseWindow]); \""},
      {"((it's))", "", "WikiLink", "it's"},
      {"((it's \"quoted\" ~x~))", "", "WikiLink", "it's \"quoted\" ~x~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string stored, page;
    EXPECT_EQ(Run(c.text, c.options, &stored, &page), NOERROR);
    ASSERT_EQ(HotspotFormulas(stored).size(), 1u);
    VexilRTItem* item = ItemOver(stored);
    const auto [klass, title] = HotspotClassAndTitle(item);
    EXPECT_EQ(klass, c.klass);
    EXPECT_EQ(title, c.title);
    delete item;
  }
}

// Unbalanced delimiters stay text; nested ones are split at the first
// closing pair, the part that is a whole reference taken for a missing
// page; a reference longer than the text read, a tag cut to its 31
// characters and long options change nothing else. Nothing is refused.
TEST_F(ChunkWikiMatchingTest, UnbalancedNestedAndLongInput) {
  struct Case {
    std::string text;
    std::string options;
    size_t hotspots;
    std::string shown;  // the page's text without white space
  };
  const std::string long_title(2000, 'a');
  const Case cases[] = {
      {"((Title", "", 0, "((Title"},
      {"Title))", "", 0, "Title))"},
      {"((Title)", "", 0, "((Title)"},
      {"(Title))", "", 0, "(Title))"},
      {"))Title((", "", 0, "))Title(("},
      {"(())", "", 0, "(())"},
      {"((|))", "", 0, "((|))"},
      {"((((Title))))", "", 1, "((Title(disabledscript)))"},
      {"((Ti((tle))", "", 1, "Ti((tle(disabledscript)"},
      {"((Ti))tle))", "", 1, "Ti(disabledscript)tle))"},
      {"((" + long_title + "))", "", 0, "((" + long_title + "))"},
      {"((" + long_title + "))", "OneWayOnly=yes", 0, "((" + long_title + "))"},
      {"((Title))", "Tag=" + std::string(5000, 't'), 0, "((Title))"},
      {"((Title))", "Form=" + std::string(5000, 'f') + " WikiDelimiters=[[]]", 0, "((Title))"},
      {"((Title))", std::string(5000, ' ') + "OneWayOnly=yes", 0, "Title"},
  };
  std::map<std::string, std::string> pages;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.text.substr(0, 40) + " " + c.options.substr(0, 40));
    std::string stored, page;
    EXPECT_EQ(Run(c.text, c.options.c_str(), &stored, &page), NOERROR);
    EXPECT_EQ(status_, NOERROR);
    EXPECT_EQ(HotspotFormulas(stored).size(), c.hotspots);
    pages["b" + std::to_string(i) + ".html"] = page;
  }
  const nlohmann::json read = ReadPages(pages);
  if (read.is_null()) GTEST_SKIP() << "html5lib is not installed";
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].text.substr(0, 40) + " " + cases[i].options.substr(0, 40));
    EXPECT_EQ(read["b" + std::to_string(i) + ".html"]["text"], cases[i].shown);
  }
}

// What a reader sees of stored records, and the links and hotspots in them.
struct Shape {
  std::string text;
  int links = 0;
  int hotspots = 0;
};
Shape ShapeOf(const std::string& stored) {
  Shape s;
  for (const testing::HostRecord& r : testing::StoredRecords(stored)) {
    if (r.signature == SIG_CD_TEXT && r.bytes.size() > 8)
      s.text.append(r.bytes.begin() + 8, r.bytes.end());
    s.links += r.signature == SIG_CD_LINKEXPORT2 ? 1 : 0;
    s.hotspots +=
        r.signature == SIG_CD_HOTSPOTBEGIN || r.signature == SIG_CD_V4HOTSPOTBEGIN ? 1 : 0;
  }
  // Trailing NULs pad odd texts.
  s.text.erase(std::remove(s.text.begin(), s.text.end(), '\0'), s.text.end());
  return s;
}

// Every text body of the corpus holds links, hotspots and buttons that no
// wiki run made: a two-way run leaves them, and the text, as they were.
TEST_F(ChunkWikiMatchingTest, CorpusBodiesKeepTheirOwnLinks) {
  const std::string dir = testing::CorpusDir("notes-cd");
  if (dir.empty()) GTEST_SKIP() << "corpus absent";
  const std::string path = data_.File("dxl.nsf");
  const testing::ProgramRun imported = testing::ImportCorpusDxl(path);
  ASSERT_EQ(imported.code, 0) << imported.err;
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen(path.c_str(), &db), NOERROR);
  int bodies = 0;
  int with_hotspots = 0;
  for (const testing::NoteItem& body : testing::RichTextItems(db)) {
    if (strcasecmp(body.name.c_str(), "Body") != 0 && strcasecmp(body.name.c_str(), "$Body") != 0)
      continue;
    SCOPED_TRACE(std::to_string(body.note) + " " + body.name);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteOpen(db, body.note, 0, &note), NOERROR);
    const Shape before = ShapeOf(StoredItem(note, body.name));
    auto* item = new VexilRTItem(session_.get());
    item->state->callerOwnsHandles = 1;
    ASSERT_EQ(item->ConnectBackend(note, body.name.c_str(), 0), NOERROR);
    VexilRTChunk* chunk = Chunk(item, "Everything");
    EXPECT_EQ(chunk->WikiMatching("", wiki_.c_str(), "$QVWL", "Key", nullptr, ""), NOERROR);
    EXPECT_EQ(chunk->status, NOERROR);
    const Shape after = ShapeOf(StoredItem(note, body.name));
    EXPECT_EQ(after.text, before.text);
    EXPECT_EQ(after.links, before.links);
    EXPECT_EQ(after.hotspots, before.hotspots);
    with_hotspots += before.links + before.hotspots > 0 ? 1 : 0;
    delete item;
    NoteClose(note);
    ++bodies;
  }
  DbClose(db);
  EXPECT_GT(bodies, 20);
  EXPECT_GT(with_hotspots, 3);
}

// The font of the text of each document link of stored records.
std::vector<std::string> LinkTextFonts(const std::string& stored) {
  std::vector<std::string> out;
  bool after_link = false;
  for (const testing::HostRecord& r : testing::StoredRecords(stored)) {
    if (r.signature == SIG_CD_LINKEXPORT2) after_link = true;
    if (r.signature == SIG_CD_TEXT && after_link && r.bytes.size() >= 8) {
      out.emplace_back(r.bytes.begin() + 4, r.bytes.begin() + 8);
      after_link = false;
    }
  }
  return out;
}

// A document link shows its text in the document links' font whatever link
// the same run made before it.
TEST_F(ChunkWikiMatchingTest, EachLinkKeepsItsOwnFont) {
  std::string alone, page;
  EXPECT_EQ(Run("((Title))", "", &alone, &page), NOERROR);
  const std::vector<std::string> font = LinkTextFonts(alone);
  ASSERT_EQ(font.size(), 1u);
  const char* const after[] = {"((http://example.com/x)) ((Title))",
                               "((google:two words)) ((Title)) ((mailto:a@example.com)) ((Title))"};
  for (const char* text : after) {
    SCOPED_TRACE(text);
    std::string stored;
    EXPECT_EQ(Run(text, "", &stored, &page), NOERROR);
    const std::vector<std::string> fonts = LinkTextFonts(stored);
    ASSERT_FALSE(fonts.empty());
    for (const std::string& f : fonts) EXPECT_EQ(f, font[0]);
  }
}

// A body of many references gives the recorded page and one compose
// formula per missing page, in order, on the first run and again on a
// second run over its result, so that a cheaper walk over the references
// must keep the output as it is. Document addresses and the key
// database's path, which change from run to run, go into placeholders.
TEST_F(ChunkWikiMatchingTest, ManyReferencesGiveTheRecordedPage) {
  constexpr int kParagraphs = 16;
  std::string body;
  for (int i = 0; i < kParagraphs; ++i) {
    const std::string n = std::to_string(i);
    if (i != 0) body += "PARAGRAPH\n";
    body += Text("see ((Title)) and ((Missing " + n + ")) and ((Gone " + n + "|shown " + n +
                 ")) and ((http://example.com/" + n + ")) here");
  }
  // FNV-1a over the page with each document address put as "DOC".
  auto page_digest = [](std::string page) {
    const std::string scheme = "notes:///";
    for (size_t at = page.find(scheme); at != std::string::npos;
         at = page.find(scheme, at + scheme.size() + 3)) {
      const size_t end = page.find('"', at);
      page.replace(at + scheme.size(), end - at - scheme.size(), "DOC");
    }
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : page) h = (h ^ c) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return std::string(hex);
  };
  auto formulas = [&](const std::string& stored) {
    std::vector<std::string> out = HotspotFormulas(stored);
    for (std::string& f : out)
      for (size_t at = f.find(wiki_); at != std::string::npos; at = f.find(wiki_, at))
        f.replace(at, wiki_.size(), "WIKI");
    return out;
  };
  std::vector<std::string> expected_formulas;
  for (int i = 0; i < kParagraphs; ++i)
    for (const char* title : {"Missing ", "Gone "})
      expected_formulas.push_back(
          "@Command([Compose]; \"\":\"WIKI\"; \"Document\"); @Command([EditGoToField]; "
          "\"Subject\"); @Command([EditInsertText]; \"" +
          std::string(title) + std::to_string(i) + "\");");
  constexpr char kRecordedPage[] = "74aacd0ad6aae6b4";

  std::string stored, page;
  EXPECT_EQ(RunOver(Encode(body), "", &stored, &page), NOERROR);
  EXPECT_EQ(status_, NOERROR);
  EXPECT_EQ(formulas(stored), expected_formulas);
  EXPECT_EQ(page_digest(page), kRecordedPage) << page;

  std::string again_stored, again_page;
  EXPECT_EQ(RunOver(stored, "", &again_stored, &again_page), NOERROR);
  EXPECT_EQ(status_, NOERROR);
  EXPECT_EQ(formulas(again_stored), expected_formulas);
  EXPECT_EQ(page_digest(again_page), kRecordedPage) << again_page;
}

// The stored records with the text of written(n) as a text record behind
// every third text record (n its count), in that record's font. With
// outside_brackets only text records outside BEGIN/END brackets count:
// inside a bracket the written text would be the bracket's second text,
// which the text-span rules (one text per bracket) leave to the bracket's
// first, while the scan model reads each text record alone.
std::string WithWritten(const std::string& stored, std::string (*written)(const std::string&),
                        bool outside_brackets) {
  std::string out;
  size_t at = 0;
  int texts = 0;
  int brackets = 0;
  for (const HostRecord& r : testing::StoredRecords(stored)) {
    const size_t size = r.bytes.size() + (r.bytes.size() & 1);
    out.append(stored, at, size);
    at += size;
    if (r.signature == SIG_CD_BEGIN) ++brackets;
    if (r.signature == SIG_CD_END && brackets > 0) --brackets;
    if (r.signature != SIG_CD_TEXT || r.bytes.size() < 8 || (outside_brackets && brackets != 0) ||
        texts++ % 3 != 0)
      continue;
    const std::string text = written(std::to_string(texts));
    std::string record(r.bytes.begin(), r.bytes.begin() + 8);  // signature, length, font
    const size_t length = 8 + text.size();
    record[2] = static_cast<char>(length & 0xFF);
    record[3] = static_cast<char>(length >> 8);
    record += text;
    if (length & 1) record += '\0';
    out += record;
  }
  out.append(stored, at, std::string::npos);
  return out;
}

// The stored records with a reference to a page found, one to a missing
// page and one with a label (with more_kinds also an anchor, a label, a
// URL and a missing page's anchor) written behind every third text record,
// so that they land wherever the body has text (runs, bracketed runs,
// tables, hotspots).
std::string References(const std::string& n) {
  return "((Missing " + n + ")) and ((Title)) and ((Gone " + n + "|shown " + n + "))";
}
std::string MoreReferences(const std::string& n) {
  return References(n) + " ((Title#part " + n + ")) ((Title|label " + n +
         ")) ((http://example.com/" + n + ")) ((Missing " + n + "#x))";
}
std::string WithReferences(const std::string& stored, bool more_kinds = false) {
  return WithWritten(stored, more_kinds ? &MoreReferences : &References, false);
}

// Composing the hotspots in one pass gives the records that composing them
// one reference at a time gives, on bodies of the corpus with references
// written into them, on a first run and on a second run over its result.
TEST_F(ChunkWikiMatchingTest, OnePassComposeGivesTheRecordsOfOneAtATime) {
  const std::string dir = testing::CorpusDir("notes-cd");
  if (dir.empty()) GTEST_SKIP() << "corpus absent";
  const std::string path = data_.File("dxl.nsf");
  const testing::ProgramRun imported = testing::ImportCorpusDxl(path);
  ASSERT_EQ(imported.code, 0) << imported.err;
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen(path.c_str(), &db), NOERROR);
  // Pictures are addressed by the note, which is new to each run.
  auto same_notes = [](std::string page) {
    for (size_t at = page.find("/0/"); at != std::string::npos; at = page.find("/0/", at + 1))
      if (page.size() >= at + 36 && page[at + 35] == '/') page.replace(at + 3, 32, "NOTE");
    return page;
  };
  struct OneAtATime {
    explicit OneAtATime(bool on) { SetWikiComposeOneAtATime(on); }
    ~OneAtATime() { SetWikiComposeOneAtATime(false); }
  };
  size_t composed = 0;
  for (const testing::NoteItem& body : testing::RichTextItems(db)) {
    if (strcasecmp(body.name.c_str(), "Body") != 0 && strcasecmp(body.name.c_str(), "$Body") != 0)
      continue;
    SCOPED_TRACE(std::to_string(body.note) + " " + body.name);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteOpen(db, body.note, 0, &note), NOERROR);
    std::string written = WithReferences(StoredItem(note, body.name));
    NoteClose(note);
    for (int run = 0; run < 2; ++run) {
      std::string one_pass, each, one_pass_page, each_page;
      EXPECT_EQ(RunOver(written, "", &one_pass, &one_pass_page), NOERROR);
      const STATUS one_pass_status = status_;
      {
        OneAtATime on(true);
        EXPECT_EQ(RunOver(written, "", &each, &each_page), NOERROR);
      }
      EXPECT_EQ(one_pass_status, status_);
      const std::vector<WORD> one_pass_records = Signatures(one_pass);
      const std::vector<WORD> each_records = Signatures(each);
      EXPECT_EQ(one_pass_records, each_records) << "run " << run;
      EXPECT_TRUE(one_pass == each) << "run " << run;
      EXPECT_EQ(same_notes(one_pass_page), same_notes(each_page)) << "run " << run;
      composed += HotspotFormulas(one_pass).size();
      written = one_pass;
    }
  }
  DbClose(db);
  EXPECT_GT(composed, 100u);
}

// The lookup view serves every reference of one call, found or missing,
// in any order, and is closed when the call ends: no key view is left
// cached in the session for a later lookup to read by mistake.
TEST_F(ChunkWikiMatchingTest, LookupViewLastsOneCall) {
  struct Case {
    const char* text;
    const char* options;
    size_t doclinks;
  };
  const Case cases[] = {
      {"((Title)) ((Missing a)) ((Title|two)) ((Title#x))", "", 3},
      {"((Missing a)) ((Missing b)) ((Title))", "", 1},
      {"((Title)) ((Missing a)) ((Title|two))", "OneWayOnly=yes", 2},
      {"((Missing a))", "", 0},
      {"no reference", "", 0},
  };
  auto doclinks = [](const std::string& page) {
    size_t n = 0;
    for (size_t at = page.find("notes:///"); at != std::string::npos;
         at = page.find("notes:///", at + 1))
      ++n;
    return n;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + c.options);
    std::string stored, page;
    EXPECT_EQ(Run(c.text, c.options, &stored, &page), NOERROR);
    EXPECT_EQ(status_, NOERROR);
    EXPECT_EQ(Globals()->cachedKeyView, 0u);
    EXPECT_EQ(doclinks(page), c.doclinks) << page;
    // A second call over the result looks everything up again.
    std::string again, again_page;
    EXPECT_EQ(RunOver(stored, c.options, &again, &again_page), NOERROR);
    EXPECT_EQ(Globals()->cachedKeyView, 0u);
    EXPECT_EQ(again_page, page);
  }
}


// Undoing an earlier run's links and compose hotspots in one pass gives
// the records that undoing them one element at a time gives: every body of
// the corpus with references of each kind written into it, run once, then
// the undo alone both ways (the pass settling every element itself) and the
// whole second run both ways (records, statuses and pages equal); the same
// on small bodies with a tag and with other delimiters.
TEST_F(ChunkWikiMatchingTest, OnePassUndoGivesTheRecordsOfOneAtATime) {
  const std::string dir = testing::CorpusDir("notes-cd");
  if (dir.empty()) GTEST_SKIP() << "corpus absent";
  const std::string path = data_.File("dxl.nsf");
  const testing::ProgramRun imported = testing::ImportCorpusDxl(path);
  ASSERT_EQ(imported.code, 0) << imported.err;
  auto same_notes = [](std::string page) {
    for (size_t at = page.find("/0/"); at != std::string::npos; at = page.find("/0/", at + 1))
      if (page.size() >= at + 36 && page[at + 35] == '/') page.replace(at + 3, 32, "NOTE");
    return page;
  };
  struct OneAtATime {
    explicit OneAtATime(bool on) { SetWikiUndoOneAtATime(on); }
    ~OneAtATime() { SetWikiUndoOneAtATime(false); }
  };
  auto wiki_elements = [](const std::string& stored) {
    size_t n = 0;
    for (const HostRecord& r : testing::StoredRecords(stored))
      n += r.signature == SIG_CD_IDNAME ? 1 : 0;
    return n;
  };
  // The undo step alone over stored records: the pass (the elements it
  // left to the one-at-a-time step into *left) or the one-at-a-time step.
  auto undo = [&](const std::string& stored, const char* options, const char* tag, bool pass,
                  DWORD* left) {
    VexilRTItem* item = ItemOver(stored);
    item->cacheRecords = 1;
    item->autoMergeText = 0;
    VexilRTChunk* chunk = Chunk(item, "Everything");
    Globals()->matchingOptions = options;
    char open[3], close[3];
    ReadWikiDelimiters(options, open, close);
    if (pass) {
      PropertyCounter(session_.get()) = 0;
      chunk->AlterRichText(kActionWikiUndo, 0, 0, 0, 0, nullptr, tag[0] != '\0' ? tag : nullptr,
                           nullptr, nullptr);
      EXPECT_EQ(chunk->status, NOERROR);
      *left = PropertyCounter(session_.get());
    } else {
      EXPECT_EQ(UndoWikiLinks(chunk, open, close, tag), NOERROR);
    }
    Globals()->matchingOptions = nullptr;
    item->Commit();
    if (item->isConnected) EXPECT_EQ(item->Save(), NOERROR);
    delete item;
    return StoredBody();
  };
  size_t undone = 0;
  auto compare = [&](const std::string& first, const char* options, const char* tag) {
    DWORD left = 0;
    const std::string one_pass = undo(first, options, tag, true, &left);
    const std::string each = undo(first, options, tag, false, &left);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(Signatures(one_pass), Signatures(each));
    EXPECT_TRUE(one_pass == each);
    undone += wiki_elements(first) - wiki_elements(one_pass);
    std::string again, again_each, page, page_each;
    EXPECT_EQ(RunOver(first, options, &again, &page), NOERROR);
    const STATUS again_status = status_;
    {
      OneAtATime on(true);
      EXPECT_EQ(RunOver(first, options, &again_each, &page_each), NOERROR);
    }
    EXPECT_EQ(again_status, status_);
    EXPECT_EQ(Signatures(again), Signatures(again_each));
    EXPECT_TRUE(again == again_each);
    EXPECT_EQ(same_notes(page), same_notes(page_each));
  };

  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen(path.c_str(), &db), NOERROR);
  for (const testing::NoteItem& body : testing::RichTextItems(db)) {
    if (strcasecmp(body.name.c_str(), "Body") != 0 && strcasecmp(body.name.c_str(), "$Body") != 0)
      continue;
    SCOPED_TRACE(std::to_string(body.note) + " " + body.name);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteOpen(db, body.note, 0, &note), NOERROR);
    const std::string written = WithReferences(StoredItem(note, body.name), true);
    NoteClose(note);
    std::string first, first_page;
    EXPECT_EQ(RunOver(written, "", &first, &first_page), NOERROR);
    compare(first, "", "");
  }
  DbClose(db);

  struct Case {
    const char* text;
    const char* options;
    const char* tag;
  };
  const Case cases[] = {
      {"((t:Title)) ((t:Missing a)) ((t:Gone|shown)) ((Missing b)) ((Title))", "Tag=t", "t"},
      {"[[Title]] [[Missing a]] [[Title#two|x]] ((Missing b))", "WikiDelimiters=[[]]", ""},
      {"((Title|Title)) ((Missing a|Missing a)) ((Title#)) ((Missing#part))", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + c.options);
    std::string first, first_page;
    EXPECT_EQ(Run(c.text, c.options, &first, &first_page), NOERROR);
    compare(first, c.options, c.tag);
  }
  EXPECT_GT(undone, 100u);
}

// Every body of the corpus with references of each kind written into it,
// run with each option text of the table: the text of the result, its
// document links and its compose formulas are what tests/chunk/
// wiki_scan_model.py, which reads the written records on its own, says
// the run makes of them.
TEST_F(ChunkWikiMatchingTest, CorpusReferencesFollowTheScanModel) {
  const std::string dir = testing::CorpusDir("notes-cd");
  if (dir.empty()) GTEST_SKIP() << "corpus absent";
  const std::string path = data_.File("dxl.nsf");
  const testing::ProgramRun imported = testing::ImportCorpusDxl(path);
  ASSERT_EQ(imported.code, 0) << imported.err;
  auto written = [](const std::string& n) {
    return "((Missing " + n + ")) and ((Title)) and ((Gone " + n + "|shown " + n +
           ")) ((Title#part " + n + ")) ((Title|label " + n + ")) ((http://example.com/" + n +
           ")) ((google:two " + n + ")) ((Missing " + n + "#x)) ((t:Title)) ((t:Gone " + n +
           "|shown)) ((t:Missing " + n + ")) [[Title]] [[Missing " + n + "]] [[Title|" + n +
           "]] ((|" + n + ")) ((Title|))";
  };
  const char* const options[] = {"",
                                 "Tag=t",
                                 "Tag=t: Form=Page",
                                 "WikiDelimiters=[[]]",
                                 "OneWayOnly=yes",
                                 "ResolveTags=no",
                                 "ResolveTags=yes Form=Page"};
  char folder[] = "/tmp/qv_wikimodel_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  struct Result {
    std::string label;
    std::string text;
    int doclinks;
    std::vector<std::string> formulas;
  };
  std::vector<Result> results;
  nlohmann::json cases = nlohmann::json::array();
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen(path.c_str(), &db), NOERROR);
  for (const testing::NoteItem& body : testing::RichTextItems(db)) {
    if (strcasecmp(body.name.c_str(), "Body") != 0 && strcasecmp(body.name.c_str(), "$Body") != 0)
      continue;
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteOpen(db, body.note, 0, &note), NOERROR);
    const std::string before = WithWritten(StoredItem(note, body.name), +written, true);
    NoteClose(note);
    const std::string file = "b" + std::to_string(body.note) + body.name + ".bin";
    testing::WriteFile(std::string(folder) + "/" + file, before);
    const int links_before = ShapeOf(before).links;
    for (const char* option : options) {
      VexilRTItem* item = ItemOver(before);
      VexilRTChunk* chunk = Chunk(item, "Everything");
      EXPECT_EQ(chunk->WikiMatching("", wiki_.c_str(), "$QVWL", "Key", nullptr, option), NOERROR);
      EXPECT_EQ(chunk->status, NOERROR);
      if (item->isConnected) EXPECT_EQ(item->Save(), NOERROR);
      delete item;
      const std::string after = StoredBody();
      std::vector<std::string> formulas = HotspotFormulas(after);
      for (std::string& f : formulas)
        for (size_t at = f.find(wiki_); at != std::string::npos; at = f.find(wiki_, at))
          f.replace(at, wiki_.size(), "WIKI");
      const Shape shape = ShapeOf(after);
      results.push_back({file + " [" + option + "]", testing::Hex(shape.text), shape.links - links_before,
                         formulas});
      cases.push_back(
          {{"file", file}, {"options", option}, {"keys", {"Title"}}, {"path", "WIKI"}});
    }
  }
  DbClose(db);
  testing::WriteFile(std::string(folder) + "/cases.json", cases.dump());
  const testing::ProgramRun r = testing::RunProgram(
      testing::Python(), {std::string(QV_SOURCE_DIR) + "/tests/chunk/wiki_scan_model.py", folder});
  std::filesystem::remove_all(folder);
  ASSERT_EQ(r.code, 0) << r.err;
  const nlohmann::json model = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(model.is_array());
  ASSERT_EQ(model.size(), results.size());
  size_t doclinks = 0;
  size_t composed = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(results[i].label);
    EXPECT_EQ(results[i].text, model[i]["text"].get<std::string>());
    EXPECT_EQ(results[i].doclinks, model[i]["doclinks"].get<int>());
    EXPECT_EQ(results[i].formulas, model[i]["formulas"].get<std::vector<std::string>>());
    doclinks += results[i].doclinks;
    composed += results[i].formulas.size();
  }
  EXPECT_GT(results.size(), 100u);
  EXPECT_GT(doclinks, 100u);
  EXPECT_GT(composed, 100u);
}

// The texts of the stored text records, in order.
std::vector<std::string> StoredTexts(const std::string& stored) {
  std::vector<std::string> out;
  for (const testing::HostRecord& r : testing::StoredRecords(stored))
    if (r.signature == SIG_CD_TEXT && r.bytes.size() > 8)
      out.emplace_back(r.bytes.begin() + 8, r.bytes.end());
  return out;
}

// WikiMatching over references written in a colour-bracketed text run that
// holds more than one text record (an empty one first, as the editor
// writes them): each reference is taken on its own, the text between them
// stays text.
TEST_F(ChunkWikiMatchingTest, EachReferenceOfTheSecondTextRecordIsTakenAlone) {
  const std::string body = Encode(
      "BEGIN Signature=0xFF85\n"
      "TEXT FontID=0x0A000001 \"\"\n"
      "TEXT FontID=0x0A000001 \"((Missing 10)) and ((Title)) and ((Gone 10|shown 10))\"\n"
      "COLOR\n"
      "END Signature=0xFF85\n");
  VexilRTItem* item = ItemOver(body);
  VexilRTChunk* chunk = Chunk(item, "Everything");
  EXPECT_EQ(chunk->WikiMatching("", wiki_.c_str(), "$QVWL", "Key", nullptr, ""), NOERROR);
  EXPECT_EQ(chunk->status, NOERROR);
  if (item->isConnected) EXPECT_EQ(item->Save(), NOERROR);
  delete item;
  const std::string stored = StoredBody();

  // One compose hotspot per missing page, each inserting its own title.
  const std::vector<std::string> formulas = HotspotFormulas(stored);
  ASSERT_EQ(formulas.size(), 2u);
  const char* titles[] = {"\"Missing 10\"", "\"Gone 10\""};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(titles[i]);
    EXPECT_NE(formulas[i].find(std::string("[EditInsertText]; ") + titles[i]), std::string::npos)
        << formulas[i];
    EXPECT_EQ(formulas[i].find("))"), std::string::npos) << formulas[i];
  }
  // The texts between the references stay text; no delimiter is left.
  const std::vector<std::string> texts = StoredTexts(stored);
  int between = 0;
  for (const std::string& t : texts) {
    if (t == " and ") ++between;
    EXPECT_EQ(t.find("(("), std::string::npos) << t;
  }
  EXPECT_EQ(between, 2);
}

}  // namespace
}  // namespace qv::chunk_test

namespace qv::chunk_test {
namespace {

// AutoSave: the note is saved once, after the records are back in it, so
// the saved note holds the links and the compose hotspot; without it the
// call saves nothing.
TEST_F(ChunkWikiMatchingTest, AutoSaveSavesTheResultOnce) {
  for (const short auto_save : {1, 0}) {
    SCOPED_TRACE(auto_save);
    VexilRTItem* item = ItemOver(Encode(Text("((Title)) and ((Missing Page))")));
    const std::string before = StoredBody();
    VexilRTChunk* chunk = Chunk(item, "Everything");
    item->autoSave = auto_save;
    NoteUpdates() = 0;
    EXPECT_EQ(chunk->WikiMatching("", wiki_.c_str(), "$QVWL", "Key", nullptr, ""), NOERROR);
    EXPECT_EQ(chunk->status, NOERROR);
    EXPECT_EQ(item->autoSave, auto_save);
    EXPECT_EQ(NoteUpdates(), auto_save);
    EXPECT_EQ(HotspotFormulas(StoredBody()).size(), 1u);
    EXPECT_EQ(SavedBody(), auto_save != 0 ? StoredBody() : before);
    delete item;
  }
}

}  // namespace
}  // namespace qv::chunk_test
