// Font tables and style mappings: $Fonts created and extended by DefineFont,
// the 246-face limit, lookups and listings, merges with their face-id remap,
// and the $Fonts items of the corpus.
#include "records/fonttable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "records_support.h"
#include "core/globals.h"

namespace qv {
namespace {

using records_test::Bytes;
using records_test::GetU16;
using records_test::PutU16;

// These tests write font-table records byte by byte into a note's $Fonts item, run the font
// methods of item_ on that note, and compare three results: the stored item read back, the table
// loaded in item_->state, and the face-id remap kept in the session's globals. Putting a $Fonts
// item on the note does not itself load it, so tests call InitialFontTable after SetFonts when the
// loaded table must match. Stored faces come on top of eight fixed entries, which is why fontCount
// is expected to be 8 plus the stored count.
struct Face {
  BYTE id;
  std::string name;
  BYTE family = 0;
};

// A stored font-table record.
Bytes FontTable(const std::vector<Face>& faces) {
  Bytes r;
  PutU16(r, 0xFF8B);
  // The length covers the six header bytes as well as the faces, each being id, family and a
  // 32-byte name: two faces give 6 + 68 = 74.
  PutU16(r, static_cast<unsigned>(6 + 34 * faces.size()));
  PutU16(r, static_cast<unsigned>(faces.size()));
  for (const Face& f : faces) {
    r.push_back(f.id);
    r.push_back(f.family);
    char name[32] = {};
    // Copying at most 31 characters into the zeroed array keeps the last byte zero, so even a long
    // name stays terminated.
    std::strncpy(name, f.name.c_str(), 31);
    r.insert(r.end(), name, name + 32);
  }
  return r;
}

class FontTableTest : public records_test::RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    // DefineFont returns 0 on an item that is not connected, so the tests need this set before
    // they can add faces.
    item_->isConnected = 1;
  }
  // The faces of a note's stored $Fonts.
  std::vector<Face> StoredFaces(NOTEHANDLE note) {
    std::vector<Face> out;
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD len = 0;
    // A note without $Fonts yields an empty vector, which lets callers compare sizes before and
    // after a call that may create the item.
    if (NSFItemInfo(note, "$Fonts", 0, &item, &type, &value, &len) != NOERROR) return out;
    EXPECT_EQ(type, TYPE_COMPOSITE);
    // The item's value begins with its two-byte data type, so the record itself starts 2 bytes in.
    const auto* p = static_cast<const BYTE*>(MemLock(value)) + 2;
    EXPECT_EQ(GetU16(p), 0xFF8Bu);
    const unsigned count = GetU16(p + 4);
    EXPECT_EQ(GetU16(p + 2), 6 + 34 * count);
    for (unsigned i = 0; i < count; ++i) {
      const BYTE* f = p + 6 + 34 * i;
      // The family is stored before the name but is the last member of Face, hence the order f[0],
      // f + 2, f[1].
      out.push_back({f[0], std::string(reinterpret_cast<const char*>(f + 2)), f[1]});
    }
    MemUnlock(value);
    return out;
  }
  void SetFonts(NOTEHANDLE note, const std::vector<Face>& faces) {
    // Appending does not replace an item of the same name, so the old one goes first. The result
    // is ignored because there may be none to delete.
    ItemDelete(note, "$Fonts", 0);
    const Bytes r = FontTable(faces);
    ASSERT_EQ(ItemAppend(note, 0, "$Fonts", 0, TYPE_COMPOSITE, r.data(),
                         static_cast<DWORD>(r.size())),
              NOERROR);
  }
  std::string FaceName(BYTE id) {
    // The buffer starts with a recognisable text, so a lookup that reports success without writing
    // a name shows up as "untouched". A failed lookup gives "-".
    char out[40] = "untouched";
    return item_->FindFaceByID(id, out) ? std::string(out) : std::string("-");
  }
  FaceIdRemap& Remap() { return session_->globals->faceIdRemap; }
};

TEST_F(FontTableTest, FixedFacesAndLookups) {
  ASSERT_EQ(item_->InitialFontTable(), NOERROR);
  EXPECT_EQ(item_->state->fontCount, 8);
  EXPECT_EQ(FaceName(4), "Default Monospace");  // the first entry with the id
  EXPECT_EQ(FaceName(3), "Default User Interface");
  EXPECT_EQ(FaceName(0), "Default Serif");
  EXPECT_EQ(FaceName(77), "-");
  char list[1024];
  EXPECT_EQ(item_->ListFontFaces(list), 1);
  EXPECT_STREQ(list,
               "Default Serif,Default Sans Serif,Default MultiLingual,Default Monospace,"
               "Default User Interface,COURIER,Roman,Swiss");

  // With no stored symbol face, a Wingdings entry is added under the number 3 and that number is
  // reported through the second argument.
  char rtf[1024];
  unsigned short symbol = 0;
  EXPECT_EQ(item_->ListFontFacesAsRTF(rtf, &symbol), 1);
  EXPECT_STREQ(rtf,
               "{\\fonttbl{\\f0\\froman Tms Rmn;}{\\f1\\fswiss Helv;}{\\f2\\fmodern Courier;}"
               "{\\f3\\fnil\\fcharset2 \nWingdings;}}");
  EXPECT_EQ(symbol, 3);

  // A stored Wingdings now serves as the symbol font, so symbol becomes 6 and no \f3 entry is
  // added. Family 0x22 comes out as \fswiss, 0x12 as \froman and 0 as \fnil.
  SetFonts(note_, {{5, "Arial", 0x22}, {6, "Wingdings"}, {7, "Times", 0x12}});
  ASSERT_EQ(item_->InitialFontTable(), NOERROR);
  EXPECT_EQ(item_->ListFontFacesAsRTF(rtf, &symbol), 1);
  EXPECT_EQ(symbol, 6);
  EXPECT_STREQ(rtf,
               "{\\fonttbl{\\f0\\froman Tms Rmn;}{\\f1\\fswiss Helv;}{\\f2\\fmodern Courier;}"
               "{\\f5\\fswiss \\fcharset0 \nArial;}{\\f6\\fnil\\fcharset2 \nWingdings;}"
               "{\\f7\\froman \\fcharset0 \nTimes;}}");
  // Without somewhere to report the symbol font, Wingdings is listed like an ordinary face, with
  // charset 0 instead of 2.
  EXPECT_EQ(item_->ListFontFacesAsRTF(rtf, nullptr), 1);
  EXPECT_NE(std::string(rtf).find("{\\f6\\fnil \\fcharset0 \nWingdings;}"), std::string::npos);

  // $Fonts that is not rich text.
  ItemDelete(note_, "$Fonts", 0);
  ASSERT_EQ(ItemSetText(note_, "$Fonts", "Arial", MAXWORD_LEN), NOERROR);
  EXPECT_EQ(item_->InitialFontTable(), kStatusGenericFailure);
}

TEST_F(FontTableTest, DefineFontCreatesThenExtendsFonts) {
  EXPECT_EQ(item_->DefineFont("Arial"), 5);
  EXPECT_EQ(StoredFaces(note_).size(), 1u);
  // The loaded table grows together with the stored item: eight fixed entries plus Arial.
  EXPECT_EQ(item_->state->fontCount, 9);
  EXPECT_EQ(FaceName(5), "Arial");
  EXPECT_EQ(item_->DefineFont("arial"), 5);  // found again, nothing written
  EXPECT_EQ(StoredFaces(note_).size(), 1u);

  // The rows run in order on one note and build on each other. New faces take 6, 7, 8 and 9 in
  // turn, and the later "TimesRoman" finds id 7 only because "Times-Roman" stored it.
  struct Case {
    const char* asked;
    BYTE id;
    const char* stored;  // null: $Fonts is not touched
  } cases[] = {
      {"times new roman", 6, "Times New Roman"},   // web spelling
      {"Times-Roman", 7, "TimesRoman"},            // hyphens dropped
      {"Courier New\r\nand more", 8, "Courier New"},  // cut at the line end
      {"sans-serif", 1, nullptr},
      {"serif", 0, nullptr},
      {"fantasy", 0, nullptr},
      {"monospace", 4, nullptr},
      {"Serif", 9, "Serif"},                       // not a generic family
      {"TimesRoman", 7, nullptr},                  // already there
      {"", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    const std::size_t before = StoredFaces(note_).size();
    EXPECT_EQ(item_->DefineFont(c.asked), c.id);
    const std::vector<Face> after = StoredFaces(note_);
    if (c.stored == nullptr) {
      EXPECT_EQ(after.size(), before);
    } else {
      // A new face goes at the end of the record, so the last entry must be the one just asked
      // for.
      ASSERT_EQ(after.size(), before + 1);
      EXPECT_EQ(after.back().name, c.stored);
      EXPECT_EQ(after.back().id, c.id);
      EXPECT_EQ(FaceName(c.id), c.stored);
    }
  }
  // The caller gives the family here, and the new id is one above the highest in use, 9.
  EXPECT_EQ(item_->AddToFontTable("Symbol Set", 0x40), 10);
  EXPECT_EQ(StoredFaces(note_).back().family, 0x40);
  // A null name and an unconnected item both give 0, which is also the id of Default Serif, so the
  // result alone does not tell failure from that face.
  EXPECT_EQ(item_->DefineFont(nullptr), 0);
  item_->isConnected = 0;
  EXPECT_EQ(item_->DefineFont("Georgia"), 0);
}

TEST_F(FontTableTest, AtMost246StoredFacesAreLoaded) {
  std::vector<Face> faces;
  // Ids repeat after 250 faces, as they must fit a byte: Face0 and Face250 both get 5.
  for (int i = 0; i < 300; ++i)
    faces.push_back({static_cast<BYTE>(5 + i % 250), "Face" + std::to_string(i)});
  SetFonts(note_, faces);
  ASSERT_EQ(item_->InitialFontTable(), NOERROR);
  // Eight fixed entries plus the 246 stored faces that are loaded, Face0 to Face245.
  EXPECT_EQ(item_->state->fontCount, 254);
  EXPECT_EQ(FaceName(5), "Face0");
  // Room for 254 names of up to 31 characters, each with a separator, and the final zero.
  char list[254 * 32 + 1];
  item_->ListFontFaces(list);
  EXPECT_EQ(std::string(list).find("Face246"), std::string::npos);
  EXPECT_NE(std::string(list).find("Face245"), std::string::npos);
  // DefineFont still finds a face beyond the loaded ones in $Fonts.
  EXPECT_EQ(item_->DefineFont("Face280"), 5 + 280 % 250);
  EXPECT_EQ(StoredFaces(note_).size(), 300u);
}

TEST_F(FontTableTest, MergeFontTablesFillsTheRemap) {
  NOTEHANDLE source = NULLHANDLE;
  ASSERT_EQ(NoteCreate(db_, &source), NOERROR);
  // In these rows count is one past the last source position whose face and id differ from the
  // same position here. In the second row only position 0 differs, so count is 1 and Tahoma needs
  // no pair. A face that had to be added counts as different even if it gets the same id, as in
  // the last row.
  struct Case {
    const char* what;
    std::vector<Face> here, there;
    WORD count;
    std::vector<std::pair<BYTE, BYTE>> remap;  // from, to for positions below count
    std::vector<Face> stored;                  // $Fonts here afterwards
  } cases[] = {
      {"same faces, same places, same ids", {{5, "Arial"}, {6, "Tahoma"}},
       {{5, "Arial"}, {6, "Tahoma"}}, 0, {}, {{5, "Arial"}, {6, "Tahoma"}}},
      // Same places but other ids: the text copied would name other faces.
      {"same places, other ids", {{5, "Arial"}, {6, "Tahoma"}},
       {{7, "Arial"}, {6, "Tahoma"}}, 1, {{7, 5}}, {{5, "Arial"}, {6, "Tahoma"}}},
      {"other places", {{5, "Arial"}, {6, "Tahoma"}}, {{5, "Tahoma"}, {6, "ARIAL"}}, 2,
       {{5, 6}, {6, 5}}, {{5, "Arial"}, {6, "Tahoma"}}},
      {"one face missing", {{5, "Arial"}, {9, "Tahoma"}},
       {{5, "Arial"}, {6, "Verdana"}, {7, "Tahoma"}}, 3, {{5, 5}, {6, 10}, {7, 9}},
       {{5, "Arial"}, {9, "Tahoma"}, {10, "Verdana"}}},
      {"missing face keeps its id by chance", {{5, "Arial"}},
       {{5, "Arial"}, {6, "Georgia"}}, 2, {{5, 5}, {6, 6}}, {{5, "Arial"}, {6, "Georgia"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetFonts(note_, c.here);
    SetFonts(source, c.there);
    ASSERT_EQ(item_->InitialFontTable(), NOERROR);  // as a connect loads it
    // A leftover value shows that the merge sets count itself, even to 0 when nothing needs
    // remapping.
    Remap().count = 77;
    ASSERT_EQ(item_->MergeFontTables(source), NOERROR);
    EXPECT_EQ(Remap().count, c.count);
    for (std::size_t i = 0; i < c.remap.size(); ++i) {
      EXPECT_EQ(Remap().from[i], c.remap[i].first) << i;
      EXPECT_EQ(Remap().to[i], c.remap[i].second) << i;
    }
    const std::vector<Face> stored = StoredFaces(note_);
    ASSERT_EQ(stored.size(), c.stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
      EXPECT_EQ(stored[i].id, c.stored[i].id);
      EXPECT_EQ(stored[i].name, c.stored[i].name);
    }
    // Added faces must reach the loaded table as well as $Fonts: the row that adds Verdana ends at
    // 8 + 3 = 11.
    EXPECT_EQ(item_->state->fontCount, 8 + stored.size());
  }

  // The source has no $Fonts: nothing to merge. This note has none: the
  // source's item is copied and the table loaded at once.
  ItemDelete(source, "$Fonts", 0);
  EXPECT_EQ(item_->MergeFontTables(source), NOERROR);
  SetFonts(source, {{5, "Impact"}});
  ItemDelete(note_, "$Fonts", 0);
  EXPECT_EQ(item_->MergeFontTables(source), NOERROR);
  // The source's item is taken over whole, so its ids still hold and no remap is needed.
  EXPECT_EQ(Remap().count, 0);
  EXPECT_EQ(FaceName(5), "Impact");
  NoteClose(source);
}

TEST_F(FontTableTest, MergeWithCDFontTableHasNoSamePlaceShortcut) {
  Bytes record = FontTable({{5, "Arial"}, {6, "Tahoma"}});
  // No $Fonts here: the record becomes it.
  ASSERT_EQ(item_->MergeWithCDFONTTABLE(reinterpret_cast<char*>(record.data()), 0xFF8B,
                                        record.size()),
            NOERROR);
  EXPECT_EQ(StoredFaces(note_).size(), 2u);
  EXPECT_EQ(FaceName(6), "Tahoma");

  SetFonts(note_, {{5, "Arial"}, {6, "Tahoma"}});
  ASSERT_EQ(item_->MergeWithCDFONTTABLE(reinterpret_cast<char*>(record.data()), 0xFF8B,
                                        record.size()),
            NOERROR);
  // A count of 0 means no id has to change, though the pairs are filled in.
  EXPECT_EQ(Remap().count, 0);
  EXPECT_EQ(Remap().to[1], 6);  // the remap is built all the same

  record = FontTable({{5, "Courier New"}, {6, "Arial"}});
  ASSERT_EQ(item_->MergeWithCDFONTTABLE(reinterpret_cast<char*>(record.data()), 0xFF8B,
                                        record.size()),
            NOERROR);
  // Courier New is missing here and gets 7, one above Tahoma's 6, while Arial is found under 5.
  // Both positions differ, so count is 2.
  EXPECT_EQ(Remap().count, 2);
  EXPECT_EQ(Remap().to[0], 7);
  EXPECT_EQ(Remap().to[1], 5);
  EXPECT_EQ(StoredFaces(note_).back().name, "Courier New");
  EXPECT_EQ(FaceName(7), "Courier New");

  // A record whose count claims more faces than it holds reads only those.
  record = FontTable({{5, "Lucida Console"}});
  // The count word follows the signature and length words, so this makes the record claim 40 faces
  // while it holds one.
  record[4] = 40;
  ASSERT_EQ(item_->MergeWithCDFONTTABLE(reinterpret_cast<char*>(record.data()), 0xFF8B,
                                        record.size()),
            NOERROR);
  // Arial, Tahoma and Courier New from before, plus the one face the record really holds.
  EXPECT_EQ(StoredFaces(note_).size(), 4u);
}

TEST_F(FontTableTest, StyleMappings) {
  item_->CreateInternalStyleMapping("s1", "Arial", 0x0A000105);
  // Both names are too long for their fields and are expected to be cut to 127 and 31 characters.
  item_->CreateInternalStyleMapping(std::string(200, 'x').c_str(),
                                    "A face name longer than thirty-one characters",
                                    0x0C000105);
  StyleMapping_Info* m = item_->GetStyleMappingByFontID(0x0C000105, 1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::strlen(m->styleName), 127u);
  EXPECT_EQ(std::strlen(m->faceName), 31u);
  EXPECT_EQ(m->flags, kStyleMappingInternal);
  // The first mapping created is still the head of the list, so a later one does not go in front
  // of it. The second argument chooses the list: 1 is the internal one, and 0 finds nothing here.
  EXPECT_EQ(item_->GetStyleMappingByFontID(0x0A000105, 1), item_->state->internalStyleMappings);
  EXPECT_EQ(item_->GetStyleMappingByFontID(0x0A000105, 0), nullptr);
  EXPECT_EQ(item_->GetStyleMappingByFontID(0x0B000105, 1), nullptr);
  item_->ClearStyleMappings();  // the other list only
  EXPECT_NE(item_->state->internalStyleMappings, nullptr);
  item_->ClearStyleMappings(1);
  EXPECT_EQ(item_->state->internalStyleMappings, nullptr);
  // Mappings left on an item are freed with it.
  item_->CreateInternalStyleMapping("s2", "Tahoma", 1);
}

TEST_F(FontTableTest, CorpusFontTablesLoadWithTheirNames) {
  std::vector<testing::CorpusRichTextItem> fonts;
  for (testing::CorpusRichTextItem& it : testing::CorpusRichText())
    if (it.origin.size() > 7 && it.origin.substr(it.origin.size() - 7) == ":$Fonts")
      fonts.push_back(std::move(it));
  if (fonts.empty()) GTEST_SKIP() << "corpus absent";
  bool saw_dollarfonts = false;
  for (const testing::CorpusRichTextItem& it : fonts) {
    SCOPED_TRACE(it.origin);
    // Each corpus table must be the only $Fonts on the note, or the previous one would be read
    // along with it.
    ItemDelete(note_, "$Fonts", 0);
    AppendBody(records_test::ToBytes(it.bytes), "$Fonts");
    ASSERT_EQ(item_->InitialFontTable(), NOERROR);
    const std::vector<Face> stored = StoredFaces(note_);
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(item_->state->fontCount, 8 + stored.size());
    for (const Face& f : stored) {
      EXPECT_FALSE(f.name.empty());
      EXPECT_EQ(item_->DefineFont(f.name.c_str()), f.id);  // found, not added
    }
    // An unchanged size confirms that looking up every stored name wrote nothing.
    EXPECT_EQ(StoredFaces(note_).size(), stored.size());
    if (it.origin.rfind("dollarfonts.xml", 0) == 0) {
      saw_dollarfonts = true;
      EXPECT_EQ(FaceName(5), "Verdana");
    }
  }
  // Without this, a corpus lacking that sample would pass with its Verdana check never run.
  EXPECT_TRUE(saw_dollarfonts);
}

}  // namespace
}  // namespace qv
