// Selection over real inputs: the mail corpus imported as inbound mail, and
// every rich-text body of the notes-cd corpus as the Body of a memo with a
// subject, categories and replies, each database given the views and
// folders of tests/fixtures/views/views.json and the mail folder
// "($InBox)". Every view, key, thread, formula and full-text query gives
// what qvdb lists for it; the key lookup and the late-bound road agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "export/mime_test_support.h"
#include "options/view_lookup.h"
#include "platform/design.h"
#include "platform/nsf.h"
#include "platform/view.h"
#include "select_support.h"
#include "support/mail_corpus.h"

namespace qv::collection_test {
namespace {

constexpr int kMailDb = 1;
constexpr int kMemoDb = 2;

// The views and folders of the fixture (its folder without members: they
// are the fixture's documents), "($All)" and "($InBox)".
json FixtureViews() {
  std::ifstream in(std::string(QV_FIXTURES) + "/views/views.json");
  const json fixture = json::parse(in);
  json notes = json::array();
  for (json note : fixture["notes"]) {
    if (note["class"] == "document") continue;
    note.erase("members");
    notes.push_back(note);
  }
  notes.push_back({{"class", "folder"}, {"title", "($InBox)"},
                   {"view", {{"columns", {{{"item", "Subject"}, {"title", "Subject"}, {"sorted", true}}}}}}});
  notes.push_back({{"class", "view"}, {"title", "($All)"},
                   {"view", {{"selection", "SELECT @All"},
                             {"columns", {{{"item", "Subject"}, {"title", "Subject"}}}}}}});
  return notes;
}

class SelectionCorpus : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    if (testing::CorpusDir("notes-cd").empty() || testing::CorpusDir("mail").empty())
      GTEST_SKIP() << "corpus not present";
    // The mail as it arrives.
    std::vector<std::string> args = {"import-eml", Create(kMailDb)};
    for (const std::string& file : testing::CorpusMailMessages()) args.push_back(file);
    ASSERT_GT(args.size(), 10u);
    testing::ProgramRun r = testing::RunQvdb(args);
    ASSERT_EQ(r.code, 0) << r.err;
    // The bodies as memos: two of every three a main memo, the third a
    // reply to the memo before it (every ninth a reply to an earlier reply).
    const std::vector<testing::CorpusRichTextItem> bodies = testing::CorpusRichText();
    ASSERT_GT(bodies.size(), 10u);
    json memos = json::array();
    const char* categories[] = {"Records", "Graphics", "Tables", "records"};
    for (size_t i = 0; i < bodies.size(); ++i) {
      const bool reply = i % 3 == 2;
      json items = {TextItem("Form", reply ? "Reply" : "Memo"),
                    TextItem("Subject", bodies[i].origin.substr(0, 60))};
      if (i % 5 != 4) {
        json list = json::array({categories[i % 4]});
        if (i % 7 == 0) list.push_back("Travel");
        items.push_back({{"name", "Categories"}, {"textlist", list}});
      }
      for (const json& body : mime_test::CorpusBodyItems(bodies[i].bytes)) items.push_back(body);
      json doc = Doc(kMemoDb, static_cast<int>(i) + 1, items);
      // Document i + 1 answers document i (body i - 1), or the reply
      // before that one (document i - 2).
      if (reply) doc["responseTo"] = UnidText(kMemoDb, static_cast<int>(i) - (i % 9 == 8 ? 2 : 0));
      memos.push_back(doc);
    }
    for (const json& view : FixtureViews()) memos.push_back(view);
    MakeDb(kMemoDb, memos);
    testing::WriteFile(data_.File("views.json"), json{{"notes", FixtureViews()}}.dump());
    r = testing::RunQvdb({"import", Name(kMailDb), data_.File("views.json")});
    ASSERT_EQ(r.code, 0) << r.err;
    // Every third mail into the mail folder.
    DBHANDLE db = 0;
    ASSERT_EQ(DbOpen(Name(kMailDb).c_str(), &db), NOERROR);
    NOTEID folder = 0;
    ASSERT_EQ(DesignFindViewByName(db, "($InBox)", &folder), NOERROR);
    DHANDLE table = 0;
    ASSERT_EQ(IdTableCreate(sizeof(NOTEID), &table), NOERROR);
    size_t n = 0;
    for (const ListedEntry& e : QvdbView(Name(kMailDb), "($All)"))
      if (n++ % 3 == 0) IdTableInsert(table, e.id, nullptr);
    ASSERT_EQ(FolderDocAdd(db, db, folder, table, 0), NOERROR);
    IdTableFree(table);
    DbClose(db);
  }

  std::string Create(int db) {
    EXPECT_EQ(testing::RunQvdb({"create", data_.File(Name(db)), "--replica-id", ReplicaText(db)}).code, 0);
    return data_.File(Name(db));
  }
  static std::string Name(int db) { return "db" + std::to_string(db) + ".nsf"; }
};

TEST_F(SelectionCorpus, EveryViewKeyAndThreadGivesWhatQvdbLists) {
  for (int db : {kMailDb, kMemoDb}) {
    const std::string name = Name(db);
    DBHANDLE h = 0;
    ASSERT_EQ(DbOpen(name.c_str(), &h), NOERROR);
    for (const char* view : {"By Subject", "By Category", "By Priority", "Pinned", "Inbox", "($All)"}) {
      SCOPED_TRACE(name + " / " + view);
      const std::vector<ListedEntry> listed =
          QvdbView(name, std::string(view) == "Inbox" ? "($InBox)" : view);
      VexilCollection* c = NewCollection();
      EXPECT_EQ(c->AddByView(nullptr, name.c_str(), view, nullptr, nullptr), Documents(listed).size());
      EXPECT_EQ(Placed(c), Documents(listed));
      // Late bound, the walk meets every document entry of the view.
      VexilCollection* lazy = NewCollection();
      lazy->AddByView(nullptr, name.c_str(), view, nullptr, "LateBinding=Yes");
      std::vector<std::string> entries;
      for (const ListedEntry& e : listed)
        if (!e.category) entries.push_back(e.unid);
      EXPECT_EQ(lazy->Count, entries.size());
      if (!entries.empty()) EXPECT_EQ(Walked(lazy), entries);
      delete lazy;

      // Each key of the view's first column, at most a dozen. The mail's
      // Subject is an RFC 822 text item, which the platform's views show
      // but do not sort as text: its keys are the memos'.
      std::set<std::string> keys;
      for (const ListedEntry& e : listed)
        if (db == kMemoDb && !e.first.empty() && e.level == 0 && keys.size() < 12) keys.insert(e.first);
      for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        std::vector<std::string> expected;
        std::set<NOTEID> ids;
        for (const ListedEntry& e : UnderKey(listed, key)) {
          expected.push_back(Placed(e.unid, e.level));
          ids.insert(e.id);
        }
        // Keys are looked up in the first sorted column as text: not in
        // "($All)" (no sorted column) or "By Priority" (numbers).
        const std::string v = view;
        if (v == "($All)" || v == "By Priority" || expected.empty()) continue;
        VexilCollection* k = NewCollection();
        k->AddByView(nullptr, name.c_str(), view, key.c_str(), nullptr);
        EXPECT_EQ(Placed(k), expected);
        delete k;
        CloseCachedKeyView(session_.get());
        DHANDLE table = 0;
        ASSERT_EQ(LookupNotesByKey(session_.get(), h, view, key.c_str(), nullptr, &table, 0), NOERROR);
        const std::vector<NOTEID> got = TableIds(table);
        EXPECT_EQ(std::set<NOTEID>(got.begin(), got.end()), ids);
        IdTableFree(table);
      }
      // Each thread with a reply.
      for (size_t i = 0; i + 1 < listed.size(); ++i) {
        if (listed[i].category || listed[i + 1].level <= listed[i].level ||
            listed[i + 1].category)
          continue;
        const std::vector<ListedEntry> thread = Thread(listed, listed[i].id);
        std::vector<std::string> expected;
        for (const ListedEntry& e : thread) expected.push_back(Placed(e.unid, e.level));
        char key[32];
        std::snprintf(key, sizeof key, "ID:NT%08X", listed[i].id);
        VexilCollection* t = NewCollection();
        t->AddByView(nullptr, name.c_str(), view, key, nullptr);
        EXPECT_EQ(Placed(t), expected) << key;
        delete t;
        DHANDLE table = 0;
        const NOTEID root = listed[i].id;
        ASSERT_EQ(LookupNotesByKey(session_.get(), h, view, kThreadKey, &root, &table, 1), NOERROR);
        EXPECT_EQ(TableIds(table).size(), expected.size());
        IdTableFree(table);
        CloseCachedKeyView(session_.get());
      }
      delete c;
    }
    DbClose(h);
  }
  FreeLookupIds();
}

TEST_F(SelectionCorpus, FormulasAndQueriesGiveWhatQvdbGives) {
  for (int db : {kMailDb, kMemoDb}) {
    const std::string name = Name(db);
    for (const char* formula : {"SELECT @All", "SELECT Form = \"Memo\"", "SELECT @IsResponseDoc",
                                "SELECT @Contains(Subject; \"a\") & !@Contains(Subject; \"e\")",
                                "SELECT @Created > [01/01/2000]"}) {
      SCOPED_TRACE(name + " / " + formula);
      const std::vector<std::string> expected = QvdbIds({"search", name, formula});
      VexilCollection* c = NewCollection();
      EXPECT_EQ(c->AddByFormula(nullptr, name.c_str(), formula, nullptr), expected.size());
      EXPECT_EQ(Order(c), expected);
      delete c;
    }
    for (const char* query : {"the", "\"the\" AND NOT table", "mail OR image", "(a* | b*) & !x*", "re*"}) {
      SCOPED_TRACE(name + " / " + query);
      const std::vector<std::string> expected = QvdbIds({"ft", name, query});
      VexilCollection* c = NewCollection();
      EXPECT_EQ(c->AddByFTSearch(nullptr, name.c_str(), query, nullptr), expected.size());
      EXPECT_EQ(Order(c), expected);
      VexilCollection* v = NewCollection();
      v->AddByView(nullptr, name.c_str(), (std::string("FT:") + query).c_str(), nullptr, nullptr);
      EXPECT_EQ(Order(v), expected);
      delete v;
      delete c;
    }
  }
}

}  // namespace
}  // namespace qv::collection_test
