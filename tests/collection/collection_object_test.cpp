// The collection object: its properties, database slots, callbacks, cached
// text replay, threads and life cycle.
#include <cmath>
#include <limits>
#include <thread>

#include "collection_support.h"
#include "core/status_codes.h"
#include "platform/handles.h"
#include "platform/status.h"

namespace qv::collection_test {
namespace {

using CollectionObject = CollectionTest;

// A property name matches in any case, so maxdocs reads MaxDocs. An unknown name reads as 0, just
// like a known property that holds 0. The unlimited value 4294967295 fits a double exactly, which
// lets the table compare with plain equality.
TEST_F(CollectionObject, ANewCollectionReportsItsDefaults) {
  VexilCollection* c = NewCollection();
  EXPECT_EQ(session_->liveCollections, c);
  const struct {
    const char* name;
    double value;
  } cases[] = {{"Count", 0},      {"MaxToAdd", 4294967295.0}, {"SkipInitial", 0},
               {"MaxDocs", 4294967295.0}, {"EntriesProcessed", 0}, {"maxdocs", 4294967295.0},
               {"NoSuchProperty", 0}};
  for (const auto& k : cases) EXPECT_EQ(c->GetPropertyNumber(k.name), k.value) << k.name;
  EXPECT_EQ(c->currentSlot, 0);
  EXPECT_EQ(c->slotCount, 0);
  delete c;  // it takes itself off the session's list
  EXPECT_EQ(session_->liveCollections, nullptr);
}

// A value is cut toward zero and then taken as 32 bits: 7.9 becomes 7, -0.5 becomes 0, and -1
// becomes 4294967295, the unlimited value. 4294967296 no longer fits and is refused. A read-only
// name is refused with 6411 and a message that spells the property its own way, whatever case was
// asked for, while an unknown name returns 0 without a message.
TEST_F(CollectionObject, PropertyValuesAreSetOrRefused) {
  testing::HostRoutineCapture host;
  VexilCollection* c = NewCollection();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    double value;
    WORD result;
    const char* field;  // the property read back afterwards
    double after;
    const char* message;  // a piece of the message raised, or ""
  } cases[] = {
      {"count", 5, 6411, "Count", 0, "Unable to set read-only property 'Count'"},
      {"COUNT", 5, 6411, "Count", 0, "Unable to set read-only property 'Count'"},
      {"Count", 5, 6411, "Count", 0, "Unable to set read-only property 'Count'"},
      {"entriesprocessed", 1, 6411, "EntriesProcessed", 0, "read-only property 'EntriesProcessed'"},
      {"NoSuchProperty", 5, 0, "Count", 0, ""},
      {"MaxDocs", 7.9, 0, "MaxDocs", 7, ""},
      {"MaxDocs", -1, 0, "MaxDocs", 4294967295.0, ""},
      {"SkipInitial", 4294967295.0, 0, "SkipInitial", 4294967295.0, ""},
      {"SkipInitial", -0.5, 0, "SkipInitial", 0, ""},
      // Values without a 32-bit conversion change nothing.
      {"MaxToAdd", nan, kStatusBadArgument, "MaxToAdd", 4294967295.0, "not nan"},
      {"MaxToAdd", 1e300, kStatusBadArgument, "MaxToAdd", 4294967295.0, "not 1e+300"},
      {"MaxToAdd", -inf, kStatusBadArgument, "MaxToAdd", 4294967295.0, "not -inf"},
      {"MaxDocs", 4294967296.0, kStatusBadArgument, "MaxDocs", 4294967295.0, "takes a whole number"},
  };
  for (const auto& k : cases) {
    // One collection serves all rows, so the limit goes back to unlimited before each and no row
    // depends on what an earlier one stored.
    c->MaxDocs = kCollectionUnlimited;
    // The capture keeps the messages of earlier rows, so each row is judged by how many it adds.
    const size_t before = host.Messages().size();
    EXPECT_EQ(c->SetPropertyNumber(k.name, k.value), k.result) << k.name << " " << k.value;
    EXPECT_EQ(c->GetPropertyNumber(k.field), k.after) << k.name << " " << k.value;
    const auto messages = host.Messages();
    if (k.message[0] == '\0') {
      EXPECT_EQ(messages.size(), before) << k.name;
    } else {
      ASSERT_EQ(messages.size(), before + 1) << k.name;
      EXPECT_NE(messages.back().text.find(k.message), std::string::npos) << messages.back().text;
    }
  }
  // Refusals show in the result and the message alone; the collection's own status stays 0.
  EXPECT_EQ(c->status, 0);
}

// MaxToAdd against MaxDocs once the collection holds documents.
TEST_F(CollectionObject, MaxToAddIsAdjustedToMaxDocs) {
  MakeDb(1, json::array({Doc(1, 1, {TextItem("Subject", "a")}), Doc(1, 2, {TextItem("Subject", "b")}),
                         Doc(1, 3, {TextItem("Subject", "c")}), Doc(1, 4, {TextItem("Subject", "d")}),
                         Doc(1, 5, {TextItem("Subject", "e")}), Doc(1, 6, {TextItem("Subject", "f")}),
                         Doc(1, 7, {TextItem("Subject", "g")}), Doc(1, 8, {TextItem("Subject", "h")})}));
  // With a MaxDocs of 8 and five documents there is room for 3. Asking for 10 is cut to 3, and
  // asking for exactly 3 keeps the value but still raises the message, while 2 passes silently. An
  // empty collection keeps 10 although that is above 8. A full one keeps the value asked for and
  // only reports, and -1 stays unlimited without a message.
  const struct {
    int documents;
    double max_to_add;
    DWORD after;
    const char* message;
  } cases[] = {
      {0, 10, 10, ""},
      {5, 10, 3, "Adjusting MaxToAdd to 3 due to your MaxDocs limit of 8"},
      {5, 2, 2, ""},
      {5, 3, 3, "Adjusting MaxToAdd to 3 due to your MaxDocs limit of 8"},
      {8, 1, 1, "Collection already has 8 documents set in MaxDocs property"},
      {5, -1, kCollectionUnlimited, ""},
  };
  for (const auto& k : cases) {
    // Made anew for each row, so the message counts below start from zero.
    testing::HostRoutineCapture host;
    testing::LogCapture log;
    VexilCollection* c = NewCollection();
    // The documents go in before MaxDocs is set, so the limit plays no part in filling the
    // collection.
    for (int d = 1; d <= k.documents; ++d)
      ASSERT_EQ(c->AddDoc("", "db1.nsf", UnidText(1, d).c_str()), 1);
    c->SetPropertyNumber("MaxDocs", 8);
    EXPECT_EQ(c->SetPropertyNumber("MaxToAdd", k.max_to_add), 0);
    EXPECT_EQ(c->MaxToAdd, k.after) << k.documents << " " << k.max_to_add;
    const auto messages = host.Messages();
    if (k.message[0] == '\0') {
      // The streamed text is evaluated only when the check fails, which is when a front message
      // exists.
      EXPECT_TRUE(messages.empty()) << messages.front().text;
    } else {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].text, k.message);
      EXPECT_TRUE(log.Contains(k.message));
    }
    delete c;
  }
}

// Slots are numbered from 1, and a currentSlot of 0 means that none is chosen. A replica id
// already known selects its old slot without using another, and a fifteenth id is turned away with
// slotCount unchanged.
TEST_F(CollectionObject, SlotsAreKeyedByReplicaIdAndHoldFourteen) {
  VexilCollection* c = NewCollection();
  // Sized 16 so that the index equals the database number; element 0 stays unused.
  TIMEDATE ids[16];
  for (int db = 1; db <= 15; ++db) ids[db] = Replica(db);
  for (int db = 1; db <= 14; ++db) {
    ASSERT_EQ(c->MakeDatabaseAvailable(&ids[db]), 1) << db;
    EXPECT_EQ(c->currentSlot, db);
  }
  EXPECT_EQ(c->MakeDatabaseAvailable(&ids[3]), 1);  // known: the same slot
  EXPECT_EQ(c->currentSlot, 3);
  EXPECT_EQ(c->slotCount, 14);
  EXPECT_EQ(c->MakeDatabaseAvailable(&ids[15]), 0);
  EXPECT_EQ(c->slotCount, 14);
  // A failed lookup also clears currentSlot, so the slot chosen before it is no longer current.
  EXPECT_EQ(c->GetAvailableDatabase(&ids[15], 0), 0);
  EXPECT_EQ(c->currentSlot, 0);
  // With 0 as the second argument the slot is only looked up; a 1 also opens its database.
  EXPECT_EQ(c->GetAvailableDatabase(&ids[9], 0), 1);
  EXPECT_EQ(c->currentSlot, 9);
  EXPECT_EQ(c->databaseHandle[9], 0u);  // not asked to open
}

TEST_F(CollectionObject, ClosedSlotsOpenAgainByPathOrByReplicaId) {
  MakeDb(1, json::array({Doc(1, 1, {TextItem("Subject", "one")})}));
  MakeDb(2, json::array({Doc(2, 1, {TextItem("Subject", "two")})}));
  const TIMEDATE one = Replica(1);
  const TIMEDATE two = Replica(2);
  VexilCollection* c = NewCollection();
  ASSERT_EQ(c->AddDoc(nullptr, "db1.nsf", UnidText(1, 1).c_str()), 1);
  ASSERT_NE(c->databaseHandle[1], 0u);  // the slot kept the handle the add opened
  EXPECT_STREQ(c->databasePath[1], "db1.nsf");
  // A slot registered by replica id alone has no path until it is found.
  ASSERT_EQ(c->MakeDatabaseAvailable(&two), 1);
  EXPECT_EQ(c->databasePath[2], nullptr);
  // Closing drops the handles and the current slot but keeps the slots themselves, so the calls
  // below can open both databases again.
  c->CloseAllDatabases();
  EXPECT_EQ(c->databaseHandle[1], 0u);
  EXPECT_EQ(c->currentSlot, 0);
  EXPECT_EQ(c->slotCount, 2);
  EXPECT_EQ(c->GetAvailableDatabase(&one, 1), 1);
  EXPECT_NE(c->databaseHandle[1], 0u);
  // This slot has no path yet, so the database has to be found by its replica id. The path found
  // is then kept in the slot.
  EXPECT_EQ(c->GetAvailableDatabase(&two, 1), 1);
  EXPECT_NE(c->databaseHandle[2], 0u);
  EXPECT_STREQ(c->databasePath[2], "db2.nsf");
  c->CloseAllDatabases();
  c->OpenAllDatabases();
  EXPECT_NE(c->databaseHandle[1], 0u);
  EXPECT_NE(c->databaseHandle[2], 0u);
  // A database that went away leaves its slot closed; the slot stays.
  c->CloseAllDatabases();
  std::remove(data_.File("db1.nsf").c_str());
  // The result 1 says that the slot is known, not that its database is open. A caller that needs
  // the database has to look at the handle as well.
  EXPECT_EQ(c->GetAvailableDatabase(&one, 1), 1);
  EXPECT_EQ(c->databaseHandle[1], 0u);
  EXPECT_EQ(c->currentSlot, 1);
}

// Each thread works through handles of its own; the earlier ones come back.
TEST_F(CollectionObject, ASecondThreadOpensEveryDocumentThroughItsOwnHandles) {
  MakeDb(1, json::array({Doc(1, 1, {TextItem("Subject", "a")}), Doc(1, 2, {TextItem("Subject", "b")})}));
  MakeDb(2, json::array({Doc(2, 1, {TextItem("Subject", "c")})}));
  VexilCollection* c = NewCollection();
  ASSERT_EQ(c->AddDoc("", "db1.nsf", UnidText(1, 1).c_str()), 1);
  ASSERT_EQ(c->AddDoc("", "db1.nsf", UnidText(1, 2).c_str()), 1);
  ASSERT_EQ(c->AddDoc("", "db2.nsf", UnidText(2, 1).c_str()), 1);
  // Kept to show that the worker gets other handles and that exactly these two return afterwards.
  const DBHANDLE first = c->databaseHandle[1];
  const DBHANDLE second = c->databaseHandle[2];
  const size_t open_before = HandleCount(kHandleDatabase);
  int opened = 0;
  bool own_handles = true;
  // The worker only fills plain locals; the checks on them run after join, which orders the writes
  // before the reads.
  std::thread worker([&] {
    // Moves the current handles into savedHandle and puts newly opened ones in their place, so the
    // saved ones remain open while the worker runs.
    c->ReopenAllDatabasesInThread();
    own_handles = c->databaseHandle[1] != first && c->databaseHandle[2] != second &&
                  c->savedHandle[1] == first && c->savedHandle[2] == second;
    for (vexil_collection* n = c->firstDoc; n != nullptr; n = n->next) {
      // This call also sets currentSlot, which the next open uses as its index, so it has to come
      // first for every node. The nodes here alternate between two databases, and a stale slot
      // would look in the wrong one.
      if (!c->GetAvailableDatabase(&n->link.replicaId, 1)) continue;
      NOTEHANDLE note = 0;
      if (NoteOpenByUnid(c->databaseHandle[c->currentSlot], &n->link.noteUnid, 0, &note) == NOERROR) {
        ++opened;
        NoteClose(note);
      }
    }
    // Closes the worker's handles, puts the saved ones back and zeroes savedHandle. The unchanged
    // handle count at the end shows that none was left open.
    c->CloseAllDatabasesInThread();
  });
  worker.join();
  EXPECT_TRUE(own_handles);
  EXPECT_EQ(opened, 3);
  EXPECT_EQ(c->databaseHandle[1], first);
  EXPECT_EQ(c->databaseHandle[2], second);
  EXPECT_EQ(c->savedHandle[1], 0u);
  EXPECT_EQ(HandleCount(kHandleDatabase), open_before);
}

// Holds copies of what the handler was given, so the checks do not depend on pointers that were
// passed for the length of the call.
struct LinkCall {
  int calls = 0;
  WORD kind = 0;
  std::string href;
  WORD href_length = 0;
  TIMEDATE replica;
  UNID view;
  UNID note;
  std::string texts;
};
// Global because the handler is a plain function with nowhere to carry test data; the tests reset
// it before a call they want to judge.
LinkCall g_link;

// Reads the replica id and both universal ids without a null test, so the event has to pass real
// objects even when it has nothing to put in them. A null text is noted as a dash, which keeps it
// apart from an empty one.
WORD TakeLinkData(VexilCollection*, WORD kind, const char* href, WORD href_length,
                  const TIMEDATE* replica, const UNID* view, const UNID* note, const char* t1,
                  WORD l1, const char* t2, WORD l2, const char* t3, WORD l3) {
  ++g_link.calls;
  g_link.kind = kind;
  g_link.href = href != nullptr ? href : "(null)";
  g_link.href_length = href_length;
  g_link.replica = *replica;
  g_link.view = *view;
  g_link.note = *note;
  g_link.texts = std::string(t1 ? t1 : "-") + "/" + std::to_string(l1) + "|" + (t2 ? t2 : "-") +
                 "/" + std::to_string(l2) + "|" + (t3 ? t3 : "-") + "/" + std::to_string(l3);
  return 0;
}

TEST_F(CollectionObject, QueryLinkDataReadsTheReplicaIdOfTheHref) {
  VexilCollection* c = NewCollection();
  g_link = {};
  c->RaiseQueryLinkData(nullptr, 0, 0, "85255E01001356A8", nullptr, nullptr, "", "", "");
  EXPECT_EQ(g_link.calls, 0);  // nobody listens
  c->QueryLinkData = TakeLinkData;
  // Three forms are read: 16 hex digits, 8 and 8 digits around a colon, and two underscores
  // followed by 16 digits. After the underscores the rest is ignored, so 298 letters A still give
  // an id, while 300 letters A without them give none. The first eight digits go to Innards[1] and
  // the last eight to Innards[0]. Anything else leaves both at zero, and the event is raised all
  // the same.
  const struct {
    std::string href;
    DWORD high, low;
  } cases[] = {
      {"85255E01001356A8", 0x85255E01, 0x001356A8},
      {"85255e01:001356a8", 0x85255E01, 0x001356A8},
      {"__85255E01001356A8.nsf", 0x85255E01, 0x001356A8},
      {"__85255E01001356A8", 0x85255E01, 0x001356A8},
      {"85255E01:001356A", 0, 0},  // 16 characters with a colon: no id
      {"85255E01001356A", 0, 0},   // 15 characters
      {"85255E01-001356A8", 0, 0},
      {"85255E01001356AG", 0, 0},
      {"__85255E01:01356A8.nsf", 0, 0},
      {"_85255E01001356A8x", 0, 0},
      {"http://example.com/db.nsf", 0, 0},
      {"", 0, 0},
      {std::string(300, 'A'), 0, 0},
      {"__" + std::string(298, 'A'), 0xAAAAAAAA, 0xAAAAAAAA},
  };
  for (const auto& k : cases) {
    // Goes up one character at a time to 20, which covers the lengths where the accepted forms
    // begin and end, then on in strides to 57, 94 and so forth.
    for (size_t n = 0; n <= 300 && n <= k.href.size(); n += (n < 20 ? 1 : 37)) {
      // Every prefix too: no length reads past the text.
      g_link = {};
      const std::string href = k.href.substr(0, n);
      c->RaiseQueryLinkData(nullptr, 0, 2, href.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
      ASSERT_EQ(g_link.calls, 1);
    }
    g_link = {};
    c->RaiseQueryLinkData("x", 9, 2, k.href.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(g_link.calls, 1) << k.href;
    EXPECT_EQ(g_link.kind, 2);
    EXPECT_EQ(g_link.href_length, k.href.size());
    EXPECT_EQ(g_link.replica.Innards[1], k.high) << k.href;
    EXPECT_EQ(g_link.replica.Innards[0], k.low) << k.href;
  }
  g_link = {};
  // An id text of *NONE* must reach the handler as an all-zero id, and a null href as null with
  // length 0. Each of the three texts carries its own length, so a, bc and null are noted as a/1,
  // bc/2 and -/0.
  c->RaiseQueryLinkData(nullptr, 0, 0, nullptr, UnidText(1, 2).c_str(), "*NONE*", "a", "bc", nullptr);
  EXPECT_EQ(g_link.href, "(null)");
  EXPECT_EQ(g_link.href_length, 0);
  const UNID view = Unid(1, 2);
  const UNID zero;
  EXPECT_EQ(std::memcmp(&g_link.view, &view, sizeof(UNID)), 0);
  EXPECT_EQ(std::memcmp(&g_link.note, &zero, sizeof(UNID)), 0);
  EXPECT_EQ(g_link.texts, "a/1|bc/2|-/0");
  g_link = {};
  c->RaiseQueryLinkData(nullptr, 0, 0, "", "not a universal id", "", "", "", "");
  EXPECT_EQ(std::memcmp(&g_link.view, &zero, sizeof(UNID)), 0);
}

std::vector<std::string> g_pieces;
// Builds the piece from pointer and length, so a raise of xyz with length 2 is recorded as xy.
WORD TakePiece(VexilCollection*, const char* text, WORD length) {
  g_pieces.emplace_back(text, length);
  return 0;
}
int g_results = 0;
// Only counts and never touches the item, which is why the test below can pass a collection's
// address in its place.
void TakeResult(VexilCollection*, VexilRTItem*) { ++g_results; }
std::string g_names;
void TakeNames(VexilCollection*, const char* a, const char* b, const char* c) {
  g_names = std::string(a) + "|" + b + "|" + c;
}

TEST_F(CollectionObject, CallbacksAreRaisedOnlyWhenSet) {
  VexilCollection* c = NewCollection();
  g_pieces.clear();
  g_results = 0;
  g_names.clear();
  // These three raises run before any handler is set and must do nothing; the exact results
  // checked later would show a trace of them.
  c->RaiseActOnText("x", 1);
  c->RaiseActOnResult(reinterpret_cast<VexilRTItem*>(c));
  c->RaiseQueryExportNames("a", "b", "c");
  c->SetActOnText(TakePiece);
  c->ActOnResult = TakeResult;
  c->QueryExportNames = TakeNames;
  c->RaiseActOnText("xyz", 2);
  c->RaiseActOnResult(nullptr);  // no item: nothing raised
  c->RaiseActOnResult(reinterpret_cast<VexilRTItem*>(c));
  c->RaiseQueryExportNames("a", "b", "c");
  EXPECT_EQ(g_pieces, std::vector<std::string>{"xy"});
  EXPECT_EQ(g_results, 1);
  EXPECT_EQ(g_names, "a|b|c");
  c->SetActOnText(nullptr);
  c->RaiseActOnText("q", 1);
  EXPECT_EQ(g_pieces.size(), 1u);
}

// The built-in handler collects the text in the session's "ActOnText"
// stream; the replay hands every non-empty segment back in order.
TEST_F(CollectionObject, CachedTextIsReplayedInOrder) {
  VexilCollection* c = NewCollection();
  g_pieces.clear();
  std::string whole;
  // The pieces are numbered, so a lost, doubled or swapped segment makes the replayed text differ
  // from the whole.
  for (int i = 0; whole.size() < 40000; ++i) {
    const std::string piece = "<p>" + std::to_string(i) + "</p>\r\n";
    EXPECT_EQ(VexilCollection::CopyActOnTextToCache(c, piece.data(), static_cast<WORD>(piece.size())), 0);
    whole += piece;
  }
  // Without a collection the call returns 0 and stores nothing. The x is not added to the expected
  // text, so storing it would fail the comparison below.
  EXPECT_EQ(VexilCollection::CopyActOnTextToCache(nullptr, "x", 1), 0);
  int raised = 0;
  EXPECT_EQ(RaiseCachedActOnText(c, "ActOnText", &raised), 0);
  EXPECT_EQ(raised, 1);  // without a handler the event goes nowhere
  EXPECT_TRUE(g_pieces.empty());
  raised = 0;
  // The replay above has already gone through the stream once. Getting the whole text now shows
  // that replaying does not use it up.
  c->SetActOnText(TakePiece);
  EXPECT_EQ(RaiseCachedActOnText(c, "ActOnText", &raised), 0);
  EXPECT_EQ(raised, 1);
  std::string replayed;
  for (const std::string& p : g_pieces) {
    EXPECT_FALSE(p.empty());
    replayed += p;
  }
  EXPECT_GT(g_pieces.size(), 1u);  // more than one segment
  EXPECT_TRUE(replayed == whole);
  // A stream that does not exist raises nothing and leaves the flag alone.
  g_pieces.clear();
  raised = 7;
  EXPECT_EQ(RaiseCachedActOnText(c, "NoSuchStream", &raised), 0);
  EXPECT_EQ(raised, 7);
  EXPECT_TRUE(g_pieces.empty());
  // A whole-value segment larger than one event goes in pieces.
  const std::string big(70000, 'b');
  session_->CopyToCachedStuff(static_cast<DWORD>(big.size()), "Big", big.data(), 1);
  // The flag pointer may be null when the caller does not care whether anything was raised.
  EXPECT_EQ(RaiseCachedActOnText(c, "Big", nullptr), 0);
  size_t total = 0;
  for (const std::string& p : g_pieces) total += p.size();
  EXPECT_GE(total, big.size());
  EXPECT_GE(g_pieces.size(), 2u);
  session_->CleanUpCachedStuff(nullptr);
}

// The destructor closes what the collection holds; a session destroys the
// collections still on its list.
TEST_F(CollectionObject, DestructionReleasesDatabasesNodesAndTitles) {
  MakeDb(1, json::array({Doc(1, 1, {TextItem("Subject", "a")})}));
  const size_t open_before = HandleCount(kHandleDatabase);
  VexilCollection* c = NewCollection();
  ASSERT_EQ(c->AddDoc("", "db1.nsf", UnidText(1, 1).c_str()), 1);
  ASSERT_EQ(c->SetTitleAndCats("Subject", "Subject", nullptr, ""), 0);
  // Just one more than before, so the add and the title lookup share a single handle.
  EXPECT_EQ(HandleCount(kHandleDatabase), open_before + 1);
  delete c;
  EXPECT_EQ(HandleCount(kHandleDatabase), open_before);
  VexilCollection* left = NewCollection();
  ASSERT_EQ(left->AddDoc("", "db1.nsf", UnidText(1, 1).c_str()), 1);
  // There is no delete for this collection: the session owns what is still on its list, and a
  // delete afterwards would free it twice.
  session_.reset();  // destroys it (ASan reports a leak otherwise)
  EXPECT_EQ(HandleCount(kHandleDatabase), open_before);
}

// With 0 the node gives up its title and is cleared but stays allocated, so its fields can still
// be read. With 1 the node itself goes too and must not be used again.
TEST_F(CollectionObject, FreeingANodeClearsItAndMayFreeIt) {
  auto* node = new vexil_collection;
  node->flags = kDocNodePlain | kDocNodeTitled;
  node->data = new CollectionTitle;
  node->entryCount = 1;
  VexilCollection::FreeCollectionNode(node, 0);
  EXPECT_EQ(node->data, nullptr);
  EXPECT_EQ(node->flags, 0);
  EXPECT_EQ(node->entryCount, 0u);
  // The node is already cleared here, so freeing has to cope with one that holds no data, just as
  // the next call has to cope with null.
  VexilCollection::FreeCollectionNode(node, 1);
  VexilCollection::FreeCollectionNode(nullptr, 1);
}

}  // namespace
}  // namespace qv::collection_test
