// Design lookup (names, aliases, classes, $Flags patterns) and profile
// documents over the fixture design database.
#include "search_fixture.h"

#include <sqlite3.h>

#include <cstring>
#include <string>

namespace qv {
namespace {

using testing::BuildFixtureDb;

class DesignTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    BuildFixtureDb("design.json", "design.nsf");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(DbOpen("design.nsf", &db_), NOERROR);
  }
  void TearDown() override { DbClose(db_); }

  NOTEID Find(const char* name, WORD note_class, const char* pattern, STATUS* status = nullptr) {
    NOTEID id = 77;
    STATUS s = DesignFindNote(db_, name, note_class, pattern, &id);
    if (status != nullptr) *status = s;
    if (s != NOERROR) {
      EXPECT_EQ(id, 0u);
      return 0;
    }
    return id;
  }

  std::string Title(NOTEID id) {
    NOTEHANDLE note = NULLHANDLE;
    if (NoteOpen(db_, id, 0, &note) != NOERROR) return "?";
    char buf[256];
    ItemGetText(note, "$TITLE", buf, sizeof buf);
    NoteClose(note);
    return buf;
  }

  NOTEID AddForm(const std::string& title, const std::string& flags) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NoteCreate(db_, &note), NOERROR);
    WORD cls = NOTE_CLASS_FORM;
    NoteSetInfo(note, _NOTE_CLASS, &cls);
    ItemSetText(note, "$TITLE", title.c_str(), MAXWORD_LEN);
    ItemSetText(note, "$Flags", flags.c_str(), MAXWORD_LEN);
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NoteGetInfo(note, _NOTE_ID, &id);
    NoteClose(note);
    return id;
  }

  // The note of the shared calendar profile: the fixture's one document
  // with an owner.
  NOTEID CalendarProfileId() {
    NOTEID id = 0;
    DHANDLE f = NULLHANDLE;
    const char* rule = "SELECT Owner != \"\"";
    const STATUS compiled = FormulaCompile(nullptr, 0, rule, static_cast<WORD>(std::strlen(rule)), &f, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(compiled, NOERROR);
    if (compiled != NOERROR) return 0;
    auto first = [](void* ctx, const SEARCH_MATCH* m, const void*) -> STATUS {
      *static_cast<NOTEID*>(ctx) = m->NoteID;
      return NOERROR;
    };
    EXPECT_EQ(DbSearch(db_, f, 0, NOTE_CLASS_DOCUMENT, nullptr, first, &id, nullptr), NOERROR);
    MemFree(f);
    return id;
  }

  DBHANDLE db_ = NULLHANDLE;
};

TEST_F(DesignTest, FindsFormByAliasWithViewPatternAndRefusesItWithImagePattern) {
  NOTEID reply = Find("Antwort", NOTE_CLASS_FORM, "-G40n^");
  ASSERT_NE(reply, 0u);
  EXPECT_EQ(Title(reply), "Reply|Reply|Antwort");
  EXPECT_EQ(Find("antwort", NOTE_CLASS_FORM, "-G40n^"), reply);  // case does not matter
  EXPECT_EQ(Find("  REPLY ", NOTE_CLASS_FORM, "*"), reply);

  STATUS s = 0;
  EXPECT_EQ(Find("Antwort", NOTE_CLASS_FORM, "+i", &s), 0u);
  EXPECT_EQ(s, ERR_QV_NOT_FOUND);
  NOTEID logo = Find("logo.gif", NOTE_CLASS_FORM, "+i");
  EXPECT_EQ(Title(logo), "Logo|logo.gif");

  // The class must match; "Memo" is no view, "Inbox" no form.
  EXPECT_EQ(Find("Memo", NOTE_CLASS_VIEW, "*", &s), 0u);
  EXPECT_EQ(Find("Inbox", NOTE_CLASS_FORM, "*", &s), 0u);
  // Part of a name or of an alias is not a name.
  EXPECT_EQ(Find("Rep", NOTE_CLASS_FORM, "*", &s), 0u);
  EXPECT_EQ(Find("Reply|Reply", NOTE_CLASS_FORM, "*", &s), 0u);
  EXPECT_EQ(Find("", NOTE_CLASS_FORM, "*", &s), 0u);
}

TEST_F(DesignTest, FlagPatterns) {
  const struct {
    const char* pattern;
    const char* flags;
    bool found;
  } cases[] = {
      {"-G40n^", "", true},          {"-G40n^", "C34WQ", false},  {"-G40n^", "^", false},
      {"-U-W", "CQ", true},          {"-U-W", "CUA3", false},     {"-U-W", "W", false},
      {"-UW", "C", true},            {"-UW", "W", false},         {"+i", "34CiQ", true},
      {"+i", "34CQ", false},         {"+iU", "U", true},          {"*gK", "gKQ", true},
      {"*gK", "g", false},           {"*", "anything", true},     {"*", "", true},
      {"(+U-40n*", "CUA3", true},    {"(+U-40n*", "CU4", false},  {"(+-*W", "C34WQ", true},
      {"(+-*W", "C3Q", false},       {"+g-K[];`,", "345CgQ", true}, {"+g-K[];`,", "345Cg;", false},
      {"-n", "N", true},  // letters are case-sensitive
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "pattern-form-" + std::to_string(n++);
    const NOTEID id = AddForm(name, c.flags);
    STATUS s = 0;
    EXPECT_EQ(Find(name.c_str(), NOTE_CLASS_FORM, c.pattern, &s), c.found ? id : 0u)
        << c.pattern << " on \"" << c.flags << "\"";
  }
}

TEST_F(DesignTest, ViewsSharedFieldsAndRemovedDesignNotes) {
  // By name: any view or folder; through the view pattern: not "G" ones.
  NOTEID inbox = 0;
  ASSERT_EQ(DesignFindViewByName(db_, "($Inbox)", &inbox), NOERROR);
  EXPECT_EQ(Title(inbox), "Inbox|($Inbox)");
  STATUS s = 0;
  EXPECT_EQ(Find("Inbox", NOTE_CLASS_VIEW, "-G40n^", &s), 0u);
  EXPECT_NE(Find("All Documents", NOTE_CLASS_VIEW, "-G40n^"), 0u);

  NOTEID field = 0;
  ASSERT_EQ(DesignFindSharedField(db_, "signature", &field), NOERROR);
  EXPECT_EQ(Title(field), "Signature");
  EXPECT_EQ(DesignFindSharedField(db_, "Memo", &field), ERR_QV_NOT_FOUND);

  // A deleted form is not found; a renamed one under its new name only.
  NOTEID memo = Find("Memo", NOTE_CLASS_FORM, "*");
  ASSERT_NE(memo, 0u);
  ASSERT_EQ(NoteDelete(db_, memo, 0), NOERROR);
  EXPECT_EQ(Find("Memo", NOTE_CLASS_FORM, "*", &s), 0u);
  NOTEID logo = Find("Logo", NOTE_CLASS_FORM, "*");
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NoteOpen(db_, logo, 0, &note), NOERROR);
  ASSERT_EQ(ItemSetText(note, "$TITLE", "Banner", MAXWORD_LEN), NOERROR);
  EXPECT_EQ(DesignNoteBeforeSave(note, 0), NOERROR);
  EXPECT_EQ(DesignNoteUpdate(note, 0), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NoteClose(note);
  EXPECT_EQ(Find("Logo", NOTE_CLASS_FORM, "*", &s), 0u);
  EXPECT_EQ(Find("Banner", NOTE_CLASS_FORM, "*"), logo);
  EXPECT_EQ(DesignNoteUpdate(note, 0), ERR_QV_INVALID_HANDLE);  // closed
}

// Answers are remembered per handle, and dropped when the design changes:
// through the same handle, through another handle of the database, and
// when a transaction that added a design note is rolled back.
TEST_F(DesignTest, RememberedAnswersFollowDesignChanges) {
  STATUS s = 0;
  EXPECT_EQ(Find("Quote", NOTE_CLASS_FORM, "*", &s), 0u);
  EXPECT_EQ(s, ERR_QV_NOT_FOUND);
  EXPECT_EQ(Find("Quote", NOTE_CLASS_FORM, "*", &s), 0u);  // remembered as missing
  const NOTEID quote = AddForm("Quote", "");
  EXPECT_EQ(Find("Quote", NOTE_CLASS_FORM, "*"), quote);

  // Another handle adds a form this one has looked for.
  EXPECT_EQ(Find("Invoice", NOTE_CLASS_FORM, "*", &s), 0u);
  DBHANDLE other = NULLHANDLE;
  ASSERT_EQ(DbOpen("design.nsf", &other), NOERROR);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NoteCreate(other, &note), NOERROR);
  WORD cls = NOTE_CLASS_FORM;
  NoteSetInfo(note, _NOTE_CLASS, &cls);
  ItemSetText(note, "$TITLE", "Invoice", MAXWORD_LEN);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NOTEID invoice = 0;
  NoteGetInfo(note, _NOTE_ID, &invoice);
  NoteClose(note);
  DbClose(other);
  EXPECT_EQ(Find("Invoice", NOTE_CLASS_FORM, "*"), invoice);
  // A writer in another process (here a connection of the test's own)
  // renames it.
  sqlite3* sql = nullptr;
  ASSERT_EQ(sqlite3_open(data_.File("design.nsf").c_str(), &sql), SQLITE_OK);
  const std::string rename =
      "UPDATE notes SET design_title = 'Bill' WHERE note_id = " + std::to_string(invoice);
  ASSERT_EQ(sqlite3_exec(sql, rename.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(sql);
  EXPECT_EQ(Find("Invoice", NOTE_CLASS_FORM, "*", &s), 0u);
  EXPECT_EQ(Find("Bill", NOTE_CLASS_FORM, "*"), invoice);

  // Found inside a transaction that is then rolled back: gone again.
  ASSERT_EQ(DbTransactionBegin(db_), NOERROR);
  ASSERT_NE(AddForm("Draft", ""), 0u);
  EXPECT_NE(Find("Draft", NOTE_CLASS_FORM, "*"), 0u);
  ASSERT_EQ(DbTransactionRollback(db_), NOERROR);
  EXPECT_EQ(Find("Draft", NOTE_CLASS_FORM, "*", &s), 0u);
  EXPECT_EQ(s, ERR_QV_NOT_FOUND);

  // A design note turned into a document is no longer found.
  ASSERT_EQ(NoteOpen(db_, quote, 0, &note), NOERROR);
  cls = NOTE_CLASS_DOCUMENT;
  NoteSetInfo(note, _NOTE_CLASS, &cls);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NoteClose(note);
  EXPECT_EQ(Find("Quote", NOTE_CLASS_FORM, "*", &s), 0u);
}

// A database made before the design lookup had its index gets it when it
// is opened, and the lookup's query reads through it.
TEST_F(DesignTest, OpeningAnOlderDatabaseAddsTheLookupIndex) {
  DbClose(db_);
  db_ = NULLHANDLE;
  sqlite3* sql = nullptr;
  ASSERT_EQ(sqlite3_open(data_.File("design.nsf").c_str(), &sql), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(sql, "DROP INDEX notes_design; PRAGMA user_version=1", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(sql);

  ASSERT_EQ(DbOpen("design.nsf", &db_), NOERROR);
  EXPECT_NE(Find("Memo", NOTE_CLASS_FORM, "*"), 0u);
  ASSERT_EQ(sqlite3_open(data_.File("design.nsf").c_str(), &sql), SQLITE_OK);
  auto first_text = [&](const char* query, int column) {
    sqlite3_stmt* q = nullptr;
    std::string text;
    EXPECT_EQ(sqlite3_prepare_v2(sql, query, -1, &q, nullptr), SQLITE_OK);
    if (sqlite3_step(q) == SQLITE_ROW && sqlite3_column_text(q, column) != nullptr)
      text = reinterpret_cast<const char*>(sqlite3_column_text(q, column));
    sqlite3_finalize(q);
    return text;
  };
  EXPECT_EQ(first_text("PRAGMA user_version", 0), "2");
  const std::string plan = first_text(
      "EXPLAIN QUERY PLAN SELECT note_id, design_title, design_flags FROM notes "
      "WHERE deleted = 0 AND (note_class & 32767) = 4 AND design_title IS NOT NULL "
      "ORDER BY note_id",
      3);
  EXPECT_NE(plan.find("notes_design"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
  sqlite3_close(sql);
}

std::string ValueText(WORD type, BLOCKID value, DWORD length) {
  const char* p = static_cast<const char*>(MemLock(value));
  std::string r = p && type == TYPE_TEXT ? std::string(p, length) : std::string();
  if (p != nullptr && type == TYPE_TEXT_LIST) {
    char* entry = nullptr;
    WORD n = 0;
    for (WORD i = 0; TextListGet(p, 0, i, &entry, &n) == NOERROR; ++i) {
      if (i != 0) r += ';';
      r.append(entry, n);
    }
  }
  MemUnlock(value);
  return r;
}

TEST_F(DesignTest, ProfileFieldsSharedAndPerUser) {
  WORD type = 9;
  BLOCKID value;
  DWORD length = 9;
  const char* profile = "calendarprofile";  // names compare without case
  ASSERT_EQ(ProfileGetField(db_, profile, static_cast<WORD>(std::strlen(profile)), nullptr, 0, "Owner", 5,
                            &type, &value, &length),
            NOERROR);
  EXPECT_EQ(type, TYPE_TEXT);
  EXPECT_EQ(ValueText(type, value, length), "CN=Ada Lovelace/O=Analytical");
  // The value stays valid while the profile is unchanged.
  BLOCKID again;
  ASSERT_EQ(ProfileGetField(db_, "CalendarProfile", 0, nullptr, 0, "owner", 0, &type, &again, &length), NOERROR);
  EXPECT_EQ(ValueText(type, value, length), "CN=Ada Lovelace/O=Analytical");

  const char* user = "CN=Ada Lovelace/O=Analytical";
  ASSERT_EQ(ProfileGetField(db_, "Delegation", 0, user, static_cast<WORD>(std::strlen(user)), "Delegates", 0,
                            &type, &value, &length),
            NOERROR);
  EXPECT_EQ(type, TYPE_TEXT_LIST);
  EXPECT_EQ(ValueText(type, value, length), "CN=Bob/O=Analytical;CN=Eve/O=Analytical");
  // Without the user it is another (absent) profile; a missing field is 546.
  EXPECT_EQ(ProfileGetField(db_, "Delegation", 0, nullptr, 0, "Delegates", 0, &type, &value, &length),
            ERR_QV_NOT_FOUND);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(ProfileGetField(db_, "CalendarProfile", 0, nullptr, 0, "Missing", 0, &type, &value, &length),
            ERR_ITEM_NOT_FOUND);

  // A changed profile gives its new value.
  const NOTEID id = CalendarProfileId();
  ASSERT_NE(id, 0u);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NoteOpen(db_, id, 0, &note), NOERROR);
  ASSERT_EQ(ItemSetText(note, "Owner", "CN=Grace Hopper/O=Navy", MAXWORD_LEN), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NoteClose(note);
  ASSERT_EQ(ProfileGetField(db_, "CalendarProfile", 0, nullptr, 0, "Owner", 0, &type, &value, &length), NOERROR);
  EXPECT_EQ(ValueText(type, value, length), "CN=Grace Hopper/O=Navy");

  // Removed: gone for good.
  EXPECT_EQ(ProfileRemove(db_, "CalendarProfile", 15, nullptr, 0), NOERROR);
  EXPECT_EQ(ProfileGetField(db_, "CalendarProfile", 0, nullptr, 0, "Owner", 0, &type, &value, &length),
            ERR_QV_NOT_FOUND);
  EXPECT_EQ(ProfileRemove(db_, "CalendarProfile", 15, nullptr, 0), ERR_QV_NOT_FOUND);
  EXPECT_EQ(ProfileRemove(db_, "", 0, nullptr, 0), ERR_QV_BAD_ARGUMENT);
}

// Two saves of a profile within one tick of the clock leave its modified time
// as it was: the cached note must still be taken for changed. The second save's
// time is set back to the first's in the file, as a save within the same
// hundredth of a second would have left it.
TEST_F(DesignTest, ProfileChangedWithinOneClockTickGivesItsNewValue) {
  WORD type = 0;
  BLOCKID value;
  DWORD length = 0;
  const NOTEID id = CalendarProfileId();
  ASSERT_NE(id, 0u);
  auto save_owner = [&](const char* owner) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteOpen(db_, id, 0, &note), NOERROR);
    ASSERT_EQ(ItemSetText(note, "Owner", owner, MAXWORD_LEN), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NoteClose(note);
  };
  auto stored_modified = [&]() {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open(data_.File("design.nsf").c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    std::string modified;
    if (sqlite3_prepare_v2(raw, "SELECT modified FROM notes WHERE note_id = ?1", -1, &q, nullptr) == SQLITE_OK) {
      sqlite3_bind_int64(q, 1, id);
      if (sqlite3_step(q) == SQLITE_ROW)
        modified.assign(static_cast<const char*>(sqlite3_column_blob(q, 0)),
                        static_cast<size_t>(sqlite3_column_bytes(q, 0)));
    }
    sqlite3_finalize(q);
    sqlite3_close(raw);
    return modified;
  };

  save_owner("CN=Grace Hopper/O=Navy");
  const std::string first_time = stored_modified();
  ASSERT_EQ(first_time.size(), 8u);
  ASSERT_EQ(ProfileGetField(db_, "CalendarProfile", 0, nullptr, 0, "Owner", 0, &type, &value, &length), NOERROR);
  EXPECT_EQ(ValueText(type, value, length), "CN=Grace Hopper/O=Navy");

  save_owner("CN=Alan Turing/O=Bletchley");
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(data_.File("design.nsf").c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "UPDATE notes SET modified = ?1 WHERE note_id = ?2", -1, &q, nullptr),
              SQLITE_OK);
    sqlite3_bind_blob(q, 1, first_time.data(), static_cast<int>(first_time.size()), SQLITE_STATIC);
    sqlite3_bind_int64(q, 2, id);
    EXPECT_EQ(sqlite3_step(q), SQLITE_DONE);
    sqlite3_finalize(q);
    sqlite3_close(raw);
  }
  ASSERT_EQ(stored_modified(), first_time);
  ASSERT_EQ(ProfileGetField(db_, "CalendarProfile", 0, nullptr, 0, "Owner", 0, &type, &value, &length), NOERROR);
  EXPECT_EQ(ValueText(type, value, length), "CN=Alan Turing/O=Bletchley");
}

}  // namespace
}  // namespace qv
