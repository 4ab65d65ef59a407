// The rich-text field switches of a form, the item's CD export, the
// queries of a note's rich-text fields and form name, and the flattening
// of a form's subforms: on forms imported from the corpus DXL with qvdb,
// and on small records made here for what the corpus does not hold.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "chunk_test_support.h"
#include "media/import_filters.h"
#include "platform/env.h"

namespace qv::chunk_test {
namespace {

constexpr NOTEID kActivityReport = 0x104;  // import order below
constexpr NOTEID kDefaultForm = 0x108;
constexpr NOTEID kTestLs = 0x10C;
constexpr NOTEID kAliasForm = 0x110;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class ItemQueriesTest : public ChunkTest {
 protected:
  // The corpus forms in a new database; false when the corpus is absent.
  bool ImportForms() {
    const std::string dxl = testing::CorpusDir("notes-cd/dxl");
    if (dxl.empty()) return false;
    db_path_ = data_.File("forms.nsf");
    EXPECT_EQ(testing::RunQvdb({"create", db_path_}).code, 0);
    const std::string d = dxl + "/domino-jnx/testDbDesignForms/";
    const testing::ProgramRun run =
        testing::RunQvdb({"import-dxl", db_path_, d + "form-activityreport.xml",
                          d + "form-default.xml", d + "form-testls.xml", d + "form-alias.xml",
                          d + "subform-footer.xml"});
    EXPECT_EQ(run.code, 0) << run.err;
    return run.code == 0;
  }
  VexilRTItem* Open(NOTEID id, const char* name) {
    auto* item = new VexilRTItem(session_.get());
    EXPECT_EQ(item->Connect("", db_path_.c_str(), id, name, 0, nullptr), NOERROR);
    return item;
  }
  std::string Dump(NOTEID id) {
    char note[16];
    std::snprintf(note, sizeof note, "0x%X", static_cast<unsigned>(id));
    return testing::RunQvdb({"dump", db_path_, note}).out;
  }
  std::string db_path_;
};

// Action 71 with sub-action 1 on a form: the field an extended field record
// marks gets the "_EF" name, is listed in "$Fields", and the form gets the
// editor's "$HTMLCode" and "$HTMLHeadTag"; the marks are cleared. The field
// without a mark is left; a field record whose parts run past its end is
// kept as stored.
TEST_F(ItemQueriesTest, FieldsSwitchToTheAlternateEditor) {
  const std::string form = Encode(
      "PABDEFINITION PABID=1 LeftMargin=1440 FirstLineLeftMargin=1440\nPABREFERENCE PABID=1\n"
      "EXT_FIELD Flags2=65600\n"
      "FIELD Flags=130 DataType=1 FontID=0x0A000001 NameLength=4 DescLength=3 \"Bodyabc\"\n"
      "FIELD Flags=130 DataType=1 FontID=0x0A000001 NameLength=5 \"Other\"\n"
      "EXT_FIELD Flags2=65536\n"
      "FIELD Flags=130 DataType=1 FontID=0x0A000001 NameLength=40 \"Short\"\n");
  VexilRTItem* item = ItemOver(form);
  VexilRTChunk* chunk = Chunk(item, "Everything");
  chunk->AlterRichText(71, 1, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, NOERROR);
  std::vector<std::string> lines;
  {
    std::vector<BYTE> stored;
    const std::string body = StoredBody();
    std::string text;
    ASSERT_EQ(CdRecordsToText(reinterpret_cast<const BYTE*>(body.data()),
                              static_cast<DWORD>(body.size()), &text),
              NOERROR);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[2], "EXT_FIELD");  // both flags cleared
  EXPECT_NE(lines[3].find("NameLength=7 DescLength=3 \"Body_EFabc"), std::string::npos) << lines[3];
  EXPECT_NE(lines[4].find("\"Other\""), std::string::npos) << lines[4];
  EXPECT_NE(lines[6].find("NameLength=40 \"Short"), std::string::npos) << lines[6];
  char entry[64] = {};
  EXPECT_EQ(ItemTextListCount(note_, "$Fields"), 1);
  ItemTextListGet(note_, "$Fields", 0, entry, sizeof entry);
  EXPECT_STREQ(entry, "Body_EF");
  EXPECT_EQ(NSFItemInfo(note_, "$HTMLCode", 0, nullptr, nullptr, nullptr, nullptr), NOERROR);
  EXPECT_EQ(NSFItemInfo(note_, "$HTMLHeadTag", 0, nullptr, nullptr, nullptr, nullptr), NOERROR);
  delete item;
}

// Action 72: the named MIME-part field becomes rich text; another name, or
// a field already rich text, is left.
TEST_F(ItemQueriesTest, FieldLeavesMimeStorage) {
  const std::string form = Encode(
      "FIELD Flags=130 DataType=25 FontID=0x0A000001 NameLength=4 \"Body\"\n"
      "FIELD Flags=130 DataType=25 FontID=0x0A000001 NameLength=5 \"Body2\"\n"
      "FIELD Flags=130 DataType=25 FontID=0x0A000001 NameLength=4 \"BODX\"\n");
  VexilRTItem* item = ItemOver(form);
  VexilRTChunk* chunk = Chunk(item, "Everything");
  chunk->AlterRichText(72, 4, 0, 0, 0, "body", nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, NOERROR);
  const std::string body = StoredBody();
  std::string text;
  ASSERT_EQ(CdRecordsToText(reinterpret_cast<const BYTE*>(body.data()),
                            static_cast<DWORD>(body.size()), &text),
            NOERROR);
  EXPECT_NE(text.find("DataType=1 FontID=0x0A000001 NameLength=4 \"Body\""), std::string::npos)
      << text;
  EXPECT_NE(text.find("DataType=25 FontID=0x0A000001 NameLength=5 \"Body2\""), std::string::npos);
  EXPECT_NE(text.find("DataType=25 FontID=0x0A000001 NameLength=4 \"BODX\""), std::string::npos);
  delete item;
}

// The corpus forms: action 71 without marks renames nothing and keeps every
// record; 72 on a rich-text field changes nothing.
TEST_F(ItemQueriesTest, CorpusFormsKeepUnmarkedFields) {
  if (!ImportForms()) GTEST_SKIP() << "corpus absent";
  for (NOTEID id : {kActivityReport, kDefaultForm, kTestLs}) {
    VexilRTItem* item = Open(id, "$Body");
    VexilRTChunk* chunk = Chunk(item, "Everything");
    const std::string before = Dump(id);
    chunk->AlterRichText(71, 1, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->status, NOERROR);
    chunk->AlterRichText(72, 10, 0, 0, 0, "TargetBody", nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->status, NOERROR);
    item->Save(0);
    const std::string after = Dump(id);
    EXPECT_EQ(after.find("_EF"), std::string::npos);
    auto fields = [](const std::string& dump) {
      std::string lines;
      std::istringstream in(dump);
      for (std::string line; std::getline(in, line);)
        if (line.rfind("    FIELD ", 0) == 0) lines += line + "\n";
      return lines;
    };
    EXPECT_EQ(fields(after), fields(before));
    delete item;
  }
}

// GetRTFields and GetFormName of the corpus notes equal what qvdb dump
// lists; a Body stored in three items is listed once; a note without Form
// gives the default form with the flag set.
TEST_F(ItemQueriesTest, FieldListsAndFormNames) {
  VexilRTItem* unconnected = new VexilRTItem(session_.get());
  char buffer[4096];
  EXPECT_EQ(unconnected->GetRTFields(buffer, 1, 1), 551);
  EXPECT_EQ(unconnected->GetFormName(buffer, nullptr), 551);
  delete unconnected;

  // Three Body items in a row and a "$" item.
  std::string big;
  for (int i = 0; i < 12; ++i) big += "TEXT FontID=0x0A000001 \"" + std::string(6000, 'x') + "\"\n";
  VexilRTItem* item = ItemOver(Encode(big));
  EXPECT_EQ(ItemAppend(note_, 0, "$Extra", 0, TYPE_COMPOSITE, "\x85\xFF\x08\x00\x01\x00\x00\x0A",
                       8),
            NOERROR);
  EXPECT_EQ(item->GetRTFields(nullptr, 0, 0), 20017);
  EXPECT_EQ(item->GetRTFields(buffer, 0, 0), 0);
  EXPECT_STREQ(buffer, "Body");
  EXPECT_EQ(item->GetRTFields(buffer, 0, 1), 0);
  EXPECT_STREQ(buffer, "Body,$Extra");
  int flag = 7;
  EXPECT_EQ(ItemSetText(note_, "Form", "Memo", 4), NOERROR);
  EXPECT_EQ(item->GetFormName(buffer, &flag), 0);
  EXPECT_STREQ(buffer, "Memo");
  EXPECT_EQ(flag, 0);
  delete item;

  // 500 rich-text items of distinct names: the list stops within its
  // buffer.
  item = ItemOver(Encode("TEXT FontID=0x0A000001 \"x\"\n"));
  for (int i = 0; i < 500; ++i) {
    const std::string name = "Field" + std::to_string(i) + std::string(20, 'n');
    EXPECT_EQ(ItemAppend(note_, 0, name.c_str(), 0, TYPE_COMPOSITE,
                         "\x85\xFF\x08\x00\x01\x00\x00\x0A", 8),
              NOERROR);
  }
  std::string wide(4200, '\x7f');
  EXPECT_EQ(item->GetRTFields(wide.data(), 0, 0), 0);
  const size_t n = std::strlen(wide.c_str());
  EXPECT_GT(n, 3964u);
  EXPECT_LT(n, 4096u);
  EXPECT_EQ(static_cast<BYTE>(wide[4096]), 0x7f);
  delete item;

  if (!ImportForms()) GTEST_SKIP() << "corpus absent";
  for (NOTEID id : {kActivityReport, kDefaultForm, kTestLs, kAliasForm}) {
    VexilRTItem* form = Open(id, "$Body");
    // The rich-text items qvdb dump lists, each once, in order.
    std::istringstream in(Dump(id));
    std::string want, last;
    std::string wanted_plain;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("item ", 0) != 0 || line.find(" type 0x0001 ") == std::string::npos) continue;
      const std::string name = line.substr(5, line.find(' ', 5) - 5);
      if (name == last) continue;
      last = name;
      want += (want.empty() ? "" : ",") + name;
      if (name[0] != '$') wanted_plain += (wanted_plain.empty() ? "" : ",") + name;
    }
    EXPECT_EQ(form->GetRTFields(buffer, 0, 1), 0);
    EXPECT_EQ(std::string(buffer), want);
    EXPECT_EQ(form->GetRTFields(buffer, 0, 0), 0);
    EXPECT_EQ(std::string(buffer), wanted_plain);
    // A design note holds no Form: the database's default form.
    int flag = 0;
    const WORD status = form->GetFormName(buffer, &flag);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(flag, 1);
    delete form;
  }
}

// Export: a ".cd" path gets the item's CD file, which reads back into a
// fresh item as the same text; a "$FileData" item writes its file; through
// the text filter; no filter and no ".cd" name is 1028 with nothing
// written; the intermediate CD file never lands outside the temporary
// directory whatever ImportExportFile says; a read-only folder fails.
TEST_F(ItemQueriesTest, ExportWritesTheItem) {
  const std::string body = Encode(
      "PABDEFINITION PABID=1 LeftMargin=1440 FirstLineLeftMargin=1440\nPABREFERENCE PABID=1\n"
      "TEXT FontID=0x0A000001 \"Exported text\"\nPARAGRAPH\nPABREFERENCE PABID=1\n"
      "TEXT FontID=0x0A000101 \"second\"\n");
  VexilRTItem* item = ItemOver(body);
  const std::string cd = data_.File("out.cd");
  EXPECT_EQ(item->Export(cd.c_str(), nullptr), 0);
  ASSERT_TRUE(access(cd.c_str(), R_OK) == 0);
  VexilRTItem* fresh = ItemOver(Encode("TEXT FontID=0x0A000001 \"\"\n"));
  VexilRTChunk* chunk = Chunk(fresh, "Everything");
  ASSERT_EQ(chunk->AppendImportFile(cd.c_str(), ".CD"), NOERROR);
  EXPECT_EQ(chunk->GetPropertyNumber("Words"), 3);
  char text[64];
  chunk->GetTextValue(nullptr, text, sizeof text, 1, "|");
  EXPECT_STREQ(text, "Exported text|second");
  delete fresh;

  // No filter, no ".cd" name.
  const std::string txt = data_.File("out.none");
  item = ItemOver(body);
  EXPECT_EQ(item->Export(txt.c_str(), nullptr), 1028);
  EXPECT_NE(access(txt.c_str(), F_OK), 0);
  // The text filter of the stand-in, by the path's extension.
  EnvSetText("EDITEXP7", "Export,0,_XTEXT,XF,.TXT,");
  const std::string exported = data_.File("out.txt");
  const std::string temp = data_.File("tmp");
  ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
  EnvSetText("QuorvantaTempDirectory", (temp + "/").c_str());
  item->SetPropertyText("ImportExportFile", "../escaped.cd", 0);
  EXPECT_EQ(item->Export(exported.c_str(), nullptr), 0);
  EXPECT_NE(ReadFile(exported).find("Exported text"), std::string::npos);
  EXPECT_NE(access(data_.File("escaped.cd").c_str(), F_OK), 0);
  EXPECT_EQ(rmdir(temp.c_str()), 0);  // nothing left in it
  // A read-only folder.
  const std::string locked = data_.File("locked");
  ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
  if (access((locked + "/x").c_str(), F_OK) != 0 && geteuid() != 0)
    EXPECT_NE(item->Export((locked + "/x.cd").c_str(), nullptr), 0);
  EnvSetText("EDITEXP7", "");
  delete item;
}

// FlattenForm of the alias form puts the footer subform's content in the
// place of its reference.
TEST_F(ItemQueriesTest, FlattenFormInsertsTheSubform) {
  if (!ImportForms()) GTEST_SKIP() << "corpus absent";
  VexilRTItem* form = Open(kAliasForm, "$Body");
  VexilRTChunk* chunk = Chunk(form, "Everything");
  const std::string before = [&] {
    char* html = chunk->GenerateHTML("", "HTML", "", 0);
    std::string s = html != nullptr ? html : "";
    if (html != nullptr) QV_FREE(session_.get(), html);
    return s;
  }();
  EXPECT_EQ(form->FlattenForm(0), 0);
  char* html = Chunk(form, "Everything")->GenerateHTML("", "HTML", "", 0);
  const std::string after = html != nullptr ? html : "";
  if (html != nullptr) QV_FREE(session_.get(), html);
  EXPECT_NE(after, before);
  EXPECT_EQ(Chunk(form, "Everything")->GetPropertyNumber("Exists", "Subform 1"), 0);
  delete form;
}

}  // namespace
}  // namespace qv::chunk_test
