// The mail hook in this process: its callback's pass, hold and conversion
// chain on notes of a mail box (the host's event records built here), its
// initialisation where this process is excluded, and its note-open tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "platform/extmgr.h"
#include "platform/memory.h"
#include "platform/mime_message.h"
#include "platform/nsf.h"
#include "platform/test_hooks.h"
#include "platform/task.h"
#include "server/jobcontext.h"
#include "server/journal.h"
#include "server/mailhook.h"
#include "server/qvtexts.h"
#include "server/settings.h"
#include "server/taskpool.h"
#include "support/testing.h"

namespace qv {
namespace {

// Both fields are borrowed pointers. The tables below fill them with string literals, which
// outlive each use.
struct Item {
  const char* name;
  const char* text;
};

// The hook works through globals, and this fixture points them at its own members. SetUp fills
// them before a test calls the callback, and TearDown clears them before the members are
// destroyed. A test that changes a global need not put it back for the next test.
class MailHookCallback : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings({});
    ASSERT_EQ(DbCreate("mail.box", "box", nullptr), NOERROR);
    ASSERT_EQ(DbOpen("mail.box", &box_), NOERROR);
    // The hook's state is filled by hand, without EMInitialize, so the tests call EMCallback
    // directly and nothing is registered with the host.
    EMHook = EMHookState{};
    EMHook.forced_result = EM_CONTINUE;
    std::snprintf(EMHook.label, sizeof EMHook.label, "Router");
    session_ = std::make_unique<LSXLsiSession>();
    // The global only borrows the session; session_ owns it. A test may set QVSession to null
    // without leaking it.
    QVSession = session_.get();
    QVConfig = &config_;
    QVProcessingLevel = 1;
  }
  void TearDown() override {
    // The notes belong to the mail box, so they are closed before its database handle is.
    for (NOTEHANDLE n : notes_) NoteClose(n);
    DbClose(box_);
    QVSession = nullptr;
    QVConfig = nullptr;
    EMHook = EMHookState{};
  }
  // config_ is read again in place. QVConfig points at it, so the callback sees the new settings
  // without the pointer being set anew.
  void Settings(const std::vector<std::string>& lines) {
    dir_.WriteIni(lines);
    ReadServerSettings(&config_);
  }
  // A memo of the mail box in memory, as the host hands it over.
  NOTEHANDLE Note(const std::vector<Item>& items, bool with_body = true) {
    // The note is never written to the database here. JournalNoteItems relies on this: the mail it
    // makes does not turn up when the mail box's notes are listed. The handle goes into notes_, so
    // the caller must not close it.
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NoteCreate(box_, &note), NOERROR);
    notes_.push_back(note);
    if (with_body) ItemSetText(note, "Body", "Plain body text.", MAXWORD_LEN);
    for (const Item& i : items) ItemSetText(note, i.name, i.text, MAXWORD_LEN);
    return note;
  }
  STATUS Deposit(NOTEHANDLE note, WORD flags = 0, WORD type = EM_BEFORE, WORD event = EM_NSFNOTEUPDATEMAILBOX) {
    // The flags go into both slots 1 and 2, so a case gives them once for either event. args_ is a
    // member, so the record's pointer stays valid throughout the call.
    args_[0] = note;
    args_[1] = flags;
    args_[2] = flags;
    args_[3] = 0;
    EMEventRecord record;
    record.EventId = event;
    record.NotificationType = type;
    record.Args = args_;
    return EMCallback(&record);
  }
  static std::string Text(NOTEHANDLE note, const char* name) {
    char text[256] = {};
    // An absent item gives "(none)" and an empty one gives "", so a test can tell an untouched
    // note from one with a blank item.
    if (NSFItemInfo(note, name, 0, nullptr, nullptr, nullptr, nullptr) != NOERROR) return "(none)";
    ItemGetText(note, name, text, sizeof text);
    return text;
  }
  static WORD BodyType(NOTEHANDLE note) {
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    // Only the first Body item is looked at, and 0 stands for a note without one.
    return NSFItemInfo(note, "Body", 0, &item, &type, &value, &length) == NOERROR ? type : 0;
  }

  // Members are destroyed in reverse order, so the session and the settings are gone before the
  // data directory is.
  testing::TempDataDir dir_;
  QVServerConfig config_{};
  std::unique_ptr<LSXLsiSession> session_;
  DBHANDLE box_ = NULLHANDLE;
  std::vector<NOTEHANDLE> notes_;
  std::uint64_t args_[4] = {};
};

// What the callback made of a note: its answer, the routing state it left
// ("(none)" when the note was neither held nor marked) and the Body type.
struct Outcome {
  STATUS result;
  std::string routing;
  WORD body;
};

TEST_F(MailHookCallback, PassesHoldsOrConvertsByTheChainOfTests) {
  // The first three ways use the mailbox update event, or replace its type or its id. kSend uses
  // the mail-send event, which has a skip flag of its own in the table.
  enum Send { kDeposit, kAfter, kOtherEvent, kSend };
  struct Case {
    const char* what;
    std::vector<std::string> ini;
    std::vector<Item> items;
    WORD flags;
    Send how;
    // What the hook is set to answer for passing mail. Rows that use 3 show where an answer comes
    // from: journaled mail still gives 725, so that answer is fixed, while the mail held over a
    // "BUSY" state gives 3, the set value.
    STATUS forced;
    Outcome want;
  };
  const std::string held = "HOLD";
  const Case cases[] = {
      {"a memo under QRVAMultiProcess is held", {"QRVAMultiProcess=1"}, {{"Form", "Memo"}}, 0, kDeposit, 725,
       {725, held, TYPE_TEXT}},
      {"an after-notification is not touched", {"QRVAMultiProcess=1"}, {{"Form", "Memo"}}, 0, kAfter, 725,
       {725, "(none)", TYPE_TEXT}},
      {"another event is not touched", {"QRVAMultiProcess=1"}, {{"Form", "Memo"}}, 0, kOtherEvent, 725,
       {725, "(none)", TYPE_TEXT}},
      {"a deletion passes", {"QRVAMultiProcess=1"}, {{"Form", "Memo"}}, 0x8000, kDeposit, 725,
       {725, "(none)", TYPE_TEXT}},
      {"a send with 0x400 passes", {"QRVAMultiProcess=1"}, {{"Form", "Memo"}}, 0x400, kSend, 725,
       {725, "(none)", TYPE_TEXT}},
      {"a send without it is held", {"QRVAMultiProcess=1"}, {{"Form", "Memo"}}, 0, kSend, 725,
       {725, held, TYPE_TEXT}},
      {"RoutingState under QRVAConflictMethod 1 gives 725 whatever QRVAForceRC says",
       {"QRVAMultiProcess=1", "QRVAConflictMethod=1"}, {{"Form", "Memo"}, {"RoutingState", "BUSY"}}, 0, kDeposit,
       3, {725, "BUSY", TYPE_TEXT}},
      {"RoutingState without the conflict method is held over", {"QRVAMultiProcess=1"},
       {{"Form", "Memo"}, {"RoutingState", "BUSY"}}, 0, kDeposit, 3, {3, held, TYPE_TEXT}},
      {"journaled mail gives 725", {"QRVAMultiProcess=1"}, {{"Form", "Memo"}, {"$QRVAJournalStatus", "done"}}, 0,
       kDeposit, 3, {725, "(none)", TYPE_TEXT}},
      {"QRVAEnabled 0 passes", {"QRVAMultiProcess=1", "QRVAEnabled=0"}, {{"Form", "Memo"}}, 0, kDeposit, 725,
       {725, "(none)", TYPE_TEXT}},
      {"an excluded form passes", {"QRVAMultiProcess=1", "QRVAExcludeForm1=Memo"}, {{"Form", "Memo"}}, 0,
       kDeposit, 725, {725, "(none)", TYPE_TEXT}},
      {"the ninth excluded form as the stored form passes",
       {"QRVAMultiProcess=1", "QRVAExcludeForm1=A", "QRVAExcludeForm2=B", "QRVAExcludeForm3=C",
        "QRVAExcludeForm4=D", "QRVAExcludeForm5=E", "QRVAExcludeForm6=F", "QRVAExcludeForm7=G",
        "QRVAExcludeForm8=H", "QRVAExcludeForm9=Survey"},
       {{"Form", "Memo"}, {"$TITLE", "Survey"}}, 0, kDeposit, 725, {725, "(none)", TYPE_TEXT}},
      {"restrict-to-mail passes another form", {"QRVAMultiProcess=1", "QRVARestrictToMail=1"},
       {{"Form", "Expense"}}, 0, kDeposit, 725, {725, "(none)", TYPE_TEXT}},
      {"restrict-to-mail passes a note without a form", {"QRVAMultiProcess=1", "QRVARestrictToMail=1"}, {}, 0,
       kDeposit, 725, {725, "(none)", TYPE_TEXT}},
      {"another form without restrict-to-mail is held", {"QRVAMultiProcess=1"}, {{"Form", "Expense"}}, 0,
       kDeposit, 725, {725, held, TYPE_TEXT}},
      {"a reply is held", {"QRVAMultiProcess=1"}, {{"Form", "reply"}}, 0, kDeposit, 725, {725, held, TYPE_TEXT}},
      {"a stamped note passes", {"QRVAMultiProcess=1"}, {{"Form", "Memo"}, {"QuorvantaStamp", "1"}}, 0,
       kDeposit, 725, {725, "(none)", TYPE_TEXT}},
      {"journaling with override 1 holds", {"QRVAJournaling=1", "QRVAJournalingOverride=1"}, {{"Form", "Memo"}},
       0, kDeposit, 725, {725, held, TYPE_TEXT}},
      {"journaling with override 3 holds mail with attachments",
       {"QRVAJournaling=1", "QRVAJournalingOverride=3"}, {{"Form", "Memo"}, {"$FILE", "x"}}, 0, kDeposit, 725,
       {725, held, TYPE_TEXT}},
      {"the bit bucket converts and answers 0", {"QRVASendToBitBucket=1"}, {{"Form", "Memo"}}, 0, kDeposit, 725,
       {0, "(none)", TYPE_MIME_PART}},
      {"a memo without multi-process is converted", {}, {{"Form", "Memo"}}, 0, kDeposit, 725,
       {725, "(none)", TYPE_MIME_PART}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Settings, forced answer and processing level outlive a row, so each is set again. A row then
    // does not depend on those before it.
    Settings(c.ini);
    EMHook.forced_result = c.forced;
    QVProcessingLevel = 1;
    const NOTEHANDLE note = Note(c.items);
    STATUS result = 0;
    switch (c.how) {
      case kDeposit: result = Deposit(note, c.flags); break;
      case kAfter: result = Deposit(note, c.flags, EM_AFTER); break;
      case kOtherEvent: result = Deposit(note, c.flags, EM_BEFORE, 5); break;
      case kSend: result = Deposit(note, c.flags, EM_BEFORE, EM_MAILSENDNOTE); break;
    }
    // The answer alone does not tell the outcomes apart. With 725 forced, a deletion, a held memo
    // and a converted memo all return 725; only the routing state shows the hold, and only the
    // Body type shows the conversion.
    EXPECT_EQ(result, c.want.result);
    EXPECT_EQ(Text(note, "RoutingState"), c.want.routing);
    EXPECT_EQ(BodyType(note), c.want.body);
  }
}

TEST_F(MailHookCallback, MimeMailPassesWithoutJournalingAndNoteHandlesAreChecked) {
  Settings({"QRVAMultiProcess=1"});
  // The note starts without a Body, so the one stored from the MIME text is the first and only one
  // that BodyType can find.
  const NOTEHANDLE note = Note({{"Form", "Memo"}}, false);
  const char part[] = "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nHello\r\n";
  // The length leaves out the literal's closing zero byte, which is no part of the message.
  ASSERT_EQ(StoreMimeMessage(note, "Body", part, sizeof part - 1), NOERROR);
  EXPECT_EQ(Deposit(note), EM_CONTINUE);
  EXPECT_EQ(Text(note, "RoutingState"), "(none)");
  EXPECT_EQ(BodyType(note), TYPE_MIME_PART);

  // With 3 as the forced answer, EM_CONTINUE in the next two checks cannot come from the setting.
  // A null note and a missing session are both answered before it is used.
  EMHook.forced_result = 3;
  EXPECT_EQ(Deposit(NULLHANDLE), EM_CONTINUE);
  QVSession = nullptr;
  EXPECT_EQ(Deposit(Note({{"Form", "Memo"}})), EM_CONTINUE);
}

TEST_F(MailHookCallback, ProcessingDisabledIsLoggedOnceWhenItChanges) {
  Settings({"QRVAMultiProcess=1", "QRVAEnabled=0", "QRVADebug=1"});
  // The capture starts after the settings are read, so the count covers what the three deposits
  // write.
  testing::LogCapture log;
  // Each deposit gets a new note, so the single log line does not come from one note being
  // recognised again.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Deposit(Note({{"Form", "Memo"}})), EM_CONTINUE);
  const std::string text = log.Text();
  size_t n = 0;
  for (size_t at = text.find("Processing disabled"); at != std::string::npos;
       at = text.find("Processing disabled", at + 1))
    ++n;
  EXPECT_EQ(n, 1u) << text;
}

TEST_F(MailHookCallback, WithoutAPropertyBlockRichTextMailIsHeldNotRefused) {
  // With no settings this memo would be converted, as the last row of the chain test shows. The
  // hold below is therefore the result of the failed allocation alone.
  Settings({});
  const NOTEHANDLE note = Note({{"Form", "Memo"}});
  testing::LogCapture log;
  // The failure is armed only once the note and the log capture exist, so it strikes the first
  // allocation within the callback. It is switched off again before the checks, which may allocate
  // too.
  PlatformFailNextAllocations(1);
  const STATUS result = Deposit(note);
  PlatformFailNextAllocations(0);
  EXPECT_EQ(result, EM_CONTINUE);
  EXPECT_EQ(Text(note, "RoutingState"), "HOLD");
  EXPECT_TRUE(log.Contains("Failed to allocate space for properties")) << log.Text();
}

TEST_F(MailHookCallback, InitialisationInAnExcludedProcess) {
  // The test program's file name holds "server" and "st": no kind here.
  struct Case {
    const char* what;
    std::vector<std::string> ini;
    STATUS forced;
  };
  const Case cases[] = {
      {"QRVAForceRC absent", {"KitType=2"}, 725},
      {"QRVAForceRC 0 would discard passing mail", {"KitType=2", "QRVAForceRC=0"}, 725},
      {"QRVAForceRC without digits", {"KitType=2", "QRVAForceRC=abc"}, 725},
      {"QRVAForceRC 3", {"KitType=2", "QRVAForceRC=3"}, 3},
      {"QRVAForceRC with leading digits", {"KitType=1", "QRVAForceRC=12x"}, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the file is written and config_ is left as it was, so the expected value has to come
    // from EMInitialize's own reading of the settings.
    dir_.WriteIni(c.ini);
    // The state is cleared for each row. Otherwise the call would count as a repeated one and
    // return without reading the row's settings.
    EMHook = EMHookState{};
    EXPECT_EQ(EMInitialize(), NOERROR);
    EXPECT_EQ(EMHook.forced_result, c.forced);
    EXPECT_EQ(EMHook.initialised, 0);
    EXPECT_STREQ(EMHook.label, "NONE");
    // A second call returns at once and changes nothing.
    dir_.WriteIni({"KitType=2", "QRVAForceRC=9"});
    // The file now says 9, a value that no row expects, so a second reading of the settings would
    // show in forced_result.
    EXPECT_EQ(EMInitialize(), NOERROR);
    EXPECT_EQ(EMHook.forced_result, c.forced);
  }
  EMHook = EMHookState{};
}

// A registration the host refuses stops the table: the rows before it stay
// registered, the host's status is returned and logged, and neither session
// nor configuration is made. The termination deregisters what was registered.
TEST_F(MailHookCallback, ARefusedRegistrationStopsTheTable) {
  struct Case {
    const char* what;
    // How many registrations the host accepts before it refuses one: 0 refuses the first row of
    // the table, 1 lets the first through and refuses the second.
    int passing;
    bool first_registered;
  };
  const Case cases[] = {
      {"the first registration fails", 0, false},
      {"the second registration fails", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.WriteIni({"KitType=2", "QRVADebug=2"});
    EMHook = EMHookState{};
    EMHook.callback = EMCallback;
    // SetUp has filled both globals. They are emptied here so that the null checks below show that
    // EMInitialize made neither.
    QVSession = nullptr;
    QVConfig = nullptr;
    testing::LogCapture log;
    // The test program's own name leads to the label "NONE" and no registration. Under this name
    // the process counts as "Router", and the table is reached.
    PlatformSetModuleFileName("/opt/notes/qvrouter");
    PlatformFailHookRegisterAfter(c.passing, ERR_QV_NO_MEMORY);
    const STATUS result = EMInitialize();
    // Both overrides are process-wide and are undone before the first check, so a failing check
    // cannot leave them set for later tests.
    PlatformFailHookRegisterAfter(-1, NOERROR);
    PlatformSetModuleFileName(nullptr);

    EXPECT_EQ(result, ERR_QV_NO_MEMORY);
    EXPECT_STREQ(EMHook.label, "Router");
    // The handle is copied now because EMTerminate empties the table, and the last check still
    // needs it.
    const DHANDLE first = EMRegistrations[0].registration;
    EXPECT_EQ(first != NULLHANDLE, c.first_registered);
    EXPECT_EQ(EMRegistrations[1].registration, NULLHANDLE);
    EXPECT_TRUE(log.Contains("General Error Initializing Extension Manager")) << log.Text();
    EXPECT_EQ(QVSession, nullptr);
    EXPECT_EQ(QVConfig, nullptr);

    EMTerminate();
    EXPECT_EQ(EMRegistrations[0].registration, NULLHANDLE);
    // A second deregistration must be refused as an invalid handle. This shows that the host
    // really released the hook, and not just that the table's entry was emptied.
    if (first != NULLHANDLE) EXPECT_EQ(HookDeregister(first), ERR_QV_INVALID_HANDLE);
  }
}

TEST_F(MailHookCallback, NoteOpenTests) {
  ASSERT_EQ(DbCreate("user.nsf", "user", nullptr), NOERROR);
  ASSERT_EQ(DbCreate("~tmp.nsf", "tmp", nullptr), NOERROR);
  DBHANDLE user = NULLHANDLE, tilde = NULLHANDLE;
  ASSERT_EQ(DbOpen("user.nsf", &user), NOERROR);
  ASSERT_EQ(DbOpen("~tmp.nsf", &tilde), NOERROR);
  // Unlike the fixture's Note, this takes the database as an argument and adds no Body, since
  // these tests depend on items such as Form and From.
  auto note_in = [&](DBHANDLE db, const std::vector<Item>& items) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NoteCreate(db, &note), NOERROR);
    notes_.push_back(note);
    for (const Item& i : items) ItemSetText(note, i.name, i.text, MAXWORD_LEN);
    return note;
  };
  struct Case {
    const char* what;
    DBHANDLE db;
    std::vector<Item> items;
    const char* label;
    int client, server, exclude;
    int want;
  };
  // Many rows differ from another in one input, which shows what decides. The mail-box memo gives
  // 1 under "Router:Open" but 0 under "Server:Open", and 0 once exclude is 1, while the same memo
  // in user.nsf still gives 1 with exclude set.
  const Case cases[] = {
      {"a memo in the mail box", box_, {{"Form", "Memo"}}, "Router:Open", 0, 1, 0, 1},
      {"a path starting with ~", tilde, {{"Form", "Memo"}}, "Router:Open", 0, 1, 0, 0},
      {"mail-box exclusion refuses mail.box", box_, {{"Form", "Memo"}}, "Router:Open", 0, 1, 1, 0},
      {"mail-box exclusion lets a mail file go on", user, {{"Form", "Memo"}}, "Router:Open", 0, 1, 1, 1},
      {"a server open of a mail box", box_, {{"Form", "Memo"}}, "Server:Open", 0, 1, 0, 0},
      {"no form, a From", box_, {{"From", "CN=Anna"}}, "Router:Open", 0, 1, 0, 1},
      {"neither form nor From", box_, {{"Subject", "x"}}, "Router:Open", 0, 1, 0, 0},
      {"another form", box_, {{"Form", "Expense"}}, "Router:Open", 0, 1, 0, 0},
      {"$QRVAOverride", box_, {{"Form", "Memo"}, {"$QRVAOverride", "Yes"}}, "Router:Open", 0, 1, 0, 0},
      {"a client open inside a mail box", box_, {{"Form", "Reply"}}, "Client:Open", 1, 0, 0, 1},
      {"a client open outside a mail box", user, {{"Form", "Reply"}}, "Client:Open", 1, 0, 0, 0},
      {"a client open of another form", box_, {{"Form", "Expense"}}, "Client:Open", 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NOTEHANDLE note = note_in(c.db, c.items);
    EXPECT_EQ(ShouldProcessOpenedNote(c.db, note, c.label, c.client, c.server, c.exclude), c.want);
  }
  // Each call has one null handle, and the other arguments are like those of the first row, which
  // gives 1. The 0 is thus due to the null handle.
  EXPECT_EQ(ShouldProcessOpenedNote(NULLHANDLE, note_in(box_, {{"Form", "Memo"}}), "R", 0, 1, 0), 0);
  EXPECT_EQ(ShouldProcessOpenedNote(box_, NULLHANDLE, "R", 0, 1, 0), 0);
  // No editor runs here: never being modified.
  EXPECT_EQ(EvaluateDocBeingEdited(note_in(box_, {{"Form", "Memo"}})), 0);
  DbClose(user);
  DbClose(tilde);
}

// The journal note of one mail, written into the mail box: which items it
// takes from the mail and from the settings.
TEST_F(MailHookCallback, JournalNoteItems) {
  struct Case {
    const char* what;
    std::vector<std::string> ini;
    std::vector<Item> items;
    // When this is false the row expects no journal note, and the three texts after it are not
    // looked at.
    bool journaled;
    const char* subject;
    const char* send_to;
    const char* recipient;
  };
  const Case cases[] = {
      {"a mail with its subject and SendTo", {"QRVAJournalingRecipient=journal@example.com"},
       {{"Form", "Memo"}, {"Subject", "Figures"}, {"SendTo", "bob@example.com"}}, true, "Figures",
       "bob@example.com", "journal@example.com"},
      {"no subject, no SendTo", {"QRVAJournalingRecipient=journal@example.com"}, {{"Form", "Memo"}}, true,
       "No Subject", "journal@example.com", "journal@example.com"},
      {"a failing directory lookup takes the setting",
       {"QRVAJournalingRecipient=journal@example.com", "QRVAJournalingItem=InternetAddress"},
       {{"Form", "Memo"}, {"Subject", "Lookup"}, {"IntendedRecipient", "bob@example.com"}}, true, "Lookup",
       "journal@example.com", "journal@example.com"},
      {"no recipient at all", {}, {{"Form", "Memo"}, {"Subject", "Nobody"}}, true, "Nobody", "", ""},
      {"a journal note itself is not journaled", {"QRVAJournalingRecipient=journal@example.com"},
       {{"Form", "Memo"}, {"$QRVAOverride", "Yes"}}, false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings(c.ini);
    const NOTEHANDLE mail = Note(c.items);
    QVJobContext ctx{};
    ctx.session = session_.get();
    ctx.config = &config_;
    // The call succeeds also for the mail that is not to be journaled, so the status cannot tell
    // the two cases apart. The count of notes below does.
    EXPECT_EQ(CreateJournalNote(&ctx, box_, mail), NOERROR);
    VexilQVDeallocate(&ctx);
    std::vector<NOTEID> ids;
    DbEnumNotes(
        box_,
        [](NOTEID id, WORD note_class, BOOL deleted, void* out) -> STATUS {
          // The lambda captures nothing, because it is passed as a plain function pointer; the
          // list reaches it through the void pointer. Deleted entries are skipped, so journal
          // notes removed by earlier rows are not counted.
          if (deleted == 0 && (note_class & NOTE_CLASS_DOCUMENT) != 0) static_cast<std::vector<NOTEID>*>(out)->push_back(id);
          return NOERROR;
        },
        &ids);
    // This has to be a fatal check, since ids[0] is read further down. One note is expected for a
    // journaled mail and none for the other.
    ASSERT_EQ(ids.size(), c.journaled ? 1u : 0u);
    if (!c.journaled) continue;
    NOTEHANDLE journal = NULLHANDLE;
    ASSERT_EQ(NoteOpen(box_, ids[0], 0, &journal), NOERROR);
    EXPECT_EQ(Text(journal, "Subject"), c.subject);
    EXPECT_EQ(Text(journal, "SendTo"), c.send_to);
    EXPECT_EQ(Text(journal, "Recipients"), c.recipient);
    EXPECT_EQ(Text(journal, "IntendedRecipient"), c.recipient);
    EXPECT_EQ(Text(journal, "$QRVAOverride"), "Yes");
    EXPECT_EQ(Text(journal, "$QRVAJournalVersion"), "4.6");
    // The mail's own Body is plain text, so a MIME part here shows that the journal note got a
    // Body in another form.
    EXPECT_EQ(BodyType(journal), TYPE_MIME_PART);
    NoteClose(journal);
    // The journal note is removed so that the next row starts without one and its count of 1 or 0
    // holds.
    NoteDelete(box_, ids[0], 0);
  }
}

}  // namespace
}  // namespace qv
