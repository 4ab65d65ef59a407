// The chunk's link-matching family over a key database that qvdb imports
// (tests/fixtures/linkmatch): each method's outcome read back from the
// stored body and from the rendered page (html5lib, tinycss2), the keyword
// list, the key table kept within the hour, the lock, the refusals and
// their clean-up, and every corpus body.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chunk/link_matching_arm.h"
#include "chunk_test_support.h"
#include "core/errhook.h"
#include "support/python.h"

namespace qv::chunk_test {
namespace {

constexpr DWORD kPlain = 0x0A000001;
// The universal ids of the key documents of keys.json ("cat"; "Alpha",
// "Beta"; "quick brown").
constexpr char kCatUnid[] = "00000000000000090000000000000001";
constexpr char kGreekUnid[] = "00000000000000090000000000000002";

std::string Text(const std::string& t, DWORD font = kPlain) {
  std::string escaped;
  for (char c : t) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  char id[16];
  std::snprintf(id, sizeof id, "0x%08X", static_cast<unsigned>(font));
  return std::string("TEXT FontID=") + id + " \"" + escaped + "\"\n";
}

std::string Bytes(const testing::HostRecord& r) {
  return std::string(r.bytes.begin(), r.bytes.end());
}

// The text of every text record, in order: what a reader sees.
std::string Visible(const std::string& stored) {
  std::string out;
  for (const testing::HostRecord& r : testing::StoredRecords(stored))
    if (r.signature == SIG_CD_TEXT) out += Bytes(r).substr(8);
  return out;
}

int Count(const std::string& stored, WORD signature) {
  int n = 0;
  for (const testing::HostRecord& r : testing::StoredRecords(stored))
    n += r.signature == signature ? 1 : 0;
  return n;
}

std::string Squeezed(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

// Each page read by tests/chunk/link_matching_check.py: file name -> what
// it found; null when html5lib or tinycss2 is not installed.
nlohmann::json ReadPages(const std::map<std::string, std::string>& pages) {
  char dir_template[] = "/tmp/qv_chunk_match_XXXXXX";
  EXPECT_NE(mkdtemp(dir_template), nullptr);
  for (const auto& [name, text] : pages)
    testing::WriteFile(std::string(dir_template) + "/" + name, text);
  const testing::ProgramRun r = testing::RunProgram(
      testing::Python(),
      {std::string(QV_SOURCE_DIR) + "/tests/chunk/link_matching_check.py", dir_template});
  std::filesystem::remove_all(dir_template);
  if (r.code == 77) return nullptr;
  EXPECT_EQ(r.code, 0) << r.err;
  return nlohmann::json::parse(r.out, nullptr, false);
}

// The six-text methods, by name.
using Method = WORD (VexilRTChunk::*)(const char*, const char*, const char*, const char*,
                                      const char*, const char*);
struct Front {
  const char* name;
  Method method;
};
const Front kLink{"LinkMatching", static_cast<Method>(&VexilRTChunk::LinkMatching)};
const Front kAppend{"AppendMatching", &VexilRTChunk::AppendMatching};
const Front kHighlight{"HighlightMatching", &VexilRTChunk::HighlightMatching};
const Front kInsert{"InsertMatching", &VexilRTChunk::InsertMatching};
const Front kPopup{"PopupMatching", &VexilRTChunk::PopupMatching};
const Front kReplace{"ReplaceMatching", &VexilRTChunk::ReplaceMatching};

class ChunkLinkMatchingTest : public ChunkTest {
 protected:
  void SetUp() override {
    ChunkTest::SetUp();
    SuppressMessagesFlag = 0;
    keys_ = data_.File("keys.nsf");
    ASSERT_EQ(testing::RunQvdb({"create", keys_}).code, 0);
    const testing::ProgramRun run = testing::RunQvdb(
        {"import", keys_, std::string(QV_FIXTURES) + "/linkmatch/keys.json"});
    ASSERT_EQ(run.code, 0) << run.err;
  }

  // A new note holding the records and the chunk "Everything" on it.
  VexilRTChunk* Over(const std::string& cd) {
    item_ = ItemOver(Encode(cd));
    before_ = StoredBody();
    return Chunk(item_, "Everything");
  }
  WORD Call(const Front& f, VexilRTChunk* chunk, const char* reference, const char* value,
            const char* options) {
    return (chunk->*f.method)("", keys_.c_str(), "Keys", reference, value, options);
  }
  // The page of the note's stored body.
  std::string Page() {
    VexilRTItem* again = ItemOver(StoredBody());
    char* out = Chunk(again, "Everything")->GenerateHTML("", "HTML", "", 0);
    std::string html = out != nullptr ? out : "";
    if (out != nullptr) QV_FREE(session_.get(), out);
    delete again;
    return html;
  }

  std::string keys_;
  std::string before_;
  VexilRTItem* item_ = nullptr;
};

// Each method with and without a value formula: where the value goes, what
// the stored records show, and that the call returns 0 with the status
// word clear.
TEST_F(ChunkLinkMatchingTest, EachMethodActsByItsMode) {
  const char* expression = "\"<\" + Note + \">\"";
  struct Case {
    Front front;
    const char* value;
    std::string visible;
    WORD links;        // doclink records
    const char* kept;  // a text the stored body holds
  };
  const std::vector<Case> cases = {
      {kAppend, expression, "The cat<feline> sat.", 0, nullptr},
      {kInsert, expression, "The <feline>cat sat.", 0, nullptr},
      {kReplace, expression, "The <feline> sat.", 0, nullptr},
      {kAppend, "Detail", "The cat[feline detail] sat.", 0, nullptr},
      {kHighlight, nullptr, "The cat sat.", 0, nullptr},
      {kHighlight, expression, "The <feline> sat.", 0, nullptr},
      {kLink, nullptr, "The cat sat.", 1, nullptr},
      {kLink, "URL", "The cat sat.", 0, "http://example.com/cat"},
      {kLink, "Note", "The cat sat.", 0, "feline"},  // "Hotspot=" below: a popup
      {kPopup, nullptr, "The cat sat.", 1, nullptr},
      {kPopup, "Note", "The cat sat.", 0, "feline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.front.name) + " " + (c.value != nullptr ? c.value : "-"));
    VexilRTChunk* chunk = Over(Text("The cat sat."));
    const bool popup_kind = c.front.method == kLink.method && c.value != nullptr &&
                            std::strcmp(c.value, "Note") == 0;
    EXPECT_EQ(Call(c.front, chunk, "Keyword", c.value, popup_kind ? "Hotspot=Popup" : ""), 0);
    EXPECT_EQ(chunk->status, NOERROR);
    EXPECT_EQ(Globals()->linkMatchingLock, 0u);
    const std::string body = StoredBody();
    EXPECT_EQ(Visible(body), c.visible);
    EXPECT_EQ(Count(body, SIG_CD_LINKEXPORT2), c.links);
    if (c.kept != nullptr) EXPECT_NE(body.find(c.kept), std::string::npos);
    EXPECT_NE(body, before_);
    session_->CleanupCachedLinkMatching();
  }
}

// The rendered pages: links name the key documents, popups carry the
// value, highlights are red and bold, and the rest of the text is as it
// was.
TEST_F(ChunkLinkMatchingTest, PagesShowLinksPopupsAndHighlights) {
  std::map<std::string, std::string> pages;
  const std::string text = "A cat, then Alpha and Beta; no dog.";
  struct Case {
    const char* page;
    Front front;
    const char* value;
    const char* options;
  };
  const std::vector<Case> cases = {
      {"link.html", kLink, nullptr, ""},
      {"url.html", kLink, "URL", ""},
      {"popup.html", kPopup, "Note", ""},
      {"highlight.html", kHighlight, nullptr, ""},
      {"props.html", kLink, nullptr, "\"Title='\" + Note + \"'\""},
      {"starts.html", kLink, nullptr, "MatchText=Starts ReplaceExtra=Yes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    VexilRTChunk* chunk = Over(Text(text));
    ASSERT_EQ(Call(c.front, chunk, "Keyword", c.value, c.options), 0);
    EXPECT_EQ(chunk->status, NOERROR);
    pages[c.page] = Page();
    session_->CleanupCachedLinkMatching();
  }
  const nlohmann::json read = ReadPages(pages);
  if (read.is_null()) GTEST_SKIP() << "html5lib or tinycss2 not installed";
  for (const auto& [name, page] : read.items()) {
    SCOPED_TRACE(name);
    // A document link with a title of its attributes carries the
    // renderer's own title before it (html5lib keeps the first, and says so).
    for (const auto& error : page["errors"])
      EXPECT_TRUE(name == "props.html" && error == "duplicate-attribute") << error;
    EXPECT_EQ(page["text"], Squeezed(text));
  }
  // Doclinks: each key document by its universal id, around the key text.
  const nlohmann::json& links = read["link.html"]["links"];
  ASSERT_EQ(links.size(), 3u) << links.dump();
  EXPECT_NE(links[0][0].get<std::string>().find(kCatUnid), std::string::npos) << links.dump();
  EXPECT_EQ(links[0][1], "cat");
  for (int i : {1, 2})
    EXPECT_NE(links[i][0].get<std::string>().find(kGreekUnid), std::string::npos)
        << links.dump();
  EXPECT_EQ(links[1][1], "Alpha");
  EXPECT_EQ(links[2][1], "Beta");
  // URL links to the value.
  const nlohmann::json& urls = read["url.html"]["links"];
  ASSERT_EQ(urls.size(), 3u) << urls.dump();
  EXPECT_EQ(urls[0][0], "http://example.com/cat");
  EXPECT_EQ(urls[1][0], "http://example.com/ab");
  // A properties formula gives each match its own options.
  EXPECT_EQ(read["props.html"]["links"].size(), 3u);
  for (const char* title : {"title=\"feline\"", "title=\"greek\""})
    EXPECT_NE(pages["props.html"].find(title), std::string::npos) << pages["props.html"];
  // Popups hold the value.
  std::string popups = read["popup.html"].dump();
  EXPECT_NE(popups.find("feline"), std::string::npos) << popups;
  EXPECT_NE(popups.find("greek"), std::string::npos) << popups;
  // Highlights: the key texts in red, nothing else.
  std::vector<std::string> red;
  for (const auto& s : read["highlight.html"]["styled"])
    if (s[0] == "rgb(255,0,0)" || s[0] == "red" || s[0] == "#ff0000") red.push_back(s[3]);
  EXPECT_EQ(red, (std::vector<std::string>{"cat", "Alpha", "Beta"}))
      << read["highlight.html"]["styled"].dump();
  EXPECT_TRUE(read["starts.html"]["links"].size() >= 3u) << read["starts.html"].dump();
}

// KeywordMatching lists the keys' values and leaves the item byte for
// byte; RegexKeywords gives the list again; a failed call gives none.
TEST_F(ChunkLinkMatchingTest, KeywordListComesBackTwice) {
  VexilRTChunk* chunk = Over(Text("cat, Alpha and cat"));
  char* list = chunk->KeywordMatching("", keys_.c_str(), "Keys", "Keyword", "Note", "");
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list, "greek,feline");
  EXPECT_EQ(StoredBody(), before_);
  EXPECT_STREQ(chunk->RegexKeywords(nullptr, "x", ""), "greek,feline");
  // Without a value formula: the matched texts as written.
  chunk = Over(Text("Alpha, CAT"));
  list = chunk->KeywordMatching("", keys_.c_str(), "Keys", "Keyword", nullptr, "Separator=;");
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list, "Alpha;CAT");
  EXPECT_EQ(StoredBody(), before_);
  // A failed call gives none.
  EXPECT_EQ(chunk->KeywordMatching("", keys_.c_str(), "", "Keyword", nullptr, ""), nullptr);
  EXPECT_EQ(Globals()->linkMatchingLock, 0u);
}

// Passes: another pass follows one that acted; SingleMatch makes one pass.
// With AutoSave on, the note is saved once per pass that acted (and once
// more for the rebuilding pass of AutoMergeText), and the saved note holds
// what the call left, for the chunk's method and the item's LinkMatching
// alike; a keyword list saves nothing.
TEST_F(ChunkLinkMatchingTest, PassesRepeatUntilNothingActs) {
  const char* expression = "\"<\" + Note + \">\"";
  struct Case {
    bool itemForm;
    DWORD mode;
    const char* options;
    WORD merge;  // AutoMergeText
    std::string visible;
    int saves;
  };
  // "Alpha" comes first in the key table; "cat" before it in the text
  // waits for the next pass.
  const std::vector<Case> cases = {
      {false, kLinkModeReplace, "", 0, "<feline>, <greek>", 2},
      {false, kLinkModeReplace, "SingleMatch=Yes", 0, "cat, <greek>", 1},
      {false, kLinkModeReplace, "", 1, "<feline>, <greek>", 3},
      {false, kLinkModeKeyword, "", 0, "cat, Alpha", 0},
      {true, kLinkModeReplace, "", 0, "<feline>, <greek>", 2},
      {true, kLinkModeReplace, "SingleMatch=Yes", 0, "cat, <greek>", 1},
      {true, kLinkModeReplace, "", 1, "<feline>, <greek>", 3},
      {true, kLinkModeKeyword, "", 0, "cat, Alpha", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.itemForm ? "item " : "chunk ") + std::to_string(c.mode) + " " +
                 c.options + (c.merge != 0 ? " AutoMergeText" : ""));
    VexilRTChunk* chunk = Over(Text("cat, Alpha"));
    item_->autoSave = 1;
    item_->autoMergeText = c.merge;
    NoteUpdates() = 0;
    const WORD result =
        c.itemForm ? item_->LinkMatching("", keys_.c_str(), "Keys", "Keyword", expression,
                                         c.options, c.mode)
                   : chunk->LinkMatching("", keys_.c_str(), "Keys", "Keyword", expression,
                                         c.options, c.mode);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(chunk->status, NOERROR);
    EXPECT_EQ(item_->status, NOERROR);
    EXPECT_EQ(Visible(StoredBody()), c.visible);
    EXPECT_EQ(NoteUpdates(), c.saves);
    EXPECT_EQ(Visible(SavedBody()), c.visible);
    EXPECT_EQ(item_->autoSave, 1);
    session_->CleanupCachedLinkMatching();
  }
}

// At most 50 passes: sixty keys written in the reverse of the key table's
// order act one per pass (each waits for the text behind it to be done),
// so the last ten stay.
TEST_F(ChunkLinkMatchingTest, FiftyPassesAtMost) {
  DBHANDLE keys = NULLHANDLE;
  ASSERT_EQ(DbOpen(keys_.c_str(), &keys), NOERROR);
  std::string text;
  std::string expected;
  for (int i = 60; i >= 1; --i) {
    char key[8];
    std::snprintf(key, sizeof key, "zz%02d", i);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteCreate(keys, &note), NOERROR);
    ItemSetText(note, "Form", "Key", 3);
    ItemSetText(note, "Keyword", key, 4);
    ItemSetText(note, "Note", "n", 1);
    ASSERT_EQ(NSFNoteUpdate(note, UPDATE_FORCE), NOERROR);
    NoteClose(note);
    text += std::string(key) + " ";
    expected += (i <= 50 ? std::string("<n>") : std::string(key)) + " ";
  }
  DbClose(keys);
  VexilRTChunk* chunk = Over(Text(text));
  item_->autoSave = 1;
  NoteUpdates() = 0;
  ASSERT_EQ(chunk->ReplaceMatching("", keys_.c_str(), "Keys", "Keyword", "\"<\" + Note + \">\"",
                                   ""),
            0);
  EXPECT_EQ(chunk->status, NOERROR);
  EXPECT_EQ(Visible(StoredBody()), expected);
  EXPECT_EQ(NoteUpdates(), 50);
  EXPECT_EQ(Visible(SavedBody()), expected);
}

// Options: the match kinds, MinLength, MatchFont; ReplaceExtra counts
// only with MatchText.
TEST_F(ChunkLinkMatchingTest, OptionsShapeTheMatch) {
  const char* expression = "\"<\" + Note + \">\"";
  struct Case {
    std::string text;
    const char* options;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"catalog", "MatchText=Starts", "<feline>alog"},
      {"catalog", "MatchText=STARTSWITH ReplaceExtra=Yes", "<feline>"},
      {"catalog", "ReplaceExtra=Yes", "catalog"},
      {"a cat bobcat", "MatchText=Ends", "a <feline> bob<feline>"},
      {"bobcat", "MatchText=Ends", "bobcat"},
      {"concatenate", "MatchText=Substr", "con<feline>enate"},
      {"cat Beta", "MinLength=4", "cat <greek>"},
      {"cat Beta", "MinLength=133", "<feline> <greek>"},
      {"cat and cat", "SingleMatch=Yes", "<feline> and cat"},
      {"1cat2", "", "1<feline>2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    VexilRTChunk* chunk = Over(Text(c.text));
    ASSERT_EQ(chunk->ReplaceMatching("", keys_.c_str(), "Keys", "Keyword", expression, c.options),
              0);
    EXPECT_EQ(Visible(StoredBody()), c.expected);
    session_->CleanupCachedLinkMatching();
  }
  const DWORD bold = kPlain | 0x00000100;
  VexilRTChunk* chunk = Over(Text("plain cat ") + Text("bold cat", bold));
  ASSERT_EQ(chunk->ReplaceMatching("@DbName", keys_.c_str(), "Keys", "Keyword", expression,
                                   "MatchFont=Bold"),
            0);
  EXPECT_EQ(Visible(StoredBody()), "plain cat bold <feline>");
}

// "WikiDelimiters=" takes the underline off text between the delimiters
// before matching, and leaves the chunk's TextWildcards on.
TEST_F(ChunkLinkMatchingTest, WikiDelimitersTakeTheUnderlineOff) {
  const DWORD underlined = kPlain | 0x00000400;
  VexilRTChunk* chunk = Over(Text("see [[Page]] and cat", underlined));
  ASSERT_EQ(chunk->textWildcards, 0);
  ASSERT_EQ(chunk->HighlightMatching("", keys_.c_str(), "Keys", "Keyword", nullptr,
                                     "WikiDelimiters=[[]]"),
            0);
  EXPECT_EQ(chunk->textWildcards, 1);
  const std::string body = StoredBody();
  EXPECT_EQ(Visible(body), "see [[Page]] and cat");
  bool plain_page = false;
  for (const testing::HostRecord& r : testing::StoredRecords(body))
    if (r.signature == SIG_CD_TEXT && Bytes(r).substr(8) == "[[Page]]")
      plain_page = (LoadDword(r.bytes.data() + 4) & 0x00000400) == 0;
  EXPECT_TRUE(plain_page);
  // Three characters are no delimiters: nothing switched.
  chunk = Over(Text("cat"));
  ASSERT_EQ(chunk->LinkMatching("", keys_.c_str(), "Keys", "Keyword", nullptr,
                                "WikiDelimiters=[[]"),
            0);
  EXPECT_EQ(chunk->textWildcards, 0);
}

// The key table: reused by an equal call within the hour, then released,
// so that a third call builds it again; other texts build anew.
TEST_F(ChunkLinkMatchingTest, KeyTableIsReusedOnce) {
  SessionGlobals* g = Globals();
  const DWORD built = g->linkMatchingTablesBuilt;
  for (int call = 0; call < 3; ++call) {
    VexilRTChunk* chunk = Over(Text("a cat"));
    ASSERT_EQ(chunk->LinkMatching("", keys_.c_str(), "Keys", "Keyword", nullptr, ""), 0);
    EXPECT_EQ(Count(StoredBody(), SIG_CD_LINKEXPORT2), 1);
  }
  EXPECT_EQ(g->linkMatchingTablesBuilt, built + 2);
  // Letter case does not matter; another reference does.
  VexilRTChunk* chunk = Over(Text("a cat"));
  ASSERT_EQ(chunk->LinkMatching("", keys_.c_str(), "KEYS", "keyword", nullptr, ""), 0);
  EXPECT_EQ(g->linkMatchingTablesBuilt, built + 2);
  chunk = Over(Text("a cat"));
  ASSERT_EQ(chunk->LinkMatching("", keys_.c_str(), "Keys", "@Text(Keyword)", nullptr, ""), 0);
  EXPECT_EQ(g->linkMatchingTablesBuilt, built + 3);
  // A table from another hour is not reused.
  ASSERT_NE(g->linkMatchingCache, nullptr);
  g->linkMatchingTime -= 3600;
  chunk = Over(Text("a cat"));
  ASSERT_EQ(chunk->LinkMatching("", keys_.c_str(), "Keys", "@Text(Keyword)", nullptr, ""), 0);
  EXPECT_EQ(g->linkMatchingTablesBuilt, built + 4);
  // A reference longer than its cache field (64 bytes) is not cached:
  // each call builds its table, and none stays.
  std::string long_reference = "@Text(Keyword)";
  while (long_reference.size() < 80) long_reference += " + \"\"";
  for (int call = 0; call < 2; ++call) {
    chunk = Over(Text("a cat"));
    ASSERT_EQ(chunk->LinkMatching("", keys_.c_str(), "Keys", long_reference.c_str(), nullptr, ""),
              0);
    EXPECT_EQ(Count(StoredBody(), SIG_CD_LINKEXPORT2), 1);
    EXPECT_EQ(g->linkMatchingCache, nullptr);
  }
  EXPECT_EQ(g->linkMatchingTablesBuilt, built + 6);
  // CacheLinkMatching off keeps nothing.
  chunk = Over(Text("a cat"));
  item_->cacheLinkMatching = 0;
  ASSERT_EQ(chunk->LinkMatching("", keys_.c_str(), "Keys", "Keyword", nullptr, ""), 0);
  EXPECT_EQ(g->linkMatchingCache, nullptr);
  EXPECT_EQ(g->linkMatchingTime, 0);
}

// A held lock without a key table: 527 at once, in the status word too,
// the item unchanged; the next call after it succeeds.
TEST_F(ChunkLinkMatchingTest, HeldLockWithoutTableRefusesAtOnce) {
  testing::LogCapture log;
  VexilRTChunk* chunk = Over(Text("a cat"));
  Globals()->linkMatchingLock = 1;
  EXPECT_EQ(chunk->LinkMatching("", keys_.c_str(), "Keys", "Keyword", nullptr, ""), 527);
  EXPECT_EQ(chunk->status, 527u);
  EXPECT_EQ(StoredBody(), before_);
  EXPECT_TRUE(log.Contains("Time limit exceeded on LinkMatching lock."));
  EXPECT_EQ(chunk->KeywordMatching("", keys_.c_str(), "Keys", "Keyword", nullptr, ""), nullptr);
  Globals()->linkMatchingLock = 0;
  EXPECT_EQ(chunk->LinkMatching("", keys_.c_str(), "Keys", "Keyword", nullptr, ""), 0);
  EXPECT_EQ(Count(StoredBody(), SIG_CD_LINKEXPORT2), 1);
}

// Refusals: the result, the status word, the message to the host; the
// lock clear, the key table released, the item unchanged, and the next
// call succeeds.
TEST_F(ChunkLinkMatchingTest, RefusalsSayWhyAndCleanUp) {
  const std::string path = keys_;
  const std::string missing = data_.File("none.nsf");
  const std::string long_options = "MinLength=3 " + std::string(5000, 'o');
  struct Case {
    const char* name;
    Front front;
    const char* path;
    const char* view;
    const char* reference;
    const char* value;
    const char* options;
    WORD result;
    bool status_set;      // the status word holds a failure afterwards
    const char* message;  // to the host's message routine
  };
  const std::vector<Case> cases = {
      {"no path", kLink, "", "Keys", "Keyword", nullptr, "", 20017, false,
       "ORSAN: LinkMatching method passed an invalid database filepath."},
      {"no path, append", kAppend, nullptr, "Keys", "Keyword", nullptr, "", 20017, false,
       "ORSAN: AppendMatching method passed an invalid database filepath."},
      {"no view", kPopup, path.c_str(), "", "Keyword", nullptr, "", 20017, false,
       "ORSAN: PopupMatching method passed an invalid view name."},
      {"no reference", kReplace, path.c_str(), "Keys", nullptr, nullptr, "", 20017, false,
       "ORSAN: ReplaceMatching missing reference fieldname."},
      {"reference formula", kLink, path.c_str(), "Keys", "@Left(", nullptr, "", 20017, true,
       "LinkMatching URL fieldname formula failed to compile."},
      {"reference formula, insert", kInsert, path.c_str(), "Keys", "(Keyword", nullptr, "",
       20017, true, "InsertMatching result fieldname formula failed to compile."},
      {"value formula", kHighlight, path.c_str(), "Keys", "Keyword", "@Left(", "", 20014, true,
       "ORSAN: HighlightMatching properties formula failed to compile."},
      {"properties formula", kAppend, path.c_str(), "Keys", "Keyword", nullptr, "@Left(", 20014,
       true, "ORSAN: LinkMatching properties formula failed to compile."},
      {"database not found", kLink, missing.c_str(), "Keys", "Keyword", nullptr, "", 0xFFFF,
       true, nullptr},
      {"view not found", kLink, path.c_str(), "No such view", "Keyword", nullptr, "", 0xFFFF,
       true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTChunk* chunk = Over(Text("a cat"));
    // A key table from an earlier call, released by the refusal.
    session_->CleanupCachedLinkMatching();
    ASSERT_EQ(chunk->LinkMatching("", path.c_str(), "Keys", "Keyword", nullptr, ""), 0);
    chunk = Over(Text("a cat"));
    ASSERT_NE(Globals()->linkMatchingCache, nullptr);
    chunk->status = 0;
    testing::HostRoutineCapture host;
    const WORD result =
        (chunk->*c.front.method)("", c.path, c.view, c.reference, c.value, c.options);
    if (c.result == 0xFFFF) {
      EXPECT_NE(result, 0);
      EXPECT_EQ(chunk->status, result);
    } else {
      EXPECT_EQ(result, c.result);
    }
    EXPECT_EQ(chunk->status != 0, c.status_set);
    if (c.message != nullptr) {
      std::string texts;
      for (const auto& m : host.Messages()) texts += m.text + "\n";
      EXPECT_NE(texts.find(c.message), std::string::npos) << texts;
    }
    EXPECT_EQ(Globals()->linkMatchingLock, 0u);
    EXPECT_EQ(Globals()->linkMatchingCache, nullptr);
    EXPECT_EQ(StoredBody(), before_);
    ASSERT_EQ(chunk->LinkMatching("", path.c_str(), "Keys", "Keyword", nullptr, ""), 0);
    EXPECT_EQ(Count(StoredBody(), SIG_CD_LINKEXPORT2), 1);
  }
  // Very long option texts and references are read without harm.
  VexilRTChunk* chunk = Over(Text("a cat"));
  EXPECT_EQ(chunk->LinkMatching("", path.c_str(), "Keys", "Keyword", nullptr,
                                long_options.c_str()),
            0);
  EXPECT_EQ(Count(StoredBody(), SIG_CD_LINKEXPORT2), 1);
  chunk = Over(Text("a cat"));
  const std::string long_reference(2000, 'r');
  EXPECT_EQ(chunk->LinkMatching("", path.c_str(), "Keys", long_reference.c_str(), nullptr, ""), 0);
  EXPECT_EQ(StoredBody(), before_);
  EXPECT_EQ(Globals()->linkMatchingLock, 0u);
}

// A view text beginning "SELECT " with "=" or "@" is a selection formula
// over the key database.
TEST_F(ChunkLinkMatchingTest, SelectionFormulaGivesTheKeys) {
  VexilRTChunk* chunk = Over(Text("cat and Beta"));
  ASSERT_EQ(chunk->ReplaceMatching("", keys_.c_str(), "SELECT Note = \"greek\"", "Keyword",
                                   "\"<\" + Note + \">\"", ""),
            0);
  EXPECT_EQ(chunk->status, NOERROR);
  EXPECT_EQ(Visible(StoredBody()), "cat and <greek>");
}

// Every text body of the corpus against the word list: the keyword list
// leaves each body byte for byte and RegexKeywords repeats it; values
// appended after the words leave the rest of the text as it was; links
// keep the visible text, and the rendered page shows every link's key
// document around a key word.
TEST_F(ChunkLinkMatchingTest, CorpusBodies) {
  const std::string dir = testing::CorpusDir("notes-cd");
  if (dir.empty()) GTEST_SKIP() << "corpus absent";
  const std::string words = data_.File("words.nsf");
  ASSERT_EQ(testing::RunQvdb({"create", words}).code, 0);
  ASSERT_EQ(
      testing::RunQvdb({"import", words, std::string(QV_FIXTURES) + "/linkmatch/words.json"}).code,
      0);
  const std::string path = data_.File("dxl.nsf");
  const testing::ProgramRun imported = testing::ImportCorpusDxl(path);
  ASSERT_EQ(imported.code, 0) << imported.err;
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen(path.c_str(), &db), NOERROR);
  std::map<std::string, std::string> pages;
  int bodies = 0;
  int keyword_lists = 0;
  int values = 0;
  for (const testing::NoteItem& body : testing::RichTextItems(db)) {
    if (strcasecmp(body.name.c_str(), "Body") != 0 && strcasecmp(body.name.c_str(), "$Body") != 0)
      continue;
    SCOPED_TRACE(std::to_string(body.note) + " " + body.name);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteOpen(db, body.note, 0, &note), NOERROR);
    const std::string before = StoredItem(note, body.name);
    auto* item = new VexilRTItem(session_.get());
    item->state->callerOwnsHandles = 1;
    ASSERT_EQ(item->ConnectBackend(note, body.name.c_str(), 0), NOERROR);
    VexilRTChunk* chunk = Chunk(item, "Everything");
    char* list = chunk->KeywordMatching("", words.c_str(), "Words", "Word", nullptr, "");
    ASSERT_NE(list, nullptr);
    const std::string keywords = list;
    keyword_lists += keywords.empty() ? 0 : 1;
    EXPECT_EQ(StoredItem(note, body.name), before);
    EXPECT_EQ(chunk->RegexKeywords("", "", ""), keywords);
    // Values put after the words: without them the text is as it was.
    const char* marked = "\"{{\" + @Text(@Elements(Word)) + \"}}\"";
    EXPECT_EQ(chunk->AppendMatching("", words.c_str(), "Words", "Word", marked, ""), 0);
    EXPECT_EQ(chunk->status, NOERROR);
    std::string appended = Visible(StoredItem(note, body.name));
    for (size_t at = appended.find("{{"); at != std::string::npos; at = appended.find("{{", at)) {
      const size_t end = appended.find("}}", at);
      ASSERT_NE(end, std::string::npos) << appended;
      appended.erase(at, end + 2 - at);
      ++values;
    }
    EXPECT_EQ(appended, Visible(before));
    const std::string with_values = StoredItem(note, body.name);
    EXPECT_EQ(chunk->LinkMatching("", words.c_str(), "Words", "Word", nullptr, ""), 0);
    EXPECT_EQ(chunk->status, NOERROR);
    const std::string linked = StoredItem(note, body.name);
    EXPECT_EQ(Visible(linked), Visible(with_values));
    // A body whose words became links lists them as keywords.
    if (Count(linked, SIG_CD_LINKEXPORT2) > Count(before, SIG_CD_LINKEXPORT2))
      EXPECT_FALSE(keywords.empty());
    char* out = chunk->GenerateHTML("", "HTML", "", 0);
    if (out != nullptr) {
      pages[std::to_string(body.note) + body.name + ".html"] = out;
      QV_FREE(session_.get(), out);
    }
    delete item;
    NoteClose(note);
    ++bodies;
  }
  DbClose(db);
  EXPECT_GT(bodies, 20);
  EXPECT_GT(keyword_lists, 3);
  EXPECT_GT(values, 0);
  const nlohmann::json read = ReadPages(pages);
  if (read.is_null()) GTEST_SKIP() << "html5lib or tinycss2 not installed";
  const std::vector<std::string> unids = {"00000000000000090000000000000011",
                                          "00000000000000090000000000000012",
                                          "00000000000000090000000000000013"};
  const std::vector<std::string> keys = {"the", "and", "for", "notes", "with", "document"};
  int links = 0;
  for (const auto& [name, page] : read.items()) {
    SCOPED_TRACE(name);
    for (const auto& link : page["links"]) {
      const std::string href = link[0];
      bool names_key_document = false;
      for (const std::string& u : unids)
        names_key_document = names_key_document || href.find(u) != std::string::npos;
      if (!names_key_document) continue;
      ++links;
      std::string shown = link[1];
      for (char& c : shown) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_NE(std::find(keys.begin(), keys.end(), shown), keys.end()) << shown;
    }
  }
  EXPECT_GT(links, bodies);
}

}  // namespace
}  // namespace qv::chunk_test
