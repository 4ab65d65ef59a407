// Rich text copied into a chunk: subform, page and form bodies of the
// item's database, whole items of other notes and the targets of other
// chunks, on a database that qvdb's commands build from the corpus and
// read back afterwards through a database handle of their own.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "chunk_test_support.h"
#include "core/errhook.h"
#include "records/fonttable.h"

namespace qv::chunk_test {
namespace {

testing::ProgramRun Qvdb(const std::vector<std::string>& args) {
  return testing::RunQvdb(args);
}

// The fixed note IDs are those the import in SetUp hands out in a freshly created database, so
// changing the imported files or their order can shift them.
constexpr NOTEID kDocument = 0x104;  // dollarfonts.xml: Body, CreatedBy, ModifiedBy, DateModified
constexpr NOTEID kCommentForm = 0x114;

// The database is built by qvdb commands before the test opens any handle on it. Open then
// connects by path to imported notes, while NewTarget makes notes through db_. Records reads the
// note behind an item, so it sees a copy before Save; a qvdb dump needs the Save first.
class CopyChunkTest : public ChunkTest {
 protected:
  // A skip or a fatal failure in here keeps the test body from running, but TearDown still runs,
  // with notes_ empty.
  void SetUp() override {
    ChunkTest::SetUp();
    const std::string dxl = testing::CorpusDir("notes-cd/dxl");
    if (dxl.empty()) {
      GTEST_SKIP() << "corpus absent";
    }
    db_path_ = data_.File("copy.nsf");
    ASSERT_EQ(Qvdb({"create", db_path_}).code, 0);
    const testing::ProgramRun run =
        Qvdb({"import-dxl", db_path_, dxl + "/domino-jnx/testJsonSerialization/dollarfonts.xml",
              dxl + "/domino-jnx/testDbDesignForms/subform-footer.xml",
              dxl + "/domino-jnx/testDbDesign/page-importnav.xml",
              dxl + "/frostillicus/Forms/Link.form", dxl + "/frostillicus/Forms/Comment.form"});
    ASSERT_EQ(run.code, 0) << run.err;
  }
  // The caller deletes the item. The checks are EXPECT_ ones because gtest's ASSERT_ macros return
  // without a value and so cannot stand in a function that returns one.
  VexilRTItem* Open(NOTEID id, const char* name) {
    auto* item = new VexilRTItem(session_.get());
    EXPECT_EQ(item->Connect("", db_path_.c_str(), id, name, 0, nullptr), NOERROR);
    EXPECT_EQ(item->isConnected, 1);
    return item;
  }
  // A new note of the database with a Body holding one text, its item.
  VexilRTItem* NewTarget(const std::string& text) {
    // Opened on first need and kept, so later targets of the same test share one handle.
    if (db_ == NULLHANDLE) {
      EXPECT_EQ(DbOpen(db_path_.c_str(), &db_), NOERROR);
    }
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NoteCreate(db_, &note), NOERROR);
    // The item works on this handle, so the note stays open until TearDown, after the test has
    // deleted its items.
    notes_.push_back(note);
    // The text goes between the quotes as it is, so it must hold no quote mark.
    const std::string body =
        Encode("PARAGRAPH\nPABREFERENCE PABID=1\nTEXT FontID=0x0A000001 \"" + text + "\"\n");
    EXPECT_EQ(ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, body.data(),
                         static_cast<DWORD>(body.size())),
              NOERROR);
    auto* item = new VexilRTItem(session_.get());
    EXPECT_EQ(item->ConnectBackend(note, "Body", 0), NOERROR);
    return item;
  }
  void TearDown() override {
    for (NOTEHANDLE n : notes_) NoteClose(n);
    ChunkTest::TearDown();
  }
  // The records of the item's stored body, loaded afresh.
  std::vector<HostRecord> Records(VexilRTItem* item) {
    // A long body is stored as several items of one name; their values are joined in stored order
    // before being split into records.
    std::string all;
    BLOCKID it, value;
    WORD type = 0;
    DWORD length = 0;
    STATUS s = NSFItemInfo(item->noteHandle, item->itemName, 0, &it, &type, &value, &length);
    while (s == NOERROR) {
      const char* p = static_cast<const char*>(MemLock(value));
      // A value starts with its two-byte type word, which the length counts too: a value of 102
      // bytes adds 100 to the body.
      all.append(p + 2, length - 2);
      MemUnlock(value);
      // The next call writes its result into the same variable that names where to go on from,
      // hence the copy.
      const BLOCKID previous = it;
      s = NSFItemInfoNext(item->noteHandle, previous, item->itemName, 0, &it, &type, &value,
                          &length);
    }
    return testing::HostRecords(item, all);
  }
  // Names come back in body order with repeats kept, so a test can compare the whole list.
  static std::vector<std::string> FieldNames(const std::vector<HostRecord>& records) {
    std::vector<std::string> names;
    for (const HostRecord& r : records)
      if (r.signature == 0xFF8A) {
        // The name follows the 40-byte fixed part and three texts whose lengths stand at 24, 26
        // and 30. With lengths 0, 10 and 0 it starts at byte 50; its own length is at 32.
        const size_t at = 40 + testing::GetWord(r.bytes.data(), 24) +
                          testing::GetWord(r.bytes.data(), 26) + testing::GetWord(r.bytes.data(), 30);
        names.emplace_back(reinterpret_cast<const char*>(r.bytes.data()) + at,
                           testing::GetWord(r.bytes.data(), 32));
      }
    return names;
  }
  // The text starts behind the four-byte header and the four-byte font ID; records with nothing
  // after byte 8 are left out, which shifts the indexes the tests use.
  static std::vector<std::string> Texts(const std::vector<HostRecord>& records) {
    std::vector<std::string> texts;
    for (const HostRecord& r : records)
      if (r.signature == SIG_CD_TEXT && r.bytes.size() > 8)
        texts.emplace_back(r.bytes.begin() + 8, r.bytes.end());
    return texts;
  }
  std::vector<std::string> ListItem(NOTEHANDLE note, const char* name) {
    std::vector<std::string> out;
    for (WORD i = 0; i < ItemTextListCount(note, name); ++i) {
      char buf[80];
      ItemTextListGet(note, name, i, buf, sizeof buf);
      out.push_back(buf);
    }
    return out;
  }

  std::string db_path_;
  std::vector<NOTEHANDLE> notes_;
};

// Copies the same subform twice, first with renaming and then with names kept, adds a page and a
// form, and checks the result in the open note and again in the saved file.
TEST_F(CopyChunkTest, DesignBodiesGoIntoTheDocumentWithTheirFieldsMadeItsOwn) {
  VexilRTItem* item = Open(kDocument, "Body");
  VexilRTChunk* chunk = Chunk(item, "Everything");
  const size_t before = Records(item).size();
  // The highest paragraph definition ID before any copy, or 0 if there is none. With a highest ID
  // of 3, copied definitions must start at 4 or above.
  WORD base = 0;
  for (const HostRecord& r : Records(item))
    if (r.signature == SIG_CD_PABDEFINITION) base = std::max<WORD>(base, testing::GetWord(r.bytes.data(), 4));

  ASSERT_EQ(chunk->AppendSubformBody("Footer"), NOERROR);
  std::vector<HostRecord> after = Records(item);
  EXPECT_GT(after.size(), before);
  // The subform's six fields: the three names the document holds already
  // take the first free suffix.
  EXPECT_EQ(FieldNames(after),
            (std::vector<std::string>{"CreatedBy1", "DateComposed", "ModifiedBy1", "DateModified1",
                                      "ModifiedByDisplay", "DateModifiedDisplay"}));
  std::vector<std::string> fields = ListItem(item->noteHandle, "$Fields");
  for (const char* name : {"DateModified1", "ModifiedBy1", "CreatedBy1"}) {
    EXPECT_NE(std::find(fields.begin(), fields.end(), name), fields.end()) << name;
    // With no output pointers the call only tells whether an item of that name exists, which is
    // the placeholder for the renamed field.
    EXPECT_EQ(NSFItemInfo(item->noteHandle, name, 0, nullptr, nullptr, nullptr, nullptr), NOERROR);
  }

  // Kept names: the fields keep them; "$Fields" and the placeholders still
  // record every name.
  ASSERT_EQ(chunk->AppendSubformBody("Footer", 1, 1), NOERROR);
  // The first six names stay in front and the second six follow without suffixes, so DateComposed
  // and the two Display names now stand twice.
  after = Records(item);
  EXPECT_EQ(FieldNames(after),
            (std::vector<std::string>{"CreatedBy1", "DateComposed", "ModifiedBy1", "DateModified1",
                                      "ModifiedByDisplay", "DateModifiedDisplay", "CreatedBy",
                                      "DateComposed", "ModifiedBy", "DateModified",
                                      "ModifiedByDisplay", "DateModifiedDisplay"}));
  fields = ListItem(item->noteHandle, "$Fields");
  EXPECT_NE(std::find(fields.begin(), fields.end(), "CreatedBy"), fields.end());

  ASSERT_EQ(chunk->AppendPageBody("ImportedNav"), NOERROR);
  ASSERT_EQ(chunk->AppendFormBody("Link"), NOERROR);
  // The baseline for the failed lookup below, which must leave the record count unchanged.
  const std::vector<HostRecord> full = Records(item);
  EXPECT_GT(full.size(), after.size());

  // A name that finds nothing: the message, its status, nothing inserted.
  {
    testing::HostRoutineCapture host;
    // The lookup's message has to reach the host, or the capture has nothing to find.
    SuppressMessagesFlag = 0;
    const WORD status = chunk->AppendSubformBody("No Such Subform");
    EXPECT_NE(status, NOERROR);
    EXPECT_EQ(chunk->status, status);
    bool said = false;
    for (const auto& m : host.Messages())
      said |= m.text == "ORSAN: Unable to find design element 'No Such Subform'.";
    EXPECT_TRUE(said);
  }
  EXPECT_EQ(Records(item).size(), full.size());
  // Unlike an unknown name, a null one is no error.
  EXPECT_EQ(chunk->AppendSubformBody(nullptr), NOERROR);
  ASSERT_EQ(item->Save(), NOERROR);
  delete chunk;
  delete item;

  // Read back through a handle of its own: every record whole, the copied ids
  // above the base and none twice.
  const testing::ProgramRun dump = Qvdb({"dump", db_path_, "0x104"});
  ASSERT_EQ(dump.code, 0) << dump.err;
  // The blank after the name keeps out items whose names merely begin with Body.
  const size_t body = dump.out.find("item Body ");
  ASSERT_NE(body, std::string::npos);
  const std::string text = dump.out.substr(body);
  EXPECT_EQ(text.find("invalid"), std::string::npos);
  EXPECT_EQ(text.find("cut"), std::string::npos);
  // A multiset keeps repeats, so a count of 2 reveals an ID used twice; a set would hide it.
  std::multiset<unsigned> ids;
  size_t at = 0;
  while ((at = text.find("PABDEFINITION PABID=", at)) != std::string::npos) {
    // Steps over the 20 characters of the search text to the number; stoul then stops at the first
    // character that is no digit.
    at += 20;
    ids.insert(static_cast<unsigned>(std::stoul(text.substr(at))));
  }
  // With a single definition the checks below would say nothing about copied ones.
  ASSERT_GT(ids.size(), 1u);
  for (unsigned id : ids) {
    EXPECT_EQ(ids.count(id), 1u) << "id " << id << " twice";
    // The base ID is the document's own, so it is exempt. An own definition below it would fail
    // here too: the test relies on the document having none.
    if (id != base) {
      EXPECT_GT(id, base);
    }
  }
  EXPECT_NE(text.find("DateModified1"), std::string::npos);
}

// A face ID means something only within its item's font table, so copied text must be given the ID
// its face has in the target.
TEST_F(CopyChunkTest, AnItemOfAnotherNoteTakesTheTargetsFaces) {
  VexilRTItem* source = Open(kDocument, "Body");
  VexilRTItem* target = NewTarget("target text");
  // Fills an entry of the target's table before the copy, so that Verdana has to land on an ID
  // other than 5.
  ASSERT_NE(target->AddToFontTable("Arial Narrow", 0), 0);
  VexilRTChunk* chunk = Chunk(target, "Everything");
  ASSERT_EQ(chunk->AppendRTItem(source), NOERROR);
  // Zero stands for not found, as the scan starts at 5.
  BYTE verdana = 0;
  target->InitialFontTable();
  char name[40];
  for (BYTE id = 5; id < 30; ++id)
    if (target->FindFaceByID(id, name) && std::string(name) == "Verdana") verdana = id;
  ASSERT_NE(verdana, 0);
  EXPECT_NE(verdana, 5);
  const std::vector<HostRecord> records = Records(target);
  const std::vector<std::string> texts = Texts(records);
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts[0], "target text");
  EXPECT_EQ(texts[1], "Please select one of the ");
  for (const HostRecord& r : records)
    if (r.signature == SIG_CD_TEXT && r.bytes.size() > 8 &&
        std::string(r.bytes.begin() + 8, r.bytes.end()) == "following ") {
      // Byte 4 is the lowest byte of the font ID, the one that holds the face.
      EXPECT_EQ(r.bytes[4], verdana);
    }

  // Before the whole item: the copy comes first.
  ASSERT_EQ(chunk->InsertRTItem(source), NOERROR);
  const std::vector<std::string> again = Texts(Records(target));
  EXPECT_EQ(again[0], "Please select one of the ");
  EXPECT_EQ(chunk->appendFlag, 1);
  EXPECT_EQ(chunk->AppendRTItem(nullptr), kCodeInvalidArgument);
  delete chunk;
  delete target;
  delete source;
}

// Takes the signatures of the table's records from the source form, copies the table into a new
// note and expects the same sequence there.
TEST_F(CopyChunkTest, AChunkOfAFormBodyBringsExactlyThatTable) {
  VexilRTItem* form = Open(kCommentForm, "$Body");
  VexilRTChunk* table = Chunk(form, "Table 1");
  const std::pair<DWORD, DWORD> range = Enumerate(table, kSubActionRange);
  ASSERT_NE(range.first, 0u);
  std::vector<WORD> expected;
  {
    // Both ends of the range belong to the table: 5 to 8 means four records. Paragraph definitions
    // are left out here and in the copy, so that only the content is compared.
    const RTRecordNode* n = form->state->loadedRecords->head;
    for (; n != nullptr; n = n->next)
      if (n->recordNumber >= range.first && n->recordNumber <= range.second &&
          n->signature != SIG_CD_PABDEFINITION)
        expected.push_back(n->signature);
  }
  // The copy below opens the form by path itself; the expected signatures are plain values and
  // outlive the item.
  delete table;
  delete form;

  VexilRTItem* target = NewTarget("before the table");
  VexilRTChunk* chunk = Chunk(target, "Everything");
  const std::vector<HostRecord> before = Records(target);
  ASSERT_EQ(chunk->AppendRTChunk("", db_path_.c_str(), kCommentForm, "$Body", "Table 1", 0),
            NOERROR);
  const std::vector<HostRecord> after = Records(target);
  // The records behind the target's own (a paragraph first), definitions aside.
  std::vector<WORD> copied;
  // Appending leaves the target's own records in front, so the first copied record stands at the
  // old count.
  for (size_t i = before.size(); i < after.size(); ++i)
    if (after[i].signature != SIG_CD_PABDEFINITION) copied.push_back(after[i].signature);
  ASSERT_FALSE(copied.empty());
  // Drops the paragraph that sets the copy off from the target's text, but only if the table does
  // not begin with one itself; otherwise a real record would be lost.
  if (copied.front() == SIG_CD_PARAGRAPH && expected.front() != SIG_CD_PARAGRAPH)
    copied.erase(copied.begin());
  EXPECT_EQ(copied, expected);

  // A source that selects nothing: 546 and the target as it was.
  const std::string stored = StoredBody();
  EXPECT_EQ(chunk->AppendRTChunk("", db_path_.c_str(), kCommentForm, "$Body", "Table 9", 0),
            kStatusNoRecord);
  EXPECT_EQ(chunk->status, kStatusNoRecord);
  EXPECT_EQ(Records(target).size(), after.size());
  delete chunk;
  delete target;
}

// The texts are hexadecimal: 104 means note 0x104, the document, and not decimal 104.
TEST_F(CopyChunkTest, NoteIdTexts) {
  struct Case {
    const char* text;
    WORD status;
  };
  // In the 10- and 18-character forms the first two characters do not count: N:00000104 leaves
  // 00000104. The 16 digits left of an 18-character text must still fit 32 bits, so 0x104 passes
  // and 0x100000104 does not.
  const Case cases[] = {
      {"104", NOERROR},
      {"00000104", NOERROR},
      {"N:00000104", NOERROR},           // a two-character prefix
      {"NT0000000000000104", NOERROR},   // 18 characters beginning with "N"
      {"00000000000000104", kStatusNoRecord},  // 17 characters
      {"0000000100000104", kStatusNoRecord},   // 16 digits beyond 32 bits
      {"NT0000000100000104", kStatusNoRecord},
      {"N", kStatusNoRecord},
      {"10G", kStatusNoRecord},
      {"", kStatusNoRecord},
  };
  VexilRTItem* target = NewTarget("t");
  VexilRTChunk* chunk = Chunk(target, "Everything");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Counted anew for each case, because the target keeps growing with the copies that succeed.
    const size_t before = Records(target).size();
    EXPECT_EQ(chunk->AppendRTItem("", db_path_.c_str(), c.text, "Body"), c.status);
    if (c.status == NOERROR) {
      EXPECT_GT(Records(target).size(), before);
    } else {
      EXPECT_EQ(Records(target).size(), before);
    }
  }
  // The slots hold no handle of the closed note afterwards.
  EXPECT_EQ(Globals()->copySourceNote, 0u);
  // A note that exists but lacks the item gives another status than a note text that finds
  // nothing.
  EXPECT_EQ(chunk->AppendRTItem("", db_path_.c_str(), NOTEID{0x104}, "NoSuchItem"),
            kStatusBadArgument);
  // An empty database path is refused with a code of its own, even though the note ID and item
  // name are good.
  EXPECT_EQ(chunk->AppendRTItem("", "", NOTEID{0x104}, "Body"), kCodeInvalidArgument);
  delete chunk;
  delete target;
}

}  // namespace
}  // namespace qv::chunk_test
