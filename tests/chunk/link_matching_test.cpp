// Link matching of an item: keys taken from the documents of a view of a key
// database that qvdb imports (tests/fixtures/linkmatch), matched in the
// text of notes made here; the outcome of each mode and match kind read back
// from the stored body, the key table kept between calls, and the refusals.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "chunk/link_keys.h"
#include "chunk/link_matching_arm.h"
#include "chunk_test_support.h"
#include "platform/env.h"
#include "records/layouts.h"

namespace qv::chunk_test {
namespace {

constexpr DWORD kPlain = 0x0A000001;

std::string Text(const std::string& t, DWORD font = kPlain) {
  char id[16];
  std::snprintf(id, sizeof id, "0x%08X", static_cast<unsigned>(font));
  return std::string("TEXT FontID=") + id + " \"" + t + "\"\n";
}

std::string Bytes(const HostRecord& r) { return std::string(r.bytes.begin(), r.bytes.end()); }

// The text of every text record, in order: what a reader sees.
std::string Visible(const std::string& stored) {
  std::string out;
  for (const HostRecord& r : testing::StoredRecords(stored))
    if (r.signature == SIG_CD_TEXT) out += Bytes(r).substr(8);
  return out;
}

int Count(const std::string& stored, WORD signature) {
  int n = 0;
  for (const HostRecord& r : testing::StoredRecords(stored)) n += r.signature == signature ? 1 : 0;
  return n;
}

// The first record of the signature (empty when none).
std::string First(const std::string& stored, WORD signature) {
  for (const HostRecord& r : testing::StoredRecords(stored))
    if (r.signature == signature) return Bytes(r);
  return {};
}

class LinkMatchingTest : public ChunkTest {
 protected:
  void SetUp() override {
    ChunkTest::SetUp();
    keys_ = data_.File("keys.nsf");
    ASSERT_EQ(testing::RunQvdb({"create", keys_}).code, 0);
    const testing::ProgramRun run = testing::RunQvdb(
        {"import", keys_, std::string(QV_FIXTURES) + "/linkmatch/keys.json"});
    ASSERT_EQ(run.code, 0) << run.err;
  }

  // LinkMatching over a new note holding the text; the call's result.
  WORD Match(const std::string& cd, const char* field, const char* result, const char* options,
             DWORD mode) {
    item_ = ItemOver(Encode(cd));
    before_ = StoredBody();
    return item_->LinkMatching("", keys_.c_str(), "Keys", field, result, options, mode);
  }

  std::string keys_;
  std::string before_;
  VexilRTItem* item_ = nullptr;
};

// The scan itself, seen through ReplaceMatching with an expression as
// result formula: each accepted occurrence becomes "<Note>" of its key's
// document, the rest of the text stays.
TEST_F(LinkMatchingTest, ScanFindsWhatTheRulesAccept) {
  struct Case {
    const char* name;
    std::string text;
    const char* options;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a whole word", "The cat sat.", "", "The <feline> sat."},
      {"stops at the first boundary failure", "cat concatenate cat", "",
       "<feline> concatenate cat"},
      {"case is ignored", "CAT and Cat", "", "<feline> and <feline>"},
      {"two values of one field", "Alpha and Beta", "", "<greek> and <greek>"},
      {"a phrase", "the quick brown fox", "", "the <colour> fox"},
      {"no word starts with the key's letter", "bobcat", "MatchText=Ends", "bobcat"},
      {"Ends grows back to the word", "a cat bobcat", "MatchText=Ends ReplaceExtra=Yes",
       "a <feline> <feline>"},
      {"Starts", "catalog", "MatchText=Starts", "<feline>alog"},
      {"Starts grows to the word", "catalog", "MatchText=Starts ReplaceExtra=Yes", "<feline>"},
      {"Substr", "concatenate", "MatchText=Substr", "con<feline>enate"},
      {"MinLength drops shorter keys", "cat Beta", "MinLength=4", "cat <greek>"},
      {"MinLength above 132 is 3", "cat Beta", "MinLength=200", "<feline> <greek>"},
      {"MinLength 0 is 1", "cat", "MinLength=0", "<feline>"},
      {"a digit is a boundary", "1cat2", "", "1<feline>2"},
      {"two keys, the later first in the text", "Beta then cat then Alpha", "",
       "<greek> then <feline> then <greek>"},
      {"SingleMatch applies a key once", "cat and cat", "SingleMatch=Yes", "<feline> and cat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Match(Text(c.text), "Keyword", "\"<\" + Note + \">\"", c.options, kLinkModeReplace),
              0);
    EXPECT_EQ(Visible(StoredBody()), c.expected);
    session_->CleanupCachedLinkMatching();
  }
}

// The modes: where the result goes, and what the records then hold.
TEST_F(LinkMatchingTest, ModesPutTheResultWhereTheySay) {
  const char* expression = "\"<\" + Note + \">\"";
  ASSERT_EQ(Match(Text("The cat sat."), "Keyword", expression, "", kLinkModeAppend), 0);
  EXPECT_EQ(Visible(StoredBody()), "The cat<feline> sat.");
  ASSERT_EQ(Match(Text("The cat sat."), "Keyword", expression, "", kLinkModeInsert), 0);
  EXPECT_EQ(Visible(StoredBody()), "The <feline>cat sat.");
  ASSERT_EQ(Match(Text("The cat sat."), "Keyword", expression, "", kLinkModeReplace), 0);
  EXPECT_EQ(Visible(StoredBody()), "The <feline> sat.");

  // A plain field name: the key document's rich text goes in.
  ASSERT_EQ(Match(Text("The cat sat."), "Keyword", "Detail", "", kLinkModeAppend), 0);
  EXPECT_EQ(Visible(StoredBody()), "The cat[feline detail] sat.");

  // Highlight: the matched text in the highlight font (red, bold).
  ASSERT_EQ(Match(Text("The cat sat."), "Keyword", nullptr, "", kLinkModeHighlight), 0);
  const std::string body = StoredBody();
  EXPECT_EQ(Visible(body), "The cat sat.");
  bool changed = false;
  for (const HostRecord& r : testing::StoredRecords(body))
    if (r.signature == SIG_CD_TEXT && Bytes(r).substr(8) == "cat")
      changed = LoadDword(r.bytes.data() + 4) != kPlain;
  EXPECT_TRUE(changed);
}

TEST_F(LinkMatchingTest, LinksNameTheKeyDocument) {
  // Without a result formula: a link to the key's document.
  ASSERT_EQ(Match(Text("A cat and Beta."), "Keyword", nullptr, "", kLinkModeLink), 0);
  std::string body = StoredBody();
  EXPECT_EQ(Visible(body), "A cat and Beta.");
  EXPECT_EQ(Count(body, SIG_CD_LINKEXPORT2), 2);
  const std::string link = First(body, SIG_CD_LINKEXPORT2);
  ASSERT_GE(link.size(), 4u + 40u);
  // The note part of the link: the universal id of the "cat" document.
  UNID unid;
  std::memcpy(&unid, link.data() + 4 + 24, sizeof unid);
  EXPECT_EQ(unid.Note.Innards[0], 1u);
  EXPECT_EQ(unid.File.Innards[0], 9u);

  // With a result formula: a URL link to its value; a popup in 2805.
  ASSERT_EQ(Match(Text("A cat."), "Keyword", "URL", "", kLinkModeLink), 0);
  body = StoredBody();
  EXPECT_EQ(Visible(body), "A cat.");
  EXPECT_NE(body.find("http://example.com/cat"), std::string::npos);
  ASSERT_EQ(Match(Text("A cat."), "Keyword", "Note", "", kLinkModePopup), 0);
  body = StoredBody();
  EXPECT_EQ(Visible(body), "A cat.");
  EXPECT_NE(body.find("feline"), std::string::npos);
  EXPECT_EQ(body.find("http://"), std::string::npos);
  // Text inside the link made is not matched again by a second run.
  item_->LinkMatching("", keys_.c_str(), "Keys", "Keyword", "Note", "", kLinkModePopup);
  EXPECT_EQ(Visible(StoredBody()), "A cat.");
}

// A TwitterID names the user in the link only with the setting, and only
// when it is a plain name.
TEST_F(LinkMatchingTest, TwitterLinksTakePlainIdsOnly) {
  ASSERT_EQ(EnvSetText("Brevandel", "Twitter"), NOERROR);
  ASSERT_EQ(Match(Text("cat quick brown"), "Keyword", "URL", "", kLinkModeLink), 0);
  std::string body = StoredBody();
  EXPECT_EQ(Visible(body), "cat quick brown");
  EXPECT_EQ(Count(body, SIG_CD_IDNAME), 1);
  EXPECT_NE(body.find("twitter-anywhere-user"), std::string::npos);
  EXPECT_NE(body.find("cat_fan"), std::string::npos);
  EXPECT_EQ(body.find("onmouseover"), std::string::npos);
  ASSERT_EQ(EnvSetText("Brevandel", ""), NOERROR);
  ASSERT_EQ(Match(Text("cat"), "Keyword", "URL", "", kLinkModeLink), 0);
  EXPECT_EQ(Count(StoredBody(), SIG_CD_IDNAME), 0);
}

TEST_F(LinkMatchingTest, KeywordModeListsAndLeavesTheItem) {
  // Keys are tried in the view's order ("Alpha" before "cat"); one pass.
  ASSERT_EQ(Match(Text("cat, Alpha and cat"), "Keyword", "Note", "", kLinkModeKeyword), 0);
  EXPECT_STREQ(session_->messageBuffer, "greek,feline");
  EXPECT_EQ(StoredBody(), before_);
  ASSERT_EQ(Match(Text("Alpha, cat"), "Keyword", "Note", "Separator=;", kLinkModeKeyword), 0);
  EXPECT_STREQ(session_->messageBuffer, "greek;feline");
  // A key met before the text matched by an earlier key waits for a pass
  // that keyword mode does not make.
  ASSERT_EQ(Match(Text("cat, Alpha"), "Keyword", "Note", "", kLinkModeKeyword), 0);
  EXPECT_STREQ(session_->messageBuffer, "greek");
}

// The keyword list holds whole entries only: an entry that would pass
// 65,341 characters is left out, and at 64,906 nothing more is added.
TEST_F(LinkMatchingTest, KeywordListStopsWhole) {
  DBHANDLE keys = NULLHANDLE;
  ASSERT_EQ(DbOpen(keys_.c_str(), &keys), NOERROR);
  const std::string big1(21636, 'x');
  const std::string big2(30000, 'y');
  for (const char* word : {"ant", "bee", "cow", "dog"}) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteCreate(keys, &note), NOERROR);
    ItemSetText(note, "Form", "Key", 3);
    ItemSetText(note, "Keyword", word, 3);
    ItemSetText(note, "Big1", big1.c_str(), static_cast<WORD>(big1.size()));
    ItemSetText(note, "Big2", big2.c_str(), static_cast<WORD>(big2.size()));
    ASSERT_EQ(NSFNoteUpdate(note, UPDATE_FORCE), NOERROR);
    NoteClose(note);
  }
  DbClose(keys);
  struct Case {
    const char* result;
    size_t expected;
  };
  for (const Case& c : {Case{"Big1", 3 * 21636 + 2}, Case{"Big2", 2 * 30000 + 1}}) {
    SCOPED_TRACE(c.result);
    ASSERT_EQ(Match(Text("ant bee cow dog"), "Keyword", c.result, "", kLinkModeKeyword), 0);
    EXPECT_EQ(std::strlen(session_->messageBuffer), c.expected);
    EXPECT_EQ(session_->messageWord, c.expected);
    EXPECT_EQ(StoredBody(), before_);
  }
}

// Wrapped runs keep their wrapper: with a match each piece is wrapped, and
// without one the run goes out as stored.
TEST_F(LinkMatchingTest, WrappedRunsKeepTheirWrapper) {
  const std::string run = "BEGIN Signature=0xFF85\n" + Text("a red cat") +
                          "COLOR Color.Flags=1 Color.Component1=255\nEND Signature=0xFF85\n";
  ASSERT_EQ(Match(run, "Keyword", "\"<\" + Note + \">\"", "", kLinkModeReplace), 0);
  std::string body = StoredBody();
  EXPECT_EQ(Visible(body), "a red <feline>");
  EXPECT_EQ(Count(body, SIG_CD_BEGIN), Count(body, SIG_CD_END));
  EXPECT_EQ(Count(body, SIG_CD_BEGIN), 2);
  EXPECT_EQ(Count(body, SIG_CD_COLOR), 2);

  const std::string plain = "BEGIN Signature=0xFF85\n" + Text("no key here") +
                            "COLOR Color.Flags=1 Color.Component1=255\nEND Signature=0xFF85\n" +
                            Text("but a cat");
  ASSERT_EQ(Match(plain, "Keyword", "\"<\" + Note + \">\"", "", kLinkModeReplace), 0);
  body = StoredBody();
  EXPECT_EQ(Visible(body), "no key herebut a <feline>");
  EXPECT_EQ(Count(body, SIG_CD_BEGIN), 1);
  EXPECT_EQ(Count(body, SIG_CD_END), 1);
  EXPECT_EQ(Count(body, SIG_CD_COLOR), 1);
}

TEST_F(LinkMatchingTest, MatchFontChoosesTheRuns) {
  const DWORD bold = kPlain | 0x00000100;
  ASSERT_EQ(Match(Text("plain cat ") + Text("bold cat", bold), "Keyword",
                  "\"<\" + Note + \">\"", "MatchFont=Bold", kLinkModeReplace),
            0);
  EXPECT_EQ(Visible(StoredBody()), "plain cat bold <feline>");
}

TEST_F(LinkMatchingTest, KeyTableIsKeptForAnHour) {
  SessionGlobals* g = Globals();
  const DWORD built = g->linkMatchingTablesBuilt;
  ASSERT_EQ(Match(Text("cat"), "Keyword", nullptr, "", kLinkModeLink), 0);
  EXPECT_EQ(g->linkMatchingTablesBuilt, built + 1);
  EXPECT_NE(g->linkMatchingCache, nullptr);
  ASSERT_EQ(Match(Text("cat"), "Keyword", nullptr, "", kLinkModeLink), 0);
  EXPECT_EQ(g->linkMatchingTablesBuilt, built + 1);  // the table was reused
  EXPECT_EQ(Count(StoredBody(), SIG_CD_LINKEXPORT2), 1);
  ASSERT_EQ(Match(Text("cat"), "Keyword", nullptr, "", kLinkModeLink), 0);
  EXPECT_EQ(g->linkMatchingTablesBuilt, built + 2);  // a reused table goes after its run
  // Other arguments build anew.
  ASSERT_EQ(Match(Text("cat"), "Keyword", "Note", "", kLinkModePopup), 0);
  EXPECT_EQ(g->linkMatchingTablesBuilt, built + 3);

  // CacheLinkMatching off keeps nothing.
  session_->CleanupCachedLinkMatching();
  item_ = ItemOver(Encode(Text("cat")));
  item_->cacheLinkMatching = 0;
  ASSERT_EQ(item_->LinkMatching("", keys_.c_str(), "Keys", "Keyword", nullptr, ""), 0);
  EXPECT_EQ(g->linkMatchingCache, nullptr);
  EXPECT_EQ(g->linkMatchingTime, 0);
  EXPECT_EQ(Count(StoredBody(), SIG_CD_LINKEXPORT2), 1);
}

TEST_F(LinkMatchingTest, KeyFormulasGiveKeys) {
  // A formula's text list is one value, its entries joined with ";".
  ASSERT_EQ(Match(Text("cat-x and Alpha-x"), "@Text(Keyword) + \"-x\"", "\"<\" + Note + \">\"",
                  "", kLinkModeReplace),
            0);
  EXPECT_EQ(Visible(StoredBody()), "<feline> and Alpha-x");
  LinkMatchingCache* c = Globals()->linkMatchingCache;
  ASSERT_NE(c, nullptr);
  std::vector<std::string> keys;
  const char* text = nullptr;
  WORD length = 0;
  for (DWORD i = 0; LinkMatchingKeyAt(c, i, &text, &length); ++i) keys.emplace_back(text, length);
  EXPECT_EQ(keys.size(), 3u);
  EXPECT_NE(std::find(keys.begin(), keys.end(), "cat-x"), keys.end());
  EXPECT_NE(std::find(keys.begin(), keys.end(), "Alpha-x;Beta-x"), keys.end());
}

// A key is cut to 80 characters; a 65 KB value and keys of 300 characters
// are read without harm.
TEST_F(LinkMatchingTest, LongValuesGiveKeysOfEightyCharacters) {
  DBHANDLE keys = NULLHANDLE;
  ASSERT_EQ(DbOpen(keys_.c_str(), &keys), NOERROR);
  const std::string word(300, 'w');
  std::string big;
  while (big.size() + word.size() + 1 < 65000) big += word + "`";
  for (const std::string& value : {word, big}) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteCreate(keys, &note), NOERROR);
    ItemSetText(note, "Form", "Key", 3);
    ASSERT_EQ(ItemSetText(note, "Keyword", value.c_str(), static_cast<WORD>(value.size())), NOERROR);
    ItemSetText(note, "Note", "long", 4);
    ASSERT_EQ(NSFNoteUpdate(note, UPDATE_FORCE), NOERROR);
    NoteClose(note);
  }
  DbClose(keys);
  // The 80 characters match the start of the word; with the word's rest
  // behind them the whole-word rule refuses, "Starts" accepts.
  ASSERT_EQ(Match(Text("x " + std::string(80, 'w') + " y"), "Keyword", "\"<\" + Note + \">\"", "",
                  kLinkModeReplace),
            0);
  EXPECT_EQ(Visible(StoredBody()), "x <long> y");
  session_->CleanupCachedLinkMatching();
  ASSERT_EQ(Match(Text("x " + word), "Keyword", "\"<\" + Note + \">\"", "", kLinkModeReplace), 0);
  EXPECT_EQ(Visible(StoredBody()), "x " + word);
  session_->CleanupCachedLinkMatching();
  ASSERT_EQ(Match(Text("x " + word), "Keyword", "\"<\" + Note + \">\"",
                  "MatchText=Starts ReplaceExtra=Yes", kLinkModeReplace),
            0);
  EXPECT_EQ(Visible(StoredBody()), "x <long>");
}

// A builder that refuses leaves the occurrence as plain text, and the text
// before it is not written twice.
TEST_F(LinkMatchingTest, RefusedBuildersLeaveTheText) {
  // A match grown to a word of 5,000 letters is too long for a popup.
  const std::string word = "cat" + std::string(4997, 'z');
  ASSERT_EQ(Match(Text("x " + word + " y"), "Keyword", "Note", "MatchText=Starts ReplaceExtra=Yes",
                  kLinkModePopup),
            0);
  EXPECT_EQ(Visible(StoredBody()), "x " + word + " y");
  EXPECT_EQ(Count(StoredBody(), SIG_CD_HOTSPOTBEGIN) + Count(StoredBody(), SIG_CD_V4HOTSPOTBEGIN),
            0);
}

TEST_F(LinkMatchingTest, RefusalsSayWhy) {
  item_ = ItemOver(Encode(Text("cat")));
  struct Case {
    const char* name;
    const char* path;
    const char* view;
    const char* field;
    const char* result;
    const char* options;
    WORD expected;
  };
  const std::string path = keys_;
  const std::vector<Case> cases = {
      {"no path", "", "Keys", "Keyword", nullptr, "", kCodeInvalidArgument},
      {"no view", path.c_str(), "", "Keyword", nullptr, "", kCodeInvalidArgument},
      {"no field", path.c_str(), "Keys", "", nullptr, "", kCodeInvalidArgument},
      {"a key formula that does not compile", path.c_str(), "Keys", "@Left(", nullptr, "",
       kCodeInvalidArgument},
      {"a result formula that does not compile", path.c_str(), "Keys", "Keyword", "@Left(", "",
       20014},
      {"an option formula that does not compile", path.c_str(), "Keys", "Keyword", nullptr,
       "@Left(", 20014},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(item_->LinkMatching("", c.path, c.view, c.field, c.result, c.options), c.expected);
    EXPECT_EQ(Globals()->linkMatchingLock, 0u);
  }
  EXPECT_NE(item_->LinkMatching("", path.c_str(), "No such view", "Keyword", nullptr, ""), 0);
  EXPECT_NE(item_->LinkMatching("", data_.File("none.nsf").c_str(), "Keys", "Keyword", nullptr,
                                ""),
            0);
  EXPECT_EQ(Globals()->linkMatchingLock, 0u);
  EXPECT_EQ(Visible(StoredBody()), "cat");

  // A held lock with no key table: refused at once.
  Globals()->linkMatchingLock = 1;
  EXPECT_EQ(item_->LinkMatching("", path.c_str(), "Keys", "Keyword", nullptr, ""), 0);
  EXPECT_EQ(item_->status, kStatusLinkMatchingTimeout);
  Globals()->linkMatchingLock = 0;

  // The arm alone, without the lock of a run, refuses every record.
  item_->defaultChunk->AlterRichText(kActionLinkMatching, kLinkModeLink, 0, 0, 0, nullptr,
                                     nullptr, nullptr, nullptr);
  EXPECT_EQ(item_->defaultChunk->status, kStatusLinkMatchingTimeout);
  EXPECT_EQ(Visible(StoredBody()), "cat");
}

}  // namespace
}  // namespace qv::chunk_test

namespace qv::chunk_test {
namespace {

// Every rich-text body of the corpus linked to the documents of a word
// list: each body keeps its visible text, and the words become links.
TEST_F(LinkMatchingTest, CorpusBodiesKeepTheirTextAroundTheLinks) {
  const std::string dir = testing::CorpusDir("notes-cd");
  if (dir.empty()) GTEST_SKIP() << "corpus absent";
  const std::string words = data_.File("words.nsf");
  ASSERT_EQ(testing::RunQvdb({"create", words}).code, 0);
  ASSERT_EQ(testing::RunQvdb({"import", words, std::string(QV_FIXTURES) + "/linkmatch/words.json"})
                .code,
            0);
  const std::string path = data_.File("dxl.nsf");
  const testing::ProgramRun imported = testing::ImportCorpusDxl(path);
  ASSERT_EQ(imported.code, 0) << imported.err;
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen(path.c_str(), &db), NOERROR);
  int bodies = 0;
  int links = 0;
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
    EXPECT_EQ(item->LinkMatching("", words.c_str(), "Words", "Word", nullptr, ""), 0);
    const std::string after = StoredItem(note, body.name);
    EXPECT_EQ(Visible(after), Visible(before));
    links += Count(after, SIG_CD_LINKEXPORT2) - Count(before, SIG_CD_LINKEXPORT2);
    // The body loads whole again.
    STATUS loaded = NOERROR;
    RTRecordList* list = LoadItemRecords(item, nullptr, 0, 0, nullptr, &loaded);
    EXPECT_EQ(loaded, NOERROR);
    if (list != nullptr) {
      FreeItemRecords(session_.get(), list);
      QV_FREE(session_.get(), list);
    }
    delete item;
    NoteClose(note);
    ++bodies;
  }
  DbClose(db);
  EXPECT_GT(bodies, 20);
  EXPECT_GT(links, bodies);
}

}  // namespace
}  // namespace qv::chunk_test
