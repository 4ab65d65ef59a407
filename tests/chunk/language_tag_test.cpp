// The language of text: the LanguageTag chunk property read and taken off,
// and the language spans of text runs kept through the rewrites of the
// text-span action (highlight, replace, font change), each checked on the
// stored records and on the page our renderer writes of them (read with
// html5lib), on bodies made here and on the corpus document with language
// spans.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "chunk_test_support.h"
#include "support/python.h"

namespace qv::chunk_test {
namespace {

const std::string kPar = "PARAGRAPH\n";
const std::string kBegin = "BEGIN Signature=0xFF85\n";
const std::string kEnd = "END Signature=0xFF85\n";
const std::string kColour = "COLOR Color.Flags=1 Color.Component1=255\n";

std::string Text(const std::string& t) { return "TEXT FontID=0x0A000001 \"" + t + "\"\n"; }
std::string Open(DWORD id) { return "SPAN_BEGIN PropID=" + std::to_string(id) + "\n"; }
std::string Close(DWORD id) { return "SPAN_END PropID=" + std::to_string(id) + "\n"; }

// Each page read by tests/chunk/language_check.py: file name -> its text
// nodes, each [text, the lang in force there]; null when html5lib is not
// installed.
nlohmann::json ReadPages(const std::map<std::string, std::string>& pages) {
  char dir_template[] = "/tmp/qv_chunk_lang_XXXXXX";
  EXPECT_NE(mkdtemp(dir_template), nullptr);
  for (const auto& [name, text] : pages)
    testing::WriteFile(std::string(dir_template) + "/" + name, text);
  const testing::ProgramRun r = testing::RunProgram(
      testing::Python(),
      {std::string(QV_SOURCE_DIR) + "/tests/chunk/language_check.py", dir_template});
  std::filesystem::remove_all(dir_template);
  if (r.code == 77) return nullptr;
  EXPECT_EQ(r.code, 0) << r.err;
  return nlohmann::json::parse(r.out, nullptr, false);
}

// The lang attribute in force at the first text node of a read page that
// holds the text; "?" when no text node holds it.
std::string LangAt(const nlohmann::json& page, const std::string& text) {
  for (const auto& node : page)
    if (node[0].get<std::string>().find(text) != std::string::npos) return node[1];
  return "?";
}

class LanguageTagTest : public ChunkTest {
 protected:
  // A note whose Body holds the records and whose text properties name
  // the languages (entry number, tag), and an item connected to it.
  VexilRTItem* Item(const std::string& stored,
                    const std::vector<std::pair<DWORD, std::string>>& languages) {
    VexilRTItem* item = ItemOver(stored);
    std::string table =
        "TEXTPROPERTIESTABLE NumberOfEntries=" + std::to_string(languages.size()) + "\n";
    for (const auto& [id, tag] : languages)
      table += "TEXTPROPERTY LangName=\"" + tag + "\" PropID=" + std::to_string(id) + "\n";
    const std::string value = Encode(table);
    EXPECT_EQ(ItemAppend(note_, 0, "$TextProperties", 0, TYPE_COMPOSITE, value.data(),
                         static_cast<DWORD>(value.size())),
              NOERROR);
    return item;
  }
  std::string Tag(VexilRTItem* item, const char* definition) {
    VexilRTChunk* chunk = Chunk(item, definition);
    char buffer[64] = {};
    chunk->GetPropertyText("LanguageTag", buffer, sizeof buffer - 1);
    EXPECT_EQ(chunk->status, NOERROR) << definition;
    return buffer;
  }
  std::string Html(VexilRTItem* item) {
    char* out = Chunk(item, "Everything")->GenerateHTML("", "HTML", "", 0);
    std::string text = out != nullptr ? out : "";
    if (out != nullptr) QV_FREE(session_.get(), out);
    return text;
  }
};

// A body of five runs ("Text 1" to "Text 5"): plain, in language span 1,
// plain, a coloured run holding language span 2, and one in a span whose
// entry the note lacks.
std::string FiveRuns() {
  return Encode(Text("plain") + Open(1) + Text("tagged") + Close(1) + Text("after") + kPar +
                kBegin + Open(2) + Text("bracketed") + Close(2) + kColour + kEnd + Open(9) +
                Text("unknown") + Close(9));
}
const std::vector<std::pair<DWORD, std::string>> kLanguages = {{1, "FR-FR"}, {2, "de"}};

TEST_F(LanguageTagTest, ReadsTheLanguageThatHoldsTheText) {
  VexilRTItem* item = Item(FiveRuns(), kLanguages);
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"Everything", ""}, {"Text 1", ""}, {"Text 2", "fr-fr"},        {"Text 3", ""},
      {"Text 4", "de"},   {"Text 5", ""}, {"Text 'tagged'", "fr-fr"}, {"Text 'bracketed'", "de"},
  };
  for (const auto& [definition, tag] : cases) EXPECT_EQ(Tag(item, definition), tag) << definition;
  // The page says the same.
  const std::string html = Html(item);
  delete item;
  const nlohmann::json read = ReadPages({{"page.html", html}});
  if (read.is_null()) GTEST_SKIP() << "html5lib not installed";
  for (const auto& [text, lang] : std::vector<std::pair<const char*, const char*>>{
           {"plain", ""}, {"tagged", "fr-fr"}, {"after", ""}, {"bracketed", "de"}, {"unknown", ""}})
    EXPECT_EQ(LangAt(read["page.html"], text), lang) << text << "\n" << html;
}

// Setting an empty tag takes the target's text out of its language span and
// leaves every other text in the language it had; a tag is refused.
TEST_F(LanguageTagTest, AnEmptyValueTakesTheTagOff) {
  const char* const texts[] = {"plain", "tagged", "after", "bracketed", "unknown"};
  const struct {
    const char* definition;
    std::vector<const char*> langs;  // of each text, after
  } cases[] = {
      {"Text 2", {"", "", "", "de", ""}},
      {"Text 4", {"", "fr-fr", "", "", ""}},
      {"Text 1", {"", "fr-fr", "", "de", ""}},
      {"Everything", {"", "", "", "", ""}},
  };
  std::map<std::string, std::string> pages;  // case number -> its page
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const auto& c = cases[n];
    SCOPED_TRACE(c.definition);
    VexilRTItem* item = Item(FiveRuns(), kLanguages);
    item->autoSave = 1;
    VexilRTChunk* chunk = Chunk(item, c.definition);
    EXPECT_EQ(chunk->SetPropertyText("LanguageTag", "", 0), 1);
    EXPECT_EQ(chunk->status, NOERROR);
    delete item;
    item = new VexilRTItem(session_.get());
    ASSERT_EQ(item->ConnectBackend(note_, "Body", 0), NOERROR);
    pages[std::to_string(n) + ".html"] = Html(item);
    for (std::size_t i = 0; i < c.langs.size(); ++i) {
      const std::string definition = "Text " + std::to_string(i + 1);
      EXPECT_EQ(Tag(item, definition.c_str()), c.langs[i]) << definition;
    }
    delete item;
  }

  VexilRTItem* item = Item(FiveRuns(), kLanguages);
  const std::string before = StoredBody();
  VexilRTChunk* chunk = Chunk(item, "Text 2");
  EXPECT_EQ(chunk->SetPropertyText("LanguageTag", "de", 0), 0);
  EXPECT_EQ(chunk->status, ERR_QV_NOT_IMPLEMENTED);
  EXPECT_EQ(std::string(PlatformLastNotImplemented()),
            "Chunk property LanguageTag set to a language");
  EXPECT_EQ(Tag(item, "Text 2"), "fr-fr");
  EXPECT_EQ(StoredBody(), before);
  delete item;

  // The pages say the same.
  const nlohmann::json read = ReadPages(pages);
  if (read.is_null()) GTEST_SKIP() << "html5lib not installed";
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const std::string name = std::to_string(n) + ".html";
    SCOPED_TRACE(cases[n].definition + ("\n" + pages[name]));
    for (std::size_t i = 0; i < cases[n].langs.size(); ++i)
      EXPECT_EQ(LangAt(read[name], texts[i]), cases[n].langs[i]) << texts[i];
  }
}

// Highlighting, replacing and restyling a coloured run keep each piece of
// its text in the language span it was in: the page tags the same text.
TEST_F(LanguageTagTest, RewrittenRunsKeepTheirLanguageOnThePage) {
  const std::string around =
      kBegin + Open(1) + Text("front MATCH back") + Close(1) + kColour + kEnd;
  const std::string before =
      kBegin + Open(1) + Text("bonjour ") + Close(1) + Text("front MATCH back") + kColour + kEnd;
  const std::string after =
      kBegin + Text("front MATCH back") + Open(1) + Text(" merci") + Close(1) + kColour + kEnd;
  const auto highlight = [](VexilRTChunk* c) { c->HighlightText("MATCH", 0); };
  const auto replace = [](VexilRTChunk* c) {
    c->AlterRichText(kActionReplaceText, 0, 5, 1, 0, "SWAPPED", "MATCH", nullptr, nullptr);
  };
  const auto font = [](VexilRTChunk* c) { c->ChangeFont("+Bold", nullptr, 0); };
  using Langs = std::vector<std::pair<const char*, const char*>>;
  const struct {
    const char* name;
    std::string run;
    void (*action)(VexilRTChunk*);
    Langs langs;
  } cases[] = {
      {"highlight, span around",
       around,
       highlight,
       {{"front", "fr"}, {"MATCH", "fr"}, {"back", "fr"}}},
      {"highlight, span before",
       before,
       highlight,
       {{"bonjour", "fr"}, {"front", ""}, {"MATCH", ""}, {"back", ""}}},
      {"highlight, span after",
       after,
       highlight,
       {{"front", ""}, {"MATCH", ""}, {"back", ""}, {"merci", "fr"}}},
      {"replace, span around",
       around,
       replace,
       {{"front", "fr"}, {"SWAPPED", "fr"}, {"back", "fr"}}},
      {"replace, span before",
       before,
       replace,
       {{"bonjour", "fr"}, {"front", ""}, {"SWAPPED", ""}, {"back", ""}}},
      {"replace, span after",
       after,
       replace,
       {{"front", ""}, {"SWAPPED", ""}, {"back", ""}, {"merci", "fr"}}},
      {"font change, span around", around, font, {{"front", "fr"}, {"back", "fr"}}},
      {"font change, span before", before, font, {{"bonjour", "fr"}, {"front", ""}}},
      {"font change, span after", after, font, {{"front", ""}, {"merci", "fr"}}},
  };
  std::map<std::string, std::string> pages;  // case number -> its page
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const auto& c = cases[n];
    SCOPED_TRACE(c.name);
    VexilRTItem* item = Item(Encode(Text("lead ") + c.run + Text(" tail")), {{1, "FR"}});
    item->autoSave = 1;
    const std::string stored = StoredBody();
    c.action(Chunk(item, "Everything"));
    delete item;
    EXPECT_NE(StoredBody(), stored);  // the run was rewritten
    item = new VexilRTItem(session_.get());
    ASSERT_EQ(item->ConnectBackend(note_, "Body", 0), NOERROR);
    pages[std::to_string(n) + ".html"] = Html(item);
    delete item;
  }
  const nlohmann::json read = ReadPages(pages);
  if (read.is_null()) GTEST_SKIP() << "html5lib not installed";
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const std::string name = std::to_string(n) + ".html";
    SCOPED_TRACE(cases[n].name + ("\n" + pages[name]));
    EXPECT_EQ(LangAt(read[name], "lead"), "");
    EXPECT_EQ(LangAt(read[name], "tail"), "");
    for (const auto& [text, lang] : cases[n].langs) EXPECT_EQ(LangAt(read[name], text), lang) << text;
  }
}

// The corpus document with language spans, its text properties read from
// its DXL: the anchor text is in the English span (the French span holds
// only an empty text record); the property reads what the page shows; a
// highlight inside the anchor keeps every piece English; taking the tag off
// the anchor leaves the page without a language.
TEST_F(LanguageTagTest, CorpusDocumentWithLanguageSpans) {
  const std::string dir = testing::CorpusDir("notes-cd");
  if (dir.empty()) GTEST_SKIP() << "corpus absent";
  const std::string path = dir + "/dxl/domino-jnx/testDbDesignForms/doc-span.xml";
  std::ifstream file(path);
  if (!file) GTEST_SKIP() << "absent: " << path;
  std::stringstream dxl;
  dxl << file.rdbuf();
  const std::string text = dxl.str();
  std::vector<std::pair<DWORD, std::string>> languages;
  const std::regex entry("<textproperty propid='([0-9]+)' language='([A-Za-z-]+)'/>");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), entry);
       it != std::sregex_iterator(); ++it)
    languages.emplace_back(static_cast<DWORD>(std::stoul((*it)[1].str())), (*it)[2].str());
  ASSERT_EQ(languages.size(), 2u);
  std::string body;
  for (const testing::CorpusRichTextItem& item : testing::CorpusRichText())
    if (item.origin.find("doc-span.xml:Body") != std::string::npos) body = item.bytes;
  ASSERT_FALSE(body.empty());

  VexilRTItem* item = Item(body, languages);
  const std::string stored = StoredBody();
  std::map<std::string, std::string> pages;
  pages["read.html"] = Html(item);
  const std::vector<std::pair<const char*, const char*>> langs = {
      {"sdffdfd", ""}, {"I am anchor", "en-us"}, {"I am other language", ""}};
  for (const auto& [t, lang] : langs)
    EXPECT_EQ(Tag(item, (std::string("Text '") + t + "'").c_str()), lang) << t;
  EXPECT_EQ(Tag(item, "Everything"), "");

  item->autoSave = 1;
  Chunk(item, "Everything")->HighlightText("anchor", 0);
  delete item;
  item = new VexilRTItem(session_.get());
  ASSERT_EQ(item->ConnectBackend(note_, "Body", 0), NOERROR);
  EXPECT_NE(StoredBody(), stored);
  pages["highlighted.html"] = Html(item);

  item->autoSave = 1;
  EXPECT_EQ(Chunk(item, "Everything")->SetPropertyText("LanguageTag", "", 0), 1);
  delete item;
  item = new VexilRTItem(session_.get());
  ASSERT_EQ(item->ConnectBackend(note_, "Body", 0), NOERROR);
  pages["untagged.html"] = Html(item);
  EXPECT_EQ(pages["untagged.html"].find(" lang="), std::string::npos) << pages["untagged.html"];
  delete item;

  const nlohmann::json read = ReadPages(pages);
  if (read.is_null()) GTEST_SKIP() << "html5lib not installed";
  for (const auto& [t, lang] : langs)
    EXPECT_EQ(LangAt(read["read.html"], t), lang) << t << "\n" << pages["read.html"];
  const struct {
    const char* page;
    const char* text;
    const char* lang;
  } after[] = {{"highlighted.html", "I am", "en-us"},
               {"highlighted.html", "anchor", "en-us"},
               {"highlighted.html", "other", ""},
               {"untagged.html", "anchor", ""}};
  for (const auto& a : after)
    EXPECT_EQ(LangAt(read[a.page], a.text), a.lang) << a.page << " " << a.text << "\n" << pages[a.page];
}

}  // namespace
}  // namespace qv::chunk_test
