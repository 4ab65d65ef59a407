// Print header and footer: the $Header and $Footer records written by
// SetHeader, SetFooter and ResetHeaderFooter, read back field by field and
// by "qvdb dump"; the corpus header records decoded with the same offsets
// and written again; the limits of face names, specs and texts; and a
// failed store that leaves the old header in place.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "options/fontspec.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "records/fonttable.h"
#include "records/rtitemstate.h"
#include "support/qvdb/run_here.h"
#include "support/testing.h"

namespace qv {
namespace {

// A stored header record, field by field (offsets of the stored form).
struct HeaderRecord {
  unsigned signature = 0;
  unsigned length = 0;
  unsigned pitch = 0;
  std::string face;
  DWORD font = 0;
  unsigned textLength = 0;
  std::string text;  // textLength bytes, without a terminating NUL
};

unsigned U16(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}

bool Decode(const std::string& b, HeaderRecord* h) {
  if (b.size() < 43) return false;
  h->signature = U16(b, 0);
  h->length = U16(b, 2);
  h->pitch = static_cast<unsigned char>(b[4]);
  h->face = std::string(b.c_str() + 5, strnlen(b.c_str() + 5, 32));
  h->font = U16(b, 37) | (static_cast<DWORD>(U16(b, 39)) << 16);
  h->textLength = U16(b, 41);
  if (h->length > b.size() || 43 + h->textLength > h->length) return false;
  h->text = b.substr(43, h->textLength);
  while (!h->text.empty() && h->text.back() == '\0') h->text.pop_back();
  return true;
}

class HeaderFooterTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(DbCreate("print.nsf", "Print", nullptr), NOERROR);
    ASSERT_EQ(DbOpen("print.nsf", &db_), NOERROR);
    ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
    session_ = new LSXLsiSession();
    item_ = new VexilRTItem(session_);
    item_->noteHandle = note_;
    item_->state->callerOwnsHandles = 1;  // the fixture's note: never closed by the item
    item_->isConnected = 1;
  }
  void TearDown() override {
    delete item_;
    delete session_;
    NoteClose(note_);
    DbClose(db_);
  }
  // The values of every item of the name (type word off).
  std::vector<std::string> Values(const char* name) {
    std::vector<std::string> out;
    BLOCKID item, value;
    WORD type = 0;
    DWORD len = 0;
    STATUS s = NSFItemInfo(note_, name, 0, &item, &type, &value, &len);
    while (s == NOERROR) {
      EXPECT_EQ(type, TYPE_COMPOSITE);
      const auto* p = static_cast<const char*>(MemLock(value));
      out.emplace_back(p + 2, len - 2);
      MemUnlock(value);
      s = NSFItemInfoNext(note_, item, name, 0, &item, &type, &value, &len);
    }
    return out;
  }
  HeaderRecord Only(const char* name) {
    HeaderRecord h;
    const std::vector<std::string> values = Values(name);
    EXPECT_EQ(values.size(), 1u);
    if (!values.empty()) {
      EXPECT_TRUE(Decode(values[0], &h));
      EXPECT_EQ(values[0].size(), h.length + (h.length & 1));
    }
    return h;
  }
  // The font id a face name and a spec parse to with the item's table.
  DWORD FontOf(const std::string& face, const std::string& spec) {
    RTFontSpec s;
    ParseFontSpec((face + " " + spec).c_str(), nullptr, item_, &s);
    const RTFontPart& f = s.font[0];
    return MakeFontId(f.face, f.attributes, f.color, f.pointSize);
  }

  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
  LSXLsiSession* session_ = nullptr;
  VexilRTItem* item_ = nullptr;
};

TEST_F(HeaderFooterTest, DefaultHeaderRecord) {
  ASSERT_EQ(item_->SetHeader("Page", nullptr, nullptr), 0);
  const HeaderRecord h = Only("$Header");
  EXPECT_EQ(h.signature, 0xFF8Eu);
  EXPECT_EQ(h.length, 48u);
  EXPECT_EQ(h.pitch, 0x20u);
  EXPECT_EQ(h.face, "Default Sans Serif");
  EXPECT_EQ(h.textLength, 5u);
  EXPECT_EQ(h.text, "Page");
  EXPECT_EQ(h.font, FontOf("Default Sans Serif", "Plain Black"));
  EXPECT_EQ(h.font, MakeFontId(1, 0, 0, 0));  // face 1, plain, black, no size given
  EXPECT_TRUE(Values("$Footer").empty());
}

TEST_F(HeaderFooterTest, FooterWithSpecAndFaceOfTheTable) {
  ASSERT_EQ(item_->AddToFontTable("Arial", 0), 5);
  ASSERT_EQ(item_->SetFooter("Confidential", "Bold 12pt RED", "Arial"), 0);
  const HeaderRecord h = Only("$Footer");
  EXPECT_EQ(h.face, "Arial");
  EXPECT_EQ(h.font, MakeFontId(5, kFontBold, 2, 12));
  EXPECT_EQ(h.text, "Confidential");
  EXPECT_EQ(h.length, 43u + 13);
  EXPECT_TRUE(Values("$Header").empty());
}

TEST_F(HeaderFooterTest, LimitsOfFaceNameSpecAndText) {
  const std::string face30(30, 'f');
  const std::string face31(31, 'f');
  const std::string spec30 = "Bold" + std::string(26, ' ');
  const std::string spec31 = spec30 + " ";
  EXPECT_EQ(item_->SetHeader("t", nullptr, face30.c_str()), 0);
  EXPECT_EQ(Only("$Header").face, face30);
  EXPECT_EQ(item_->SetHeader("t", nullptr, face31.c_str()), 257);
  EXPECT_EQ(item_->SetHeader("t", spec30.c_str(), nullptr), 0);
  EXPECT_EQ(item_->SetHeader("t", spec31.c_str(), nullptr), 257);
  EXPECT_EQ(item_->ResetHeaderFooter(0, "t", 0x0A000001, face30.c_str()), 0);
  EXPECT_EQ(item_->ResetHeaderFooter(0, "t", 0x0A000001, face31.c_str()), 257);
  EXPECT_EQ(Only("$Footer").face, face30);  // the refused call changed nothing

  // An empty text still writes a record, with text length 1.
  ASSERT_EQ(item_->SetHeader("", "", ""), 0);
  HeaderRecord h = Only("$Header");
  EXPECT_EQ(h.textLength, 1u);
  EXPECT_EQ(h.length, 44u);
  ASSERT_EQ(item_->SetHeader(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(Only("$Header").textLength, 1u);

  // The longest record below the length at which records are cut.
  const std::string longest(kMaxMemSize - 43 - 2, 'x');
  ASSERT_EQ(item_->ResetHeaderFooter(1, longest.c_str(), 0, "Arial"), 0);
  h = Only("$Header");
  EXPECT_EQ(h.length, kMaxMemSize - 1);
  EXPECT_EQ(h.text, longest);
  EXPECT_EQ(item_->ResetHeaderFooter(1, (longest + "x").c_str(), 0, "Arial"), 257);
  EXPECT_EQ(item_->ResetHeaderFooter(1, std::string(70000, 'y').c_str(), 0, "Arial"), 257);
  EXPECT_EQ(Only("$Header").text, longest);
}

TEST_F(HeaderFooterTest, FailedStoreKeepsTheOldHeader) {
  ASSERT_EQ(item_->SetHeader("old", nullptr, nullptr), 0);
  PlatformFailNextItemAppends(1);
  EXPECT_EQ(item_->SetHeader("new", nullptr, nullptr), ERR(ERR_QV_NO_MEMORY));
  EXPECT_EQ(Only("$Header").text, "old");
  // The next store replaces it, and every older header item goes.
  const char one[2] = {0, 0};
  ASSERT_EQ(ItemAppend(note_, 0, "$Header", 0, TYPE_COMPOSITE, one, 2), NOERROR);
  ASSERT_EQ(Values("$Header").size(), 2u);
  EXPECT_EQ(item_->SetHeader("new", nullptr, nullptr), 0);
  EXPECT_EQ(Only("$Header").text, "new");
}

TEST_F(HeaderFooterTest, UnconnectedItemReportsTheStoreStatus) {
  VexilRTItem loose(session_);
  EXPECT_NE(loose.SetHeader("x", nullptr, nullptr), 0);
}

TEST_F(HeaderFooterTest, QvdbDumpShowsTheRecord) {
  ASSERT_EQ(item_->SetHeader("Page", nullptr, nullptr), 0);
  ASSERT_EQ(NSFNoteUpdate(note_, 0), NOERROR);
  NOTEID id = 0;
  NoteGetInfo(note_, _NOTE_ID, &id);
  char id_text[16];
  std::snprintf(id_text, sizeof id_text, "0x%X", id);
  const testing::ProgramRun run = testing::RunQvdb({"dump", "print.nsf", id_text});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("item $Header type 0x0001 flags 0x0000 length 48"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("HEADER"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("FontPitchAndFamily=32"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("FontName=\"Default Sans Serif\\x00"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Font=0x00000001"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("HeadLength=5"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"Page\\x00\""), std::string::npos) << run.out;
}

TEST_F(HeaderFooterTest, CorpusHeaderRecordsDecodeAndAreWrittenAgain) {
  int seen = 0;
  for (const testing::CorpusRichTextItem& it : testing::CorpusRichText()) {
    const bool header = it.origin.size() > 8 && it.origin.substr(it.origin.size() - 8) == ":$Header";
    const bool footer = it.origin.size() > 8 && it.origin.substr(it.origin.size() - 8) == ":$Footer";
    if (!header && !footer) continue;
    SCOPED_TRACE(it.origin);
    ++seen;
    HeaderRecord stored;
    ASSERT_TRUE(Decode(it.bytes, &stored));
    EXPECT_EQ(stored.signature, 0xFF8Eu);
    EXPECT_FALSE(stored.face.empty());
    EXPECT_FALSE(stored.text.empty());
    // The same face, font and text written by ResetHeaderFooter decode to
    // the same fields.
    ASSERT_EQ(item_->ResetHeaderFooter(header ? 1 : 0, stored.text.c_str(), stored.font,
                                       stored.face.c_str()),
              0);
    const HeaderRecord written = Only(header ? "$Header" : "$Footer");
    EXPECT_EQ(written.face, stored.face);
    EXPECT_EQ(written.font, stored.font);
    EXPECT_EQ(written.text, stored.text);
  }
  if (testing::CorpusDir("notes-cd").empty()) GTEST_SKIP() << "corpus absent";
  EXPECT_EQ(seen, 3);  // form-default $Header, form-testls $Header and $Footer
}

}  // namespace
}  // namespace qv
