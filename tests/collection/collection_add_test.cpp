// Adding documents: by universal id and note id, by an open note, by an id
// table and by the links documents carry.
#include "collection_support.h"
#include "platform/handles.h"
#include "platform/idtable.h"
#include "platform/memory.h"

namespace qv::collection_test {
namespace {

// Checks which documents a collection takes in, by AddDoc, AddDocBackend, AddIDTable and
// AddLinked, and which it refuses. The tests build small databases, add to a new collection and
// read back the result, the count, the list order, the slots and the number of open database
// handles. A document already held adds nothing, whichever route or form of id names it again.
// Slots are numbered from 1 and may carry a database handle of their own, so several tests compare
// handle counts before and after.
class CollectionAdd : public CollectionTest {
 protected:
  // Three documents in db1.
  void ThreeDocuments() {
    MakeDb(1, json::array({Doc(1, 1, {TextItem("Subject", "one")}),
                           Doc(1, 2, {TextItem("Subject", "two")}),
                           Doc(1, 3, {TextItem("Subject", "three")})}));
  }
  // Looks the note id up by universal id, so the tests need not assume how import numbers notes.
  // It closes the handle it opens, so a call leaves the handle counts compared in the tests
  // unchanged.
  NOTEID NoteIdOf(const char* db_name, int db, int doc) {
    DBHANDLE h = 0;
    EXPECT_EQ(DbOpen(db_name, &h), NOERROR);
    NOTEID id = 0;
    const UNID unid = Unid(db, doc);
    EXPECT_EQ(NoteGetInfoByUnid(h, &unid, &id, nullptr, nullptr, nullptr), NOERROR);
    DbClose(h);
    return id;
  }
};

TEST_F(CollectionAdd, AddDocTakesAUniversalIdOrANoteIdOnce) {
  ThreeDocuments();
  char nt[16];
  std::snprintf(nt, sizeof nt, "NT%08X", NoteIdOf("db1.nsf", 1, 2));
  char hex[16];
  // The bare form has neither the NT prefix nor leading zeros.
  std::snprintf(hex, sizeof hex, "%x", NoteIdOf("db1.nsf", 1, 2));
  const std::string unid = UnidText(1, 2);
  // Results run parallel to ids. In the fourth case the hex form adds the document (1), then the
  // NT form and the universal id name the same one (0, 0). The last case swaps in a lower-case
  // prefix, skipping the original two letters with nt + 2.
  const struct {
    std::vector<std::string> ids;  // added in turn to a new collection
    std::vector<int> results;
  } cases[] = {
      {{unid, unid}, {1, 0}},
      {{unid, nt}, {1, 0}},
      {{nt, unid}, {1, 0}},
      {{hex, nt, unid}, {1, 0, 0}},
      {{"nt" + std::string(nt + 2)}, {1}},
  };
  for (const auto& k : cases) {
    VexilCollection* c = NewCollection();
    for (size_t i = 0; i < k.ids.size(); ++i)
      EXPECT_EQ(c->AddDoc("", "db1.nsf", k.ids[i].c_str()), k.results[i]) << k.ids[i];
    EXPECT_EQ(c->Count, 1u);
    ASSERT_NE(c->firstDoc, nullptr);
    EXPECT_EQ(UnidOf(c->firstDoc), unid);
    // A refused repeat must leave the node as it was: still plain, with an entry count of 1.
    EXPECT_EQ(c->firstDoc->flags, kDocNodePlain);
    EXPECT_EQ(c->firstDoc->entryCount, 1u);
    EXPECT_EQ(c->ExistsInCollection(&c->firstDoc->link.noteUnid), c->firstDoc);
    delete c;
  }
}

TEST_F(CollectionAdd, AddDocRefusesBadArgumentsAndIds) {
  ThreeDocuments();
  // Taken before any AddDoc, so the comparison after the loop shows a database that a refused call
  // opened and left open.
  const size_t open_before = HandleCount(kHandleDatabase);
  VexilCollection* c = NewCollection();
  const struct {
    const char* path;
    const char* id;
  } cases[] = {
      {"db1.nsf", nullptr}, {"", "NT00000102"}, {nullptr, "NT00000102"},
      {"db1.nsf", ""},      {"db1.nsf", "NT"},  {"db1.nsf", "N"},
      {"db1.nsf", "XYZ"},   {"db1.nsf", "NT0000FFFF"},  // no such note
      {"db1.nsf", "123456789"},                          // nine digits
      {"db1.nsf", "D0000001000000000000000000000001Z"},  // 33 characters
      {"db1.nsf", "D000000100000000000000000000001"},    // 31 characters
      {"db1.nsf", "G0000001000000000000000000000001"},   // 32, not hexadecimal
  };
  for (const auto& k : cases) {
    EXPECT_EQ(c->AddDoc("", k.path, k.id), 0) << (k.path ? k.path : "(null)") << " " << (k.id ? k.id : "(null)");
    EXPECT_EQ(c->Count, 0u);
  }
  // These refusals are told by the return value alone; a database that fails to open does set
  // status, as the next test shows.
  EXPECT_EQ(c->status, 0);
  EXPECT_EQ(HandleCount(kHandleDatabase), open_before);  // nothing left open
  EXPECT_EQ(c->databaseHandle[1], 0u);
}

TEST_F(CollectionAdd, AnOpenFailureIsKeptAndLogged) {
  const struct {
    const char* server;
    const char* logged;
  } cases[] = {{nullptr, "Failed to open database no-such.nsf on Local"},
               {"", "Failed to open database no-such.nsf on Local"},
               {"elsewhere", "Failed to open database no-such.nsf on elsewhere"}};
  for (const auto& k : cases) {
    // A new capture for each case, so a line logged by an earlier case cannot satisfy this one. A
    // null and an empty server are both logged as Local.
    testing::LogCapture log;
    VexilCollection* c = NewCollection();
    EXPECT_EQ(c->AddDoc(k.server, "no-such.nsf", UnidText(1, 1).c_str()), 0);
    EXPECT_NE(c->status, 0);
    EXPECT_TRUE(log.Contains(k.logged)) << log.Text();
    delete c;
  }
}

TEST_F(CollectionAdd, FourteenDatabasesFitAndAFifteenthIsClosedAgain) {
  // The fifteenth database is made too, so its refusal comes from the full slots and not from a
  // failed open.
  for (int db = 1; db <= 15; ++db) MakeDb(db, json::array({Doc(db, 1, {TextItem("Subject", "s")})}));
  VexilCollection* c = NewCollection();
  for (int db = 1; db <= 14; ++db) {
    const std::string name = "db" + std::to_string(db) + ".nsf";
    ASSERT_EQ(c->AddDoc("", name.c_str(), UnidText(db, 1).c_str()), 1) << db;
  }
  EXPECT_EQ(c->slotCount, 14);
  const size_t open_before = HandleCount(kHandleDatabase);
  // Running out of slots returns 0 but is no error: status stays 0, and the handle count must fall
  // back to its earlier value.
  EXPECT_EQ(c->AddDoc("", "db15.nsf", UnidText(15, 1).c_str()), 0);
  EXPECT_EQ(c->Count, 14u);
  EXPECT_EQ(c->slotCount, 14);
  EXPECT_EQ(c->status, 0);
  EXPECT_EQ(HandleCount(kHandleDatabase), open_before);
  // A known database still takes documents.
  EXPECT_EQ(c->AddDoc("", "db3.nsf", UnidText(3, 9).c_str()), 1);
}

TEST_F(CollectionAdd, AddDocBackendTakesTheHostsOpenNote) {
  ThreeDocuments();
  VexilCollection* c = NewCollection();
  EXPECT_EQ(c->AddDocBackend(0), 0);
  EXPECT_EQ(c->status, 20024);
  EXPECT_EQ(c->errorCode, 20024);
  // Cleared so that the check of status at the end speaks only for the calls from here on.
  c->status = c->errorCode = 0;
  // Handles that are no open note: nothing added, nothing broken.
  for (NOTEHANDLE bogus : {NOTEHANDLE{1}, NOTEHANDLE{0x7FFF}, NOTEHANDLE{0xFFFFFFFF}})
    EXPECT_EQ(c->AddDocBackend(bogus), 0) << bogus;
  DBHANDLE db = 0;
  ASSERT_EQ(DbOpen("db1.nsf", &db), NOERROR);
  const UNID unid = Unid(1, 3);
  NOTEHANDLE note = 0;
  ASSERT_EQ(NoteOpenByUnid(db, &unid, 0, &note), NOERROR);
  EXPECT_EQ(c->AddDocBackend(db), 0);  // a database handle is no note
  EXPECT_EQ(c->AddDocBackend(note), 1);
  // The same open note again is a duplicate, refused just like a repeated id.
  EXPECT_EQ(c->AddDocBackend(note), 0);
  EXPECT_EQ(c->Count, 1u);
  EXPECT_EQ(c->slotCount, 1);
  EXPECT_EQ(c->databaseHandle[1], 0u);  // the database stays the host's
  EXPECT_STREQ(c->databasePath[1], "db1.nsf");
  NoteClose(note);
  DbClose(db);
  EXPECT_EQ(c->status, 0);
}

TEST_F(CollectionAdd, AddIDTableCountsTheDocumentsItAdded) {
  ThreeDocuments();
  DBHANDLE db = 0;
  ASSERT_EQ(DbOpen("db1.nsf", &db), NOERROR);
  DHANDLE table = 0;
  ASSERT_EQ(IdTableCreate(sizeof(NOTEID), &table), NOERROR);
  for (int doc = 1; doc <= 3; ++doc) IdTableInsert(table, NoteIdOf("db1.nsf", 1, doc), nullptr);
  // The caller's own handle is already counted here, so the refused calls below must leave the
  // number exactly as it is.
  const size_t open_before = HandleCount(kHandleDatabase);
  VexilCollection* c = NewCollection();
  EXPECT_EQ(c->AddIDTable(0, table), 0u);
  EXPECT_EQ(c->AddIDTable(0x7FFFFF, table), 0u);  // no database
  EXPECT_EQ(c->AddIDTable(db, 0), 0u);
  EXPECT_EQ(c->AddIDTable(db, 0x7FFFFF), 0u);  // no id table: nothing walked
  EXPECT_EQ(HandleCount(kHandleDatabase), open_before);
  EXPECT_EQ(c->AddDoc("", "db1.nsf", UnidText(1, 2).c_str()), 1);
  // The table names three documents and document 2 is already held, so 3 - 1 = 2 are added; the
  // next call finds all three and adds 0.
  EXPECT_EQ(c->AddIDTable(db, table), 2u);
  EXPECT_EQ(c->AddIDTable(db, table), 0u);
  EXPECT_EQ(c->Count, 3u);
  // New documents go to the end of the list: document 2 came first by AddDoc, then 1 and 3 from
  // the table.
  EXPECT_EQ(Order(c), (std::vector<std::string>{UnidText(1, 2), UnidText(1, 1), UnidText(1, 3)}));
  // The slot keeps its own handle of the database; the caller's stays open.
  EXPECT_NE(c->databaseHandle[1], 0u);
  // It must differ from the caller's handle, since the caller closes that one while the collection
  // still exists.
  EXPECT_NE(c->databaseHandle[1], db);
  // A note id that does not open ends the walk.
  VexilCollection* d = NewCollection();
  DHANDLE broken = 0;
  ASSERT_EQ(IdTableCreate(sizeof(NOTEID), &broken), NOERROR);
  IdTableInsert(broken, NoteIdOf("db1.nsf", 1, 1), nullptr);
  IdTableInsert(broken, 0x7FFFFFF0, nullptr);
  // The valid id is walked before 0x7FFFFFF0, so it stays added and counted when the walk stops.
  EXPECT_EQ(d->AddIDTable(db, broken), 1u);
  IdTableFree(broken);
  IdTableFree(table);
  DbClose(db);
}

// Three databases whose documents link to each other in a cycle:
// 1:1 -> 2:1 -> 3:1 -> 1:1, and 2:1 -> 2:2 as well.
class CollectionLinks : public CollectionAdd {
 protected:
  void SetUp() override {
    CollectionAdd::SetUp();
    doclink_info viewed = Link(2, 1);
    // No database 9 is made, so this view id resolves to nothing; the test below checks that it is
    // still carried along.
    viewed.viewUnid = Unid(9, 9);
    MakeDb(1, json::array({Doc(1, 1, {TextItem("Subject", "a"), LinksItem({viewed})})}));
    MakeDb(2, json::array({Doc(2, 1, {TextItem("Subject", "b"), LinksItem({Link(3, 1), Link(2, 2)})}),
                           Doc(2, 2, {TextItem("Subject", "c")})}));
    MakeDb(3, json::array({Doc(3, 1, {TextItem("Subject", "d"), LinksItem({Link(1, 1)})})}));
  }
};

TEST_F(CollectionLinks, EveryLinkedDocumentComesOnce) {
  VexilCollection* c = NewCollection();
  EXPECT_EQ(c->AddLinked(nullptr, nullptr), 0u);  // empty
  ASSERT_EQ(c->AddDoc("", "db1.nsf", UnidText(1, 1).c_str()), 1);
  // 1:1 brings 2:1, which brings 3:1 and 2:2. The link from 3:1 back to 1:1 finds a document
  // already held, which ends the cycle with 3 added.
  EXPECT_EQ(c->AddLinked("", nullptr), 3u);
  EXPECT_EQ(Order(c), (std::vector<std::string>{UnidText(1, 1), UnidText(2, 1), UnidText(3, 1),
                                                UnidText(2, 2)}));
  EXPECT_EQ(c->Count, 4u);
  EXPECT_EQ(c->AddLinked("", nullptr), 0u);
  const vexil_collection* linked = c->firstDoc->next;
  // A document reached by a link gets a title record at once, holding the document that linked to
  // it and an empty text.
  EXPECT_EQ(linked->flags, kDocNodePlain | kDocNodeTitled);
  const auto* title = static_cast<const CollectionTitle*>(linked->data);
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->linkedFrom, c->firstDoc);
  EXPECT_EQ(title->text[0], '\0');
  const UNID view = Unid(9, 9);
  EXPECT_EQ(std::memcmp(&linked->link.viewUnid, &view, sizeof view), 0);  // kept as stored
  // The last document is 2:2, reached from 2:1.
  EXPECT_EQ(static_cast<const CollectionTitle*>(c->lastDoc->data)->linkedFrom, linked);
  EXPECT_EQ(c->slotCount, 3);
}

TEST_F(CollectionLinks, MaxToAddAndMaxDocsBoundTheWalk) {
  const struct {
    double max_to_add;
    double max_docs;
    DWORD added;
  } cases[] = {{1, -1, 1}, {2, -1, 2}, {-1, 3, 2}, {-1, 1, 0}, {0, -1, 0}};
  // MaxToAdd counts only new documents, while MaxDocs counts those already held: with MaxDocs 3
  // and one document present, 2 are added, and with MaxDocs 1 none. A value of -1 sets no bound,
  // but a MaxToAdd of 0 adds nothing.
  for (const auto& k : cases) {
    VexilCollection* c = NewCollection();
    ASSERT_EQ(c->AddDoc("", "db1.nsf", UnidText(1, 1).c_str()), 1);
    c->SetPropertyNumber("MaxDocs", k.max_docs);
    // Goes through long long because converting a negative double straight to an unsigned type is
    // undefined; -1 becomes the largest DWORD.
    c->MaxToAdd = static_cast<DWORD>(static_cast<long long>(k.max_to_add));
    EXPECT_EQ(c->AddLinked("", nullptr), k.added) << k.max_to_add << " " << k.max_docs;
    EXPECT_EQ(c->Count, 1 + k.added);
    delete c;
  }
}

TEST_F(CollectionLinks, DamagedLinksAndMissingDatabasesAreLeftOut) {
  // Both links lead into the same absent database, so the test can check that its failure is
  // logged once and not per link.
  doclink_info missing = Link(7, 1);  // no database 7
  doclink_info missing_too = Link(7, 2);
  MakeDb(4, json::array({
                Doc(4, 1, {LinksItem({Link(4, 2), Link(4, 3)}, 5)}),     // counts past its value
                Doc(4, 2, {LinksItem({Link(4, 4)}, 1, 30)}),             // the entry cut
                Doc(4, 3, {LinksItem({}, 0, 1)}),                        // cut inside the count
                Doc(4, 4, {LinksItem({missing, Link(4, 5), missing_too})}),
                Doc(4, 5, {TextItem("$Links", "not a link list")}),
            }));
  testing::LogCapture log;
  VexilCollection* c = NewCollection();
  ASSERT_EQ(c->AddDoc("", "db4.nsf", UnidText(4, 1).c_str()), 1);
  // 4:1 claims 5 links but holds 2, and those 2 are followed. The cut entry in 4:2 yields nothing,
  // so 4:4 is never reached from here.
  EXPECT_EQ(c->AddLinked("", nullptr), 2u);
  EXPECT_EQ(Order(c), (std::vector<std::string>{UnidText(4, 1), UnidText(4, 2), UnidText(4, 3)}));
  EXPECT_TRUE(log.Contains("counts 5 links, its value holds 2; those read")) << log.Text();
  EXPECT_TRUE(log.Contains("counts 1 links, its value holds 0")) << log.Text();
  EXPECT_TRUE(log.Contains("is cut short (3 bytes)")) << log.Text();
  // The links into a missing database: left out with one line, the slot
  // registered for them given back.
  VexilCollection* d = NewCollection();
  ASSERT_EQ(d->AddDoc("", "db4.nsf", UnidText(4, 4).c_str()), 1);
  // Only 4:5 is added: the links before and after it fail, yet do not stop the walk, and its own
  // $Links is plain text that leads nowhere.
  EXPECT_EQ(d->AddLinked("", nullptr), 1u);
  EXPECT_EQ(Order(d), (std::vector<std::string>{UnidText(4, 4), UnidText(4, 5)}));
  const std::string line =
      "the database of replica id C0000007:00000017 cannot be opened; the documents linked in it are left out";
  EXPECT_TRUE(log.Contains(line)) << log.Text();
  const std::string text = log.Text();
  // The first and the last occurrence are at the same position only if the line appears once.
  EXPECT_EQ(text.find(line), text.rfind(line));  // once
  // Only the slot of db4.nsf remains.
  EXPECT_EQ(d->slotCount, 1);
}

}  // namespace
}  // namespace qv::collection_test
