// Database checks and explicit transactions: DbCheck over healthy and
// damaged files, writes undone together by DbTransactionRollback or landed
// together by DbTransactionCommit, and notes written as they stand
// (UPDATE_NOREVISION) keeping their sequence numbers and times.
#include "platform/nnotes.h"
#include "platform/nsf_internal.h"
#include "support/testing.h"

#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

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

// The write-ahead log as a write cut short leaves it: a torn tail after the
// last commit (uncommitted frames, a frame cut anywhere but in a commit) is
// sound, with one line, and every committed note is read; a commit cut
// short, a damaged committed frame and a damaged log header are damage,
// and the files stay as they were.
// The check of every page reads the box through the handle's page cache at
// its usual size: what the handle keeps afterwards does not grow with the
// box (a box of some megabytes leaves no more cached than a small one may).
TEST_F(NsfCheckTest, CheckingEveryPageKeepsThePageCacheAtItsUsualSize) {
  const auto cache = [](DBHANDLE db, long long* size, int* used) {
    nsf::Db* d = nullptr;
    ASSERT_EQ(nsf::GetOpenDb(db, &d), NOERROR);
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(d->sql, "PRAGMA cache_size", -1, &q, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    *size = sqlite3_column_int64(q, 0);
    sqlite3_finalize(q);
    int high = 0;
    ASSERT_EQ(sqlite3_db_status(d->sql, SQLITE_DBSTATUS_CACHE_USED, used, &high, 0), SQLITE_OK);
  };
  DBHANDLE db = Create("large.nsf");
  const std::string text(20000, 'm');
  ASSERT_EQ(DbTransactionBegin(db), NOERROR);
  for (int i = 0; i < 400; ++i) Save(db, (std::to_string(i) + text).c_str());
  ASSERT_EQ(DbTransactionCommit(db), NOERROR);
  DbClose(db);
  const auto box_bytes = std::filesystem::file_size(data_.File("large.nsf"));
  ASSERT_GT(box_bytes, 7u << 20);
  ASSERT_EQ(DbOpen("large.nsf", &db), NOERROR);
  long long usual = 0;
  int used = 0;
  cache(db, &usual, &used);
  EXPECT_EQ(DbCheck(db, DbCheckDepth::kEveryPage), NOERROR);
  long long after = 0;
  cache(db, &after, &used);
  EXPECT_EQ(after, usual);
  EXPECT_LT(static_cast<unsigned long long>(used), box_bytes / 2);
  DbClose(db);
}

TEST_F(NsfCheckTest, ATornLogTailAfterTheLastCommitIsSoundALostCommitIsDamage) {
  struct Case {
    const char* what;
    bool committed_in_log;  // a saved note still in the log, not the file
    int whole;              // uncommitted frames before the cut one
    size_t cut;             // bytes of the cut frame
    bool commit;            // the cut frame marks a commit
    int damage;             // 0 none, 1 a flipped byte in the last committed frame, 2 in the log header
    bool sound;
  };
  const Case cases[] = {
      {"a fresh log, a frame cut in its page", false, 0, 1000, false, 0, true},
      {"a fresh log, a frame cut in its header", false, 0, 10, false, 0, true},
      {"commits, then a frame cut in its page", true, 0, 2000, false, 0, true},
      {"commits, uncommitted frames, then a cut one", true, 3, 100, false, 0, true},
      {"commits, then a commit cut short", true, 1, 3000, true, 0, false},
      {"a damaged committed frame", true, 0, 0, false, 1, false},
      {"a damaged log header", true, 0, 0, false, 2, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "torn" + std::to_string(n++) + ".nsf";
    const std::string file = data_.File(name);
    DBHANDLE db = Create(name.c_str());
    Save(db, "in the file");
    DbClose(db);
    if (c.committed_in_log) {
      // A connection that never checkpoints keeps the log as the saves
      // leave it.
      sqlite3* keep = nullptr;
      ASSERT_EQ(sqlite3_open_v2(file.c_str(), &keep, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(keep, "PRAGMA wal_autocheckpoint=0; SELECT count(*) FROM notes", nullptr, nullptr,
                             nullptr),
                SQLITE_OK);
      ASSERT_EQ(DbOpen(name.c_str(), &db), NOERROR);
      Save(db, "in the log");
      DbClose(db);
      sqlite3_db_config(keep, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      sqlite3_close_v2(keep);
      ASSERT_GT(std::filesystem::file_size(file + "-wal"), 4096u);
    }
    if (c.cut > 0) testing::AppendTornWalFrames(file, c.whole, c.cut, c.commit);
    if (c.damage != 0) {
      std::string log = testing::ReadFile(file + "-wal");
      const size_t at = c.damage == 1 ? log.size() - 100 : 12;
      log[at] = static_cast<char>(log[at] ^ 0x40);
      testing::WriteFile(file + "-wal", log);
    }
    const std::string before = testing::ReadFile(file) + testing::ReadFile(file + "-wal");
    testing::LogCapture capture;
    ASSERT_EQ(DbOpen(name.c_str(), &db), NOERROR);
    const STATUS check = DbCheck(db);
    if (c.sound) {
      EXPECT_EQ(check, NOERROR);
      EXPECT_NE(capture.Text().find("write-ahead log ends in"), std::string::npos) << capture.Text();
      EXPECT_EQ(Notes(db).size(), c.committed_in_log ? 2u : 1u);
      Save(db, "after");
      EXPECT_EQ(DbCheck(db), NOERROR);
      EXPECT_EQ(Notes(db).size(), c.committed_in_log ? 3u : 2u);
      DbClose(db);
    } else {
      EXPECT_EQ(check, ERR_QV_CORRUPT);
      DbClose(db);
      EXPECT_EQ(testing::ReadFile(file) + testing::ReadFile(file + "-wal"), before);
    }
  }
}

// An attachment's object lands in the file with its note, in the note's
// save: before it another connection finds no such object, and a writer
// killed after attaching, before saving, leaves nothing in the file.
TEST_F(NsfCheckTest, AttachmentObjectsLandWithTheirNoteAndAKilledWriterLeavesNone) {
  DBHANDLE db = Create("objects.nsf");
  const std::string file = data_.File("objects.nsf");
  testing::WriteFile(data_.File("report.txt"), std::string(3000, 'r'));
  auto objects = [&] {
    sqlite3* sql = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &sql, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    int count = -1;
    if (sqlite3_prepare_v2(sql, "SELECT count(*) FROM objects", -1, &q, nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW)
      count = sqlite3_column_int(q, 0);
    sqlite3_finalize(q);
    sqlite3_close_v2(sql);
    return count;
  };
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NoteCreate(db, &note), NOERROR);
  ASSERT_EQ(AttachFile(note, "$FILE", data_.File("report.txt").c_str(), "report.txt", 0), NOERROR);
  EXPECT_EQ(objects(), 0);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  EXPECT_EQ(objects(), 1);
  // Read back through another handle, from the file.
  NOTEID id = 0;
  NoteGetInfo(note, _NOTE_ID, &id);
  NoteClose(note);
  DBHANDLE other = NULLHANDLE;
  ASSERT_EQ(DbReopen(db, &other), NOERROR);
  ASSERT_EQ(NoteOpen(other, id, 0, &note), NOERROR);
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  ASSERT_EQ(NSFItemInfo(note, "$FILE", 0, &item, &type, &value, &length), NOERROR);
  ASSERT_EQ(AttachExtractFile(note, item, data_.File("back.txt").c_str(), nullptr), NOERROR);
  EXPECT_EQ(testing::ReadFile(data_.File("back.txt")), std::string(3000, 'r'));
  NoteClose(note);
  DbClose(other);
  DbClose(db);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DBHANDLE mine = NULLHANDLE;
    NOTEHANDLE memo = NULLHANDLE;
    if (DbOpen("objects.nsf", &mine) == NOERROR && NoteCreate(mine, &memo) == NOERROR &&
        AttachFile(memo, "$FILE", data_.File("report.txt").c_str(), "report.txt", 0) == NOERROR)
      raise(SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(objects(), 1);
  ASSERT_EQ(DbOpen("objects.nsf", &db), NOERROR);
  EXPECT_EQ(DbCheck(db), NOERROR);
  DbClose(db);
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
