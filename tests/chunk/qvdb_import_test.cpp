// Targets of items in databases that qvdb's commands build: the
// rich-text memo of the mail-box fixture, and design notes imported from
// the DXL corpus.
#include <string>
#include <vector>

#include "chunk_test_support.h"

namespace qv::chunk_test {
namespace {

testing::ProgramRun Qvdb(const std::vector<std::string>& args) {
  return testing::RunQvdb(args);
}

class QvdbChunkTest : public ChunkTest {
 protected:
  VexilRTItem* Open(const std::string& db, NOTEID id, const char* item_name) {
    auto* item = new VexilRTItem(session_.get());
    EXPECT_EQ(item->Connect("", db.c_str(), id, item_name, 0, nullptr), NOERROR);
    EXPECT_EQ(item->isConnected, 1);
    return item;
  }
};

TEST_F(QvdbChunkTest, MemoOfTheMailBoxFixture) {
  VexilRTItem* item = MailBoxMemo();
  ASSERT_EQ(item->isConnected, 1);
  EXPECT_EQ(Chunk(item, "Everything")->Exists(), 1);
  // A definition, a reference, a text and a paragraph; then the table of
  // four cells (records 5 to 18).
  EXPECT_EQ(Enumerate(Chunk(item, "Table 1"), kSubActionRange), std::make_pair(DWORD{5}, DWORD{18}));
  EXPECT_EQ(Chunk(item, "Table 2")->Exists(), 0);
  EXPECT_EQ(Chunk(item, "Text 2")->Exists(), 1);
}

TEST_F(QvdbChunkTest, DesignBodiesImportedFromDxl) {
  const std::string dxl = testing::CorpusDir("notes-cd/dxl/domino-jnx");
  const std::string view = dxl + "/testDbDesignEmbedded/embedded_view.xml";
  const std::string alias = dxl + "/testDbDesignForms/form-alias.xml";
  if (testing::ReadFile(view).empty() || testing::ReadFile(alias).empty())
    GTEST_SKIP() << "corpus absent";
  const std::string db = data_.File("design.nsf");
  ASSERT_EQ(Qvdb({"create", db}).code, 0);
  const testing::ProgramRun run = Qvdb({"import-dxl", db, view, alias});
  ASSERT_EQ(run.code, 0) << run.err;

  // The embedded-view form: five tables, four graphics.
  VexilRTItem* item = Open(db, 0x104, "$Body");
  ASSERT_EQ(Chunk(item, "Everything")->Exists(), 1);
  const std::vector<DWORD> tables = TopLevelTables(item->state->loadedRecords);
  ASSERT_FALSE(tables.empty());
  EXPECT_EQ(Enumerate(Chunk(item, "Table 1"), kSubActionExists).first, tables[0]);
  EXPECT_EQ(Chunk(item, "Table 3")->Exists(), tables.size() >= 3 ? 1 : 0);
  char definition[32];
  std::snprintf(definition, sizeof definition, "Table %zu", tables.size() + 1);
  EXPECT_EQ(Chunk(item, definition)->Exists(), 0);
  EXPECT_EQ(Chunk(item, "Graphic 2")->Exists(), 1);
  EXPECT_EQ(Chunk(item, "Graphic 5")->Exists(), 0);

  // The alias form: one table, announced by its pre-table record.
  VexilRTItem* form = Open(db, 0x108, "$Body");
  EXPECT_EQ(Chunk(form, "Table 1")->Exists(), 1);
  EXPECT_EQ(Chunk(form, "Table 2")->Exists(), 0);
  EXPECT_EQ(Chunk(form, "Graphic 1")->Exists(), 0);
}

}  // namespace
}  // namespace qv::chunk_test
