// qvdb search, qvdb ft and the design and profile keys of qvdb import, run
// as a second process over the fixtures under tests/fixtures/search.
#include "platform/nnotes.h"
#include "support/testing.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <sstream>
#include <string>
#include <vector>

// Drives the qvdb program through testing::RunProgram and judges it by exit code, error text and
// the note lines it prints. A test first calls Build, which runs create and then import on a JSON
// fixture, and then queries the database with search or ft, or opens it in this process with
// DbOpen. Lines reduces the output to the part from the universal id on, so it can be compared
// with ids made by Unid. A database opened here is closed again before the next qvdb run on it.
extern char** environ;

namespace qv {
namespace {

using QvdbRun = testing::ProgramRun;

QvdbRun RunQvdb(const std::string& /*dir*/, std::vector<std::string> args) {
  return testing::RunProgram(QVDB_BIN, args);
}

std::string Fixture(const std::string& name) { return std::string(QV_FIXTURES) + "/search/" + name; }

// 24 fixed digits and n as 8 hex digits give 32, so Unid(10) ends in 0000000A; with the terminator
// that fits the 40 bytes.
std::string Unid(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "000000000000000100000000%08X", n);
  return buf;
}

// The universal ids and flags of the lines "0x... UNID class=... flags=...".
std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> r;
  std::istringstream in(out);
  // The first 11 characters are the "0x" note id padded to ten and a space. substr would throw on
  // a "0x" line shorter than that.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("0x", 0) == 0) r.push_back(line.substr(11));
  return r;
}

class SearchQvdbTest : public testing::PlatformTest {
 protected:
  QvdbRun Q(const std::vector<std::string>& args) { return RunQvdb(data_.path(), args); }
  // A failed ASSERT returns from Build only, not from the test that called it.
  void Build(const std::string& db, const std::string& json) {
    QvdbRun c = Q({"create", db});
    ASSERT_EQ(c.code, 0) << c.err;
    QvdbRun i = Q({"import", db, Fixture(json)});
    ASSERT_EQ(i.code, 0) << i.err;
  }
};

TEST_F(SearchQvdbTest, RuleSearchAndStubs) {
  Build("mail.box", "mailbox.json");
  QvdbRun r = Q({"search", "mail.box", "SELECT Form = \"Memo\" & @Contains(Subject; \"fig\"); \"\""});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string hit = " class=0x0001 flags=0x01";
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{Unid(1) + hit, Unid(2) + hit, Unid(7) + hit, Unid(10) + hit}));

  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen("mail.box", &db), NOERROR);
  UNID unid{};
  // These two values spell Unid(10): the file half ends in 1, the note half in 0000000A.
  unid.File.Innards[0] = 1;
  unid.Note.Innards[0] = 10;
  NOTEID id = 0;
  ASSERT_EQ(NoteGetInfoByUnid(db, &unid, &id, nullptr, nullptr, nullptr), NOERROR);
  ASSERT_EQ(NoteDelete(db, id, 0), NOERROR);
  DbClose(db);
  // Both masks are widened: 0x8001 adds 0x8000 to class 0x0001, and 0x11 adds 0x10 to flag 0x01.
  // The deleted note 10 then comes back with the added bits, while notes 1, 2 and 7 print as
  // before.
  r = Q({"search", "mail.box", "SELECT Form = \"Memo\" & @Contains(Subject; \"fig\"); \"\"", "--class",
         "0x8001", "--flags", "0x11"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{Unid(1) + hit, Unid(2) + hit, Unid(7) + hit,
                                                    Unid(10) + " class=0x8001 flags=0x10"}));

  r = Q({"search", "mail.box", "SELECT @Command([FileSave])"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("not supported"), std::string::npos) << r.err;
  r = Q({"search", "mail.box", "SELECT Form = "});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("at byte"), std::string::npos) << r.err;
}

TEST_F(SearchQvdbTest, FullTextFromTheCommandLine) {
  Build("mail.box", "mailbox.json");
  QvdbRun r = Q({"ft", "mail.box", "zanzibar"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Lines(r.out), std::vector<std::string>{Unid(6)});
  r = Q({"ft", "mail.box", "fig OR quokka", "--limit", "2"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{Unid(1), Unid(3)}));
  r = Q({"ft", "mail.box", "body:fig"});  // FTS5's column filter is just text here
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(Lines(r.out).empty());
  // A field query is refused with code 1, unlike the column filter above, which succeeds with no
  // hits.
  r = Q({"ft", "mail.box", "[Subject] CONTAINS fig"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("not supported"), std::string::npos) << r.err;
}

TEST_F(SearchQvdbTest, ImportsFormsDesignFlagsAndProfiles) {
  Build("design.nsf", "design.json");
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen("design.nsf", &db), NOERROR);
  NOTEID reply = 0, logo = 0;
  EXPECT_EQ(DesignFindNote(db, "Antwort", NOTE_CLASS_FORM, "-G40n^", &reply), NOERROR);
  // The name and class are those of the lookup above; only the flag pattern differs, so the
  // pattern alone must rule the form out.
  EXPECT_EQ(DesignFindNote(db, "Antwort", NOTE_CLASS_FORM, "+i", &logo), ERR_QV_NOT_FOUND);
  EXPECT_EQ(DesignFindNote(db, "logo.gif", NOTE_CLASS_FORM, "+i", &logo), NOERROR);
  NOTEHANDLE form = NULLHANDLE;
  ASSERT_EQ(NoteOpen(db, reply, 0, &form), NOERROR);
  WORD type = 0;
  EXPECT_EQ(NSFItemInfo(form, "$Body", 0, nullptr, &type, nullptr, nullptr), NOERROR);
  EXPECT_EQ(type, TYPE_COMPOSITE);
  NoteClose(form);
  BLOCKID value;
  DWORD length = 0;
  ASSERT_EQ(ProfileGetField(db, "CalendarProfile", 0, nullptr, 0, "Owner", 0, &type, &value, &length), NOERROR);
  // The length is that of the bare text, 28 bytes; a count that included a type word would fail.
  EXPECT_EQ(length, std::string("CN=Ada Lovelace/O=Analytical").size());
  DbClose(db);

  // A malformed key is refused before anything is written.
  testing::WriteFile(data_.File("bad.json"),
                     R"({"notes": [{"class": "form", "title": "Fine"},
                                   {"class": "profile", "profile": "CalendarProfile"}]})");
  QvdbRun r = Q({"import", "design.nsf", data_.File("bad.json")});
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.err.find("notes[1].profile"), std::string::npos) << r.err;
  ASSERT_EQ(DbOpen("design.nsf", &db), NOERROR);
  NOTEID fine = 0;
  // "Fine" is valid and stands before the bad note, so finding it would mean notes are written
  // before the whole file is checked.
  EXPECT_EQ(DesignFindNote(db, "Fine", NOTE_CLASS_FORM, "*", &fine), ERR_QV_NOT_FOUND);
  DbClose(db);
}

}  // namespace
}  // namespace qv
