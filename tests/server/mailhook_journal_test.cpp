// Journaling through the mail hook: mail deposited under QRVAJournaling gets
// one journal note in its mail box, written on the spot by the hook or, for
// mail the hook held, by the Message Processor when it releases it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "mailbox_support.h"
#include "platform/nsf.h"
#include "support/testing.h"

namespace qv {
namespace {

using nlohmann::json;
using namespace mailbox_test;

// The items of every document of the box, by name.
struct Document {
  // Filled through Text, so a missing item reads "(none)" while an item that is present but empty
  // reads "". The checks below rely on that difference.
  std::string subject, form, send_to, recipients, intended, override_item, version, report, journal_status,
      routing;
  WORD body_type = 0;
  // Kept so that CheckJournaled can name the journal note to qvdb after the database is closed.
  NOTEID id = 0;
};

std::string Text(NOTEHANDLE note, const char* name) {
  char text[512] = {};
  if (NSFItemInfo(note, name, 0, nullptr, nullptr, nullptr, nullptr) != NOERROR) return "(none)";
  ItemToText(note, name, text, sizeof text, ',');
  return text;
}

// Gathers the ids first and opens the notes afterwards, one at a time, closing each before the
// next. The result follows the order of enumeration, which callers must not take as mail first,
// journal second.
std::vector<Document> Documents(const char* box) {
  DBHANDLE db = NULLHANDLE;
  EXPECT_EQ(DbOpen(box, &db), NOERROR);
  std::vector<NOTEID> ids;
  // The lambda captures nothing, so that it can serve as a plain callback; the id list travels
  // through the void pointer instead. Deletion stubs and non-document notes are left out and don't
  // count towards the sizes the tests compare.
  DbEnumNotes(
      db,
      [](NOTEID id, WORD note_class, BOOL deleted, void* c) -> STATUS {
        if (deleted == 0 && (note_class & NOTE_CLASS_DOCUMENT) != 0) static_cast<std::vector<NOTEID>*>(c)->push_back(id);
        return NOERROR;
      },
      &ids);
  std::vector<Document> docs;
  for (NOTEID id : ids) {
    NOTEHANDLE note = NULLHANDLE;
    // A note that won't open is dropped here and shows up as a wrong document count in the tests.
    if (NoteOpen(db, id, 0, &note) != NOERROR) continue;
    Document d;
    d.id = id;
    d.subject = Text(note, "Subject");
    d.form = Text(note, "Form");
    d.send_to = Text(note, "SendTo");
    d.recipients = Text(note, "Recipients");
    d.intended = Text(note, "IntendedRecipient");
    d.override_item = Text(note, "$QRVAOverride");
    d.version = Text(note, "$QRVAJournalVersion");
    d.report = Text(note, "MS-Journal-Report");
    d.journal_status = Text(note, "$QRVAJournalStatus");
    d.routing = Text(note, "RoutingState");
    BLOCKID item{}, value{};
    DWORD length = 0;
    NSFItemInfo(note, "Body", 0, &item, &d.body_type, &value, &length);
    NoteClose(note);
    docs.push_back(d);
  }
  DbClose(db);
  return docs;
}

class MailHookJournal : public ::testing::Test {
 protected:
  // The ini file must be in place before the programs run, as the host gets its path as an
  // argument. A failed ASSERT leaves only this helper, not the calling test.
  void Deposit(const std::vector<std::string>& ini) {
    std::vector<std::string> lines = {"KitType=2", "QRVADebug=1", "QRVAJournaling=1",
                                      "QRVAJournalingRecipient=journal@example.com"};
    lines.insert(lines.end(), ini.begin(), ini.end());
    dir_.WriteIni(lines);
    ASSERT_EQ(testing::RunQvdb({"create", "mail.box"}).code, 0);
    testing::WriteFile(dir_.File("picture.cdt"), kPictureBody);
    const json notes = json::array({Memo(0, "Rich one", {CdTextBody("picture.cdt")}, false)});
    const std::string file = dir_.File("deposit.json");
    testing::WriteFile(file, json{{"notes", notes}}.dump());
    const testing::ProgramRun r =
        testing::RunProgram(QVROUTER_BIN, {"=" + dir_.ini_path(), QV_MAILHOOK, "mail.box", file});
    ASSERT_EQ(r.code, 0) << r.err;
    // With position 0, rfind can match only at the very start, so this is a prefix test.
    ASSERT_EQ(r.out.rfind("stored NT", 0), 0u) << r.out;
  }
  // The mail and its journal note; fails unless the box holds exactly these.
  void CheckJournaled(const std::vector<Document>& docs) {
    ASSERT_EQ(docs.size(), 2u);
    // The override item tells the two apart, whichever was enumerated first. If neither note had
    // it, docs[0] would count as the mail and the check for "Yes" below would fail.
    const Document& mail = docs[0].override_item == "(none)" ? docs[0] : docs[1];
    const Document& journal = docs[0].override_item == "(none)" ? docs[1] : docs[0];
    EXPECT_EQ(mail.journal_status, "done");
    EXPECT_NE(mail.routing, "HOLD");  // released: its earlier (empty) state, or none
    EXPECT_EQ(journal.form, "Memo");
    EXPECT_EQ(journal.subject, "Rich one");
    // SendTo still shows the mail's own addressee; only Recipients and IntendedRecipient name the
    // journaling address.
    EXPECT_EQ(journal.send_to, "bob@example.com");
    EXPECT_EQ(journal.recipients, "journal@example.com");
    EXPECT_EQ(journal.intended, "journal@example.com");
    EXPECT_EQ(journal.override_item, "Yes");
    EXPECT_EQ(journal.version, "4.6");
    EXPECT_EQ(journal.report, " ");
    EXPECT_EQ(journal.body_type, TYPE_MIME_PART);
    // The report holds the mail as a message part named after its subject.
    const std::string eml = dir_.File("journal.eml");
    // "NT", eight hex digits and the terminator take 11 bytes: id 0x8FA gives NT000008FA.
    char id[16];
    std::snprintf(id, sizeof id, "NT%08X", journal.id);
    const testing::ProgramRun run = testing::RunQvdb({"eml", "mail.box", id, "--out", eml});
    ASSERT_EQ(run.code, 0) << run.err;
    // A failed assert in the script ends Python with a nonzero code, which the check on py.code
    // catches. The payload of a message/rfc822 part is a list holding the one inner message.
    const std::string script =
        "import email, email.policy, sys\n"
        "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)\n"
        "parts = [p for p in m.walk() if p.get_content_type() == 'message/rfc822']\n"
        "assert len(parts) == 1, [p.get_content_type() for p in m.walk()]\n"
        "inner = parts[0].get_payload()[0]\n"
        "print(parts[0].get_filename() or parts[0].get_param('name') or '')\n"
        "print(inner['Subject'])\n"
        "print('picture' in inner.as_string())\n";
    const std::string path = dir_.File("check.py");
    testing::WriteFile(path, script);
    const testing::ProgramRun py = testing::RunProgram("/usr/bin/python3", {path, eml});
    ASSERT_EQ(py.code, 0) << py.err << testing::ReadFile(eml).substr(0, 1500);
    // Spans the last two printed lines: the inner subject, then whether the inner mail mentions
    // the picture.
    EXPECT_NE(py.out.find("Rich one\nTrue"), std::string::npos) << py.out;
  }

  // Each test gets a fresh fixture, hence its own directory, ini file and log.
  testing::TempDataDir dir_;
};

// No task runs here, so the journal note can only come from the deposit itself.
TEST_F(MailHookJournal, OverrideTwoConvertsAndJournalsOnTheSpot) {
  Deposit({"QRVAJournalingOverride=2"});
  CheckJournaled(Documents("mail.box"));
  EXPECT_EQ(CountOf(testing::ReadFile(dir_.File("qv.log")), "Journaled email"), 1u);
}

TEST_F(MailHookJournal, HeldMailIsJournaledOnceByTheMessageProcessor) {
  Deposit({"QRVAJournalingOverride=1"});
  std::vector<Document> docs = Documents("mail.box");
  // One document means that holding the mail has not journaled it yet.
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].routing, "HOLD");
  // The second pass must add nothing: another journal note would make three documents and fail the
  // count of two.
  for (int pass = 0; pass < 2; ++pass) {
    const testing::ProgramRun task = testing::RunProgram(QV_TASK_BIN, {"=" + dir_.ini_path()});
    ASSERT_EQ(task.code, 0) << task.err;
  }
  CheckJournaled(Documents("mail.box"));
}

}  // namespace
}  // namespace qv
