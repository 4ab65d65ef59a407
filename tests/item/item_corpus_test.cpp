// Every rich-text body of the DXL corpus, imported with qvdb import-dxl:
// connected through a held note (fonts loaded, the default chunk defined,
// the note left open afterwards) and through a note the item opens itself,
// whose borrowers lose it with the item.
#include <filesystem>
#include <string>
#include <vector>

#include "item_test_support.h"
#include "records/rtitemstate.h"

namespace qv::item_test {
namespace {

using Body = testing::NoteItem;

// Faces the note's $Fonts lists (at most 246 are taken), from its bytes.
int FacesOfNote(NOTEHANDLE note) {
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  if (NSFItemInfo(note, "$Fonts", 0, &item, &type, &value, &length) != NOERROR) return 0;
  const auto* p = static_cast<const BYTE*>(MemLock(value));
  // Type word, the record's signature and length words, then its face count.
  const int faces = length >= 8 ? (p[6] | p[7] << 8) : 0;
  MemUnlock(value);
  return faces > 246 ? 246 : faces;
}

using ItemCorpus = ItemTest;

TEST_F(ItemCorpus, EveryDxlBodyConnects) {
  const std::string dir = testing::CorpusDir("notes-cd");
  if (dir.empty()) GTEST_SKIP() << "corpus not present";
  const DWORD base = BlocksInUse(session_.get());
  ASSERT_EQ(Qvdb({"create", "dxl.nsf"}).code, 0);
  std::vector<std::string> args = {"import-dxl", "dxl.nsf"};
  for (const std::string& file : testing::CorpusDxlFiles({".xml"})) args.push_back(file);
  ASSERT_GT(args.size(), 2u);
  const testing::ProgramRun r = Qvdb(args);
  ASSERT_EQ(r.code, 0) << r.err;
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen("dxl.nsf", &db), NOERROR);
  const std::vector<Body> bodies = testing::RichTextItems(db);
  ASSERT_GT(bodies.size(), 50u);
  int with_fonts = 0;
  for (const Body& body : bodies) {
    SCOPED_TRACE(std::to_string(body.note) + " " + body.name);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteOpen(db, body.note, 0, &note), NOERROR);
    const int faces = FacesOfNote(note);
    with_fonts += faces > 0;

    // A note the caller holds.
    auto* item = new VexilRTItem(session_.get());
    EXPECT_EQ(item->ConnectBackend(note, body.name.c_str(), 0), 0);
    EXPECT_EQ(item->isConnected, 1);
    EXPECT_EQ(item->state->fontCount, 8 + faces);
    ASSERT_NE(item->defaultChunk, nullptr);
    EXPECT_STREQ(item->defaultChunk->definitionText, "Everything");
    delete item;
    BLOCKID i, v;
    WORD t;
    DWORD l;
    EXPECT_EQ(NSFItemInfo(note, body.name.c_str(), 0, &i, &t, &v, &l), NOERROR);
    char path[MAXPATH];
    EXPECT_EQ(DbGetPath(db, path, nullptr), NOERROR);
    NoteClose(note);

    // A note the item opens, and an item that borrows it.
    auto* owner = new VexilRTItem(session_.get());
    EXPECT_EQ(owner->Connect("", "dxl.nsf", body.note, body.name.c_str(), 0, nullptr), 0);
    EXPECT_EQ(owner->isConnected, 1);
    EXPECT_EQ(owner->state->fontCount, 8 + faces);
    auto* borrower = new VexilRTItem(session_.get());
    EXPECT_EQ(borrower->ConnectBackend(owner->noteHandle, body.name.c_str(), 0), 0);
    EXPECT_EQ(borrower->isConnected, 1);
    const NOTEHANDLE owned = owner->noteHandle;
    delete owner;
    EXPECT_EQ(borrower->GetPropertyNumber("IsConnected"), 0);
    EXPECT_NE(NSFItemInfo(owned, body.name.c_str(), 0, &i, &t, &v, &l), NOERROR);
    delete borrower;
  }
  EXPECT_GT(with_fonts, 0);
  DbClose(db);
  EXPECT_EQ(BlocksInUse(session_.get()), base);
}

}  // namespace
}  // namespace qv::item_test
