// Databases, notes and items: opening rules, the note round trip through
// SQLite, the all-or-nothing save (also under kill -9), objects and
// attachments, names and mail transfer.
#include "platform/mime_message.h"
#include "platform/nnotes.h"
#include "platform/timedate.h"
#include "support/testing.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qv {
namespace {

using testing::PlatformTest;

class NsfTest : public PlatformTest {
 protected:
  DBHANDLE Create(const char* path, const char* title = "T") {
    EXPECT_EQ(DbCreate(path, title, nullptr), NOERROR);
    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(DbOpen(path, &db), NOERROR);
    return db;
  }
  static std::string Text(NOTEHANDLE note, const char* name, char sep = ';') {
    char buf[1024];
    WORD n = ItemToText(note, name, buf, sizeof buf, sep);
    return std::string(buf, n);
  }
};

TEST_F(NsfTest, OpenRules) {
  DBHANDLE db = NULLHANDLE;
  EXPECT_EQ(ERR(DbOpen("missing.nsf", &db)), ERR_NOEXIST);

  // A file that is not a database, and a SQLite file that is not ours.
  testing::WriteFile(data_.File("junk.nsf"), "this is not a database at all........");
  EXPECT_EQ(DbOpen("junk.nsf", &db), ERR_QV_NOT_A_DATABASE);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(data_.File("other.nsf").c_str(), &other), SQLITE_OK);
  sqlite3_exec(other, "CREATE TABLE t (x)", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(DbOpen("other.nsf", &db), ERR_QV_NOT_A_DATABASE);
  EXPECT_EQ(testing::ReadFile(data_.File("junk.nsf")), "this is not a database at all........");

  ASSERT_EQ(DbCreate("sub\\x.nsf", "Title X", nullptr), NOERROR);
  EXPECT_NE(DbCreate("sub/x.nsf", "again", nullptr), NOERROR);  // never overwritten
  for (const char* p : {"sub/x.nsf", "sub\\x.nsf", "!!sub/x.nsf"}) {
    SCOPED_TRACE(p);
    ASSERT_EQ(DbOpen(p, &db), NOERROR);
    char canonical[MAXPATH];
    char expanded[MAXPATH];
    ASSERT_EQ(DbGetPath(db, canonical, expanded), NOERROR);
    EXPECT_STREQ(canonical, "sub/x.nsf");
    EXPECT_EQ(std::string(expanded), data_.File("sub/x.nsf"));
    char info[NSF_INFO_SIZE];
    char title[64];
    ASSERT_EQ(DbGetInfo(db, info), NOERROR);
    DbInfoGetField(info, INFOPARSE_TITLE, title, sizeof title);
    EXPECT_STREQ(title, "Title X");
    DbClose(db);
  }
  EXPECT_EQ(DbOpen("elsewhere!!sub/x.nsf", &db), ERR_QV_SERVER_NOT_REACHABLE);

  // The data directory itself is a directory handle; it finds by replica id.
  ASSERT_EQ(DbOpen("sub/x.nsf", &db), NOERROR);
  DBREPLICAINFO rep;
  ASSERT_EQ(DbGetReplicaInfo(db, &rep), NOERROR);
  DbClose(db);
  DBHANDLE dir = NULLHANDLE;
  ASSERT_EQ(DbOpen(data_.path().c_str(), &dir), NOERROR);
  EXPECT_TRUE(DbIsDirectory(dir));
  NOTEHANDLE note = NULLHANDLE;
  EXPECT_EQ(NoteCreate(dir, &note), ERR_QV_NOT_A_DATABASE);
  char found[MAXPATH];
  ASSERT_EQ(DbLocateById(dir, &rep.ID, found, sizeof found), NOERROR);
  EXPECT_STREQ(found, "sub/x.nsf");
  TIMEDATE none{};
  EXPECT_EQ(DbLocateById(dir, &none, found, sizeof found), ERR_QV_NOT_FOUND);
  DbClose(dir);
}

TEST_F(NsfTest, ServerNameOpensLocally) {
  data_.WriteIni({"ServerName=Mail1/Acme"});
  ASSERT_EQ(DbCreate("a.nsf", "", nullptr), NOERROR);
  for (const char* p : {"Mail1/Acme!!a.nsf", "CN=Mail1/O=Acme!!a.nsf", " !!a.nsf"}) {
    SCOPED_TRACE(p);
    DBHANDLE db = NULLHANDLE;
    STATUS s = DbOpen(p, &db);
    if (p[0] == ' ') {
      EXPECT_EQ(s, ERR_QV_SERVER_NOT_REACHABLE);
    } else {
      ASSERT_EQ(s, NOERROR);
      DbClose(db);
    }
  }
  char name[MAXUSERNAME];
  ASSERT_EQ(UserGetName(name, sizeof name), NOERROR);
  EXPECT_STREQ(name, "CN=Mail1/O=Acme");
}

TEST_F(NsfTest, NoteRoundTripKeepsItemsInOrder) {
  DBHANDLE db = Create("r.nsf");
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NoteCreate(db, &note), NOERROR);
  NOTEID id = 1;
  NoteGetInfo(note, _NOTE_ID, &id);
  EXPECT_EQ(id, 0u);
  ASSERT_EQ(ItemSetText(note, "Form", "Memo", MAXWORD_LEN), NOERROR);
  ASSERT_EQ(ItemSetNumber(note, "Size", 2.5), NOERROR);
  ASSERT_EQ(ItemTextListAppend(note, "SendTo", "a@x", 0, 0), NOERROR);
  ASSERT_EQ(ItemTextListAppend(note, "SendTo", "b@x", 0, 0), NOERROR);
  ASSERT_EQ(ItemTextListAppend(note, "SendTo", "a@x", 0, 0), NOERROR);  // no duplicate
  const BYTE body1[] = {0x06, 0x81, 0, 0, 0, 0};  // a paragraph record, 6 bytes
  const BYTE body2[] = {0x85, 0xFF, 0x0C, 0, 1, 0, 0, 10, 'H', 'i', '!', '!'};
  ASSERT_EQ(ItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, body1, sizeof body1), NOERROR);
  ASSERT_EQ(ItemAppend(note, 0, "Other", 5, TYPE_TEXT, "x", 1), NOERROR);
  ASSERT_EQ(ItemAppend(note, 0, "BODY", 4, TYPE_COMPOSITE, body2, sizeof body2), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NoteGetInfo(note, _NOTE_ID, &id);
  EXPECT_NE(id, 0u);
  ORIGINATORID oid;
  NoteGetInfo(note, _NOTE_OID, &oid);
  EXPECT_EQ(oid.Sequence, 1u);
  NoteClose(note);

  // A second handle (its own connection) sees the saved note.
  DBHANDLE again = NULLHANDLE;
  ASSERT_EQ(DbReopen(db, &again), NOERROR);
  UNID unid{oid.File, oid.Note};
  ASSERT_EQ(NoteOpenByUnid(again, &unid, 0, &note), NOERROR);
  EXPECT_EQ(Text(note, "form"), "Memo");
  EXPECT_EQ(Text(note, "Size"), "2.5");
  EXPECT_EQ(Text(note, "SendTo", ','), "a@x,b@x");
  EXPECT_EQ(ItemTextListCount(note, "SendTo"), 2);
  char entry[16];
  EXPECT_EQ(ItemTextListGet(note, "SendTo", 1, entry, sizeof entry), 3);
  EXPECT_STREQ(entry, "b@x");
  EXPECT_EQ(Text(note, "Body"), "Hi!!");

  // Same-named items come back in append order; the value lengths include
  // the type word.
  BLOCKID item, value;
  WORD type = 0;
  DWORD len = 0;
  ASSERT_EQ(NSFItemInfo(note, "Body", 4, &item, &type, &value, &len), NOERROR);
  EXPECT_EQ(type, TYPE_COMPOSITE);
  EXPECT_EQ(len, sizeof body1 + 2);
  auto* v = static_cast<const BYTE*>(MemLock(value));
  EXPECT_EQ(0, std::memcmp(v + 2, body1, sizeof body1));
  MemUnlock(value);
  ASSERT_EQ(NSFItemInfoNext(note, item, "Body", 4, &item, &type, &value, &len), NOERROR);
  EXPECT_EQ(len, sizeof body2 + 2);
  EXPECT_EQ(ERR(NSFItemInfoNext(note, item, "Body", 4, &item, &type, &value, &len)),
            ERR_ITEM_NOT_FOUND);

  // Walking with no name visits every item once.
  std::vector<std::string> names;
  STATUS s = NSFItemInfo(note, nullptr, 0, &item, &type, &value, &len);
  while (s == NOERROR) {
    char name[64];
    ItemDescribe(note, item, nullptr, name, sizeof name);
    names.push_back(name);
    s = NSFItemInfoNext(note, item, nullptr, 0, &item, &type, &value, &len);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Form", "Size", "SendTo", "Body", "Other", "BODY"}));

  EXPECT_EQ(ERR(ItemDelete(note, "Nothing", 7)), ERR_ITEM_NOT_FOUND);
  ASSERT_EQ(ItemDelete(note, "body", 4), NOERROR);
  EXPECT_EQ(ERR(NSFItemInfo(note, "Body", 4, &item, &type, &value, &len)), ERR_ITEM_NOT_FOUND);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NoteGetInfo(note, _NOTE_OID, &oid);
  EXPECT_EQ(oid.Sequence, 2u);
  NoteClose(note);
  ASSERT_EQ(NoteOpen(db, id, 0, &note), NOERROR);
  EXPECT_EQ(Text(note, "Body"), "");
  EXPECT_EQ(Text(note, "Other"), "x");
  NoteClose(note);
  DbClose(again);
  DbClose(db);
}

// The header items of inbound mail read as their Notes values: a date (a
// time) as the time's text, as a time item reads, so that a stored message's
// PostedDate says it was sent, and as the time itself (so that a forwarded
// copy keeps its date); a text as its text, and as no time even when it is
// as long as one; a date that does not parse is kept as text.
TEST_F(NsfTest, InboundHeaderItemsReadAsTheirNotesValues) {
  DBHANDLE db = Create("h.nsf");
  struct Case {
    const char* header;
    const char* item;
    bool time;          // reads as the text of this time
    const char* text;   // else reads as this text
  };
  const std::vector<Case> cases = {
      {"Date: Sat, 27 Feb 2016 17:11:45 +0100", "PostedDate", true, nullptr},
      {"Date: yesterday", "PostedDate", false, "yesterday"},
      {"Subject: Figures for March", "Subject", false, "Figures for March"},
      {"Subject: 12345678", "Subject", false, "12345678"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteCreate(db, &note), NOERROR);
    const std::string message = std::string(c.header) + "\r\nContent-Type: text/plain\r\n\r\nHi.\r\n";
    ASSERT_EQ(StoreMimeMessage(note, "Body", message.data(), message.size()), NOERROR);
    std::string expected = c.text != nullptr ? c.text : "";
    TIMEDATE read{};
    EXPECT_EQ(ItemGetTime(note, c.item, &read), c.time ? 1 : 0);
    if (c.time) {
      TIME sent;  // 16:11:45 universal time
      sent.year = 2016;
      sent.month = 2;
      sent.day = 27;
      sent.hour = 16;
      sent.minute = 11;
      sent.second = 45;
      ASSERT_EQ(TimeJoin(&sent), NOERROR);
      char text[128];
      WORD n = 0;
      ASSERT_EQ(TimeToText(nullptr, nullptr, &sent.GM, text, sizeof text, &n), NOERROR);
      expected.assign(text, n);
      ASSERT_EQ(TimeToText(nullptr, nullptr, &read, text, sizeof text, &n), NOERROR);
      EXPECT_EQ(std::string(text, n), expected);
    }
    EXPECT_EQ(Text(note, c.item), expected);
    EXPECT_NE(Text(note, c.item), "");
    NoteClose(note);
  }
  DbClose(db);
}

TEST_F(NsfTest, DeleteLeavesStubAndSpecialIdsFindDefaults) {
  DBHANDLE db = Create("d.nsf");
  NOTEHANDLE form = NULLHANDLE;
  ASSERT_EQ(NoteCreate(db, &form), NOERROR);
  WORD cls = NOTE_CLASS_FORM;
  NoteSetInfo(form, _NOTE_CLASS, &cls);
  ItemSetText(form, "$TITLE", "Memo", MAXWORD_LEN);
  ASSERT_EQ(NSFNoteUpdate(form, 0), NOERROR);
  NOTEID form_id = 0;
  NoteGetInfo(form, _NOTE_ID, &form_id);
  NoteClose(form);

  NOTEID special = 0;
  ASSERT_EQ(DbGetSpecialNoteId(db, 0x8004, &special), NOERROR);
  EXPECT_EQ(special, form_id);
  EXPECT_EQ(DbGetSpecialNoteId(db, 0x8008, &special), ERR_QV_NOT_FOUND);
  for (NOTEID id : {NOTEID{0x8004}, NOTE_ID_SPECIAL | 4u}) {
    NOTEHANDLE n = NULLHANDLE;
    ASSERT_EQ(NoteOpen(db, id, 0, &n), NOERROR);
    NOTEID got = 0;
    NoteGetInfo(n, _NOTE_ID, &got);
    EXPECT_EQ(got, form_id);
    NoteClose(n);
  }

  ASSERT_EQ(NoteDelete(db, form_id, 0), NOERROR);
  NOTEHANDLE n = NULLHANDLE;
  EXPECT_EQ(NoteOpen(db, form_id, 0, &n), ERR_QV_NOT_FOUND);
  WORD stub_class = 0;
  ASSERT_EQ(NoteGetInfoById(db, form_id, nullptr, nullptr, &stub_class), NOERROR);
  EXPECT_EQ(stub_class, NOTE_CLASS_FORM | NOTE_CLASS_NOTIFYDELETION);
  EXPECT_EQ(NoteDelete(db, form_id, 0), ERR_QV_NOT_FOUND);
  DbClose(db);
}

// The child saves a note and is killed with -9 inside NSFNoteUpdate, after
// every row was written and before the commit.
TEST_F(NsfTest, KilledInsideUpdateLeavesNoteAsBefore) {
  DBHANDLE db = Create("k.nsf");
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NoteCreate(db, &note), NOERROR);
  ItemSetText(note, "Subject", "before", MAXWORD_LEN);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NOTEID id = 0;
  NoteGetInfo(note, _NOTE_ID, &id);
  NoteClose(note);
  DbClose(db);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    static int out_fd = fds[1];
    DBHANDLE cdb = NULLHANDLE;
    NOTEHANDLE cn = NULLHANDLE;
    if (DbOpen("k.nsf", &cdb) != NOERROR || NoteOpen(cdb, id, 0, &cn) != NOERROR) _exit(2);
    ItemSetText(cn, "Subject", "after", MAXWORD_LEN);
    std::vector<BYTE> big(40000, 0x41);
    ItemAppend(cn, 0, "Big", 3, TYPE_TEXT, big.data(), static_cast<DWORD>(big.size()));
    NsfSetUpdateTestHook([] {
      char c = 'x';
      (void)!write(out_fd, &c, 1);
      for (;;) pause();
    });
    NSFNoteUpdate(cn, 0);
    _exit(3);
  }
  close(fds[1]);
  char c = 0;
  ASSERT_EQ(read(fds[0], &c, 1), 1);
  testing::SignalProcess(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(fds[0]);
  EXPECT_TRUE(WIFSIGNALED(status));

  ASSERT_EQ(DbOpen("k.nsf", &db), NOERROR);
  ASSERT_EQ(NoteOpen(db, id, 0, &note), NOERROR);
  EXPECT_EQ(Text(note, "Subject"), "before");
  BLOCKID item, value;
  WORD type;
  DWORD len;
  EXPECT_EQ(ERR(NSFItemInfo(note, "Big", 3, &item, &type, &value, &len)), ERR_ITEM_NOT_FOUND);
  ORIGINATORID oid;
  NoteGetInfo(note, _NOTE_OID, &oid);
  EXPECT_EQ(oid.Sequence, 1u);
  // And the database still takes writes.
  ItemSetText(note, "Subject", "later", MAXWORD_LEN);
  EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NoteClose(note);
  DbClose(db);
}

TEST_F(NsfTest, FailedUpdateChangesNothing) {
  DBHANDLE db = Create("f.nsf");
  NOTEHANDLE a = NULLHANDLE, b = NULLHANDLE;
  ASSERT_EQ(NoteCreate(db, &a), NOERROR);
  ItemSetText(a, "Subject", "a", MAXWORD_LEN);
  ASSERT_EQ(NSFNoteUpdate(a, 0), NOERROR);
  // b claims a's universal id while being another note: refused whole.
  ASSERT_EQ(NoteCreate(db, &b), NOERROR);
  ORIGINATORID oid;
  NoteGetInfo(a, _NOTE_OID, &oid);
  NoteSetInfo(b, _NOTE_OID, &oid);
  NOTEID fake = 0x2000;
  NoteSetInfo(b, _NOTE_ID, &fake);
  ItemSetText(b, "Subject", "b", MAXWORD_LEN);
  EXPECT_NE(NSFNoteUpdate(b, 0), NOERROR);
  NOTEID id = 0;
  NoteGetInfo(a, _NOTE_ID, &id);
  NoteClose(a);
  NoteClose(b);
  ASSERT_EQ(NoteOpen(db, id, 0, &a), NOERROR);
  EXPECT_EQ(Text(a, "Subject"), "a");
  NoteClose(a);
  EXPECT_EQ(NoteOpen(db, fake, 0, &b), ERR_QV_NOT_FOUND);
  DbClose(db);
}

struct Pieces {
  std::vector<DWORD> sizes;
  std::string bytes;
};
STATUS Collect(const BYTE* p, DWORD n, void* ctx) {
  auto* c = static_cast<Pieces*>(ctx);
  c->sizes.push_back(n);
  c->bytes.append(reinterpret_cast<const char*>(p), n);
  return NOERROR;
}

TEST_F(NsfTest, AttachmentsAndObjects) {
  DBHANDLE db = Create("a.nsf");
  std::string content(1000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  testing::WriteFile(data_.File("report.pdf"), content);

  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NoteCreate(db, &note), NOERROR);
  ASSERT_EQ(AttachFile(note, "$FILE", 5, data_.File("report.pdf").c_str(), "Report.PDF", 0x900),
            NOERROR);
  EXPECT_EQ(AttachFile(note, "$FILE", data_.File("none.bin").c_str(), "x", 0), ERR_NOEXIST);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NOTEID id = 0;
  NoteGetInfo(note, _NOTE_ID, &id);
  NoteClose(note);

  ASSERT_EQ(NoteOpen(db, id, 0, &note), NOERROR);
  BLOCKID item;
  char name[MAXPATH];
  DWORD size = 0;
  ASSERT_TRUE(MailGetAttachment(note, 0, &item, name, &size, nullptr, nullptr, nullptr, nullptr));
  EXPECT_STREQ(name, "Report.PDF");
  EXPECT_EQ(size, 1000u);
  EXPECT_FALSE(MailGetAttachment(note, 1, &item, name, &size, nullptr, nullptr, nullptr, nullptr));

  // Pieces of a size tests choose.
  AttachSetPieceSize(300);
  Pieces pieces;
  ASSERT_EQ(AttachExtractWithCallback(note, item, nullptr, 0, Collect, &pieces), NOERROR);
  AttachSetPieceSize(0);
  EXPECT_EQ(pieces.sizes, (std::vector<DWORD>{300, 300, 300, 100}));
  EXPECT_EQ(pieces.bytes, content);
  ASSERT_EQ(AttachExtractFile(note, item, data_.File("out.pdf").c_str(), nullptr), NOERROR);
  EXPECT_EQ(testing::ReadFile(data_.File("out.pdf")), content);

  // The object through the object calls.
  BLOCKID value;
  WORD type;
  DWORD len;
  ASSERT_EQ(NSFItemInfo(note, "$FILE", 5, &item, &type, &value, &len), NOERROR);
  auto* v = static_cast<const BYTE*>(MemLock(value));
  DWORD object_id = v[4] | (v[5] << 8) | (v[6] << 16) | (static_cast<DWORD>(v[7]) << 24);
  EXPECT_EQ(v[2 + 14] | (v[2 + 15] << 8), 0x900);  // the caller's flags
  MemUnlock(value);
  DWORD stored = 0;
  ASSERT_EQ(DbGetObjectSize(db, object_id, 0, &stored), NOERROR);
  EXPECT_EQ(stored, 1000u);
  DHANDLE buf = NULLHANDLE;
  ASSERT_EQ(NSFDbReadObject(db, object_id, 10, 5, &buf), NOERROR);
  EXPECT_EQ(0, std::memcmp(MemLock(buf), content.data() + 10, 5));
  MemUnlock(buf);
  MemFree(buf);

  // Removing the attachment and saving drops the object.
  ASSERT_EQ(AttachRemove(note, item), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  EXPECT_EQ(DbGetObjectSize(db, object_id, 0, &stored), ERR_QV_NOT_FOUND);
  NoteClose(note);

  // An object no saved note took is the allocating handle's alone (it
  // lands in the file with the note that takes it) and goes at DbClose.
  DWORD loose = 0;
  ASSERT_EQ(NSFDbAllocObject(db, 10, NOTE_CLASS_OBJECT_FILE, 0, &loose), NOERROR);
  EXPECT_EQ(DbGetObjectSize(db, loose, 0, &stored), NOERROR);
  EXPECT_EQ(stored, 10u);
  DBHANDLE other = NULLHANDLE;
  ASSERT_EQ(DbOpen("a.nsf", &other), NOERROR);
  EXPECT_EQ(DbGetObjectSize(other, loose, 0, &stored), ERR_QV_NOT_FOUND);
  DbClose(db);
  EXPECT_EQ(DbGetObjectSize(other, loose, 0, &stored), ERR_QV_NOT_FOUND);
  DbClose(other);
}

// Saving a note again writes its own rows, not the row of an attachment
// it owns already (SQLite would read and write that row, bytes and all):
// a trigger the test adds counts the updates of the objects table; an
// object is written whole with the save that takes it, and no save
// updates it after that.
TEST_F(NsfTest, SavingAgainLeavesOwnedAttachmentRowsAlone) {
  DBHANDLE db = Create("big.nsf");
  sqlite3* sql = nullptr;
  ASSERT_EQ(sqlite3_open(data_.File("big.nsf").c_str(), &sql), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(sql,
                         "CREATE TABLE object_writes (object_id INTEGER);"
                         "CREATE TRIGGER object_written AFTER UPDATE ON objects BEGIN "
                         "INSERT INTO object_writes VALUES (new.object_id); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto writes = [&] {
    sqlite3_stmt* q = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(sql, "SELECT count(*) FROM object_writes", -1, &q, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(q), SQLITE_ROW);
    const int n = sqlite3_column_int(q, 0);
    sqlite3_finalize(q);
    return n;
  };
  std::string content(256 << 10, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + (i >> 9));
  testing::WriteFile(data_.File("big.bin"), content);
  testing::WriteFile(data_.File("small.txt"), "small");
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NoteCreate(db, &note), NOERROR);
  ItemSetText(note, "Subject", "first", MAXWORD_LEN);
  ASSERT_EQ(AttachFile(note, "$FILE", 5, data_.File("big.bin").c_str(), "big.bin", 0), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  EXPECT_EQ(writes(), 0);

  ItemSetText(note, "Subject", "second", MAXWORD_LEN);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  EXPECT_EQ(writes(), 0);
  // A second attachment: its object lands with the save, the first stays.
  ASSERT_EQ(AttachFile(note, "$FILE", 5, data_.File("small.txt").c_str(), "small.txt", 0), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  ItemSetText(note, "Subject", "third", MAXWORD_LEN);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  EXPECT_EQ(writes(), 0);
  sqlite3_close(sql);

  BLOCKID item, value;
  WORD type;
  DWORD len;
  ASSERT_EQ(NSFItemInfo(note, "$FILE", 5, &item, &type, &value, &len), NOERROR);
  ASSERT_EQ(AttachExtractFile(note, item, data_.File("back.bin").c_str(), nullptr), NOERROR);
  EXPECT_EQ(testing::ReadFile(data_.File("back.bin")), content);
  NoteClose(note);
  DbClose(db);
}

// A save writes only the item rows that changed: a row that already holds
// what the note has at its position is left alone, one whose name stays is
// rewritten in place, and rows past the note's last item go. Triggers the
// test adds count the row writes of each kind; after every save the rows
// read back as the note holds its items, at positions 0 to n-1, and SQLite
// finds the table and its indexes consistent. Values changed through their
// handle, without an item call, are written too.
TEST_F(NsfTest, SavesWriteOnlyTheItemRowsThatChanged) {
  DBHANDLE db = Create("rows.nsf");
  sqlite3* sql = nullptr;
  ASSERT_EQ(sqlite3_open(data_.File("rows.nsf").c_str(), &sql), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(sql,
                         "CREATE TABLE row_writes (kind TEXT);"
                         "CREATE TRIGGER item_inserted AFTER INSERT ON items BEGIN "
                         "INSERT INTO row_writes VALUES ('insert'); END;"
                         "CREATE TRIGGER item_updated AFTER UPDATE ON items BEGIN "
                         "INSERT INTO row_writes VALUES ('update'); END;"
                         "CREATE TRIGGER item_deleted AFTER DELETE ON items BEGIN "
                         "INSERT INTO row_writes VALUES ('delete'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto query = [&](const std::string& text) {
    sqlite3_stmt* q = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(sql, text.c_str(), -1, &q, nullptr), SQLITE_OK) << text;
    std::string out;
    while (sqlite3_step(q) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(q); ++c) {
        out += c ? "," : (out.empty() ? "" : " ");
        const auto* v = sqlite3_column_text(q, c);
        out += v != nullptr ? reinterpret_cast<const char*>(v) : "NULL";
      }
    }
    sqlite3_finalize(q);
    return out;
  };
  // The writes since the last call, as "inserts,updates,deletes".
  auto writes = [&] {
    const std::string counts = query(
        "SELECT (SELECT count(*) FROM row_writes WHERE kind = 'insert'), "
        "(SELECT count(*) FROM row_writes WHERE kind = 'update'), "
        "(SELECT count(*) FROM row_writes WHERE kind = 'delete')");
    EXPECT_EQ(sqlite3_exec(sql, "DELETE FROM row_writes", nullptr, nullptr, nullptr), SQLITE_OK);
    return counts;
  };

  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NoteCreate(db, &note), NOERROR);
  const std::string big(3000, 'q');  // larger than the values read with the rows
  ASSERT_EQ(ItemSetText(note, "Alpha", "a", MAXWORD_LEN), NOERROR);
  ASSERT_EQ(ItemSetText(note, "Beta", "b", MAXWORD_LEN), NOERROR);
  ASSERT_EQ(ItemAppend(note, 0, "Big", 3, TYPE_TEXT, big.data(), static_cast<DWORD>(big.size())), NOERROR);
  ASSERT_EQ(ItemSetText(note, "Gamma", "c", MAXWORD_LEN), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NOTEID id = 0;
  NoteGetInfo(note, _NOTE_ID, &id);
  EXPECT_EQ(writes(), "4,0,0");

  // The last byte of a value, changed through its handle.
  auto poke = [&](const char* name) {
    BLOCKID item, value;
    WORD type = 0;
    DWORD len = 0;
    ASSERT_EQ(NSFItemInfo(note, name, static_cast<WORD>(std::strlen(name)), &item, &type, &value, &len),
              NOERROR);
    auto* v = static_cast<BYTE*>(MemLock(value));
    v[len - 1] = 'Z';
    MemUnlock(value);
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* writes;  // inserts,updates,deletes
    const char* rows;    // pos,name,lname of each row
  };
  const Case cases[] = {
      {"nothing changed", [] {}, "0,0,0", "0,Alpha,alpha 1,Beta,beta 2,Big,big 3,Gamma,gamma"},
      {"the last item set again", [&] { ItemSetText(note, "Gamma", "c2", MAXWORD_LEN); }, "0,1,0",
       "0,Alpha,alpha 1,Beta,beta 2,Big,big 3,Gamma,gamma"},
      {"a small value through its handle", [&] { poke("Alpha"); }, "0,1,0",
       "0,Alpha,alpha 1,Beta,beta 2,Big,big 3,Gamma,gamma"},
      {"a large value through its handle", [&] { poke("Big"); }, "0,1,0",
       "0,Alpha,alpha 1,Beta,beta 2,Big,big 3,Gamma,gamma"},
      // An item set again goes to the end: the rows after its place each
      // take another name (a replaced row counts as an insert).
      {"an item set again", [&] { ItemSetText(note, "Beta", "b2", MAXWORD_LEN); }, "3,0,0",
       "0,Alpha,alpha 1,Big,big 2,Gamma,gamma 3,Beta,beta"},
      {"an item appended", [&] { ItemSetText(note, "Delta", "d", MAXWORD_LEN); }, "1,0,0",
       "0,Alpha,alpha 1,Big,big 2,Gamma,gamma 3,Beta,beta 4,Delta,delta"},
      {"an item in the middle deleted", [&] { ItemDelete(note, "Big", 3); }, "3,0,1",
       "0,Alpha,alpha 1,Gamma,gamma 2,Beta,beta 3,Delta,delta"},
      {"every item deleted", [&] {
         for (const char* name : {"Alpha", "Gamma", "Beta", "Delta"})
           ItemDelete(note, name, static_cast<WORD>(std::strlen(name)));
       }, "0,0,4", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    EXPECT_EQ(writes(), c.writes);
    EXPECT_EQ(query("SELECT pos, name, lname FROM items WHERE note_id = " + std::to_string(id) +
                    " ORDER BY pos"),
              c.rows);
    EXPECT_EQ(query("PRAGMA integrity_check"), "ok");
    // The note read back from the file holds what the handle holds.
    NOTEHANDLE back = NULLHANDLE;
    ASSERT_EQ(NoteOpen(db, id, 0, &back), NOERROR);
    for (const char* name : {"Alpha", "Beta", "Big", "Gamma", "Delta"})
      EXPECT_EQ(Text(back, name), Text(note, name)) << name;
    NoteClose(back);
  }
  NoteClose(note);

  // A note that becomes a response has its row's parent rewritten: its
  // parent's table of responses lists it.
  NOTEHANDLE parent = NULLHANDLE;
  ASSERT_EQ(NoteCreate(db, &parent), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(parent, 0), NOERROR);
  ORIGINATORID parent_oid;
  NoteGetInfo(parent, _NOTE_OID, &parent_oid);
  NOTEID parent_id = 0;
  NoteGetInfo(parent, _NOTE_ID, &parent_id);
  NoteClose(parent);
  ASSERT_EQ(NoteOpen(db, id, 0, &note), NOERROR);
  BYTE ref[2 + 16] = {1, 0};
  for (int i = 0; i < 2; ++i) {
    const TIMEDATE& td = i == 0 ? parent_oid.File : parent_oid.Note;
    for (int w = 0; w < 2; ++w)
      for (int b = 0; b < 4; ++b) ref[2 + 8 * i + 4 * w + b] = static_cast<BYTE>(td.Innards[w] >> (8 * b));
  }
  ASSERT_EQ(ItemAppend(note, 0, "$REF", 4, TYPE_NOTEREF_LIST, ref, sizeof ref), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NoteClose(note);
  ASSERT_EQ(NoteOpenEx(db, parent_id, OPEN_RESPONSE_ID_TABLE, &parent), NOERROR);
  DHANDLE table = NULLHANDLE;
  NoteGetInfo(parent, _NOTE_RESPONSES, &table);
  NOTEID response = 0;
  ASSERT_TRUE(IdTableScan(table, true, &response));
  EXPECT_EQ(response, id);
  NoteClose(parent);
  EXPECT_EQ(query("PRAGMA integrity_check"), "ok");
  sqlite3_close(sql);
  DbClose(db);
}

// NSFItemInfoFile finds the first $FILE item of a stored file name as a
// walk would, while the note's items change around its table.
TEST_F(NsfTest, FileItemFoundByStoredNameAsTheWalkFindsIt) {
  DBHANDLE db = Create("files.nsf");
  testing::WriteFile(data_.File("f.txt"), "bytes");
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NoteCreate(db, &note), NOERROR);
  auto attach = [&](const char* name) {
    EXPECT_EQ(AttachFile(note, "$FILE", 5, data_.File("f.txt").c_str(), name, 0), NOERROR);
    // The last item: the one just attached.
    BLOCKID item{};
    BLOCKID last{};
    for (STATUS s = NSFItemInfo(note, nullptr, 0, &item, nullptr, nullptr, nullptr); s == NOERROR;
         s = NSFItemInfoNext(note, item, nullptr, 0, &item, nullptr, nullptr, nullptr))
      last = item;
    return last.block;
  };
  auto found = [&](const char* name, WORD name_len = 0) -> DWORD {
    BLOCKID item{};
    WORD type = 0;
    BLOCKID value;
    DWORD len = 0;
    const STATUS s = NSFItemInfoFile(note, name, name_len, &item, &type, &value, &len);
    if (s == ERR_ITEM_NOT_FOUND) return 0;
    EXPECT_EQ(s, NOERROR);
    EXPECT_EQ(type, TYPE_OBJECT);
    return item.block;
  };
  ItemSetText(note, "$FILE", "one.txt", MAXWORD_LEN);  // not an object: no attachment
  const DWORD one = attach("one.txt");
  const DWORD two = attach("Two.TXT");
  const DWORD again = attach("ONE.txt");
  struct Case {
    const char* name;
    WORD name_len;
    DWORD item;
  };
  for (const Case& c : {Case{"one.txt", 0, one}, Case{"two.txt", 0, two}, Case{"One.TXTX", 7, one},
                        Case{"one.tx", 0, 0}, Case{"three.txt", 0, 0}, Case{"", 0, 0}}) {
    EXPECT_EQ(found(c.name, c.name_len), c.item) << c.name;
  }

  // The first of a name removed: the next of the name; one attached after
  // the lookups: found.
  ASSERT_EQ(AttachRemove(note, BLOCKID{note, one}), NOERROR);
  EXPECT_EQ(found("one.txt"), again);
  const DWORD three = attach("three.txt");
  EXPECT_EQ(found("three.txt"), three);

  // A value built in place after a lookup read it: found under the name
  // it was given.
  std::vector<BYTE> header;
  {
    BLOCKID item, value;
    WORD type;
    DWORD len;
    ASSERT_EQ(NSFItemInfoFile(note, "three.txt", 0, &item, &type, &value, &len), NOERROR);
    const auto* v = static_cast<const BYTE*>(MemLock(value));
    header.assign(v + 2, v + 2 + 36);
    MemUnlock(value);
  }
  const std::string late = "late.txt";
  header[6] = static_cast<BYTE>(late.size());
  header[7] = 0;
  void* in_place = nullptr;
  ASSERT_EQ(ItemAppendInPlace(note, 0, "$FILE", 5, TYPE_OBJECT,
                              static_cast<DWORD>(header.size() + late.size()), &in_place),
            NOERROR);
  EXPECT_EQ(found("late.txt"), 0u);
  std::memcpy(in_place, header.data(), header.size());
  std::memcpy(static_cast<BYTE*>(in_place) + header.size(), late.data(), late.size());
  EXPECT_NE(found("late.txt"), 0u);
  EXPECT_EQ(found("two.txt"), two);
  NoteClose(note);
  DbClose(db);
}

TEST_F(NsfTest, CopiesGetObjectsOfTheirOwn) {
  DBHANDLE db = Create("m.nsf");
  ASSERT_EQ(DbCreate("mail.box", "Mail", nullptr), NOERROR);
  testing::WriteFile(data_.File("f.txt"), "attached bytes");
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NoteCreate(db, &note), NOERROR);
  ItemSetText(note, "Subject", "hello", MAXWORD_LEN);
  ASSERT_EQ(AttachFile(note, "$FILE", data_.File("f.txt").c_str(), "f.txt", 0), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);

  // A copy saved as a new note in the same database.
  NOTEHANDLE copy = NULLHANDLE;
  ASSERT_EQ(NoteCopy(note, &copy), NOERROR);
  ORIGINATORID oid;
  ASSERT_EQ(DbNewOriginatorId(db, &oid), NOERROR);
  NOTEID zero = 0;
  NoteSetInfo(copy, _NOTE_ID, &zero);
  NoteSetInfo(copy, _NOTE_OID, &oid);
  ASSERT_EQ(NSFNoteUpdate(copy, 0), NOERROR);
  // Removing the original's attachment leaves the copy's intact.
  BLOCKID item, value;
  WORD type;
  DWORD len;
  ASSERT_EQ(NSFItemInfo(note, "$FILE", 5, &item, &type, &value, &len), NOERROR);
  ASSERT_EQ(AttachRemove(note, item), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  ASSERT_EQ(NSFItemInfo(copy, "$FILE", 5, &item, &type, &value, &len), NOERROR);
  ASSERT_EQ(AttachExtractFile(copy, item, data_.File("c.txt").c_str(), nullptr), NOERROR);
  EXPECT_EQ(testing::ReadFile(data_.File("c.txt")), "attached bytes");
  NoteClose(copy);

  // Mail transfer puts a new note, with its attachment, into mail.box.
  ASSERT_EQ(ItemDelete(note, "$FILE", 5), ERR_ITEM_NOT_FOUND);
  ASSERT_EQ(AttachFile(note, "$FILE", data_.File("f.txt").c_str(), "f.txt", 0), NOERROR);
  ASSERT_EQ(MailTransfer(note), NOERROR);
  NoteClose(note);
  DbClose(db);
  DBHANDLE box = NULLHANDLE;
  ASSERT_EQ(DbOpen("mail.box", &box), NOERROR);
  NOTEID first = 0;
  ASSERT_EQ(DbGetSpecialNoteId(box, 0x8001, &first), NOERROR);
  NOTEHANDLE mail = NULLHANDLE;
  ASSERT_EQ(NoteOpen(box, first, 0, &mail), NOERROR);
  EXPECT_EQ(Text(mail, "Subject"), "hello");
  TIMEDATE posted;
  EXPECT_TRUE(ItemGetTime(mail, "PostedDate", &posted));
  ASSERT_EQ(NSFItemInfo(mail, "$FILE", 5, &item, &type, &value, &len), NOERROR);
  ASSERT_EQ(AttachExtractFile(mail, item, data_.File("m.txt").c_str(), nullptr), NOERROR);
  EXPECT_EQ(testing::ReadFile(data_.File("m.txt")), "attached bytes");
  NoteClose(mail);
  DbClose(box);
}

// Opened with OPEN_RESPONSE_ID_TABLE a note carries the ids of its direct
// responses ($REF naming its universal id); stubs and grandchildren are not
// in it, and the table goes with the note.
TEST_F(NsfTest, ResponseTableListsLiveDirectResponses) {
  DBHANDLE db = Create("resp.nsf");
  auto save = [&](const UNID* parent, NOTEID* id, UNID* unid) {
    NOTEHANDLE n = NULLHANDLE;
    ASSERT_EQ(NoteCreate(db, &n), NOERROR);
    if (parent != nullptr) {
      BYTE ref[2 + 16];
      ref[0] = 1;
      ref[1] = 0;
      for (int i = 0; i < 2; ++i) {
        const TIMEDATE& td = i == 0 ? parent->File : parent->Note;
        for (int w = 0; w < 2; ++w)
          for (int b = 0; b < 4; ++b)
            ref[2 + 8 * i + 4 * w + b] = static_cast<BYTE>(td.Innards[w] >> (8 * b));
      }
      ASSERT_EQ(ItemAppend(n, 0, "$REF", 4, TYPE_NOTEREF_LIST, ref, sizeof ref), NOERROR);
    }
    ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
    NoteGetInfo(n, _NOTE_ID, id);
    ORIGINATORID oid;
    NoteGetInfo(n, _NOTE_OID, &oid);
    *unid = UNID{oid.File, oid.Note};
    NoteClose(n);
  };
  NOTEID parent = 0, first = 0, second = 0, gone = 0, grandchild = 0;
  UNID parent_unid, first_unid, unused;
  save(nullptr, &parent, &parent_unid);
  save(&parent_unid, &first, &first_unid);
  save(&parent_unid, &gone, &unused);
  save(&parent_unid, &second, &unused);
  save(&first_unid, &grandchild, &unused);
  ASSERT_EQ(NoteDelete(db, gone, 0), NOERROR);

  for (DWORD flags : {OPEN_RESPONSE_ID_TABLE, OPEN_RESPONSE_ID_TABLE | OPEN_RAW_MIME_PART}) {
    NOTEHANDLE n = NULLHANDLE;
    ASSERT_EQ(NoteOpenEx(db, parent, flags, &n), NOERROR);
    DHANDLE table = NULLHANDLE;
    NoteGetInfo(n, _NOTE_RESPONSES, &table);
    ASSERT_NE(table, NULLHANDLE);
    std::vector<NOTEID> ids;
    NOTEID id = 0;
    for (bool f = true; IdTableScan(table, f, &id); f = false) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<NOTEID>{first, second}));
    NoteClose(n);
    EXPECT_EQ(IdTableCount(table), 0u);  // freed with the note
  }

  // A response's own table holds the grandchild; a note without responses
  // gets an empty table; without the flag there is none.
  NOTEHANDLE n = NULLHANDLE;
  ASSERT_EQ(NoteOpen(db, first, static_cast<WORD>(OPEN_RESPONSE_ID_TABLE), &n), NOERROR);
  DHANDLE table = NULLHANDLE;
  NoteGetInfo(n, _NOTE_RESPONSES, &table);
  NOTEID id = 0;
  ASSERT_TRUE(IdTableScan(table, true, &id));
  EXPECT_EQ(id, grandchild);
  EXPECT_EQ(IdTableCount(table), 1u);
  NoteClose(n);
  ASSERT_EQ(NoteOpenEx(db, second, OPEN_RESPONSE_ID_TABLE, &n), NOERROR);
  NoteGetInfo(n, _NOTE_RESPONSES, &table);
  EXPECT_NE(table, NULLHANDLE);
  EXPECT_EQ(IdTableCount(table), 0u);
  NoteClose(n);
  ASSERT_EQ(NoteOpenByUnid(db, &parent_unid, 0, &n), NOERROR);
  table = 1;
  NoteGetInfo(n, _NOTE_RESPONSES, &table);
  EXPECT_EQ(table, NULLHANDLE);
  NoteClose(n);
  DbClose(db);
}

// A stored value read as a text list is checked before any entry is read:
// a plain text stored with the list type reads its first bytes as a count.
TEST_F(NsfTest, TextListCheckRefusesListsThatRunPastTheirValue) {
  struct Case {
    const char* what;
    std::string bytes;  // without the type word
    STATUS want;
    WORD count;
  };
  const std::string two("\x02\x00\x01\x00\x02\x00" "abc", 9);
  const Case cases[] = {
      {"two entries, exactly the value", two, NOERROR, 2},
      {"bytes behind the last entry", two + "zz", NOERROR, 2},
      {"an empty list", std::string("\0\0", 2), NOERROR, 0},
      {"a plain text: \"CN\" read as 20,035 entries", "CN=Ada Lovelace/O=Analytical",
       ERR_QV_CORRUPT, 0},
      {"the last entry cut short", two.substr(0, 8), ERR_QV_CORRUPT, 0},
      {"the length words cut short", two.substr(0, 4), ERR_QV_CORRUPT, 0},
      {"no count", "x", ERR_QV_CORRUPT, 0},
      {"nothing", "", ERR_QV_CORRUPT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WORD count = 99;
    EXPECT_EQ(TextListCheck(c.bytes.data(), static_cast<DWORD>(c.bytes.size()), 0, &count), c.want);
    EXPECT_EQ(count, c.count);
    // With the type word in front, the same answer.
    const std::string typed = std::string("\x00\x00", 2) + c.bytes;
    EXPECT_EQ(TextListCheck(typed.data(), static_cast<DWORD>(typed.size()), 1, nullptr), c.want);
  }
}

TEST_F(NsfTest, TextListCreateRoundTrips) {
  const char* entries[] = {"alpha", "", "gamma with blanks"};
  for (BOOL prefix : {BOOL{0}, BOOL{1}}) {
    SCOPED_TRACE(prefix);
    DHANDLE list = NULLHANDLE;
    DWORD size = 0;
    ASSERT_EQ(TextListCreate(entries, nullptr, 3, prefix, &list, &size), NOERROR);
    EXPECT_EQ(size, (prefix ? 2u : 0u) + 2 + 3 * 2 + 5 + 0 + 17);
    EXPECT_EQ(MemSize(list), size);
    auto* p = static_cast<const BYTE*>(MemLock(list));
    if (prefix) {
      EXPECT_EQ(p[0] | (p[1] << 8), TYPE_TEXT_LIST);
    }
    ASSERT_EQ(TextListCount(p, prefix), 3);
    for (WORD i = 0; i < 3; ++i) {
      char* entry = nullptr;
      WORD len = 0;
      ASSERT_EQ(TextListGet(p, prefix, i, &entry, &len), NOERROR);
      EXPECT_EQ(std::string(entry, len), entries[i]);
    }
    EXPECT_NE(TextListGet(p, prefix, 3, nullptr, nullptr), NOERROR);

    // The same bytes are a stored text-list value that items read.
    if (!prefix) {
      DBHANDLE db = Create("tl.nsf");
      NOTEHANDLE note = NULLHANDLE;
      ASSERT_EQ(NoteCreate(db, &note), NOERROR);
      ASSERT_EQ(ItemAppend(note, 0, "Keys", 4, TYPE_TEXT_LIST, p, size), NOERROR);
      EXPECT_EQ(Text(note, "Keys", ','), "alpha,,gamma with blanks");
      NoteClose(note);
      DbClose(db);
    }
    MemUnlock(list);
    MemFree(list);
  }

  // An empty list, explicit lengths, and a list too large for one block.
  DHANDLE list = NULLHANDLE;
  ASSERT_EQ(TextListCreate(nullptr, nullptr, 0, 1, &list, nullptr), NOERROR);
  EXPECT_EQ(TextListCount(MemLock(list), 1), 0);
  MemUnlock(list);
  MemFree(list);
  const WORD lens[] = {2};
  ASSERT_EQ(TextListCreate(entries, lens, 1, 0, &list, nullptr), NOERROR);
  char* entry = nullptr;
  WORD len = 0;
  ASSERT_EQ(TextListGet(MemLock(list), 0, 0, &entry, &len), NOERROR);
  EXPECT_EQ(std::string(entry, len), "al");
  MemUnlock(list);
  MemFree(list);
  std::string big(40000, 'k');
  const char* two[] = {big.c_str(), big.c_str()};
  EXPECT_EQ(TextListCreate(two, nullptr, 2, 0, &list, nullptr), ERR_QV_TOO_LARGE);
  EXPECT_EQ(list, NULLHANDLE);
}

TEST(NsfNames, CanonicalAbbreviatedAndParsed) {
  struct Case {
    const char* in;
    const char* canonical;
    const char* abbreviated;
  };
  const Case cases[] = {
      {"John Doe/Sales/Acme", "CN=John Doe/OU=Sales/O=Acme", "John Doe/Sales/Acme"},
      {"Mail1/Acme", "CN=Mail1/O=Acme", "Mail1/Acme"},
      {"Jo/Dev/Acme/US", "CN=Jo/OU=Dev/O=Acme/C=US", "Jo/Dev/Acme/US"},
      {"cn=Jo/o=Acme", "CN=Jo/O=Acme", "Jo/Acme"},
      {"Flat Name", "Flat Name", "Flat Name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    char out[MAXUSERNAME];
    ASSERT_EQ(NameCanonicalize(c.in, out, sizeof out), NOERROR);
    EXPECT_STREQ(out, c.canonical);
    ASSERT_EQ(NameAbbreviate(c.canonical, out, sizeof out), NOERROR);
    EXPECT_STREQ(out, c.abbreviated);
  }
  NameParts parts;
  ASSERT_EQ(NameParse("CN=Jo/OU=Dev/OU=Lab/O=Acme/C=US", &parts), NOERROR);
  EXPECT_STREQ(parts.CN, "Jo");
  EXPECT_EQ(parts.OUCount, 2);
  EXPECT_STREQ(parts.OU[1], "Lab");
  EXPECT_STREQ(parts.O, "Acme");
  EXPECT_STREQ(parts.C, "US");
  char small[4];
  EXPECT_EQ(NameAbbreviate("CN=Jo/O=Acme", small, sizeof small), ERR_QV_BUFFER_TOO_SMALL);
}

struct Seen {
  std::vector<std::pair<WORD, DWORD>> records;
};
STATUS Record(const BYTE*, WORD sig, DWORD len, void* ctx) {
  static_cast<Seen*>(ctx)->records.emplace_back(sig, len);
  return NOERROR;
}

TEST(NsfRecords, EnumeratesTheThreeHeaderForms) {
  // byte form 0x0A81 (len 10), word form 0xFF85 len 9 (odd: one pad byte),
  // long form 0x0095 len 8.
  std::vector<BYTE> v = {0x81, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0,
                         0x85, 0xFF, 0x09, 0x00, 1, 2, 3, 4, 'a', 0,
                         0x95, 0x00, 0x08, 0x00, 0x00, 0x00, 7, 7};
  Seen seen;
  ASSERT_EQ(RichTextEnumBuffer(v.data(), static_cast<DWORD>(v.size()), Record, &seen), NOERROR);
  EXPECT_EQ(seen.records, (std::vector<std::pair<WORD, DWORD>>{{0x81, 10}, {0xFF85, 9}, {0x95, 8}}));
  // A record running past the value, and a zero header.
  v[22] = 0x20;
  EXPECT_EQ(RichTextEnumBuffer(v.data(), static_cast<DWORD>(v.size()), Record, &seen), ERR_QV_CORRUPT);
  std::vector<BYTE> zero = {0, 0, 0, 0};
  EXPECT_EQ(ERR(RichTextEnumBuffer(zero.data(), 4, Record, &seen)), ERR_ITEM_NOT_FOUND);
  // A zero header with a record behind it: that record cannot be reached.
  std::vector<BYTE> zero_then_record = {0, 0, 0, 0, 0, 0, 0x81, 0x02};
  EXPECT_EQ(RichTextEnumBuffer(zero_then_record.data(), 8, Record, &seen), ERR_QV_CORRUPT);
  std::vector<BYTE> record_then_padding = {0x81, 0x02, 0, 0, 0, 0};
  seen.records.clear();
  EXPECT_EQ(ERR(RichTextEnumBuffer(record_then_padding.data(), 6, Record, &seen)),
            ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(seen.records.size(), 1u);
}

}  // namespace
}  // namespace qv
