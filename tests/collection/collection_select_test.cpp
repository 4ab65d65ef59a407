// Selecting documents: views and folders (by name, alias, universal id and
// the English names of the mail folders), keys, threads, selection formulas
// and full-text queries, each checked against what qvdb lists for the same
// view, formula or query; the key lookup's id table and id list; lazy view
// nodes; the limits (MaxToAdd, MaxDocs, SkipInitial, MaxToInclude=,
// ReportInterval=); and the refusals with their messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "collection/collection_internal.h"
#include "core/globals.h"
#include "options/view_lookup.h"
#include "platform/design.h"
#include "platform/handles.h"
#include "platform/nsf.h"
#include "platform/view.h"
#include "select_support.h"

namespace qv::collection_test {
namespace {

constexpr const char* kDbName = "views.nsf";
constexpr const char* kEmptyDbName = "empty.nsf";

// Beside the views of tests/fixtures/views/views.json: the mail folder
// "($InBox)", a view that holds every document, and two views whose design
// flags make them no views to select from.
const char* const kMoreViews = R"json({"notes": [
  {"class": "folder", "title": "($InBox)",
   "view": {"columns": [{"item": "Subject", "title": "Subject", "sorted": true}]},
   "members": []},
  {"class": "view", "title": "($All)", "unid": "000000000000000300000000000000A1",
   "view": {"selection": "SELECT @All", "columns": [{"item": "Subject", "title": "Subject"}]}},
  {"class": "view", "title": "Grouped", "designFlags": "G", "unid": "000000000000000300000000000000A2",
   "view": {"columns": [{"item": "Subject", "title": "Subject"}]}},
  {"class": "view", "title": "Caret", "designFlags": "^", "unid": "000000000000000300000000000000A3",
   "view": {"columns": [{"item": "Subject", "title": "Subject"}]}}
]})json";

class Selection : public CollectionTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDataDir;
    db_path_ = dir_->File(kDbName);
    empty_path_ = dir_->File(kEmptyDbName);
    testing::WriteFile(dir_->File("more.json"), kMoreViews);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"create", kDbName},
             {"import", kDbName, std::string(QV_FIXTURES) + "/views/views.json"},
             {"import", kDbName, dir_->File("more.json")},
             {"create", kEmptyDbName},
             {"import", kEmptyDbName, dir_->File("more.json")}}) {
      const testing::ProgramRun r = testing::RunQvdb(args);
      ASSERT_EQ(r.code, 0) << args[0] << ": " << r.err;
    }
    // Two documents into the mail folder.
    DBHANDLE db = 0;
    ASSERT_EQ(DbOpen(kDbName, &db), NOERROR);
    NOTEID folder = 0;
    ASSERT_EQ(DesignFindViewByName(db, "($InBox)", &folder), NOERROR);
    DHANDLE table = 0;
    ASSERT_EQ(IdTableCreate(sizeof(NOTEID), &table), NOERROR);
    for (const char* unid : {"0000000000000002000000000000000C", "00000000000000020000000000000010"}) {
      NOTEID id = 0;
      const UNID u = testing::UnidFromText(unid);
      ASSERT_EQ(NoteGetInfoByUnid(db, &u, &id, nullptr, nullptr, nullptr), NOERROR);
      IdTableInsert(table, id, nullptr);
    }
    ASSERT_EQ(FolderDocAdd(db, db, folder, table, 0), NOERROR);
    IdTableFree(table);
    DbClose(db);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    CollectionTest::SetUp();
    c_ = NewCollection();
  }
  void TearDown() override {
    FreeLookupIds();
    CollectionTest::TearDown();
  }
  // Runs the selection engine itself on Db(): its status.
  STATUS Select(const char* selection, const char* key, const NOTEID* thread, int full_text,
                const char* options) {
    DBHANDLE db = 0;
    EXPECT_EQ(DbOpen(Db(), &db), NOERROR);
    const STATUS s =
        AddToCollectionFromView(session_.get(), c_, db, selection, key, thread, full_text, options);
    DbClose(db);
    return s;
  }
  NOTEID IdOf(const char* unid) {
    const std::vector<ListedEntry> all = QvdbView(Db(), "($All)");
    for (const ListedEntry& e : all)
      if (e.unid == unid) return e.id;
    ADD_FAILURE() << unid << " is not listed";
    return 0;
  }

  // The suite's databases by their whole path: each test has a data
  // directory of its own.
  static const char* Db() { return db_path_.c_str(); }
  static const char* EmptyDb() { return empty_path_.c_str(); }

  static testing::TempDataDir* dir_;
  static std::string db_path_;
  static std::string empty_path_;
  VexilCollection* c_ = nullptr;
};
testing::TempDataDir* Selection::dir_ = nullptr;
std::string Selection::db_path_;
std::string Selection::empty_path_;

// Every view and folder, by each of its names, gives what qvdb lists for it:
// view order, categories passed over, each document once with its level.
TEST_F(Selection, ViewsAndFoldersGiveTheirDocumentsInViewOrder) {
  struct Case {
    const char* asked;
    const char* listed;
  } cases[] = {
      {"By Subject", "By Subject"}, {"bysubject", "By Subject"}, {"By Category", "By Category"},
      {"By Priority", "By Priority"}, {"Pinned", "Pinned"},       {"($InBox)", "($InBox)"},
      {"Inbox", "($InBox)"},         {"all documents", "($All)"},
      {"000000000000000300000000000000A1", "($All)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.asked);
    VexilCollection* c = NewCollection();
    const std::vector<std::string> expected = Documents(QvdbView(Db(), k.listed));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(c->AddByView(nullptr, Db(), k.asked, nullptr, nullptr), expected.size());
    EXPECT_EQ(Placed(c), expected);
    EXPECT_EQ(c->Count, expected.size());
    delete c;
  }
  // The English name is tried after the failed lookup, which is logged.
  testing::LogCapture log;
  EXPECT_EQ(c_->AddByView("", Db(), "Inbox", "", ""), 2u);
  EXPECT_TRUE(log.Contains("Failed to find 'Inbox' view")) << log.Text();
}

TEST_F(Selection, KeysGiveTheDocumentsListedUnderThem) {
  struct Case {
    const char* view;
    const char* key;
  } cases[] = {
      {"By Subject", "Budget review"}, {"By Subject", "budget REVIEW"}, {"By Subject", "Zebra crossing"},
      {"By Category", "Finance"},      {"By Category", "travel"},       {"Pinned", "apple pie recipe"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.view) + " / " + k.key);
    VexilCollection* c = NewCollection();
    const std::vector<ListedEntry> under = UnderKey(QvdbView(Db(), k.view), k.key);
    std::vector<std::string> expected;
    for (const ListedEntry& e : under) expected.push_back(Placed(e.unid, e.level));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(c->AddByView(nullptr, Db(), k.view, k.key, nullptr), expected.size());
    EXPECT_EQ(Placed(c), expected);
    delete c;
  }
  // A key the view does not hold, and one of 300 characters: nothing, no
  // failure.
  testing::HostRoutineCapture host;
  EXPECT_EQ(c_->AddByView(nullptr, Db(), "By Subject", "No such subject", nullptr), 0u);
  EXPECT_EQ(c_->AddByView(nullptr, Db(), "By Subject", std::string(300, 'k').c_str(), nullptr), 0u);
  EXPECT_EQ(c_->status, 0);
  EXPECT_TRUE(host.Messages().empty());
}

TEST_F(Selection, AThreadIsItsRootAndItsDescendants) {
  const std::vector<ListedEntry> listed = QvdbView(Db(), "By Subject");
  for (const ListedEntry& root : listed) {
    SCOPED_TRACE(root.unid);
    VexilCollection* c = NewCollection();
    std::vector<std::string> expected;
    for (const ListedEntry& e : Thread(listed, root.id)) expected.push_back(Placed(e.unid, e.level));
    char key[32];
    std::snprintf(key, sizeof key, "id:NT%08X", root.id);
    EXPECT_EQ(c->AddByView(nullptr, Db(), "By Subject", key, nullptr), expected.size());
    EXPECT_EQ(Placed(c), expected);
    // The plain hexadecimal form names the same thread.
    VexilCollection* plain = NewCollection();
    std::snprintf(key, sizeof key, "ID:%X", root.id);
    plain->AddByView(nullptr, Db(), "By Subject", key, nullptr);
    EXPECT_EQ(Placed(plain), expected);
    delete plain;
    delete c;
  }
  // The budget thread has two responses below its root.
  VexilCollection* c = NewCollection();
  char key[32];
  std::snprintf(key, sizeof key, "ID:NT%08X", IdOf("0000000000000002000000000000000A"));
  EXPECT_EQ(c->AddByView(nullptr, Db(), "By Subject", key, nullptr), 3u);
  delete c;
  // A note that is no entry of the view, and texts that are no note id.
  const NOTEID not_listed = IdOf("00000000000000020000000000000010");
  std::snprintf(key, sizeof key, "ID:NT%08X", not_listed);
  for (const char* k : {static_cast<const char*>(key), "ID:NT", "ID:N", "ID:zz", "ID:NTFFFFFFFF"})
    EXPECT_EQ(c_->AddByView(nullptr, Db(), "By Subject", k, nullptr), 0u) << k;
  EXPECT_EQ(c_->Count, 0u);
}

TEST_F(Selection, FormulasGiveWhatTheSearchGives) {
  for (const char* formula :
       {"SELECT @All", "SELECT Form = \"Memo\"", "SELECT Subject >= \"M\"",
        "SELECT Form != \"Memo\" & @Begins(Subject; \"Re:\") | Subject = \"Zebra crossing\"",
        "SELECT @Created > [01/01/2000]", "SELECT @IsResponseDoc",
        "SELECT @Contains(Subject; \"e\")"}) {
    SCOPED_TRACE(formula);
    VexilCollection* c = NewCollection();
    const std::vector<std::string> expected = QvdbIds({"search", Db(), formula});
    EXPECT_EQ(c->AddByFormula(nullptr, Db(), formula, nullptr), expected.size());
    EXPECT_EQ(Order(c), expected);
    EXPECT_EQ(c->EntriesProcessed, expected.size());
    delete c;
  }
  // An empty formula selects every document, so does one that begins
  // "SELECT @All" whatever follows, and so does the internal method over a
  // handle of the caller's.
  const std::vector<std::string> all = QvdbIds({"search", Db(), "SELECT @All"});
  EXPECT_EQ(c_->AddByFormula("", Db(), "", ""), all.size());
  VexilCollection* whatever = NewCollection();
  EXPECT_EQ(whatever->AddByFormula("", Db(), "select @all & Form = \"Nothing\"", ""), all.size());
  delete whatever;
  VexilCollection* c = NewCollection();
  DBHANDLE db = 0;
  ASSERT_EQ(DbOpen(Db(), &db), NOERROR);
  EXPECT_EQ(c->AddByFormulaInternal(db, nullptr, nullptr), all.size());
  // The slot took the caller's handle over: the collection closes it.
  EXPECT_EQ(c->databaseHandle[1], db);
  EXPECT_EQ(Order(c), all);
  delete c;
}

TEST_F(Selection, FullTextQueriesGiveWhatQvdbFtGives) {
  for (const char* query :
       {"budget", "\"budget review\"", "budget AND review", "budget OR zebra", "budget & !re",
        "(zebra | apple) AND NOT budget", "re*", "Budg*", "recipe ACCRUE crossing", "nothingatall"}) {
    SCOPED_TRACE(query);
    const std::vector<std::string> expected = QvdbIds({"ft", Db(), query});
    VexilCollection* c = NewCollection();
    EXPECT_EQ(c->AddByFTSearch(nullptr, Db(), query, nullptr), expected.size());
    EXPECT_EQ(Order(c), expected);
    // The same query through a view argument, whatever the key.
    VexilCollection* v = NewCollection();
    v->AddByView(nullptr, Db(), (std::string("ft:") + query).c_str(), "ignored", nullptr);
    EXPECT_EQ(Order(v), expected);
    delete v;
    delete c;
  }
}

// The key lookup fills its id table with what the collection selects, and
// with collect the id list in view (or search) order.
TEST_F(Selection, KeyLookupsFillTheTableAndTheListInViewOrder) {
  DBHANDLE db = 0;
  ASSERT_EQ(DbOpen(Db(), &db), NOERROR);
  struct Case {
    const char* selection;
    const char* key;
    const char* thread_root;  // universal id, or null
  } cases[] = {
      {"By Subject", nullptr, nullptr},  {"By Category", nullptr, nullptr},
      {"By Category", "Finance", nullptr}, {"By Subject", "Budget review", nullptr},
      {"By Subject", "<Thread>", "0000000000000002000000000000000A"},
      {"Pinned", nullptr, nullptr},      {"SELECT Form = \"Memo\"", nullptr, nullptr},
      {"SELECT @All", nullptr, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.selection) + " / " + (k.key ? k.key : "-"));
    std::vector<NOTEID> in_order;
    if (SelectionIsFormula(k.selection)) {
      const std::vector<std::string> picked = QvdbIds({"search", Db(), k.selection});
      std::vector<NOTEID> ids;
      for (const std::string& unid : picked) ids.push_back(IdOf(unid.c_str()));
      std::sort(ids.begin(), ids.end());
      in_order = ids;
    } else {
      const std::vector<ListedEntry> listed = QvdbView(Db(), k.selection);
      std::vector<ListedEntry> chosen =
          k.thread_root != nullptr ? Thread(listed, IdOf(k.thread_root))
          : k.key != nullptr       ? UnderKey(listed, k.key)
                                   : listed;
      for (const ListedEntry& e : chosen)
        if (!e.category) in_order.push_back(e.id);
    }
    std::vector<NOTEID> sorted = in_order;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());

    CloseCachedKeyView(session_.get());
    const NOTEID thread = k.thread_root != nullptr ? IdOf(k.thread_root) : 0;
    DHANDLE table = 0;
    ASSERT_EQ(LookupNotesByKey(session_.get(), db, k.selection, k.key, &thread, &table, 1), NOERROR);
    EXPECT_EQ(TableIds(table), sorted);
    const LookupIdList& list = LookupIds();
    EXPECT_EQ(std::vector<NOTEID>(list.ids, list.ids + list.count), in_order);
    IdTableFree(table);

    // The collection selects the same documents.
    if (!SelectionIsFormula(k.selection)) {
      VexilCollection* c = NewCollection();
      char key[32] = {};
      if (k.thread_root != nullptr) std::snprintf(key, sizeof key, "ID:NT%08X", thread);
      c->AddByView(nullptr, Db(), k.selection, k.thread_root ? key : k.key, nullptr);
      EXPECT_EQ(c->Count, sorted.size());
      delete c;
    }
  }
  // A view read without a key stays cached; a keyed lookup then reads the
  // cached view whatever the selection names. A key it does not hold gives
  // an empty table.
  CloseCachedKeyView(session_.get());
  DHANDLE table = 0;
  const size_t views_open = HandleCount(kHandleCollection);
  ASSERT_EQ(LookupNotesByKey(session_.get(), db, "By Category", nullptr, nullptr, &table, 0), NOERROR);
  IdTableFree(table);
  EXPECT_NE(session_->globals->cachedKeyView, 0);
  EXPECT_EQ(HandleCount(kHandleCollection), views_open + 1);
  ASSERT_EQ(LookupNotesByKey(session_.get(), db, "no view of this name", "Kitchen", nullptr, &table, 0),
            NOERROR);
  EXPECT_EQ(TableIds(table).size(), 1u);
  IdTableFree(table);
  ASSERT_EQ(LookupNotesByKey(session_.get(), db, "", "No such key", nullptr, &table, 0), NOERROR);
  EXPECT_TRUE(TableIds(table).empty());
  IdTableFree(table);
  // A view read anew replaces the cached one, which is closed.
  ASSERT_EQ(LookupNotesByKey(session_.get(), db, "Pinned", nullptr, nullptr, &table, 0), NOERROR);
  IdTableFree(table);
  EXPECT_EQ(HandleCount(kHandleCollection), views_open + 1);
  // Refusals free the table: a view not found, a formula that does not
  // compile.
  testing::HostRoutineCapture host;
  CloseCachedKeyView(session_.get());
  EXPECT_NE(LookupNotesByKey(session_.get(), db, "Missing", nullptr, nullptr, &table, 1), NOERROR);
  EXPECT_EQ(table, 0u);
  EXPECT_NE(LookupNotesByKey(session_.get(), db, "SELECT Form = ", nullptr, nullptr, &table, 1), NOERROR);
  EXPECT_EQ(LookupIds().ids, nullptr);
  ASSERT_EQ(host.Messages().size(), 2u);
  EXPECT_NE(host.Messages()[0].text.find("View 'Missing' not found"), std::string::npos);
  EXPECT_NE(host.Messages()[1].text.find("Selection formula 'SELECT Form = ' does not compile"),
            std::string::npos);
  // The session closes the view it still caches when it ends.
  ASSERT_EQ(LookupNotesByKey(session_.get(), db, "Pinned", nullptr, nullptr, &table, 0), NOERROR);
  IdTableFree(table);
  ASSERT_NE(session_->globals->cachedKeyView, 0);
  EXPECT_EQ(HandleCount(kHandleCollection), views_open + 1);
  session_.reset();
  EXPECT_EQ(HandleCount(kHandleCollection), views_open);
  session_ = std::make_unique<LSXLsiSession>();
  c_ = NewCollection();
  DbClose(db);
}

// LateBinding=Yes: one node that stands for the view's documents; walked,
// it gives the documents the plain road adds.
TEST_F(Selection, ALateBoundViewIsOneNodeThatReadsAsItIsWalked) {
  for (const char* view : {"By Subject", "By Priority", "Pinned", "($All)"}) {
    SCOPED_TRACE(view);
    VexilCollection* plain = NewCollection();
    plain->AddByView(nullptr, Db(), view, nullptr, nullptr);
    VexilCollection* lazy = NewCollection();
    testing::HostRoutineCapture host;
    EXPECT_EQ(lazy->AddByView(nullptr, Db(), view, nullptr, "LateBinding=yes"), plain->Count);
    ASSERT_NE(lazy->firstDoc, nullptr);
    EXPECT_EQ(lazy->firstDoc, lazy->lastDoc);
    EXPECT_EQ(lazy->firstDoc->flags, kDocNodeView);
    EXPECT_EQ(lazy->firstDoc->entryCount, plain->Count);
    EXPECT_EQ(Walked(lazy), Order(plain));
    ASSERT_EQ(host.Messages().size(), 1u);
    EXPECT_EQ(host.Messages()[0].text, "Collection now has " + std::to_string(plain->Count) + " entries");
    delete lazy;
    delete plain;
  }
  // RestrictToForm= and a key are kept in the cursor and named in the
  // progress text.
  testing::HostRoutineCapture host;
  c_->AddByView(nullptr, Db(), "By Subject", nullptr, "LateBinding=Yes RestrictToForm=Memo");
  auto* cursor = static_cast<ViewEntryCursor*>(c_->firstDoc->data);
  EXPECT_STREQ(cursor->restrictToForm, "Memo");
  VexilCollection* keyed = NewCollection();
  keyed->AddByView(nullptr, Db(), "By Subject", "Budget review", "LateBinding=Yes MaxToAdd=4");
  EXPECT_STREQ(static_cast<ViewEntryCursor*>(keyed->firstDoc->data)->key, "Budget review");
  EXPECT_EQ(keyed->firstDoc->entryCount, 4u);
  EXPECT_EQ(static_cast<ViewEntryCursor*>(keyed->firstDoc->data)->entryLimit, 4u);
  ASSERT_EQ(host.Messages().size(), 2u);
  EXPECT_EQ(host.Messages()[0].text, "Collection now has 6 entries, though not all may match form");
  EXPECT_EQ(host.Messages()[1].text, "Collection now has 4 entries, though not all may match key");
  delete keyed;
  // With MaxToAdd 0 the view stands for no document: no node.
  VexilCollection* none = NewCollection();
  EXPECT_EQ(none->AddByView(nullptr, Db(), "By Subject", nullptr, "LateBinding=Yes MaxToAdd=0"), 0u);
  EXPECT_EQ(none->firstDoc, nullptr);
  delete none;
}

// The limits of one selection.
TEST_F(Selection, LimitsOfASelection) {
  const std::vector<std::string> all = QvdbIds({"search", Db(), "SELECT @All"});
  ASSERT_EQ(all.size(), 7u);
  struct Case {
    const char* name;
    DWORD max_docs;
    const char* options;
    DWORD added;
    DWORD processed;
    size_t first;  // index in all of the first document added
  } cases[] = {
      {"all", kCollectionUnlimited, "", 7, 7, 0},
      {"MaxToAdd=3", kCollectionUnlimited, "MaxToAdd=3", 3, 3, 0},
      {"MaxDocs 4", 4, "", 4, 4, 0},
      {"MaxToInclude=2", kCollectionUnlimited, "MaxToInclude=2", 2, 2, 0},
      {"MaxToInclude=0 is no limit", kCollectionUnlimited, "MaxToInclude=0", 7, 7, 0},
      {"SkipInitial 5", kCollectionUnlimited, "SkipInitial=5", 2, 7, 5},
      {"SkipInitial past the end", kCollectionUnlimited, "SkipInitial=9", 0, 7, 0},
      {"SkipInitial and MaxToAdd", kCollectionUnlimited, "SkipInitial=2 MaxToAdd=3", 3, 5, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    VexilCollection* c = NewCollection();
    c->MaxDocs = k.max_docs;
    EXPECT_EQ(c->AddByView(nullptr, Db(), "($All)", nullptr, k.options), k.added);
    EXPECT_EQ(c->EntriesProcessed, k.processed);
    if (k.added > 0) EXPECT_EQ(UnidOf(c->firstDoc), QvdbView(Db(), "($All)")[k.first].unid);
    delete c;
  }
  // MaxToInclude=10 on a collection that holds 10 documents adds nothing
  // and succeeds.
  for (DWORD i = 1; i <= 10; ++i) {
    doclink_info link;
    link.noteUnid.Note.Innards[0] = i;
    c_->AppendDocument(link, kDocNodePlain, nullptr);
  }
  EXPECT_EQ(Select("SELECT @All", nullptr, nullptr, 0, "MaxToInclude=10"), NOERROR);
  EXPECT_EQ(c_->Count, 10u);
  // MaxDocs counts the documents the collection holds, not those one call adds.
  c_->MaxDocs = 12;
  EXPECT_EQ(c_->AddByView(nullptr, Db(), "($All)", nullptr, nullptr), 2u);
  EXPECT_EQ(c_->Count, 12u);
}

TEST_F(Selection, MaxToAddStaysForLaterCallsAndFollowsMaxDocs) {
  testing::HostRoutineCapture host;
  EXPECT_EQ(c_->AddByView(nullptr, Db(), "By Subject", nullptr, "MaxToAdd=2"), 2u);
  EXPECT_EQ(c_->MaxToAdd, 2u);
  EXPECT_EQ(c_->AddByFormula(nullptr, Db(), "SELECT @All", nullptr), 2u);
  EXPECT_EQ(c_->AddByFTSearch(nullptr, Db(), "re*", nullptr), 2u);
  EXPECT_EQ(c_->Count, 6u);
  // With MaxDocs 7 the next MaxToAdd= is cut to what is left.
  c_->MaxDocs = 7;
  EXPECT_EQ(c_->AddByView(nullptr, Db(), "($All)", nullptr, "MaxToAdd=5"), 1u);
  EXPECT_EQ(c_->MaxToAdd, 1u);
  EXPECT_EQ(c_->AddByFormula(nullptr, Db(), "", "MaxToAdd=3"), 0u);
  const std::vector<testing::HostRoutineCapture::Message> m = host.Messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].text, "Adjusting MaxToAdd to 1 due to your MaxDocs limit of 7");
  EXPECT_EQ(m[1].text, "Collection already has 7 documents set in MaxDocs property");
  // SkipInitial= stays too.
  VexilCollection* c = NewCollection();
  EXPECT_EQ(c->AddByView(nullptr, Db(), "($All)", nullptr, "SkipInitial=3"), 4u);
  EXPECT_EQ(c->SkipInitial, 3u);
  // The next call skips three of its own documents as well.
  EXPECT_EQ(c->AddByView(nullptr, Db(), "By Subject", nullptr, nullptr), 1u);
  delete c;
}

TEST_F(Selection, AFifteenthDatabaseIsRefusedAndClosed) {
  for (int db = 1; db <= 14; ++db) {
    MakeDb(db, json::array({Doc(db, 1, {TextItem("Subject", "doc")})}));
    ASSERT_EQ(c_->AddByFormula(nullptr, ("db" + std::to_string(db) + ".nsf").c_str(), nullptr, nullptr), 1u);
  }
  EXPECT_EQ(c_->slotCount, 14);
  const DWORD open_before = HandleCount(kHandleDatabase);
  EXPECT_EQ(c_->AddByView(nullptr, Db(), "By Subject", nullptr, nullptr), 0u);
  EXPECT_EQ(c_->AddByFormula(nullptr, Db(), nullptr, nullptr), 0u);
  EXPECT_EQ(c_->AddByFTSearch(nullptr, Db(), "budget", nullptr), 0u);
  EXPECT_EQ(HandleCount(kHandleDatabase), open_before);
  EXPECT_EQ(c_->Count, 14u);
}

TEST_F(Selection, ProgressIsReportedAtEachInterval) {
  json docs = json::array();
  for (int i = 1; i <= 250; ++i) docs.push_back(Doc(1, i, {TextItem("Subject", "doc " + std::to_string(i))}));
  const std::string db = MakeDb(1, docs);
  testing::HostRoutineCapture host;
  EXPECT_EQ(c_->AddByFormula(nullptr, db.c_str(), "SELECT @All", "ReportInterval=100"), 250u);
  std::vector<std::string> texts;
  for (const auto& m : host.Messages()) texts.push_back(m.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Collection now has 100 entries",
                                             "Collection now has 200 entries"}));
}

// Bad input: the message the host gets, the status, and nothing added.
TEST_F(Selection, RefusalsAddNothingAndSaySo) {
  const std::string a2 = "000000000000000300000000000000A2";
  const std::string a3 = "000000000000000300000000000000A3";
  const std::string long_key(300, 'k');
  const std::string long_form = "LateBinding=Yes RestrictToForm=" + std::string(64, 'f');
  struct Case {
    const char* name;
    const char* selection;
    const char* key;
    int full_text;
    std::string options;
    STATUS status;  // 0: any failure
    const char* message;  // in the host's text; null: none
  } cases[] = {
      {"formula that does not compile", "SELECT Form = ", nullptr, 0, "", 0,
       "Selection formula 'SELECT Form = ' does not compile"},
      {"formula that fails on a document", "SELECT @DbLookup(\"\"; \"\"; \"v\"; 1) = \"\"", nullptr, 0,
       "", 0, "with formula 'SELECT @DbLookup"},
      {"formula that fails on a value", "SELECT Priority >= 2", nullptr, 0, "", 0,
       "with formula 'SELECT Priority >= 2'"},
      {"view flagged G, by universal id", a2.c_str(), nullptr, 0, "", 1173, nullptr},
      {"view flagged ^, by universal id", a3.c_str(), nullptr, 0, "", 1173, nullptr},
      {"view flagged G, by name", "Grouped", nullptr, 0, "", 0, "View 'Grouped' not found"},
      {"missing view", "No such view", nullptr, 0, "", 0, "View 'No such view' not found"},
      {"missing folder name", "Junk", nullptr, 0, "", 0, "View 'Junk' not found"},
      {"SELECT without @ or = names a view", "SELECT By Subject", nullptr, 0, "", 0,
       "View 'SELECT By Subject' not found"},
      {"late key of 300 characters", "By Subject", long_key.c_str(), 0, "LateBinding=Yes", 1028,
       "A view key of 300 characters is longer than the 131"},
      {"late form name of 64 characters", "By Subject", nullptr, 0, long_form, 1028,
       "A form name of 64 characters is longer than the 63"},
      {"full text NEAR", "budget NEAR review", nullptr, 1, "", 0, "NEAR"},
      {"full text FIELD", "FIELD Subject CONTAINS budget", nullptr, 1, "", 0, "FIELD"},
      {"full text inner wildcard", "bu*et", nullptr, 1, "", 0, "with query 'bu*et'"},
      {"full text EXACTCASE", "EXACTCASE Budget", nullptr, 1, "", 0, "EXACTCASE"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    testing::HostRoutineCapture host;
    const STATUS s = Select(k.selection, k.key, nullptr, k.full_text, k.options.c_str());
    if (k.status != 0) EXPECT_EQ(s, k.status);
    else EXPECT_NE(s, NOERROR);
    EXPECT_EQ(c_->Count, 0u);
    EXPECT_EQ(c_->firstDoc, nullptr);
    if (k.message == nullptr) {
      EXPECT_TRUE(host.Messages().empty());
    } else {
      ASSERT_EQ(host.Messages().size(), 1u);
      EXPECT_NE(host.Messages()[0].text.find(k.message), std::string::npos) << host.Messages()[0].text;
    }
  }
  // A key or thread root that is not there: nothing added, success.
  const NOTEID thread = 0x7FFFFFF0;
  EXPECT_EQ(Select("By Subject", kThreadKey, &thread, 0, ""), NOERROR);
  EXPECT_EQ(Select("By Subject", "absent key", nullptr, 0, ""), NOERROR);
  EXPECT_EQ(c_->Count, 0u);
}

TEST_F(Selection, AnEmptyDatabaseGivesNothing) {
  for (const char* view : {"($All)", "($InBox)", "Inbox"}) {
    SCOPED_TRACE(view);
    EXPECT_EQ(c_->AddByView(nullptr, EmptyDb(), view, nullptr, nullptr), 0u);
    EXPECT_EQ(c_->AddByView(nullptr, EmptyDb(), view, "key", nullptr), 0u);
    // Late bound: no first entry, no node.
    EXPECT_EQ(c_->AddByView(nullptr, EmptyDb(), view, nullptr, "LateBinding=Yes"), 0u);
  }
  EXPECT_EQ(c_->AddByFormula(nullptr, EmptyDb(), nullptr, nullptr), 0u);
  EXPECT_EQ(c_->AddByFTSearch(nullptr, EmptyDb(), "budget", nullptr), 0u);
  EXPECT_EQ(c_->firstDoc, nullptr);
  EXPECT_EQ(c_->slotCount, 1);
  EXPECT_EQ(c_->databaseHandle[1], 0u);
}

// A view of 50,000 documents late bound, and a lookup that collects 20,000.
class SelectionLarge : public CollectionTest {
 protected:
  // MakeDb from the import file's text: written directly, as JSON values
  // in this unoptimized test program tens of thousands of notes cost more
  // than their import.
  std::string MakeDbFromText(int db, const std::string& text) {
    const std::string name = "db" + std::to_string(db) + ".nsf";
    EXPECT_EQ(testing::RunQvdb({"create", data_.File(name), "--replica-id", ReplicaText(db)}).code, 0);
    const std::string file = data_.File(name + ".json");
    testing::WriteFile(file, text);
    const testing::ProgramRun r = testing::RunQvdb({"import", data_.File(name), file});
    EXPECT_EQ(r.code, 0) << r.err;
    return name;
  }
};

// The notes of the large selection: `docs` documents numbered from 0 with
// their subject, and the view sorted by subject.
json LargeNotes(int docs) {
  json notes = json::array();
  for (int i = 0; i < docs; ++i)
    notes.push_back({{"class", "document"},
                     {"items", {TextItem("Subject", "doc " + std::to_string(i)),
                                {{"name", "Number"}, {"number", i}}}}});
  notes.push_back({{"class", "view"}, {"title", "By Subject"},
                   {"view", {{"columns", {{{"item", "Subject"}, {"title", "S"}, {"sorted", true}}}}}}});
  return notes;
}

// The import text of LargeNotes(docs), written directly: each document the
// text of the first with its number put in.
std::string LargeNotesText(int docs) {
  const json view = LargeNotes(0).back();
  std::string text = "{\"notes\":[";
  for (int i = 0; i < docs; ++i) {
    const std::string n = std::to_string(i);
    text += "{\"class\":\"document\",\"items\":[{\"name\":\"Subject\",\"text\":\"doc " + n +
            "\"},{\"name\":\"Number\",\"number\":" + n + "}]},";
  }
  return text + view.dump() + "]}";
}

TEST_F(SelectionLarge, LateBoundViewsAndCollectingLookups) {
  constexpr int kDocs = 50000;
  ASSERT_EQ(LargeNotesText(3), json({{"notes", LargeNotes(3)}}).dump());
  const std::string db = MakeDbFromText(1, LargeNotesText(kDocs));
  // One node for every document, one progress line per buffer read.
  struct Case {
    const char* options;
    DWORD entries;
  } cases[] = {{"LateBinding=Yes", kDocs}, {"LateBinding=Yes MaxToAdd=20000", 20000}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.options);
    VexilCollection* c = NewCollection();
    testing::HostRoutineCapture host;
    EXPECT_EQ(c->AddByView(nullptr, db.c_str(), "By Subject", nullptr, k.options), k.entries);
    ASSERT_NE(c->firstDoc, nullptr);
    EXPECT_EQ(c->firstDoc->next, nullptr);
    EXPECT_EQ(c->firstDoc->entryCount, k.entries);
    const std::vector<testing::HostRoutineCapture::Message> m = host.Messages();
    // Buffers hold 16,351 note ids each.
    const size_t buffers = (k.entries + 16350) / 16351;
    ASSERT_EQ(m.size(), buffers);
    EXPECT_EQ(m.front().text, "Collection now has 16351 entries");
    EXPECT_EQ(m.back().text, "Collection now has " + std::to_string(k.entries) + " entries");
    delete c;
  }
  // The lookup's table holds all 20,000 matches, its id list the first
  // 16,350 of them.
  DBHANDLE h = 0;
  ASSERT_EQ(DbOpen(db.c_str(), &h), NOERROR);
  DHANDLE table = 0;
  ASSERT_EQ(LookupNotesByKey(session_.get(), h, "SELECT Number <= 19999", nullptr, nullptr, &table, 1),
            NOERROR);
  const std::vector<NOTEID> ids = TableIds(table);
  EXPECT_EQ(ids.size(), 20000u);
  const LookupIdList& list = LookupIds();
  ASSERT_EQ(list.count, kLookupIdCapacity);
  EXPECT_TRUE(std::equal(list.ids, list.ids + list.count, ids.begin()));
  IdTableFree(table);
  FreeLookupIds();
  DbClose(h);
}

TEST(DesignCollection, UpdateGivesTheStatus) {
  testing::TempDataDir data;
  ASSERT_EQ(DbCreate("d.nsf", "d", nullptr), NOERROR);
  DBHANDLE db = 0;
  ASSERT_EQ(DbOpen("d.nsf", &db), NOERROR);
  EXPECT_EQ(UpdateDesignCollection(db), NOERROR);
  DbClose(db);
  EXPECT_NE(UpdateDesignCollection(db), NOERROR);
}

}  // namespace
}  // namespace qv::collection_test
