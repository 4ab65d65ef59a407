/*
 * Covers the session's whole life: its defaults, the objects and memory it owns, clean-up after an
 * error, and the tear-down report. Live items, chunks and collections hang on lists headed in the
 * session, and buffers come from its tracked pool, so deleting the session has to empty both.
 * Blocks still in use at that point are logged with the line and file tag they were allocated
 * under. The remaining tests cover the one-segment buffer, the caller-supplied name areas, and the
 * default form's name read from a database.
 */
#include "LSXLsiSession.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "VexilCollection.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/errhook.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "core/globals.h"
#include "core/tracked.h"
#include "session/default_form.h"
#include "support/testing.h"

namespace qv {
namespace {

using qv::testing::HostRoutineCapture;
using qv::testing::LogCapture;
using qv::testing::TempDataDir;

// Holds no session, because these tests create and destroy their own to observe tear-down.
class Session : public ::testing::Test {
 protected:
  TempDataDir data_;
};

TEST_F(Session, CreatedWithItsDefaults) {
  auto* s = new LSXLsiSession;
  EXPECT_DOUBLE_EQ(s->version, 5.73);
  EXPECT_STREQ(s->displayName, "Quorvanta Delvane");
  ASSERT_NE(s->globals, nullptr);
  EXPECT_EQ(s->globals->keepLockedFlag, 1u);
  EXPECT_EQ(s->globals->memoryModelFlag, 0u);
  EXPECT_NE(s->globals->platformCharset, nullptr);
  EXPECT_EQ(s->liveItems, nullptr);
  delete s;
}

TEST_F(Session, LeakedBufferIsReportedWithItsTagAtTearDown) {
  auto* s = new LSXLsiSession;
  // 3000 bytes are rounded up to a block of 3072, the size the report gives. The tag drops the
  // extension and keeps the last nine characters of the path, "rt/mimewr".
  void* leaked = VexilAllocate(s, 4321, "/work/src/export/mimewr.cpp", 3000, 0);
  ASSERT_NE(leaked, nullptr);
  void* returned = VexilAllocate(s, 99, "x.cpp", 100, 0);
  VexilDeallocate(s, 100, "x.cpp", returned);
  LogCapture log;
  // The flag is shared by all sessions, so it is cleared here in case it was left set; otherwise
  // the report would be held back.
  SuppressMessagesFlag = 0;
  delete s;
  EXPECT_TRUE(log.Contains(
      "VexilDeallocate all: Freeing item of size 3072 allocated at line 4321 in file rt/mimewr"))
      << log.Text();
  EXPECT_FALSE(log.Contains("in file x.cpp"));  // a given-back block is not reported
}

TEST_F(Session, TearDownReportIsHeldBackWhileMessagesAreSuppressed) {
  LSXLsiSession s;
  VexilAllocate(&s, 1, "held.cpp", 40, 0);
  LogCapture log;
  SuppressMessagesFlag = 1;
  VexilDeallocateAll(&s, 0);
  SuppressMessagesFlag = 0;
  // Nothing reported, no summary made, and the block freed all the same.
  EXPECT_FALSE(log.Contains("VexilDeallocate all")) << log.Text();
  EXPECT_EQ(std::string(s.scratch1).find("Total_size"), std::string::npos) << s.scratch1;
  // The counters start at 1 so that the zeros expected below can only come from the call.
  DWORD blocks = 1, used = 1;
  VexilMemoryStats(&s, &blocks, nullptr, &used, nullptr);
  EXPECT_EQ(blocks, 0u);
  EXPECT_EQ(used, 0u);
  // Once messages flow again, the next teardown reports its block (and only
  // that one) and makes its summary.
  VexilAllocate(&s, 2, "shown.cpp", 40, 0);
  VexilDeallocateAll(&s, 0);
  EXPECT_TRUE(log.Contains("allocated at line 2 in file shown.cpp")) << log.Text();
  EXPECT_FALSE(log.Contains("held.cpp")) << log.Text();
  EXPECT_NE(std::string(s.scratch1).find("total_blocks=1"), std::string::npos) << s.scratch1;
}

TEST_F(Session, TearDownSummaryCountsBlocksAndUses) {
  LSXLsiSession s;
  void* a = VexilAllocate(&s, 1, "a.cpp", 100, 0);
  VexilDeallocate(&s, 1, "a.cpp", a);
  a = VexilAllocate(&s, 1, "a.cpp", 100, 0);
  VexilDeallocate(&s, 1, "a.cpp", a);
  // With 1 as the last argument the free blocks stay in the pool, which is why two are still
  // counted below; the later call with 0 removes them and writes the summary.
  VexilDeallocateAll(&s, 1);  // nothing in use: nothing happens
  DWORD blocks = 0;
  VexilMemoryStats(&s, &blocks, nullptr, nullptr, nullptr);
  EXPECT_EQ(blocks, 2u);
  VexilDeallocateAll(&s, 0);
  // The 100-byte request uses a 128-byte block twice, and the session's first block of 65406
  // counts as one use: 128 + 65406 = 65534 bytes, 2 + 1 = 3 uses, and 3 / 2 = 1.50 on average.
  EXPECT_STREQ(s.scratch1,
               "VexilDeallocate all: Total_size=65534 Total_usage=3 (max=2 with 128 bytes), "
               "total_blocks=2, average=1.50");
}

TEST_F(Session, LiveObjectsAreDestroyedWithTheSession) {
  auto* s = new LSXLsiSession;
  auto* item1 = new VexilRTItem(s);
  auto* item2 = new VexilRTItem(s);
  auto* item3 = new VexilRTItem(s);
  auto* chunk1 = new VexilRTChunk(s, item1);
  auto* chunk2 = new VexilRTChunk(s, item2);
  auto* coll = new VexilCollection(s);
  // Unlike the items and chunks, which are found on their lists without any call here, the
  // collection has to be added by hand before the session will destroy it.
  s->AddToCOLLList(coll);
  // Newest first.
  EXPECT_EQ(s->liveItems, item3);
  EXPECT_EQ(item3->nextItem, item2);
  EXPECT_EQ(s->liveChunks, chunk2);
  EXPECT_EQ(chunk2->nextChunk, chunk1);

  // An object unlinks itself; removing one that is not listed changes nothing.
  delete item2;
  EXPECT_EQ(item3->nextItem, item1);
  {
    // A collection goes before its session: its destructor takes it off
    // the session's list (here it is on none).
    VexilCollection stranger(s);
    s->RemoveFromCOLLList(&stranger);
    EXPECT_EQ(s->liveCollections, coll);
  }
  EXPECT_EQ(s->liveCollections, coll);

  delete s;  // destroys item3, item1, chunk2, chunk1 and coll (ASan reports leaks)
}

TEST_F(Session, OneSegmentBufferAndNameSpace) {
  LSXLsiSession s;
  char* one = s.GetOneSegBuffer();
  ASSERT_NE(one, nullptr);
  std::memset(one, 'z', kOneSegBufferSize);
  std::string dest(65406, '\0');
  // 65404 is the largest count accepted; 65405, zero and a null destination return 0. The zero
  // byte after the last 'z' shows that the copy stops on time.
  EXPECT_EQ(s.CopyFromOneSegBuffer(65404, dest.data()), 1);
  EXPECT_EQ(dest[65403], 'z');
  EXPECT_EQ(dest[65404], '\0');
  EXPECT_EQ(s.CopyFromOneSegBuffer(65405, dest.data()), 0);
  EXPECT_EQ(s.CopyFromOneSegBuffer(0, dest.data()), 0);
  EXPECT_EQ(s.CopyFromOneSegBuffer(4, nullptr), 0);

  // One buffer serves both areas: the name area comes first and the text area starts 3300 bytes
  // in, so only the start has to be passed.
  std::string area(kNameAreaSize + kNameTextAreaSize, 'n');
  s.SetQVNameSpace(area.data());
  EXPECT_EQ(s.globals->nameTextArea, area.data() + 3300);
  s.globals->nameCount = 7;
  s.SetQVNameSpace(nullptr);  // keeps the areas, resets the count
  EXPECT_EQ(s.globals->nameArea, area.data());
  EXPECT_EQ(s.globals->nameCount, 0);
  s.ClearQVNameSpace();
  // Not one 'n' may be left, so clearing has to cover both areas in full.
  EXPECT_EQ(area.find('n'), std::string::npos);
  std::strcpy(s.globals->internetDomain, "example.com");
  // The buffer belongs to the test and is destroyed before the session, so the session has to let
  // go of its pointers here. Unsetting also empties the internet domain.
  s.UnsetQVNameSpace();
  EXPECT_EQ(s.globals->nameArea, nullptr);
  EXPECT_STREQ(s.globals->internetDomain, "");
}

TEST_F(Session, CleanupAfterErrorDropsLinkMatchingAndStreams) {
  LSXLsiSession s;
  SessionGlobals* g = s.globals;
  auto* cache = new LinkMatchingCache;
  cache->owner = &s;
  // The cache mixes two kinds of memory: platform blocks known by handle, one of them locked to
  // get its address, and pool buffers known by pointer. Clean-up has to release each through its
  // own route; the pool's count at the end covers the buffers only.
  ASSERT_EQ(OSMemAlloc(MEM_SHARE, 65406, &cache->noteIdBlock), NOERROR);
  cache->noteIds = static_cast<NOTEID*>(MemLock(cache->noteIdBlock));
  ASSERT_EQ(OSMemAlloc(MEM_SHARE, 16, &cache->keyLists[0]), NOERROR);
  cache->matched = static_cast<DWORD*>(VexilAllocate(&s, __LINE__, __FILE__, 500, 0));
  cache->firstLetters = static_cast<BYTE*>(VexilAllocate(&s, __LINE__, __FILE__, 500, 0));
  g->linkMatchingCache = cache;
  g->linkMatchingLock = 1;
  g->linkMatchingTime = 12345;
  std::strcpy(g->linkMatchingKey1, "key");

  for (const char* name : {"ActOnText", "JournalHeader", "ActOnText"}) {
    auto* node = new cachedstuff_info;
    std::strcpy(node->name, name);
    node->capacity = 100;
    node->data = static_cast<char*>(VexilAllocate(&s, __LINE__, name, 100, 1));
    // Each node goes to the front, so the list ends as ActOnText, JournalHeader, ActOnText.
    // Removing ActOnText therefore has to unlink both the head and the tail and keep the node
    // between them.
    node->next = g->cachedStreams;
    g->cachedStreams = node;
  }
  s.CleanUpCachedStuff("ActOnText");
  ASSERT_NE(g->cachedStreams, nullptr);
  EXPECT_STREQ(g->cachedStreams->name, "JournalHeader");
  EXPECT_EQ(g->cachedStreams->next, nullptr);

  s.CleanupAfterError();
  EXPECT_EQ(g->linkMatchingCache, nullptr);
  EXPECT_EQ(g->linkMatchingLock, 0u);
  EXPECT_EQ(g->linkMatchingTime, 0);
  EXPECT_STREQ(g->linkMatchingKey1, "");
  EXPECT_EQ(g->cachedStreams, nullptr);
  DWORD used = 0;
  VexilMemoryStats(&s, nullptr, nullptr, &used, nullptr);
  EXPECT_EQ(used, 0u);  // the cache's and streams' buffers went back
}

TEST_F(Session, InitializeGlobalVariablesKeepsPoolAndLock) {
  LSXLsiSession s;
  void* p = VexilAllocate(&s, __LINE__, __FILE__, 64, 0);
  s.globals->linkMatchingLock = 1;
  std::strcpy(s.scratch2, "work");
  s.InitializeGlobalVariables();
  EXPECT_EQ(s.globals->linkMatchingLock, 1u);
  EXPECT_STREQ(s.scratch2, "");
  DWORD blocks = 0;
  VexilMemoryStats(&s, &blocks, nullptr, nullptr, nullptr);
  // The session's first block and the 64-byte one: resetting the globals must not lose the pool's
  // list, or the buffer could no longer be given back.
  EXPECT_EQ(blocks, 2u);
  VexilDeallocate(&s, __LINE__, __FILE__, p);
  s.globals->linkMatchingLock = 0;
}

TEST_F(Session, AllocPtrForwardsToThePool) {
  LSXLsiSession s;
  void* p = s.VexilAllocPtr(10, "host.cpp", 40, 1);
  ASSERT_NE(p, nullptr);
  DWORD used = 0;
  VexilMemoryStats(&s, nullptr, nullptr, &used, nullptr);
  EXPECT_EQ(used, 1u);
  s.VexilDeallocPtr(p);
  VexilMemoryStats(&s, nullptr, nullptr, &used, nullptr);
  EXPECT_EQ(used, 0u);
}

TEST_F(Session, DefaultFormOfAMissingDatabaseIsNull) {
  LSXLsiSession s;
  EXPECT_EQ(s.GetDefaultForm(nullptr, ""), nullptr);
  EXPECT_EQ(s.GetDefaultForm(nullptr, "no-such-database.nsf"), nullptr);
}

// The default form's name is its title's first name: the text up to the
// first comma or the bar that puts an alias after it.
TEST_F(Session, DefaultFormNameIsTheTitlesFirstName) {
  const std::string path = data_.File("titles.nsf");
  ASSERT_EQ(DbCreate(path.c_str(), nullptr, nullptr), NOERROR);
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen(path.c_str(), &db), NOERROR);
  // The last title begins with the bar, so its first name is empty text, not an error.
  const std::pair<const char*, const char*> cases[] = {
      {"Plain", "Plain"},
      {"Plain|plain", "Plain"},
      {"Memo, Mail", "Memo"},
      {"Reply|R, Answer", "Reply"},
      {"Topic, Main|T", "Topic"},
      {"|hidden", ""},
  };
  for (const auto& [title, name] : cases) {
    SCOPED_TRACE(title);
    NOTEHANDLE form = NULLHANDLE;
    ASSERT_EQ(NoteCreate(db, &form), NOERROR);
    // The class is set before the note is saved, so that it is stored as a form.
    const WORD note_class = NOTE_CLASS_FORM;
    NoteSetInfo(form, _NOTE_CLASS, &note_class);
    ASSERT_EQ(ItemSetText(form, "$TITLE", title, static_cast<WORD>(std::strlen(title))), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(form, UPDATE_FORCE), NOERROR);
    NOTEID id = 0;
    // The ID is read after the update, because a new note gets its ID when it is saved.
    NoteGetInfo(form, _NOTE_ID, &id);
    NoteClose(form);
    // Makes this form the database's default, replacing the one from the previous round, so one
    // database serves all cases.
    ASSERT_EQ(DbSetSpecialNoteId(db, SPECIAL_ID_NOTE | NOTE_CLASS_FORM, id), NOERROR);
    // The filler shows that the name is really written, even when it is empty as for "|hidden".
    char got[64] = "not written";
    ASSERT_EQ(GetDefaultFormName(db, got), NOERROR);
    EXPECT_STREQ(got, name);
    // A new session each round finds the form by path alone and has to agree with the lookup
    // through the open handle.
    LSXLsiSession s;
    const char* by_path = s.GetDefaultForm(nullptr, path.c_str());
    ASSERT_NE(by_path, nullptr);
    EXPECT_STREQ(by_path, name);
  }
  DbClose(db);
}

}  // namespace
}  // namespace qv
