// Database checks and explicit transactions: DbCheck over healthy and
// damaged files, writes undone together by DbTransactionRollback or landed
// together by DbTransactionCommit, and notes written as they stand
// (UPDATE_NOREVISION) keeping their sequence numbers and times.
#include "platform/nnotes.h"
#include "support/testing.h"

#include <sqlite3.h>
#include <sys/mount.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qv {
namespace {

using testing::PlatformTest;

class NsfCheckTest : public PlatformTest {
 protected:
  DBHANDLE Create(const char* path) {
    EXPECT_EQ(DbCreate(path, "T", nullptr), NOERROR);
    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(DbOpen(path, &db), NOERROR);
    return db;
  }
  static NOTEID Save(DBHANDLE db, const char* subject, WORD flags = 0, NOTEHANDLE* keep = nullptr) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NoteCreate(db, &note), NOERROR);
    EXPECT_EQ(ItemSetText(note, "Subject", subject, MAXWORD_LEN), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(note, flags), NOERROR);
    NOTEID id = 0;
    NoteGetInfo(note, _NOTE_ID, &id);
    if (keep != nullptr) *keep = note;
    else NoteClose(note);
    return id;
  }
  static std::vector<NOTEID> Notes(DBHANDLE db) {
    std::vector<NOTEID> ids;
    EXPECT_EQ(DbEnumNotes(db, [](NOTEID id, WORD, BOOL, void* c) {
                static_cast<std::vector<NOTEID>*>(c)->push_back(id);
                return NOERROR;
              }, &ids),
              NOERROR);
    return ids;
  }
};

TEST_F(NsfCheckTest, RollbackUndoesEveryWriteAndCommitLandsThemTogether) {
  DBHANDLE db = Create("tx.nsf");
  ASSERT_EQ(DbTransactionBegin(db), NOERROR);
  EXPECT_EQ(DbTransactionBegin(db), ERR_QV_BAD_ARGUMENT);  // one at a time
  Save(db, "one");
  Save(db, "two");
  ASSERT_EQ(DbSetTitle(db, "Changed"), NOERROR);
  EXPECT_EQ(Notes(db).size(), 2u);  // seen inside the transaction
  ASSERT_EQ(DbTransactionRollback(db), NOERROR);
  EXPECT_TRUE(Notes(db).empty());
  char info[NSF_INFO_SIZE];
  ASSERT_EQ(DbGetInfo(db, info), NOERROR);
  EXPECT_EQ(std::string(info).substr(0, 2), "T\n");
  EXPECT_EQ(DbTransactionCommit(db), ERR_QV_BAD_ARGUMENT);  // none open

  ASSERT_EQ(DbTransactionBegin(db), NOERROR);
  Save(db, "three");
  // A second connection sees nothing before the commit.
  DBHANDLE other = NULLHANDLE;
  ASSERT_EQ(DbOpen("tx.nsf", &other), NOERROR);
  EXPECT_TRUE(Notes(other).empty());
  ASSERT_EQ(DbTransactionCommit(db), NOERROR);
  EXPECT_EQ(Notes(other).size(), 1u);
  DbClose(other);

  // Closing with a transaction open undoes it.
  ASSERT_EQ(DbTransactionBegin(db), NOERROR);
  Save(db, "four");
  DbClose(db);
  ASSERT_EQ(DbOpen("tx.nsf", &db), NOERROR);
  EXPECT_EQ(Notes(db).size(), 1u);
  DbClose(db);
}

TEST_F(NsfCheckTest, NoRevisionKeepsTheSequenceAndTimesAsTheyStand) {
  DBHANDLE db = Create("rev.nsf");
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NoteCreate(db, &note), NOERROR);
  ORIGINATORID oid;
  NoteGetInfo(note, _NOTE_OID, &oid);
  oid.Sequence = 7;
  oid.SequenceTime.Innards[0] = 1234;
  oid.SequenceTime.Innards[1] = 2460000;
  TIMEDATE modified;
  modified.Innards[0] = 5678;
  modified.Innards[1] = 2460001;
  NoteSetInfo(note, _NOTE_OID, &oid);
  NoteSetInfo(note, _NOTE_MODIFIED, &modified);
  ASSERT_EQ(NSFNoteUpdate(note, UPDATE_NOREVISION), NOERROR);
  NOTEID id = 0;
  NoteGetInfo(note, _NOTE_ID, &id);
  NoteClose(note);

  ORIGINATORID stored;
  TIMEDATE stored_modified;
  ASSERT_EQ(NoteGetInfoById(db, id, &stored, &stored_modified, nullptr), NOERROR);
  EXPECT_EQ(stored.Sequence, 7u);
  EXPECT_EQ(stored.SequenceTime.Innards[0], 1234u);
  EXPECT_EQ(stored.SequenceTime.Innards[1], 2460000u);
  EXPECT_EQ(stored_modified.Innards[0], 5678u);
  EXPECT_EQ(stored_modified.Innards[1], 2460001u);

  // The stub of a deletion without a revision keeps them too; a plain
  // deletion makes a new revision.
  ASSERT_EQ(NoteDelete(db, id, UPDATE_NOREVISION), NOERROR);
  ASSERT_EQ(NoteGetInfoById(db, id, &stored, &stored_modified, nullptr), NOERROR);
  EXPECT_EQ(stored.Sequence, 7u);
  EXPECT_EQ(stored_modified.Innards[0], 5678u);
  NOTEID plain = Save(db, "plain");
  ASSERT_EQ(NoteDelete(db, plain, 0), NOERROR);
  ASSERT_EQ(NoteGetInfoById(db, plain, &stored, nullptr, nullptr), NOERROR);
  EXPECT_EQ(stored.Sequence, 2u);
  DbClose(db);
}

TEST_F(NsfCheckTest, CheckFindsADamagedPageAndLeavesTheFileAsItWas) {
  DBHANDLE db = Create("check.nsf");
  for (int i = 0; i < 20; ++i) Save(db, ("note " + std::to_string(i)).c_str());
  EXPECT_EQ(DbCheck(db), NOERROR);
  DbClose(db);
  const std::string file = data_.File("check.nsf");
  const int page = testing::SqliteRootPage(file, "items");
  ASSERT_GT(page, 1);
  testing::OverwritePageStart(file, page);
  const std::string before = testing::ReadFile(file);
  ASSERT_EQ(DbOpen("check.nsf", &db), NOERROR);
  EXPECT_EQ(DbCheck(db), ERR_QV_CORRUPT);
  // Reading the damaged table gives the damaged status too.
  NOTEHANDLE note = NULLHANDLE;
  EXPECT_EQ(NoteOpen(db, Notes(db).front(), 0, &note), ERR_QV_CORRUPT);
  DbClose(db);
  EXPECT_EQ(testing::ReadFile(file), before);
  EXPECT_FALSE(std::filesystem::exists(file + "-wal") && std::filesystem::file_size(file + "-wal") > 0);
}

// A sound database in a folder laid over by a read-only mount (as root too:
// no permission bits involved) cannot get its log files: the open says the
// database is read-only, never that its stored data is damaged, and the
// file is read whole again once the mount is gone. Skipped where mounting
// is not allowed.
TEST_F(NsfCheckTest, ASoundDatabaseOnAReadOnlyMountIsReadOnlyNotDamaged) {
  std::filesystem::create_directories(data_.File("ro"));
  DBHANDLE db = Create("ro/sound.nsf");
  Save(db, "kept");
  DbClose(db);
  const std::string folder = data_.File("ro");
  if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "no mount can be made here";
  STATUS status = ERR_QV_BAD_ARGUMENT;
  if (mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0) {
    status = DbOpen("ro/sound.nsf", &db);
    if (status == NOERROR) DbClose(db);
  }
  umount2(folder.c_str(), MNT_DETACH);
  if (status == ERR_QV_BAD_ARGUMENT) GTEST_SKIP() << "no read-only mount can be made here";
  EXPECT_EQ(ERR(status), ERR_QV_READ_ONLY);
  ASSERT_EQ(DbOpen("ro/sound.nsf", &db), NOERROR);
  EXPECT_EQ(DbCheck(db), NOERROR);
  EXPECT_EQ(Notes(db).size(), 1u);
  DbClose(db);
}

// A save over a note that was saved since this copy was opened is refused
// unless forced: the other save is not lost.
TEST_F(NsfCheckTest, AnUpdateOverANewerSaveIsRefusedUnlessForced) {
  struct Case {
    const char* what;
    bool other_saves_first;  // another copy saved after this one was opened
    bool deleted_first;      // the note deleted after this one was opened
    bool new_copy;           // a new note under the stored universal id
    WORD flags;
    STATUS want;
    const char* stored;  // Subject stored afterwards ("" for a deletion stub)
  };
  const Case cases[] = {
      {"nobody else saved: written", false, false, false, 0, NOERROR, "mine"},
      {"another copy saved meanwhile: refused", true, false, false, 0, ERR_QV_NOTE_CHANGED,
       "theirs"},
      {"another copy saved meanwhile, forced: written", true, false, false, UPDATE_FORCE, NOERROR,
       "mine"},
      {"deleted meanwhile: refused, the stub stays", false, true, false, 0, ERR_QV_NOTE_CHANGED, ""},
      {"a new note under a stored id: refused", false, false, true, 0, ERR_QV_NOTE_CHANGED, "first"},
      {"a new note under a stored id, forced (an import): replaces", false, false, true,
       UPDATE_FORCE, NOERROR, "mine"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "race" + std::to_string(n++) + ".nsf";
    DBHANDLE db = Create(name.c_str());
    NOTEHANDLE first = NULLHANDLE;
    const NOTEID id = Save(db, "first", 0, &first);
    ORIGINATORID oid;
    NoteGetInfo(first, _NOTE_OID, &oid);
    NoteClose(first);
    NOTEHANDLE mine = NULLHANDLE;
    if (c.new_copy) {
      ASSERT_EQ(NoteCreate(db, &mine), NOERROR);
      ORIGINATORID fresh;
      NoteGetInfo(mine, _NOTE_OID, &fresh);
      fresh.File = oid.File;
      fresh.Note = oid.Note;
      NoteSetInfo(mine, _NOTE_OID, &fresh);
    } else {
      ASSERT_EQ(NoteOpen(db, id, 0, &mine), NOERROR);
    }
    if (c.other_saves_first) {
      NOTEHANDLE theirs = NULLHANDLE;
      ASSERT_EQ(NoteOpen(db, id, 0, &theirs), NOERROR);
      ASSERT_EQ(ItemSetText(theirs, "Subject", "theirs", MAXWORD_LEN), NOERROR);
      ASSERT_EQ(NSFNoteUpdate(theirs, 0), NOERROR);
      NoteClose(theirs);
    }
    if (c.deleted_first) ASSERT_EQ(NoteDelete(db, id, 0), NOERROR);
    ASSERT_EQ(ItemSetText(mine, "Subject", "mine", MAXWORD_LEN), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(mine, c.flags), c.want);
    // A copy's own saves follow one another.
    if (c.want == NOERROR) EXPECT_EQ(NSFNoteUpdate(mine, 0), NOERROR);
    NoteClose(mine);
    NOTEHANDLE stored = NULLHANDLE;
    if (c.stored[0] == '\0') {
      EXPECT_NE(NoteOpen(db, id, 0, &stored), NOERROR);
    } else {
      ASSERT_EQ(NoteOpen(db, id, 0, &stored), NOERROR);
      char subject[32] = {};
      ItemGetText(stored, "Subject", subject, sizeof subject);
      EXPECT_STREQ(subject, c.stored);
      NoteClose(stored);
    }
    DbClose(db);
  }
}

}  // namespace
}  // namespace qv
