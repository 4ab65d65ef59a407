// Rendering documents through forms end to end: a database built by
// "qvdb import", each document rendered into "$QVBody" with a composition
// and saved, the result printed by "qvdb dump" in a second process and
// read back by the engine's record loader.
#include "VexilRTItem.h"
#include "LSXLsiSession.h"
#include "platform/nnotes.h"
#include "records/rtnotes.h"
#include "core/tracked.h"
#include "support/testing.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace qv {
namespace {

std::string Fixture(const std::string& name) { return std::string(QV_FIXTURES) + "/" + name; }

testing::ProgramRun Qvdb(const std::vector<std::string>& args) {
  return testing::RunProgram(QVDB_BIN, args);
}

// The records of one item in a dump: the indented lines after its
// "item NAME " line.
std::string DumpedItem(const std::string& dump, const std::string& name) {
  const std::string head = "item " + name + " ";
  std::size_t at = dump.find(head);
  if (at == std::string::npos) return "(absent)";
  at = dump.find('\n', at) + 1;
  std::string out;
  while (at < dump.size() && dump.compare(at, 4, "    ") == 0) {
    const std::size_t end = dump.find('\n', at);
    out += dump.substr(at + 4, end - at - 4) + "\n";
    at = end + 1;
  }
  return out;
}

class RenderThroughFormsTest : public testing::PlatformTest {
 protected:
  void Build(const std::string& db, const std::string& json) {
    testing::ProgramRun c = Qvdb({"create", db});
    ASSERT_EQ(c.code, 0) << c.err;
    testing::ProgramRun i = Qvdb({"import", db, Fixture(json)});
    ASSERT_EQ(i.code, 0) << i.err;
  }

  // Renders the note of the universal id into "$QVBody" (no form given),
  // saves it and gives the number of records the engine's loader reads.
  void RenderAndSave(const std::string& db_path, const char* unid_text, std::size_t* nodes) {
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(DbOpen(db_path.c_str(), &db), NOERROR);
    UNID unid;
    unsigned long w[4];
    ASSERT_EQ(std::sscanf(unid_text, "%8lx%8lx%8lx%8lx", &w[0], &w[1], &w[2], &w[3]), 4);
    unid.File.Innards[1] = static_cast<DWORD>(w[0]);
    unid.File.Innards[0] = static_cast<DWORD>(w[1]);
    unid.Note.Innards[1] = static_cast<DWORD>(w[2]);
    unid.Note.Innards[0] = static_cast<DWORD>(w[3]);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteOpenByUnid(db, &unid, 0, &note), NOERROR);
    DHANDLE composition = NULLHANDLE;
    ASSERT_EQ(RichTextOpen(note, "$QVBody", &composition), NOERROR);
    ASSERT_EQ(RichTextRenderNote(composition, note, NULLHANDLE, 0), NOERROR);
    ASSERT_EQ(RichTextClose(composition), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);

    // The engine's loader reads the item back whole.
    auto* session = new LSXLsiSession();
    auto* item = new VexilRTItem(session);
    STATUS status = 1;
    RTRecordList* list = LoadItemRecords(item, nullptr, 0, note, "$QVBody", &status);
    EXPECT_EQ(status, NOERROR);
    ASSERT_NE(list, nullptr);
    *nodes = 0;
    for (RTRecordNode* n = list->head; n != nullptr; n = n->next) ++*nodes;
    FreeItemRecords(session, list);
    QV_FREE(session, list);
    delete item;
    delete session;
    NoteClose(note);
    DbClose(db);
  }
};

// The form's records with the values in place of its fields: the form's
// paragraph definition becomes 2 (the composition's own is 1), that of the
// rich-text field 3; the field's records follow the form's label.
constexpr const char* kRendered =
    "PABDEFINITION PABID=1 LeftMargin=1440 FirstLineLeftMargin=1440 Tabs=1 "
    "Tab=[720,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]\n"
    "PABDEFINITION PABID=2 LeftMargin=1440\n"
    "PARAGRAPH\nPABREFERENCE PABID=2\n"
    "TEXT FontID=0x0A0000%02X \"Customer: \"\n"
    "TEXT FontID=0x0A010001 \"Ada Lovelace\"\n"
    "TEXT FontID=0x0A000001\n"
    "PARAGRAPH\nPABREFERENCE PABID=2\n"
    "TEXT FontID=0x0A000001 \"Total: \"\n"
    "TEXT FontID=0x0A000001 \"1234.5\"\n"
    "PARAGRAPH\nPABREFERENCE PABID=2\n"
    "TEXT FontID=0x0A000001 \"Remarks:\"\n"
    "PABDEFINITION PABID=3 RightMargin=720\n"
    "PARAGRAPH\nPABREFERENCE PABID=3\n"
    "TEXT FontID=0x0A020005 \"Delivered on time.\"\n"
    "PARAGRAPH\nPABREFERENCE PABID=3\n"
    "TEXT FontID=0x0A000001 \"Paid in full.\"\n";

std::string Rendered(int form_face) {
  char text[2048];
  std::snprintf(text, sizeof text, kRendered, form_face);
  return text;
}

TEST_F(RenderThroughFormsTest, StoredFormFormItemAndDefaultFormGiveTheFieldValues) {
  Build("render.nsf", "render/render.json");
  struct Case {
    const char* unid;
    const char* road;
    int face;  // the face of the form's label in the note's table
    const char* fonts;
  };
  // The stored form names Verdana as face 5 of the note itself; the design
  // form names Georgia as its face 5, which the note gets as face 6.
  const Case cases[] = {
      {"11111111111111111111111111111111", "stored form", 5, "\\x05\\x00Verdana"},
      {"22222222222222222222222222222222", "Form item", 6, "\\x06\\x00Georgia"},
      {"33333333333333333333333333333333", "default form", 6, "\\x06\\x00Georgia"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.road);
    std::size_t nodes = 0;
    RenderAndSave("render.nsf", c.unid, &nodes);
    testing::ProgramRun dump = Qvdb({"dump", "render.nsf", c.unid});
    ASSERT_EQ(dump.code, 0) << dump.err;
    const std::string rendered = Rendered(c.face);
    EXPECT_EQ(DumpedItem(dump.out, "$QVBody"), rendered);
    EXPECT_EQ(nodes, static_cast<std::size_t>(std::count(rendered.begin(), rendered.end(), '\n')));
    EXPECT_NE(DumpedItem(dump.out, "$Fonts").find(c.fonts), std::string::npos)
        << DumpedItem(dump.out, "$Fonts");
  }
}

TEST_F(RenderThroughFormsTest, NoteWithoutAnyFormGivesItsBody) {
  Build("plain.nsf", "render/plain.json");
  std::size_t nodes = 0;
  RenderAndSave("plain.nsf", "44444444444444444444444444444444", &nodes);
  EXPECT_EQ(nodes, 3u);
  testing::ProgramRun dump = Qvdb({"dump", "plain.nsf", "44444444444444444444444444444444"});
  ASSERT_EQ(dump.code, 0) << dump.err;
  EXPECT_EQ(DumpedItem(dump.out, "$QVBody"),
            "PABDEFINITION PABID=1 LeftMargin=1440 FirstLineLeftMargin=1440 Tabs=1 "
            "Tab=[720,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]\n"
            "PARAGRAPH\nTEXT FontID=0x0A000001 \"A plain memo body.\"\n");
}

}  // namespace
}  // namespace qv
