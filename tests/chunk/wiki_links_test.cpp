// Wiki links: bodies holding each form of link between the delimiters, as
// highlighting leaves them (one text record per link, in its wrapper),
// converted against a key database that qvdb imports with the lookup view
// "$QVWL", rendered and read by html5lib.
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chunk_test_support.h"
#include "support/python.h"

namespace qv::chunk_test {
namespace {

// A text record in the wrapper highlighting gives it.
std::string Wrapped(const std::string& text) {
  // The text goes between double quotes in the source given to Encode, so quotes and backslashes
  // get a backslash in front: c:\docs is written c:\\docs. Unescaped, the first quote of a text
  // would end the string early.
  std::string escaped;
  for (char c : text) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  // Encoded, this makes four records: begin, text, colour, end. The tests take those four, still
  // in place, as the sign that a text was not converted.
  return "BEGIN Version=1 Signature=65413\nTEXT FontID=0x0A000001 \"" + escaped +
         "\"\nCOLOR Color.Flags=1 Color.Component1=255\nEND Version=1 Signature=65413\n";
}

// Writes the pages into a fresh directory, has one Python run read them all, and returns its JSON,
// keyed by file name. The result is null when the script exits with 77, which the callers turn
// into a skip.
nlohmann::json ReadPages(const std::map<std::string, std::string>& pages) {
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char dir_template[] = "/tmp/qv_wiki_XXXXXX";
  EXPECT_NE(mkdtemp(dir_template), nullptr);
  for (const auto& [name, text] : pages)
    testing::WriteFile(std::string(dir_template) + "/" + name, text);
  const testing::ProgramRun r = testing::RunProgram(
      testing::Python(),
      {std::string(QV_SOURCE_DIR) + "/tests/chunk/link_edits_check.py", dir_template});
  // The script's output is already held in r, so the directory can go before the exit code is
  // looked at and no return below leaves it behind.
  std::filesystem::remove_all(dir_template);
  if (r.code == 77) return nullptr;
  EXPECT_EQ(r.code, 0) << r.err;
  // With exceptions off, malformed output gives a discarded value. That is not null, so it is not
  // mistaken for the skip above.
  return nlohmann::json::parse(r.out, nullptr, false);
}

class WikiLinksTest : public ChunkTest {
 protected:
  void SetUp() override {
    ChunkTest::SetUp();
    const std::string keys = data_.File("keys.json");
    // "#Top" is a key in its own right, so a text that starts with '#' can be told from one where
    // '#' splits a key from an anchor, as in "Target#Intro".
    testing::WriteFile(keys, R"({"notes": [
      {"class": "document", "items": [{"name": "Key", "text": "Target"}]},
      {"class": "document", "items": [{"name": "Key", "text": "x"}]},
      {"class": "document", "items": [{"name": "Key", "text": "#Top"}]},
      {"class": "view", "title": "$QVWL", "view": {"selection": "SELECT @All",
       "columns": [{"item": "Key", "title": "Key", "sorted": true}]}}]})");
    const std::string db = data_.File("wiki.nsf");
    ASSERT_EQ(testing::RunQvdb({"create", db}).code, 0);
    const testing::ProgramRun run = testing::RunQvdb({"import", db, keys});
    ASSERT_EQ(run.code, 0) << run.err;
    ASSERT_EQ(DbOpen(db.c_str(), &keys_), NOERROR);
    // Converted passes no database to AlterRichText; the keys are offered through this global,
    // which therefore has to be set before the first conversion.
    Globals()->linkMatchingDatabase = keys_;
  }
  void TearDown() override {
    // Cleared before the close, so the global does not keep a handle that is no longer open.
    Globals()->linkMatchingDatabase = 0;
    // GoogleTest runs TearDown even when an assertion ended SetUp early, and the handle is then
    // still null.
    if (keys_ != NULLHANDLE) DbClose(keys_);
    ChunkTest::TearDown();
  }
  // The body of one wrapped text converted with the tag; its page.
  std::string Converted(const std::string& text, const char* tag, std::string* stored = nullptr) {
    VexilRTItem* item = ItemOver(Encode(Wrapped(text)));
    VexilRTChunk* chunk = Chunk(item, "Everything");
    chunk->AlterRichText(kActionLinkMatchingOutput, 2816, 0, 0, 0, nullptr, tag, nullptr, nullptr);
    EXPECT_EQ(chunk->status, NOERROR);
    EXPECT_EQ(item->Save(), NOERROR);
    delete item;
    if (stored != nullptr) *stored = StoredBody();
    // The page is rendered from a second item over the stored body, so it shows what Save wrote
    // and not what the first item held in memory.
    VexilRTItem* again = ItemOver(StoredBody());
    char* out = Chunk(again, "Everything")->GenerateHTML("", "HTML", "", 0);
    // A null result becomes an empty page; otherwise the text is copied here, before the buffer is
    // freed.
    std::string html = out != nullptr ? out : "";
    if (out != nullptr) QV_FREE(session_.get(), out);
    delete again;
    return html;
  }
  DBHANDLE keys_ = NULLHANDLE;
};

TEST_F(WikiLinksTest, EachFormBecomesItsLinkAndTheRestStaysText) {
  struct Case {
    const char* text;
    const char* tag;
    const char* href_start;  // null: the text stays, in its wrapper
    const char* shown;
    const char* css;
    const char* title;
  };
  // The shown texts are compared without blanks, so "the page" is "thepage". An empty title means
  // none is checked. The orsan text stays text here, where no help address is set; the next test
  // sets one and gets a link.
  const Case cases[] = {
      {"((http://example.com/a))", nullptr, "http://example.com/a", "example.com/a", "", ""},
      {"((https://example.com/b|the page))", nullptr, "https://example.com/b", "thepage", "", ""},
      {"((file:///c:/docs/a.txt#top))", nullptr, "file:///c:/docs/a.txt#top", "c:/docs/a.txt", "",
       ""},
      {"((mailto:someone))", nullptr, "mailto:someone", "someone", "", ""},
      {"((google:rich text))", nullptr, "http://www.google.com/search?q=rich%20text", "richtext",
       "", ""},
      {"((orsan:table cells))", nullptr, nullptr, "((orsan:tablecells))", "", ""},
      {"((Target))", nullptr, "", "Target", "WikiLink", "Target"},
      {"((x))", nullptr, "", "x", "WikiLink", "x"},
      {"((Target#Intro: part 2))", nullptr, "", "Target", "WikiLink", "Target#Intro: part 2"},
      {"((#Top))", nullptr, "", "#Top", "WikiLink", "#Top"},
      {"((Target|Smile :)))", nullptr, "", "Smile:", "WikiLink", "Target"},
      {"((Target|))", nullptr, "", "Target", "WikiLink", "Target"},
      {"((wp:Target))", "wp", "", "Target", "WikiLinkwp", "Target"},
      {"((Target))", "wp", nullptr, "((Target))", "", ""},
      {"((?Target))", "", "", "Target", "WikiLink", "Target"},
      {"((Missing))", nullptr, nullptr, "((Missing))", "", ""},
      {"see ((Target))", nullptr, nullptr, "see((Target))", "", ""},
      {"(())", nullptr, nullptr, "(())", "", ""},
      {"((attach:c:\\docs\\plan.txt))", nullptr, nullptr, "((attach:c:\\docs\\plan.txt))", "", ""},
      {"((http:/))", nullptr, "http:/", "http:/", "", ""},
  };
  std::map<std::string, std::string> pages;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].text);
    std::string stored;
    pages["c" + std::to_string(i) + ".html"] = Converted(cases[i].text, cases[i].tag, &stored);
    // A text that stays keeps its wrapper.
    if (cases[i].href_start == nullptr) {
      const std::vector<WORD> kept = {SIG_CD_BEGIN, SIG_CD_TEXT, SIG_CD_COLOR, SIG_CD_END};
      EXPECT_EQ(Signatures(stored), kept);
    }
  }
  // All conversions and record checks are done by now, so they count even where html5lib is absent
  // and the rest is skipped.
  const nlohmann::json read = ReadPages(pages);
  if (read.is_null()) GTEST_SKIP() << "html5lib is not installed";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.text);
    const std::string name = "c" + std::to_string(i) + ".html";
    const nlohmann::json& page = read[name];
    // A document link carries the renderer's own title before the one the
    // link's attributes give (html5lib keeps the first, and says so).
    for (const auto& error : page["errors"])
      EXPECT_NE(error.get<std::string>().find("duplicate-attribute"), std::string::npos) << error;
    // Searched for in the raw page, because the parsed one has dropped the second title.
    if (c.title[0] != '\0')
      EXPECT_NE(pages[name].find(std::string("title=\"") + c.title + "\""), std::string::npos)
          << pages[name];
    EXPECT_EQ(page["text"], c.shown) << page.dump();
    if (c.href_start == nullptr) {
      EXPECT_TRUE(page["links"].empty()) << page.dump();
      continue;
    }
    ASSERT_EQ(page["links"].size(), 1u) << page.dump();
    const nlohmann::json& link = page["links"][0];
    // rfind from position 0 tests for a prefix. The empty href_start of the document links matches
    // whatever address they have.
    EXPECT_EQ(link[0].get<std::string>().rfind(c.href_start, 0), 0u) << link.dump();
    EXPECT_EQ(link[1], c.css);
    EXPECT_EQ(link[3], c.shown);
  }
  // The anchor of a link to a document: after its '#', blanks, colons and
  // double quotes as '_'.
  const nlohmann::json& anchored = read["c8.html"]["links"];
  // c8 is the ninth row of the table, "((Target#Intro: part 2))"; a row inserted above it shifts
  // the number. The colon and the blank after it give two underscores, the next blank one:
  // Intro__part_2.
  ASSERT_EQ(anchored.size(), 1u);
  EXPECT_NE(anchored[0][0].get<std::string>().find("Intro__part_2"), std::string::npos)
      << anchored.dump();
}

// The help address comes from NOTES.INI; a 5,000-character link text and a
// key of 81 characters stay text.
TEST_F(WikiLinksTest, HelpLinksAndOversizedTexts) {
  data_.WriteIni({"QRVAWikiHelpURL=https://help.example.com"});
  std::map<std::string, std::string> pages;
  pages["help.html"] = Converted("((orsan:table cells))", nullptr);
  std::string stored;
  // 4,996 letters and four parentheses make the 5,000 characters.
  pages["long.html"] = Converted("((" + std::string(4996, 'k') + "))", nullptr, &stored);
  EXPECT_EQ(Signatures(stored).size(), 4u);
  pages["key.html"] = Converted("((" + std::string(81, 'k') + "))", nullptr, &stored);
  EXPECT_EQ(Signatures(stored).size(), 4u);
  // At 2,011 characters this is well below the long text, but a quote takes three characters when
  // percent-encoded as the blank of the google case is, so the address would pass 6,000.
  pages["query.html"] = Converted("((google:" + std::string(2000, '"') + "))", nullptr, &stored);
  EXPECT_EQ(Signatures(stored).size(), 4u);
  const nlohmann::json read = ReadPages(pages);
  if (read.is_null()) GTEST_SKIP() << "html5lib is not installed";
  ASSERT_EQ(read["help.html"]["links"].size(), 1u) << read["help.html"].dump();
  // The blank of "table cells" is a plus sign in this address, where the google search has %20.
  EXPECT_EQ(read["help.html"]["links"][0][0],
            "https://help.example.com/showcase.nsf/OrsanHelp?ReadForm&Focus=table+cells");
  EXPECT_EQ(read["help.html"]["links"][0][3], "tablecells");
  for (const char* name : {"long.html", "key.html", "query.html"})
    EXPECT_TRUE(read[name]["links"].empty()) << name;
}

}  // namespace
}  // namespace qv::chunk_test
