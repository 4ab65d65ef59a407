// Full-text search over the fixture mail box: what is indexed, the query
// forms, hostile query text, and the index following every note update.
#include "search_fixture.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

namespace qv {
namespace {

using testing::BuildFixtureDb;
using testing::FixtureUnid;

class FullTextTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    BuildFixtureDb("mailbox.json", "mail.box", &ids_);
    ASSERT_FALSE(HasFatalFailure());
    for (const auto& [unid, id] : ids_) unids_[id] = unid;
    ASSERT_EQ(DbOpen("mail.box", &db_), NOERROR);
    ASSERT_EQ(FullTextBegin(db_, &search_), NOERROR);
  }
  void TearDown() override {
    MemFree(search_);
    DbClose(db_);
  }

  // The fixture numbers (the last digit group of the unid) of the notes the
  // query finds; the status of the query goes into *status.
  std::set<int> Find(const std::string& query, STATUS* status = nullptr, DBHANDLE db = NULLHANDLE) {
    DHANDLE table = NULLHANDLE;
    DWORD count = 99;
    STATUS s = FullTextQuery(search_, db ? db : db_, query.c_str(), FULLTEXT_RESULT_IDTABLE, 0, &count,
                             &table);
    if (status != nullptr) *status = s;
    std::set<int> found;
    if (s != NOERROR) {
      EXPECT_EQ(table, NULLHANDLE);
      EXPECT_EQ(count, 0u);
      return found;
    }
    NOTEID id = 0;
    for (bool first = true; IdTableScan(table, first, &id); first = false) {
      auto it = unids_.find(id);
      found.insert(it == unids_.end() ? -static_cast<int>(id) : std::stoi(it->second.substr(24), nullptr, 16));
    }
    EXPECT_EQ(count, IdTableCount(table));
    IdTableFree(table);
    return found;
  }

  void Save(NOTEID id, const char* item, const char* text) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteOpen(db_, id, 0, &note), NOERROR);
    ASSERT_EQ(ItemSetText(note, item, text, MAXWORD_LEN), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NoteClose(note);
  }

  std::map<std::string, NOTEID> ids_;
  std::map<NOTEID, std::string> unids_;
  DBHANDLE db_ = NULLHANDLE;
  DHANDLE search_ = NULLHANDLE;
};

TEST_F(FullTextTest, FindsWordsInEveryKindOfItem) {
  // Only inside the rich-text body of note 6, in any case.
  EXPECT_EQ(Find("zanzibar"), std::set<int>{6});
  EXPECT_EQ(Find("ZANZIBAR"), std::set<int>{6});
  EXPECT_EQ(Find("itinerary"), std::set<int>{6});  // attachment name
  EXPECT_EQ(Find("quokka"), std::set<int>{8});     // MIME part, quoted-printable
  EXPECT_EQ(Find("smiles"), std::set<int>{8});     // after a soft line break
  EXPECT_EQ(Find("cafe"), std::set<int>{8});       // "café" in UTF-8, accents ignored
  EXPECT_EQ(Find("lovelace"), std::set<int>{1});   // a From item
  EXPECT_EQ(Find("orchard"), std::set<int>{7});    // a text-list entry
  EXPECT_EQ(Find("QvFm"), std::set<int>{});        // nothing of the system's own
}

TEST_F(FullTextTest, QueryForms) {
  const struct {
    const char* query;
    std::set<int> found;
  } cases[] = {
      {"fig", {1, 3, 4, 7, 10}},
      {"fig*", {1, 3, 4, 6, 7, 10}},  // figures, figs
      {"fig?", {1, 3, 4, 6, 7, 10}},
      {"\"fig harvest\"", {1, 4}},
      {"\"harvest fig\"", {}},
      {"fig AND harvest", {1, 4}},
      {"fig & harvest", {1, 4}},
      {"fig harvest", {1, 4}},
      {"fig and harvest", {1, 4}},
      {"quokka OR zanzibar", {6, 8}},
      {"quokka | zanzibar", {6, 8}},
      {"quokka ACCRUE zanzibar", {6, 8}},
      {"fig NOT harvest", {3, 7, 10}},
      {"fig & !harvest", {3, 7, 10}},
      {"!fig", {2, 5, 6, 8, 9}},
      {"NOT NOT fig", {1, 3, 4, 7, 10}},
      {"(fig OR quokka) AND NOT harvest", {3, 7, 8, 10}},
      {"fig OR quokka AND smiles", {1, 3, 4, 7, 8, 10}},  // AND binds tighter
      {"((((dentist))))", {9}},
  };
  for (const auto& c : cases) {
    STATUS s = 1;
    EXPECT_EQ(Find(c.query, &s), c.found) << c.query;
    EXPECT_EQ(s, NOERROR) << c.query;
  }
}

TEST_F(FullTextTest, OtherQueryFormsAreRefused) {
  for (const char* q : {"[Subject] CONTAINS fig", "FIELD Subject CONTAINS fig", "fig NEAR harvest",
                        "fig SENTENCE harvest", "TERMWEIGHT 10 fig", "EXACTCASE Fig", "Subject = fig",
                        "fig, harvest", "f*g", "*", "\"fig*\"", "\"fig", "(fig", "fig)", "()", "AND",
                        "fig OR", "", "   "}) {
    STATUS s = 0;
    EXPECT_EQ(Find(q, &s), std::set<int>{}) << q;
    EXPECT_EQ(s, ERR_QV_QUERY_UNSUPPORTED) << q;
  }
  std::string deep(1000, '(');
  deep += "fig" + std::string(1000, ')');
  STATUS s = 0;
  Find(deep, &s);
  EXPECT_EQ(s, ERR_QV_QUERY_UNSUPPORTED);
}

TEST_F(FullTextTest, HostileQueriesNeitherFailOpenNorChangeTheDatabase) {
  // Each is either refused or searched for as literal words, which occur
  // nowhere: never every note, never a change.
  for (const char* q : {"'; DROP TABLE notes; --", "fig'); DELETE FROM notes; --", "fig\" OR \"x",
                        "\" OR 1=1 --", "body:fig", "body : fig", "{body}: fig", "NEAR(fig harvest)",
                        "fig^", "- fig", "fig + harvest", "\"\"", "fig\\\" OR x", "x* OR",
                        "\x01\x02 \xff\xfe", "%", "_", "fig -- harvest"}) {
    STATUS s = 1;
    std::set<int> found = Find(q, &s);
    EXPECT_TRUE(s == NOERROR || s == ERR_QV_QUERY_UNSUPPORTED) << q << ": " << s;
    EXPECT_EQ(found, std::set<int>{}) << q;
  }
  // Everything is still there and still indexed.
  EXPECT_EQ(Find("fig"), (std::set<int>{1, 3, 4, 7, 10}));
  DWORD notes = 0;
  for (int n = 1; n <= 10; ++n)
    if (NoteGetInfoById(db_, ids_.at(FixtureUnid(n)), nullptr, nullptr, nullptr) == NOERROR) ++notes;
  EXPECT_EQ(notes, 10u);
}

TEST_F(FullTextTest, IndexFollowsEveryUpdate) {
  Save(ids_.at(FixtureUnid(2)), "Subject", "platypus sighting");
  EXPECT_EQ(Find("platypus"), std::set<int>{2});
  EXPECT_EQ(Find("configuration"), std::set<int>{});  // the old text is gone

  ASSERT_EQ(NoteDelete(db_, ids_.at(FixtureUnid(6)), 0), NOERROR);
  EXPECT_EQ(Find("zanzibar"), std::set<int>{});
  EXPECT_EQ(Find("!fig").count(6), 0u);

  // A new note, saved through another handle of the database.
  DBHANDLE other = NULLHANDLE;
  ASSERT_EQ(DbReopen(db_, &other), NOERROR);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NoteCreate(other, &note), NOERROR);
  ASSERT_EQ(ItemSetText(note, "Subject", "wombat", MAXWORD_LEN), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NOTEID id = 0;
  NoteGetInfo(note, _NOTE_ID, &id);
  NoteClose(note);
  DbClose(other);
  EXPECT_EQ(Find("wombat"), std::set<int>{-static_cast<int>(id)});

  // A note that stops being a document leaves the index.
  ASSERT_EQ(NoteOpen(db_, ids_.at(FixtureUnid(9)), 0, &note), NOERROR);
  WORD cls = NOTE_CLASS_FORM;
  NoteSetInfo(note, _NOTE_CLASS, &cls);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NoteClose(note);
  EXPECT_EQ(Find("dentist"), std::set<int>{});
}

// A handle that saved notes while the database had no index writes into
// the index another handle makes later.
TEST_F(FullTextTest, AHandleThatSavedBeforeTheIndexWasMadeWritesIntoIt) {
  std::map<std::string, NOTEID> ids;
  BuildFixtureDb("mailbox.json", "second.box", &ids);
  ASSERT_FALSE(HasFatalFailure());
  DBHANDLE early = NULLHANDLE;
  ASSERT_EQ(DbOpen("second.box", &early), NOERROR);
  auto save = [&](int fixture, const char* text) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteOpen(early, ids.at(FixtureUnid(fixture)), 0, &note), NOERROR);
    ASSERT_EQ(ItemSetText(note, "Subject", text, MAXWORD_LEN), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NoteClose(note);
  };
  save(2, "pangolin");  // no index yet
  DBHANDLE late = NULLHANDLE;
  ASSERT_EQ(DbOpen("second.box", &late), NOERROR);
  DHANDLE search = NULLHANDLE;
  ASSERT_EQ(FullTextBegin(late, &search), NOERROR);  // makes the index from the notes
  save(3, "tuatara");
  for (const char* word : {"pangolin", "tuatara"}) {
    SCOPED_TRACE(word);
    DHANDLE table = NULLHANDLE;
    DWORD count = 0;
    ASSERT_EQ(FullTextQuery(search, late, word, FULLTEXT_RESULT_IDTABLE, 0, &count, &table), NOERROR);
    EXPECT_EQ(count, 1u);
    IdTableFree(table);
  }
  MemFree(search);
  DbClose(late);
  DbClose(early);
}

TEST_F(FullTextTest, LimitCountAndHandles) {
  DWORD count = 0;
  DHANDLE table = NULLHANDLE;
  ASSERT_EQ(FullTextQuery(search_, db_, "fig", FULLTEXT_RESULT_IDTABLE, 2, &count, &table), NOERROR);
  EXPECT_EQ(count, 2u);
  NOTEID id = 0;
  ASSERT_TRUE(IdTableScan(table, true, &id));
  EXPECT_EQ(id, ids_.at(FixtureUnid(1)));  // the lowest ids
  IdTableFree(table);

  // Without the id-table option only the count comes back.
  table = 5;
  ASSERT_EQ(FullTextQuery(search_, db_, "fig", 0, 0, &count, &table), NOERROR);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(table, NULLHANDLE);

  EXPECT_EQ(FullTextQuery(0xFFFFFF, db_, "fig", 0, 0, &count, nullptr), ERR_QV_INVALID_HANDLE);
  EXPECT_EQ(FullTextQuery(search_, db_, nullptr, 0, 0, &count, nullptr), ERR_QV_BAD_ARGUMENT);
  DHANDLE none = 9;
  EXPECT_EQ(FullTextBegin(NULLHANDLE, &none), ERR_QV_INVALID_HANDLE);
  EXPECT_EQ(none, NULLHANDLE);
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// The matches handed one by one with their universal ids are the matches of
// the id-table form, in note-id order, and a callback status ends the walk.
TEST_F(FullTextTest, HitsComeWithTheirUniversalIds) {
  for (const char* query : {"zanzibar", "memo OR itinerary", "NOT zanzibar", "nothingatall"}) {
    const std::set<int> expected = Find(query);
    struct Seen {
      std::vector<NOTEID> ids;
      std::vector<UNID> unids;
    } seen;
    auto collect = [](void* context, NOTEID id, const UNID* unid) -> STATUS {
      auto* s = static_cast<Seen*>(context);
      s->ids.push_back(id);
      s->unids.push_back(*unid);
      return NOERROR;
    };
    DWORD count = 99;
    ASSERT_EQ(FullTextQueryEach(search_, db_, query, 0, collect, &seen, &count), NOERROR) << query;
    EXPECT_EQ(count, seen.ids.size()) << query;
    EXPECT_TRUE(std::is_sorted(seen.ids.begin(), seen.ids.end())) << query;
    std::set<int> found;
    for (std::size_t i = 0; i < seen.ids.size(); ++i) {
      ORIGINATORID oid;
      ASSERT_EQ(NoteGetInfoById(db_, seen.ids[i], &oid, nullptr, nullptr), NOERROR);
      EXPECT_EQ(std::memcmp(&oid.File, &seen.unids[i], sizeof(UNID)), 0) << query;
      auto it = unids_.find(seen.ids[i]);
      found.insert(it == unids_.end() ? -static_cast<int>(seen.ids[i])
                                      : std::stoi(it->second.substr(24), nullptr, 16));
    }
    EXPECT_EQ(found, expected) << query;
  }
  auto stop = [](void*, NOTEID, const UNID*) -> STATUS { return ERR_QV_BAD_ARGUMENT; };
  EXPECT_EQ(FullTextQueryEach(search_, db_, "NOT zanzibar", 0, stop, nullptr, nullptr),
            ERR_QV_BAD_ARGUMENT);
  EXPECT_EQ(FullTextQueryEach(search_, db_, "zanzibar", 0, nullptr, nullptr, nullptr),
            ERR_QV_BAD_ARGUMENT);
}

}  // namespace
}  // namespace qv
