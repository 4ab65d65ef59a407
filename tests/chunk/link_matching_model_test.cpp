// The chunk's link-matching family over every text body of the corpus,
// checked against tests/chunk/link_matching_model.py, a model of the scan
// that reads the stored bodies on its own: the text each run leaves, the
// links, popups and highlights the rendered page shows (html5lib,
// tinycss2) with its text, the keyword lists and the passes that acted.
// Each body runs every method; the options that change the scan run over
// every body with ReplaceMatching and, taking turns across the bodies, with
// one other method (not the full cross product, to keep the suite short).
#include <strings.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "chunk_test_support.h"
#include "support/python.h"

namespace qv::chunk_test {
namespace {

// The key documents, in the view's order. Several keys to a document come
// as list entries or joined by grave accents in one text; the words and
// phrases are those of the corpus bodies, with keys that begin or end
// with other characters, keys shorter than the default MinLength and a
// value longer than a key may be.
struct KeyDoc {
  const char* tag;
  std::vector<std::string> values;
  const char* props;  // what the properties formula gives on the document
};
const std::vector<KeyDoc>& KeyDocs() {
  static const std::vector<KeyDoc> docs = {
      {"k01", {"Hidden Fields"}, ""},
      {"k02", {"Configuration", "Author"}, "Hotspot=Popup Separator=;"},
      {"k03", {"Activity`Profile`View"}, "Separator=/"},
      {"k04", {"Formula"}, "Hotspot=Popup"},
      {"k05", {"Compile Errors"}, ""},
      {"k06", {"put"}, "Separator=;"},
      {"k07", {"Input", "the"}, ""},
      {"k08", {"Name"}, "Hotspot=Popup Separator=/"},
      {"k09", {"link"}, ""},
      {"k10", {"web page`Click here"}, "Separator=;"},
      {"k11", {"I'm"}, ""},
      {"k12", {"ID`at"}, "Hotspot=Popup"},
      {"k13", {"'s document", "P.O.C."}, ""},
      {"k14", {"Author Email"}, "Separator=/"},
      {"k15", {"x"}, ""},
      {"k16", {"computed`translate`number"}, "Hotspot=Popup"},
      {"k17", {"Notes", "document"}, "Hotspot=Button"},
      {"k18", {"Date/Time", "Blog   "}, "Separator=;"},
      {"k19",
       {"Drag any window containing a web page into the box below.  Click here for more "
        "information."},
       ""},
      {"k20", {"topic", "database"}, "Hotspot=url"},
      {"k21", {"Discussion Application`Manager"}, "Separator=;"},
      {"k22", {"information", "policy"}, ""},
      {"k23", {"form`Help`Access Control List"}, ""},
      {"k24", {"people"}, "Hotspot=Popup Separator=/"},
  };
  return docs;
}

std::string Unid(size_t i) {
  char u[40];
  std::snprintf(u, sizeof u, "000000000000000A00000000000001%02X", static_cast<unsigned>(i + 1));
  return u;
}

// The key database (qvdb import): per document its order, tag, keys, a
// properties text and a rich-text item; the view "Keys" sorted by order.
nlohmann::json KeyDatabase(const std::string& folder) {
  nlohmann::json notes = nlohmann::json::array();
  for (size_t i = 0; i < KeyDocs().size(); ++i) {
    const KeyDoc& d = KeyDocs()[i];
    const std::string cdt = std::string(d.tag) + ".cdt";
    testing::WriteFile(folder + "/" + cdt,
                       std::string("TEXT FontID=0x0A000001 \"[detail ") + d.tag + "]\"\n");
    nlohmann::json keys = d.values.size() == 1
                              ? nlohmann::json{{"name", "Keys"}, {"text", d.values[0]}}
                              : nlohmann::json{{"name", "Keys"}, {"textlist", d.values}};
    notes.push_back({{"class", "document"},
                     {"unid", Unid(i)},
                     {"items",
                      {{{"name", "Form"}, {"text", "Key"}},
                       {{"name", "Order"}, {"text", "o" + std::to_string(100 + i)}},
                       {{"name", "Tag"}, {"text", d.tag}},
                       keys,
                       {{"name", "Props"}, {"text", d.props}},
                       {{"name", "Detail"}, {"cdtext", cdt}}}}});
  }
  notes.push_back({{"class", "view"},
                   {"title", "Keys"},
                   {"view",
                    {{"selection", "SELECT Form = \"Key\""},
                     {"columns", {{{"item", "Order"}, {"title", "Order"}, {"sorted", true}}}}}}});
  return {{"database", {{"title", "Corpus keys"}}}, {"notes", notes}};
}

// The model's view of the documents.
nlohmann::json ModelDocs() {
  nlohmann::json docs = nlohmann::json::array();
  for (size_t i = 0; i < KeyDocs().size(); ++i) {
    const KeyDoc& d = KeyDocs()[i];
    std::string value;
    for (const std::string& v : d.values) value += (value.empty() ? "" : "`") + v;
    docs.push_back({{"unid", Unid(i)},
                    {"tag", d.tag},
                    {"value", value},
                    {"props", d.props},
                    {"detail", std::string("[detail ") + d.tag + "]"}});
  }
  return docs;
}

// The chunk's methods, and the item's LinkMatching with a mode.
enum Method {
  kLink,
  kWorker,
  kAppend,
  kHighlight,
  kInsert,
  kKeyword,
  kPopup,
  kReplace,
  kItemLink,
  kItemReplace,
  kItemKeyword
};
bool Keyword(Method m) { return m == kKeyword || m == kItemKeyword; }
bool ItemForm(Method m) { return m == kItemLink || m == kItemReplace || m == kItemKeyword; }

// The value formulas and what they give on a document ("%s": its tag).
struct Value {
  const char* kind;  // for the model: "" none, "expr" a text result, "field" an item's rich text
  const char* formula;
  const char* result;
};
const Value kNone{"", nullptr, ""};
const Value kBraces{"expr", "\"{{\" + Tag + \"}}\"", "{{%s}}"};
const Value kUrl{"expr", "\"http://keys.example/\" + Tag", "http://keys.example/%s"};
const Value kDetail{"field", "Detail", ""};

struct RunCase {
  Method method;
  Value value;
  const char* options;
  bool props = false;    // the options are the properties formula
  bool pieces = false;   // the chunk's SearchWordBoundaries
  bool page = true;      // rendered and read (keyword runs never are)
  bool formula = false;  // the keys come from a reference formula (the same values)
};

// Every body runs these: each method, with and without a value and
// properties formula.
const std::vector<RunCase>& Methods() {
  static const std::vector<RunCase> runs = {
      {kLink, kNone, ""},
      {kLink, kUrl, ""},
      {kLink, kUrl, "", true},
      {kLink, kNone, "", true},
      {kWorker, kNone, ""},
      {kPopup, kNone, ""},
      {kPopup, kBraces, ""},
      {kHighlight, kNone, ""},
      {kHighlight, kBraces, ""},
      {kAppend, kBraces, ""},
      {kAppend, kDetail, ""},
      {kInsert, kBraces, ""},
      {kReplace, kBraces, ""},
      {kReplace, kDetail, ""},
      {kKeyword, kNone, ""},
      {kKeyword, kBraces, ""},
      {kKeyword, kBraces, "", true},
      {kInsert, kDetail, ""},
      {kLink, kUrl, "Hotspot=Popup"},
      {kKeyword, kNone, "Separator=;"},
      {kKeyword, kBraces, "SingleMatch=No"},
      {kReplace, kBraces, "", false, false, true, true},
      {kKeyword, kNone, "", false, false, true, true},
      {kItemLink, kNone, ""},
      {kItemReplace, kBraces, "MatchText=Starts"},
      {kItemKeyword, kBraces, "", true},
  };
  return runs;
}

// And the options that change the scan, each over every body with
// ReplaceMatching (the text shows each match) and, taking turns across the
// bodies, with one other method.
const std::vector<RunCase>& Options() {
  static const std::vector<RunCase> runs = {
      {kReplace, kBraces, "MatchText=Starts"},
      {kReplace, kBraces, "MatchText=Starts ReplaceExtra=Yes"},
      {kReplace, kBraces, "MatchText=Ends"},
      {kReplace, kBraces, "MatchText=ends ReplaceExtra=Yes"},
      {kReplace, kBraces, "MatchText=Substr"},
      {kReplace, kBraces, "MatchText=SUBSTRING ReplaceExtra=Yes"},
      {kReplace, kBraces, "ReplaceExtra=Yes"},
      {kReplace, kBraces, "SingleMatch=Yes"},
      {kReplace, kBraces, "MinLength=4"},
      {kReplace, kBraces, "MinLength=0"},
      {kReplace, kBraces, "MinLength=2"},
      {kReplace, kBraces, "MinLength=200"},
      {kReplace, kBraces, "MatchFont=+Bold"},
      {kReplace, kBraces, "", false, true},
      {kReplace, kBraces, "Separator=; MinLength=5 MatchText=Starts", false, true},
  };
  return runs;
}
const Method kTurns[] = {kLink, kPopup, kHighlight, kKeyword, kInsert, kAppend};

int ModeOf(Method m) {
  switch (m) {
    case kLink:
    case kWorker:
    case kItemLink:
      return 2386;
    case kAppend:
      return 2801;
    case kHighlight:
      return 2802;
    case kInsert:
      return 2803;
    case kKeyword:
    case kItemKeyword:
      return 2804;
    case kPopup:
      return 2805;
    case kReplace:
    case kItemReplace:
      return 2806;
  }
  return 0;
}

// The characters of every text record, in order.
std::string Visible(const std::string& stored) {
  std::string out;
  for (const testing::HostRecord& r : testing::StoredRecords(stored))
    if (r.signature == SIG_CD_TEXT && r.bytes.size() > 8)
      out.append(r.bytes.begin() + 8, r.bytes.end());
  return out;
}

class LinkMatchingModelTest : public ChunkTest {};

TEST_F(LinkMatchingModelTest, CorpusBodiesFollowTheScanModel) {
  const std::string dir = testing::CorpusDir("notes-cd");
  if (dir.empty()) GTEST_SKIP() << "corpus absent";
  // The model's folder, inside the test's data folder (removed with it).
  const std::string folder = data_.File("model");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const std::string keys = data_.File("keys.nsf");
  testing::WriteFile(folder + "/keys.json", KeyDatabase(folder).dump());
  ASSERT_EQ(testing::RunQvdb({"create", keys}).code, 0);
  const testing::ProgramRun imported_keys =
      testing::RunQvdb({"import", keys, folder + "/keys.json"});
  ASSERT_EQ(imported_keys.code, 0) << imported_keys.err;
  const std::string path = data_.File("dxl.nsf");
  const testing::ProgramRun imported = testing::ImportCorpusDxl(path);
  ASSERT_EQ(imported.code, 0) << imported.err;

  struct Result {
    std::string label;
    std::string text;
    int saves;             // -1: not counted
    std::string keywords;  // hex; keyword runs
    bool keyword;
  };
  std::vector<Result> results;
  nlohmann::json runs = nlohmann::json::array();
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen(path.c_str(), &db), NOERROR);
  int bodies = 0;
  for (const testing::NoteItem& body : testing::RichTextItems(db)) {
    if (strcasecmp(body.name.c_str(), "Body") != 0 && strcasecmp(body.name.c_str(), "$Body") != 0)
      continue;
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteOpen(db, body.note, 0, &note), NOERROR);
    const std::string before = StoredItem(note, body.name);
    NoteClose(note);
    if (Visible(before).empty()) continue;
    const std::string name = "b" + std::to_string(body.note) + body.name;
    testing::WriteFile(folder + "/" + name + ".bin", before);
    {
      VexilRTItem* item = ItemOver(before);
      char* out = Chunk(item, "Everything")->GenerateHTML("", "HTML", "", 0);
      testing::WriteFile(folder + "/" + name + ".html", out != nullptr ? out : "");
      if (out != nullptr) QV_FREE(session_.get(), out);
      delete item;
    }
    std::vector<RunCase> planned = Methods();
    for (size_t i = 0; i < Options().size(); ++i) {
      planned.push_back(Options()[i]);
      planned.back().page = false;  // the stored text shows each match
      RunCase turn = Options()[i];
      turn.method = kTurns[(bodies + i) % std::size(kTurns)];
      if (turn.method == kLink || turn.method == kPopup) turn.value = kNone;
      planned.push_back(turn);
    }
    for (size_t r = 0; r < planned.size(); ++r) {
      const RunCase& s = planned[r];
      const std::string label = name + " run " + std::to_string(r) + " mode " +
                                std::to_string(ModeOf(s.method)) + " [" + s.value.kind + "] [" +
                                s.options + (s.props ? "props" : "") + (s.pieces ? " pieces" : "") +
                                (s.formula ? " formula" : "") + "]";
      VexilRTItem* item = ItemOver(before);
      VexilRTChunk* chunk = Chunk(item, "Everything");
      chunk->searchWordBoundaries = s.pieces ? 1 : 0;
      // Saves are counted for the chunk's methods, one per pass that acted.
      item->autoSave = Keyword(s.method) || ItemForm(s.method) ? 0 : 1;
      NoteUpdates() = 0;
      const char* options = s.props ? "@Text(Props)" : s.options;
      const char* k = keys.c_str();
      const char* reference = s.formula ? "@Implode(Keys; \"`\")" : "Keys";
      Result res{label, "", ItemForm(s.method) ? -1 : 0, "", Keyword(s.method)};
      WORD status = 0;
      switch (s.method) {
        case kLink:
          status = chunk->LinkMatching("", k, "Keys", reference, s.value.formula, options);
          break;
        case kWorker:
          status = chunk->LinkMatching("", k, "Keys", reference, s.value.formula, options, 1234);
          break;
        case kAppend:
          status = chunk->AppendMatching("", k, "Keys", reference, s.value.formula, options);
          break;
        case kHighlight:
          status = chunk->HighlightMatching("", k, "Keys", reference, s.value.formula, options);
          break;
        case kInsert:
          status = chunk->InsertMatching("", k, "Keys", reference, s.value.formula, options);
          break;
        case kPopup:
          status = chunk->PopupMatching("", k, "Keys", reference, s.value.formula, options);
          break;
        case kReplace:
          status = chunk->ReplaceMatching("", k, "Keys", reference, s.value.formula, options);
          break;
        case kItemLink:
        case kItemReplace:
        case kItemKeyword:
          status = item->LinkMatching("", k, "Keys", reference, s.value.formula, options,
                                      static_cast<WORD>(ModeOf(s.method)));
          EXPECT_EQ(item->status, NOERROR) << label;
          if (s.method == kItemKeyword) res.keywords = testing::Hex(session_->messageBuffer);
          break;
        case kKeyword: {
          char* list = chunk->KeywordMatching("", k, "Keys", reference, s.value.formula, options);
          EXPECT_NE(list, nullptr) << label;
          res.keywords = testing::Hex(list != nullptr ? list : "");
          char* again = chunk->RegexKeywords(nullptr, "", "");
          EXPECT_EQ(testing::Hex(again != nullptr ? again : ""), res.keywords) << label;
          break;
        }
      }
      EXPECT_EQ(status, 0) << label;
      EXPECT_EQ(chunk->status, NOERROR) << label;
      if (!ItemForm(s.method)) res.saves = NoteUpdates();
      if (item->isConnected && !Keyword(s.method)) EXPECT_EQ(item->Save(), NOERROR);
      delete item;
      const std::string after = StoredBody();
      if (Keyword(s.method)) EXPECT_EQ(after, before) << label;
      res.text = testing::Hex(Visible(after));
      nlohmann::json run = {
          {"file", name + ".bin"}, {"before", name + ".html"},   {"mode", ModeOf(s.method)},
          {"value", s.value.kind}, {"result", s.value.result},   {"options", s.options},
          {"props", s.props},      {"pieces", s.pieces ? 1 : 0}, {"item", ItemForm(s.method)}};
      if (s.page && !Keyword(s.method)) {
        VexilRTItem* again = ItemOver(after);
        char* out = Chunk(again, "Everything")->GenerateHTML("", "HTML", "", 0);
        const std::string page = name + "_" + std::to_string(r) + ".html";
        testing::WriteFile(folder + "/" + page, out != nullptr ? out : "");
        if (out != nullptr) QV_FREE(session_.get(), out);
        delete again;
        run["page"] = page;
      }
      results.push_back(res);
      runs.push_back(run);
      session_->CleanupCachedLinkMatching();
    }
    ++bodies;
  }
  DbClose(db);
  testing::WriteFile(folder + "/cases.json",
                     nlohmann::json{{"docs", ModelDocs()}, {"runs", runs}}.dump());
  const testing::ProgramRun r = testing::RunProgram(
      testing::Python(),
      {std::string(QV_SOURCE_DIR) + "/tests/chunk/link_matching_model.py", folder});
  ASSERT_EQ(r.code, 0) << r.err;
  const nlohmann::json model = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(model.is_array());
  ASSERT_EQ(model.size(), results.size());
  bool pages_read = false;
  size_t acted = 0, shown = 0, listed = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(results[i].label);
    const nlohmann::json& m = model[i];
    EXPECT_EQ(results[i].text, m["text"].get<std::string>());
    if (results[i].keyword) {
      EXPECT_EQ(results[i].keywords, m["keywords"].get<std::string>());
      listed += results[i].keywords.empty() ? 0 : 1;
    } else if (results[i].saves >= 0) {
      EXPECT_EQ(results[i].saves, m["passes"].get<int>());
      acted += m["passes"].get<int>() > 0 ? 1 : 0;
    }
    if (m.contains("page")) {
      pages_read = true;
      EXPECT_EQ(m["page"].dump(), m["model"].dump());
      for (const auto& [kind, list] : m["model"].items())
        if (list.is_array()) shown += list.size();
    }
  }
  EXPECT_GT(bodies, 20);
  EXPECT_GT(acted, results.size() / 4);
  EXPECT_GT(listed, 10u);
  if (!pages_read) GTEST_SKIP() << "html5lib or tinycss2 not installed: the pages were not read";
  EXPECT_GT(shown, 100u);
}

// Cases of the scan's rules the corpus does not reach, over keys of their
// own: ReplaceMatching puts "{{tag}}" of each match's document in its
// place.
TEST_F(LinkMatchingModelTest, ScanRulesAtTheEdges) {
  const std::string keys = data_.File("edge.nsf");
  const std::string json = data_.File("edge.json");
  testing::WriteFile(json, R"({"notes": [
      {"class": "document", "items": [{"name": "Form", "text": "Key"},
       {"name": "Order", "text": "1"}, {"name": "Tag", "text": "c"}, {"name": "Keys", "text": "cat"}]},
      {"class": "document", "items": [{"name": "Form", "text": "Key"},
       {"name": "Order", "text": "2"}, {"name": "Tag", "text": "g"}, {"name": "Keys", "text": "2go"}]},
      {"class": "view", "title": "Keys", "view": {"selection": "SELECT Form = \"Key\"",
       "columns": [{"item": "Order", "title": "Order", "sorted": true}]}}]})");
  ASSERT_EQ(testing::RunQvdb({"create", keys}).code, 0);
  const testing::ProgramRun run = testing::RunQvdb({"import", keys, json});
  ASSERT_EQ(run.code, 0) << run.err;
  auto text = [](const std::string& t) { return "TEXT FontID=0x0A000001 \"" + t + "\"\n"; };
  struct Case {
    std::string records;
    const char* options;
    const char* expected;
  };
  const Case cases[] = {
      // A match grown back to its word start never reaches into text an
      // earlier match of the same record took.
      {text("cat2go"), "MatchText=Ends ReplaceExtra=Yes", "{{c}}{{g}}"},
      // No word begins with the key's letter: the key is skipped in
      // "Ends" too.
      {text("bobcat 2go"), "MatchText=Ends ReplaceExtra=Yes", "bobcat {{g}}"},
      {text("cat x2go"), "MatchText=Ends ReplaceExtra=Yes", "{{c}} {{g}}"},
      {text("cat2go"), "", "{{c}}{{g}}"},
      // Text inside a URL link or a popup stays; inside other hotspots it
      // is searched.
      {text("a cat ") +
           "V4HOTSPOTBEGIN Type=11 Flags=4104 DataLength=21 \"http://example.com/a\\x00\"\n" +
           text("cat") + "V4HOTSPOTEND\n" + text(" cat"),
       "", "a {{c}} cat {{c}}"},
      {text("a cat ") + "HOTSPOTBEGIN Type=1\n" + text("cat") + "HOTSPOTEND\n" + text(" cat"), "",
       "a {{c}} cat {{c}}"},
      {text("a cat ") + "V4HOTSPOTBEGIN Type=4 DataLength=4 \"f.x\\x00\"\n" + text("cat") +
           "V4HOTSPOTEND\n" + text(" cat"),
       "", "a {{c}} {{c}} {{c}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records + " [" + c.options + "]");
    VexilRTItem* item = ItemOver(Encode(c.records));
    VexilRTChunk* chunk = Chunk(item, "Everything");
    EXPECT_EQ(chunk->ReplaceMatching("", keys.c_str(), "Keys", "Keys", "\"{{\" + Tag + \"}}\"",
                                     c.options),
              0);
    EXPECT_EQ(chunk->status, NOERROR);
    if (item->isConnected) EXPECT_EQ(item->Save(), NOERROR);
    delete item;
    EXPECT_EQ(Visible(StoredBody()), c.expected);
    session_->CleanupCachedLinkMatching();
  }
}

// Texts made of a few letters, blanks, a hyphen, a digit and two bytes above
// 0x7F (no letters to the scan, compared as they are), with keys
// that overlap, share beginnings and begin or end with other characters:
// what ReplaceMatching leaves under each match kind is what the model
// says. The corpus holds few such meetings of keys; a fixed seed keeps
// the texts the same from run to run.
TEST_F(LinkMatchingModelTest, GeneratedTextsFollowTheScanModel) {
  const std::vector<std::string> values = {"ab",  "abc", "ba",  "b a",  "aab",  "a-b",
                                           "1ab", "bab", "-a",  "abab", "ca",   "ac",
                                           "c",   "b1",  "A B", "cab",  "abca", "a`bc`cc"};
  nlohmann::json notes = nlohmann::json::array();
  nlohmann::json docs = nlohmann::json::array();
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string tag = "t" + std::to_string(10 + i);
    notes.push_back({{"class", "document"},
                     {"items",
                      {{{"name", "Form"}, {"text", "Key"}},
                       {{"name", "Order"}, {"text", tag}},
                       {{"name", "Tag"}, {"text", tag}},
                       {{"name", "Keys"}, {"text", values[i]}}}}});
    docs.push_back(
        {{"unid", ""}, {"tag", tag}, {"value", values[i]}, {"props", ""}, {"detail", ""}});
  }
  notes.push_back({{"class", "view"},
                   {"title", "Keys"},
                   {"view",
                    {{"selection", "SELECT Form = \"Key\""},
                     {"columns", {{{"item", "Order"}, {"title", "Order"}, {"sorted", true}}}}}}});
  const std::string keys = data_.File("generated.nsf");
  const std::string json = data_.File("generated.json");
  testing::WriteFile(json, nlohmann::json{{"notes", notes}}.dump());
  ASSERT_EQ(testing::RunQvdb({"create", keys}).code, 0);
  const testing::ProgramRun imported = testing::RunQvdb({"import", keys, json});
  ASSERT_EQ(imported.code, 0) << imported.err;

  // The model's folder, inside the test's data folder (removed with it).
  const std::string folder = data_.File("model");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const char* const options[] = {"",
                                 "MatchText=Starts",
                                 "MatchText=Ends",
                                 "MatchText=Substr",
                                 "MatchText=Starts ReplaceExtra=Yes",
                                 "MatchText=Ends ReplaceExtra=Yes",
                                 "MatchText=Substr ReplaceExtra=Yes",
                                 "SingleMatch=Yes",
                                 "MinLength=1",
                                 "MinLength=x"};
  const char characters[] = "aabbc -1A\x82\x90";
  std::mt19937 generator(12345);
  nlohmann::json runs = nlohmann::json::array();
  std::vector<std::string> texts;
  std::vector<int> saves;  // per ReplaceMatching run: one per pass that acted
  int changed = 0;
  for (int n = 0; n < 360; ++n) {
    std::string cd;
    for (unsigned r = 0, records = 1 + generator() % 3; r < records; ++r) {
      std::string t;
      for (unsigned i = 0, length = 1 + generator() % 30; i < length; ++i) {
        const unsigned char c = characters[generator() % (sizeof characters - 1)];
        if (c >= 0x80) {  // written as an escape in the record text
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
          t += escaped;
        } else {
          t += static_cast<char>(c);
        }
      }
      cd += "TEXT FontID=0x0A000001 \"" + t + "\"\n";
    }
    const std::string body = Encode(cd);
    const char* option = options[n % std::size(options)];
    // Every fourth text is listed by KeywordMatching instead (the matched
    // texts as written, each key once).
    const bool listed = n % 4 == 3;
    VexilRTItem* item = ItemOver(body);
    VexilRTChunk* chunk = Chunk(item, "Everything");
    std::string after;
    if (listed) {
      const char* list = chunk->KeywordMatching("", keys.c_str(), "Keys", "Keys", nullptr, option);
      EXPECT_NE(list, nullptr);
      after = list != nullptr ? list : "";
      EXPECT_EQ(StoredBody(), body);
    } else {
      item->autoSave = 1;
      NoteUpdates() = 0;
      EXPECT_EQ(
          chunk->ReplaceMatching("", keys.c_str(), "Keys", "Keys", "\"<\" + Tag + \">\"", option),
          0);
      saves.push_back(NoteUpdates());
      if (item->isConnected) EXPECT_EQ(item->Save(), NOERROR);
      after = Visible(StoredBody());
      changed += after.find('<') != std::string::npos ? 1 : 0;
    }
    delete item;
    texts.push_back(testing::Hex(after));
    const std::string file = "g" + std::to_string(n) + ".bin";
    testing::WriteFile(folder + "/" + file, body);
    runs.push_back({{"file", file},
                    {"mode", listed ? 2804 : 2806},
                    {"value", listed ? "" : "expr"},
                    {"result", "<%s>"},
                    {"options", option},
                    {"cd", cd}});
    session_->CleanupCachedLinkMatching();
  }
  testing::WriteFile(folder + "/cases.json", nlohmann::json{{"docs", docs}, {"runs", runs}}.dump());
  const testing::ProgramRun r = testing::RunProgram(
      testing::Python(),
      {std::string(QV_SOURCE_DIR) + "/tests/chunk/link_matching_model.py", folder});
  ASSERT_EQ(r.code, 0) << r.err;
  const nlohmann::json model = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(model.is_array());
  ASSERT_EQ(model.size(), texts.size());
  size_t replaced = 0;
  int repeated = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(runs[i]["cd"].get<std::string>() + " [" + runs[i]["options"].get<std::string>() +
                 "]");
    if (runs[i]["mode"] == 2804) {
      EXPECT_EQ(texts[i], model[i]["keywords"].get<std::string>());
      continue;
    }
    EXPECT_EQ(texts[i], model[i]["text"].get<std::string>());
    EXPECT_EQ(saves[replaced++], model[i]["passes"].get<int>());
    repeated += model[i]["passes"].get<int>() > 1 ? 1 : 0;
  }
  EXPECT_GT(changed, 100);
  EXPECT_GT(repeated, 20);
}

}  // namespace
}  // namespace qv::chunk_test
