// qvdb and the databases end to end: fixtures built by qvdb in a temporary
// data directory, a note edited here and seen by a second process, the DXL
// corpus imported and every rich-text item round-tripped through
// "qvdb cd", and bad input refused without touching the database.
#include "platform/canon.h"
#include "platform/cdtext.h"
#include "platform/nnotes.h"
#include "support/testing.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::PlatformTest;

using Outcome = testing::ProgramRun;

// Runs qvdb with the arguments (no shell); output and exit code back.
Outcome Qvdb(const std::string& /*dir*/, const std::vector<std::string>& args) {
  return testing::RunProgram(QVDB_BIN, args);
}

std::string Fixture(const std::string& name) { return std::string(QV_FIXTURES) + "/" + name; }

class QvdbTest : public PlatformTest {
 protected:
  Outcome Q(const std::vector<std::string>& args) { return Qvdb(data_.path(), args); }
  void Build(const std::string& db, const std::string& json) {
    Outcome c = Q({"create", db});
    ASSERT_EQ(c.code, 0) << c.err;
    Outcome i = Q({"import", db, Fixture(json)});
    ASSERT_EQ(i.code, 0) << i.err;
  }
};

struct Walk {
  std::vector<WORD> signatures;
  std::string text;
};

TEST_F(QvdbTest, EditedNoteIsSeenByASecondProcess) {
  Build("mail.box", "mailbox/mail.box.json");
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen("mail.box", &db), NOERROR);
  UNID unid;
  unid.File.Innards[1] = 0x0F1E2D3C;
  unid.File.Innards[0] = 0x4B5A6978;
  unid.Note.Innards[1] = 0x8796A5B4;
  unid.Note.Innards[0] = 0xC3D2E1F0;
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NoteOpenByUnid(db, &unid, 0, &note), NOERROR);

  // Read Body the way the record loader does: item by item, the type word
  // with CanonRead, then the records.
  Walk walk;
  BLOCKID item, value;
  WORD type = 0;
  DWORD len = 0;
  STATUS s = NSFItemInfo(note, "Body", 4, &item, &type, &value, &len);
  ASSERT_EQ(s, NOERROR);
  int items = 0;
  while (s == NOERROR) {
    ++items;
    const char* p = static_cast<const char*>(MemLock(value));
    ASSERT_NE(p, nullptr);
    WORD word = 0;
    const char* cursor = p;
    ASSERT_EQ(CanonRead(&cursor, CANON_WORD, &word, 1), NOERROR);
    EXPECT_EQ(word, TYPE_COMPOSITE);
    DWORD at = 2;
    while (at + 2 <= len) {
      WORD sig = 0;
      DWORD rl = 0;
      WORD hdr = 0;
      ASSERT_TRUE(CanonRecordHeader(p + at, len - at, &sig, &rl, &hdr));
      walk.signatures.push_back(sig);
      if (sig == 0xFF85) walk.text.append(p + at + 8, rl - 8);
      at += rl + (rl & 1);
    }
    MemUnlock(value);
    s = NSFItemInfoNext(note, item, "Body", 4, &item, &type, &value, &len);
  }
  EXPECT_EQ(ERR(s), ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(items, 1);
  EXPECT_EQ(walk.text, "Quarterly figures are below.RegionSalesNorth1,234The full report is attached.");
  EXPECT_EQ(std::count(walk.signatures.begin(), walk.signatures.end(), 0xA4), 4);

  // Write MIME into the note: the Body becomes two MIME parts, plus a $FILE.
  ASSERT_EQ(ItemDelete(note, "Body", 4), NOERROR);
  auto part = [](const std::string& headers, const std::string& body) {
    size_t n = headers.size() + body.size();
    std::vector<BYTE> v(20 + n, 0);  // the part header, the headers, the body
    v[0] = 2;
    v[2] = 2;
    v[6] = 2;
    v[8] = static_cast<BYTE>(n);
    v[9] = static_cast<BYTE>(n >> 8);
    v[12] = static_cast<BYTE>(headers.size());
    std::copy(headers.begin(), headers.end(), v.begin() + 20);
    std::copy(body.begin(), body.end(), v.begin() + 20 + static_cast<std::ptrdiff_t>(headers.size()));
    return v;
  };
  std::vector<BYTE> p1 = part("Content-Type: text/plain\r\n\r\n", "converted text");
  std::vector<BYTE> p2 = part("Content-Type: text/html\r\n\r\n", "<p>converted html</p>");
  ASSERT_EQ(ItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, p1.data(), static_cast<DWORD>(p1.size())), NOERROR);
  ASSERT_EQ(ItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, p2.data(), static_cast<DWORD>(p2.size())), NOERROR);
  testing::WriteFile(data_.File("spill.htm"), "spilled body bytes");
  ASSERT_EQ(AttachFile(note, "$FILE", 5, data_.File("spill.htm").c_str(), "mime2.htm", 0x900), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, UPDATE_FORCE), NOERROR);
  NoteClose(note);
  DbClose(db);

  Outcome d = Q({"dump", "mail.box", "0F1E2D3C4B5A69788796A5B4C3D2E1F0"});
  ASSERT_EQ(d.code, 0) << d.err;
  EXPECT_NE(d.out.find("sequence 2"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("item Body type 0x0019"), std::string::npos);
  EXPECT_NE(d.out.find("<p>converted html</p>"), std::string::npos);
  EXPECT_NE(d.out.find("Content-Type: text/plain"), std::string::npos);
  EXPECT_NE(d.out.find("file=mime2.htm size=18"), std::string::npos);
  EXPECT_NE(d.out.find("data: c3BpbGxlZCBib2R5IGJ5dGVz"), std::string::npos);  // "spilled body bytes"
  EXPECT_NE(d.out.find("file=report.pdf"), std::string::npos);
  EXPECT_EQ(d.out.find("TABLEBEGIN"), std::string::npos);
}

TEST_F(QvdbTest, FixturesBuildTheirDatabases) {
  Build("mail1.box", "mailbox/mail1.box.json");
  Build("names.nsf", "names/names.nsf.json");
  Outcome l = Q({"list", "mail1.box"});
  ASSERT_EQ(l.code, 0);
  EXPECT_NE(l.out.find("Kept"), std::string::npos);
  size_t stubs = 0;
  for (size_t at = l.out.find("(deletion stub)"); at != std::string::npos;
       at = l.out.find("(deletion stub)", at + 1))
    ++stubs;
  EXPECT_EQ(stubs, 2u);
  Outcome n = Q({"list", "names.nsf"});
  for (const char* form : {"Person", "Group", "Server"}) EXPECT_NE(n.out.find(form), std::string::npos);
}

TEST_F(QvdbTest, CorpusDxlImportsAndRichTextRoundTrips) {
  std::string corpus = testing::CorpusDir("notes-cd");
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  ASSERT_EQ(Q({"create", "dxl.nsf"}).code, 0);
  // Every DXL file in one run of the tool (one transaction).
  std::vector<std::string> args = {"import-dxl", "dxl.nsf"};
  for (const auto& e : fs::recursive_directory_iterator(corpus + "/dxl")) {
    if (!e.is_regular_file()) continue;
    std::string ext = e.path().extension().string();
    if (ext != ".xml" && ext != ".form" && ext != ".page" && ext != ".subform") continue;
    args.push_back(e.path().string());
  }
  ASSERT_GT(args.size(), 2u);
  Outcome r = Q(args);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "imported " + std::to_string(args.size() - 2) + " notes into dxl.nsf\n");

  // Every rich-text item through the readable record form and back, in
  // process; the first one also through "qvdb cd decode" and "cd encode".
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen("dxl.nsf", &db), NOERROR);
  std::vector<NOTEID> ids;
  DbEnumNotes(db, [](NOTEID id, WORD, BOOL, void* c) {
    static_cast<std::vector<NOTEID>*>(c)->push_back(id);
    return NOERROR;
  }, &ids);
  size_t checked = 0;
  for (NOTEID id : ids) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteOpen(db, id, 0, &note), NOERROR);
    BLOCKID item, value;
    WORD type;
    DWORD len;
    STATUS s = NSFItemInfo(note, nullptr, 0, &item, &type, &value, &len);
    while (s == NOERROR) {
      if (type == TYPE_COMPOSITE && len > 2) {
        auto* v = static_cast<const char*>(MemLock(value));
        std::string bytes(v, len);
        MemUnlock(value);
        std::string text;
        ASSERT_EQ(CdRecordsToText(reinterpret_cast<const BYTE*>(bytes.data()) + 2, len - 2, &text), NOERROR);
        std::vector<BYTE> back;
        std::string error;
        ASSERT_EQ(CdTextToRecords(text, &back, &error), NOERROR) << error;
        EXPECT_EQ(std::string(back.begin(), back.end()), bytes.substr(2)) << "note 0x" << std::hex << id;
        if (checked++ == 0) {
          testing::WriteFile(data_.File("item.bin"), bytes);
          Outcome dec = Q({"cd", "decode", data_.File("item.bin"), "--type-word"});
          ASSERT_EQ(dec.code, 0) << dec.err;
          EXPECT_EQ(dec.out, text);
          testing::WriteFile(data_.File("item.cdt"), dec.out);
          Outcome enc = Q({"cd", "encode", data_.File("item.cdt"), "--type-word"});
          ASSERT_EQ(enc.code, 0) << enc.err;
          EXPECT_EQ(enc.out, bytes);
        }
      }
      s = NSFItemInfoNext(note, item, nullptr, 0, &item, &type, &value, &len);
    }
    NoteClose(note);
  }
  DbClose(db);
  // As many as the corpus's DXL files hold (no two notes share an id there).
  size_t in_corpus = 0;
  for (const testing::CorpusRichTextItem& item : testing::CorpusRichText())
    if (!item.origin.ends_with(".cd")) ++in_corpus;
  EXPECT_EQ(checked, in_corpus);
}

TEST_F(QvdbTest, BadInputIsRefusedAndChangesNothing) {
  Build("mail.box", "mailbox/mail.box.json");
  fs::create_directories(data_.File("adir"));
  testing::WriteFile(data_.File("plain.nsf"), "just some text, not a database");
  std::string json = testing::ReadFile(Fixture("mailbox/mail1.box.json"));
  testing::WriteFile(data_.File("truncated.json"), json.substr(0, json.size() / 2));
  testing::WriteFile(data_.File("bad.xml"),
                     "<document><noteinfo unid='00000000000000030000000000000001'/>"
                     "<item name='Subject'><text>ok</text></item>"
                     "<item name='Body'><rawitemdata type='1'>AAEC*%$=</rawitemdata></item></document>");
  std::string before = Q({"list", "mail.box"}).out;
  auto snapshot = [&] {
    std::string s;
    for (const char* f : {"mail.box", "mail.box-wal"})
      if (fs::exists(data_.File(f))) s += testing::ReadFile(data_.File(f));
    return s;
  };
  std::string bytes = snapshot();

  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"import", "mail.box", data_.File("truncated.json")}, "not valid JSON"},
      {{"import-dxl", "mail.box", data_.File("bad.xml")}, "bad base64 in item 'Body'"},
      {{"import", "adir", Fixture("mailbox/mail1.box.json")}, "is a directory"},
      {{"import", "plain.nsf", Fixture("mailbox/mail1.box.json")}, "not a database"},
      {{"dump", "mail.box", "0x9999"}, "no note '0x9999'"},
      {{"cd", "encode", Fixture("mailbox/mail1.box.json")}, "line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Outcome r = Q(c.args);
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos);
  }
  EXPECT_EQ(Q({"list", "mail.box"}).out, before);
  EXPECT_EQ(snapshot(), bytes);
  EXPECT_EQ(testing::ReadFile(data_.File("plain.nsf")), "just some text, not a database");
}

}  // namespace
}  // namespace qv
