// Mail-box hook events: NSFNoteUpdate of a note of a mail box raises the
// mail-box event before anything is written, MailTransfer raises the send
// event, and the hooks' answers decide whether the operation goes on. Then
// the host program qvrouter running a hook library built by the tests.
#include "platform/nnotes.h"
#include "support/testing.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace qv {
namespace {

using testing::PlatformTest;

// What the in-process hook saw and what it answers.
struct HookState {
  std::vector<WORD> events;
  std::vector<std::uint64_t> args;  // the arguments of the last call
  STATUS answer = EM_CONTINUE;
  bool set_item = false;       // sets Hooked to "yes"
  bool resave = false;         // saves the note itself
  bool save_another = false;   // saves a new note into the same database
  bool stored_before = false;  // the note was found stored when the hook ran
  STATUS nested = NOERROR;     // status of the hook's own save
};
// The registered callback gets nothing but the event record, so it reaches the fixture's state
// through this pointer. It must be set for as long as Hook is registered, because Hook
// dereferences it unchecked.
HookState* g_state = nullptr;

STATUS Hook(EMEventRecord* r) {
  HookState& st = *g_state;
  st.events.push_back(r->EventId);
  // The send event has four argument slots and the mail-box event two, the note and the update
  // flags; copying four for both would record slots that the mail-box event does not define.
  const int slots = r->EventId == EM_MAILSENDNOTE ? 4 : 2;
  st.args.assign(r->Args, r->Args + slots);
  const auto note = static_cast<NOTEHANDLE>(r->Args[0]);
  ORIGINATORID oid;
  NoteGetInfo(note, _NOTE_OID, &oid);
  DBHANDLE db = NULLHANDLE;
  NoteGetInfo(note, _NOTE_DB, &db);
  const UNID unid{oid.File, oid.Note};
  // The lookup asks only whether the database already holds a note with this UNID, hence no
  // outputs. It has to come before the saves below, since the hook's own save would make it
  // succeed.
  st.stored_before = NoteGetInfoByUnid(db, &unid, nullptr, nullptr, nullptr, nullptr) == NOERROR;
  // Set ahead of the resave, so that the hook's own save already contains the item.
  if (st.set_item) ItemSetText(note, "Hooked", "yes", MAXWORD_LEN);
  if (st.resave) st.nested = NSFNoteUpdate(note, 0);
  if (st.save_another) {
    NOTEHANDLE other = NULLHANDLE;
    // Each step runs only if the one before succeeded, so nested keeps the first failure.
    st.nested = NoteCreate(db, &other);
    if (st.nested == NOERROR) st.nested = ItemSetText(other, "Subject", "from the hook", MAXWORD_LEN);
    if (st.nested == NOERROR) st.nested = NSFNoteUpdate(other, 0);
    NoteClose(other);
  }
  return st.answer;
}

// One line per document of the database: the texts of the items that it
// has, blank-separated, in note-id order.
std::vector<std::string> Documents(DBHANDLE db, const std::vector<const char*>& items) {
  // The search callback is a lambda without captures, as a plain function pointer requires;
  // database, item names and result travel through its void pointer instead.
  struct Context {
    DBHANDLE db;
    const std::vector<const char*>* items;
    std::vector<std::string> lines;
  } context{db, &items, {}};
  EXPECT_EQ(DbSearch(
                db, NULLHANDLE, 0, NOTE_CLASS_DOCUMENT, nullptr,
                [](void* c, const SEARCH_MATCH* m, const void*) -> STATUS {
                  auto* ctx = static_cast<Context*>(c);
                  NOTEHANDLE n = NULLHANDLE;
                  // A note that cannot be opened is passed over and the search goes on; a test
                  // notices it as a missing line.
                  if (NoteOpen(ctx->db, m->NoteID, 0, &n) != NOERROR) return NOERROR;
                  std::string line;
                  for (const char* item : *ctx->items) {
                    char text[64];
                    // An absent or empty item adds neither text nor blank: a note with Subject
                    // "note" and no Hooked gives "note", with it "note yes".
                    if (ItemGetText(n, item, text, sizeof text) == 0) continue;
                    if (!line.empty()) line += ' ';
                    line += text;
                  }
                  // Added even when empty, so that the number of lines still tells the number of
                  // documents opened.
                  ctx->lines.push_back(line);
                  NoteClose(n);
                  return NOERROR;
                },
                &context, nullptr),
            NOERROR);
  return context.lines;
}

class MailBoxEvents : public PlatformTest {
 protected:
  void SetUp() override {
    // Set before the registrations, from which point on Hook may be called.
    g_state = &state_;
    WORD recursion = 0;
    // Both registrations share one recursion id, which keeps a save made inside the hook from
    // calling it again. A deposit that follows a finished send event still reaches it.
    ASSERT_EQ(HookNewRecursionId(&recursion), NOERROR);
    ASSERT_EQ(HookRegister(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, Hook, recursion, &update_), NOERROR);
    ASSERT_EQ(HookRegister(EM_MAILSENDNOTE, EM_REG_BEFORE, Hook, recursion, &send_), NOERROR);
  }
  void TearDown() override {
    // Deregistered first, then the pointer is cleared; the other way round an event in between
    // would dereference null.
    HookDeregister(update_);
    HookDeregister(send_);
    g_state = nullptr;
  }
  // Saves a new note with the subject into the database; its status.
  STATUS Save(DBHANDLE db, const char* subject, NOTEID* id = nullptr) {
    NOTEHANDLE note = NULLHANDLE;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so does not compile in
    // a function that returns a status.
    EXPECT_EQ(NoteCreate(db, &note), NOERROR);
    EXPECT_EQ(ItemSetText(note, "Subject", subject, MAXWORD_LEN), NOERROR);
    // The status goes back to the caller unchecked, since some tests expect the save to be
    // refused.
    const STATUS s = NSFNoteUpdate(note, UPDATE_FORCE);
    if (id != nullptr) NoteGetInfo(note, _NOTE_ID, id);
    NoteClose(note);
    return s;
  }
  std::vector<std::string> Stored(DBHANDLE db) { return Documents(db, {"Subject", "Hooked"}); }

  HookState state_;
  DHANDLE update_ = NULLHANDLE, send_ = NULLHANDLE;
};

TEST_F(MailBoxEvents, RaisedForTheNotesOfMailBoxesOnly) {
  struct Case {
    const char* database;
    bool raised;
  };
  // Case does not matter, and a directory in front is ignored. A number after "mail" counts from 1
  // to 10, so 0 and 11 are ordinary databases, as is a name that merely begins with "mail.box".
  const Case cases[] = {
      {"mail.box", true},     {"MAIL.BOX", true},     {"mail1.box", true}, {"mail10.box", true},
      {"mail11.box", false},  {"mail0.box", false},   {"archive.nsf", false}, {"mail.box.nsf", false},
      {"sub/mail2.box", true},
  };
  std::filesystem::create_directory(data_.File("sub"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.database);
    ASSERT_EQ(DbCreate(c.database, "box", nullptr), NOERROR);
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(DbOpen(c.database, &db), NOERROR);
    // The state outlives the loop pass; without this a case that raises nothing would see the
    // event of an earlier one.
    state_.events.clear();
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteCreate(db, &note), NOERROR);
    // Saved directly rather than through Save, because the check below needs the open note's
    // handle and flags of its own choice to compare with what the hook received.
    ASSERT_EQ(NSFNoteUpdate(note, 0x0021), NOERROR);
    EXPECT_EQ(state_.events, c.raised ? std::vector<WORD>{EM_NSFNOTEUPDATEMAILBOX} : std::vector<WORD>{});
    // The arguments are not cleared between cases, so they mean something only if this case raised
    // the event.
    if (c.raised) {
      EXPECT_EQ(state_.args, (std::vector<std::uint64_t>{note, 0x0021}));
    }
    NoteClose(note);
    DbClose(db);
  }
}

TEST_F(MailBoxEvents, HookSeesTheNoteBeforeItIsWrittenAndMaySaveOtherNotes) {
  ASSERT_EQ(DbCreate("mail.box", "box", nullptr), NOERROR);
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen("mail.box", &db), NOERROR);
  state_.save_another = true;
  state_.set_item = true;
  ASSERT_EQ(Save(db, "deposited"), NOERROR);
  EXPECT_FALSE(state_.stored_before);
  // Outside any transaction: the hook's own save of another note succeeds
  // and does not reach the hook again.
  EXPECT_EQ(state_.nested, NOERROR);
  EXPECT_EQ(state_.events.size(), 1u);
  std::vector<std::string> stored = Stored(db);
  // The hook saves its note while the deposit is still waiting, so the test does not depend on
  // which of the two gets the lower note id.
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{"deposited yes", "from the hook"}));
  DbClose(db);
}

TEST_F(MailBoxEvents, TheHooksAnswerDecidesWhetherTheNoteIsStored) {
  struct Case {
    const char* what;
    STATUS answer;
    bool resave;
    STATUS status;
    std::vector<std::string> stored;
  };
  // Only EM_CONTINUE leads to a write; any other answer ends the save and becomes its status. With
  // NOERROR the caller therefore sees success although the database stays empty.
  const Case cases[] = {
      {"go on: stored with the hook's change", EM_CONTINUE, false, NOERROR, {"note yes"}},
      {"another status: not stored, the status returned", 1298, false, 1298, {}},
      {"success: the hook took the note over, nothing is stored", NOERROR, false, NOERROR, {}},
      {"a hook that saves the note itself is not called again", EM_CONTINUE, true, NOERROR, {"note yes"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets an empty box of its own, mail1.box to mail4.box. The scheme carries ten
    // cases: mail11.box would raise no event.
    const std::string box = "mail" + std::to_string(++n) + ".box";
    ASSERT_EQ(DbCreate(box.c_str(), "box", nullptr), NOERROR);
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(DbOpen(box.c_str(), &db), NOERROR);
    // Clears events and answers of the previous case; the settings for this one must follow it.
    state_ = HookState{};
    state_.answer = c.answer;
    state_.resave = c.resave;
    state_.set_item = true;
    EXPECT_EQ(Save(db, "note"), c.status);
    EXPECT_EQ(state_.events.size(), 1u);
    EXPECT_EQ(Stored(db), c.stored);
    DbClose(db);
  }
}

TEST_F(MailBoxEvents, MailTransferRaisesTheSendEvent) {
  ASSERT_EQ(DbCreate("mail.box", "box", nullptr), NOERROR);
  ASSERT_EQ(DbCreate("user.nsf", "user", nullptr), NOERROR);
  DBHANDLE user = NULLHANDLE, box = NULLHANDLE;
  ASSERT_EQ(DbOpen("user.nsf", &user), NOERROR);
  ASSERT_EQ(DbOpen("mail.box", &box), NOERROR);
  NOTEHANDLE mail = NULLHANDLE;
  // The mail is created in user.nsf but not saved there; MailTransfer works from the open note.
  ASSERT_EQ(NoteCreate(user, &mail), NOERROR);
  ASSERT_EQ(ItemSetText(mail, "Subject", "sent", MAXWORD_LEN), NOERROR);

  // The send is raised for the note given, then its copy is deposited.
  ASSERT_EQ(MailTransfer(mail), NOERROR);
  EXPECT_EQ(state_.events, (std::vector<WORD>{EM_MAILSENDNOTE, EM_NSFNOTEUPDATEMAILBOX}));
  EXPECT_EQ(Stored(box), (std::vector<std::string>{"sent"}));

  // Refused at the send event this time, so no copy is made and the mail-box event does not
  // follow.
  state_ = HookState{};
  state_.answer = 1298;
  EXPECT_EQ(MailTransfer(mail), 1298);
  EXPECT_EQ(state_.events, (std::vector<WORD>{EM_MAILSENDNOTE}));
  EXPECT_EQ(state_.args, (std::vector<std::uint64_t>{mail, 0, 0, 0}));
  EXPECT_EQ(Stored(box).size(), 1u);  // nothing more was sent
  NoteClose(mail);
  DbClose(user);
  DbClose(box);
}

// ---------------------------------------------------------------------------
// The host program.

class HostProgram : public PlatformTest {
 protected:
  void SetUp() override {
    // The hook library reads both settings inside the host program: KitType 2 is its condition for
    // registering, and the log is how the test learns what it saw.
    data_.WriteIni({"KitType=2", "TestHookLog=" + data_.File("hook.log")});
    testing::WriteFile(data_.File("notes.json"), R"({"notes": [
      {"Form": "Memo", "Subject": "first", "SendTo": ["a@example.com", "b@example.com"]},
      {"Form": "Memo", "Subject": "second", "HookAction": "resave"},
      {"Form": "Memo", "Subject": "third", "HookAction": "refuse", "Size": 3}]})");
  }
  testing::ProgramRun Run(const std::string& host, const std::string& database, bool send = false) {
    // The first argument, "=" and a path, points the program at the test's own ini file; library,
    // database and notes file follow in that order.
    std::vector<std::string> args = {std::string("=").append(data_.ini_path()), QV_TEST_HOOK, database,
                                     data_.File("notes.json")};
    if (send) args.push_back("--send");
    return testing::RunProgram(host, args);
  }
  // The library appends to the log, so a comparison with the whole text holds for one program run
  // per test.
  std::string Log() { return testing::ReadFile(data_.File("hook.log")); }
  std::vector<std::string> Stored(const char* database) {
    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(DbOpen(database, &db), NOERROR);
    // The library sets HookSeen or Resaved, not both, so either way the line ends in a single
    // "yes"; without the hook it is the subject alone.
    std::vector<std::string> lines = Documents(db, {"Subject", "HookSeen", "Resaved"});
    DbClose(db);
    return lines;
  }
};

TEST_F(HostProgram, RunsTheHookLibraryAgainstAMailBox) {
  ASSERT_EQ(DbCreate("mail.box", "box", nullptr), NOERROR);
  const testing::ProgramRun r = Run(QVROUTER_BIN, "mail.box");
  // A refused note does not fail the program; it still exits with 0.
  ASSERT_EQ(r.code, 0) << r.err;
  // The note ids in the output are left open: one "stored" line must begin the output and another
  // must start a later line.
  EXPECT_EQ(r.out.find("stored NT"), 0u) << r.out;
  EXPECT_NE(r.out.find("\nstored NT"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nrefused: "), std::string::npos) << r.out;
  // One event per deposit; the hook's own save of the second note does not
  // reach it again.
  EXPECT_EQ(Log(),
            "attach 1\ninitialize status=0\nevent 164 first\nevent 164 second\nresave status=0\n"
            "event 164 third\nattach 0\n");
  // Going on stores the note with the hook's change; a refusal stores nothing.
  EXPECT_EQ(Stored("mail.box"), (std::vector<std::string>{"first yes", "second yes"}));
}

TEST_F(HostProgram, RaisesNothingForNotesSavedInAnotherDatabase) {
  ASSERT_EQ(DbCreate("archive.nsf", "archive", nullptr), NOERROR);
  const testing::ProgramRun r = Run(QVROUTER_BIN, "archive.nsf");
  ASSERT_EQ(r.code, 0) << r.err;
  // The library did register, as status=0 shows, but archive.nsf is no mail box. Even the note
  // marked "refuse" is therefore stored.
  EXPECT_EQ(Log(), "attach 1\ninitialize status=0\nattach 0\n");
  EXPECT_EQ(Stored("archive.nsf"), (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(HostProgram, SendingRaisesTheSendEventThenTheDeposit) {
  ASSERT_EQ(DbCreate("mail.box", "box", nullptr), NOERROR);
  ASSERT_EQ(DbCreate("user.nsf", "user", nullptr), NOERROR);
  const testing::ProgramRun r = Run(QVROUTER_BIN, "user.nsf", true);
  ASSERT_EQ(r.code, 0) << r.err;
  // The third note passes the send event, where the library answers EM_CONTINUE before it looks at
  // HookAction, and is refused at the deposit. The text is that of status 1298.
  EXPECT_EQ(r.out, "sent\nsent\nrefused: No target found\n");
  EXPECT_EQ(Log(),
            "attach 1\ninitialize status=0\n"
            "event 83 flags=0 first\nevent 164 first\n"
            "event 83 flags=0 second\nevent 164 second\nresave status=0\n"
            "event 83 flags=0 third\nevent 164 third\nattach 0\n");
  EXPECT_EQ(Stored("mail.box"), (std::vector<std::string>{"first yes", "second yes"}));
  // Sending leaves nothing behind in the database in which the mails were made.
  EXPECT_EQ(Stored("user.nsf"), std::vector<std::string>{});
}

TEST_F(HostProgram, AHostOfAnotherNameIsLeftAlone) {
  // The library decides by the host's file name: under another name it
  // registers nothing, and deposits go on untouched.
  const std::string host = data_.File("qvhost");
  std::filesystem::copy_file(QVROUTER_BIN, host);
  // The add option keeps the copy's other permission bits; the default would replace them all with
  // this one.
  std::filesystem::permissions(host, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  ASSERT_EQ(DbCreate("mail.box", "box", nullptr), NOERROR);
  const testing::ProgramRun r = Run(host, "mail.box");
  ASSERT_EQ(r.code, 0) << r.err;
  // EMInitialize returns NOERROR when it declines, so the library stays loaded and still logs its
  // detach.
  EXPECT_EQ(Log(), "attach 1\nexcluded in qvhost\nattach 0\n");
  EXPECT_EQ(Stored("mail.box"), (std::vector<std::string>{"first", "second", "third"}));
}

}  // namespace
}  // namespace qv
