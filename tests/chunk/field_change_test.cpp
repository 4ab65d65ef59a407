// Form fields rebuilt with a new font through AlterRichText (2416): the
// fields whose whole name matches the pattern take the font, every other
// record (the other fields' whole groups included) stays as stored.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "chunk_test_support.h"
#include "records/layouts.h"

namespace qv::chunk_test {
namespace {

constexpr DWORD kBold = 0x00000100;
constexpr WORD kField = 0xFF8A;

std::string Text(const char* t) { return std::string("TEXT FontID=0x0A000001 \"") + t + "\"\n"; }

// The stored bytes of every record.
std::vector<std::string> Records(const std::string& stored) {
  std::vector<std::string> out;
  for (const testing::HostRecord& r : testing::StoredRecords(stored))
    out.emplace_back(r.bytes.begin(), r.bytes.end());
  return out;
}

std::string FieldName(const std::string& r) {
  namespace F = layout::CDFIELD;
  const auto* b = reinterpret_cast<const BYTE*>(r.data());
  const DWORD at = F::kStoredSize + LoadWord(b + F::kStoredDVLengthAt) +
                   LoadWord(b + F::kStoredITLengthAt) + LoadWord(b + F::kStoredIVLengthAt);
  return r.substr(at, LoadWord(b + F::kStoredNameLengthAt));
}

DWORD FontOf(const std::string& r) {
  return LoadDword(reinterpret_cast<const BYTE*>(r.data()) + layout::CDFIELD::kStoredFontIDAt);
}

class FieldChangeTest : public ChunkTest {
 protected:
  // A body of text and three fields (Subject, SubjectLine, Other), the
  // second with a JavaScript event; stored. Its stored form.
  std::string MakeBody() {
    VexilRTItem* item = ItemOver(Encode(Text("a")));
    item->autoSave = 1;
    VexilRTChunk* chunk = Chunk(item, "Everything");
    const std::string click = "Javascript:OnClick:alert(1)";
    for (const char* name : {"Subject", "SubjectLine", "Other"}) {
      const bool events = std::strcmp(name, "SubjectLine") == 0;
      if (events) chunk->SetEventRetString(1, click.c_str(), static_cast<WORD>(click.size()));
      EXPECT_EQ(chunk->AppendField(name, "Text", nullptr, nullptr, 0, nullptr, 0, nullptr, 0,
                                   nullptr, nullptr, 0, nullptr, nullptr),
                NOERROR);
      if (events) chunk->SetEventRetString(1, "", 0);
      EXPECT_EQ(chunk->AppendText("b", 1, nullptr), NOERROR);
    }
    delete item;
    return StoredBody();
  }

  // 2416 with the pattern and font over the stored body; the status.
  STATUS Modify(const char* pattern, const char* font, const char* definition = "Everything") {
    auto* item = new VexilRTItem(session_.get());
    EXPECT_EQ(item->ConnectBackend(note_, "Body", 0), NOERROR);
    item->autoSave = 1;
    VexilRTChunk* chunk = Chunk(item, definition);
    chunk->AlterRichText(kActionModifyFields, 0, 0, 0, 0, pattern, font, nullptr, nullptr);
    const STATUS status = chunk->status;
    delete item;
    return status;
  }
};

TEST_F(FieldChangeTest, MatchingFieldsTakeTheFontAndAllElseStays) {
  struct Case {
    const char* pattern;
    std::vector<std::string> changed;
  };
  const Case cases[] = {
      {"Subject*", {"Subject", "SubjectLine"}},
      {"subject", {"Subject"}},       // case ignored, the whole name
      {"Sub", {}},                    // part of a name: nothing
      {"*Line", {"SubjectLine"}},
      {nullptr, {"Subject", "SubjectLine", "Other"}},  // no pattern: every field
      {"Nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern != nullptr ? c.pattern : "(none)");
    const std::vector<std::string> before = Records(MakeBody());
    ASSERT_EQ(Modify(c.pattern, "Arial 12 Bold"), NOERROR);
    const std::vector<std::string> after = Records(StoredBody());
    ASSERT_EQ(after.size(), before.size());
    std::vector<std::string> changed;
    for (size_t i = 0; i < after.size(); ++i) {
      SCOPED_TRACE(i);
      if (LoadWord(reinterpret_cast<const BYTE*>(after[i].data())) == kField &&
          after[i] != before[i]) {
        changed.push_back(FieldName(after[i]));
        EXPECT_EQ(FontOf(after[i]) & kBold, kBold);
        EXPECT_EQ(FontOf(after[i]) >> 24, 12u);  // points
        // Only the font differs.
        std::string a = after[i], b = before[i];
        a.replace(layout::CDFIELD::kStoredFontIDAt, 4, 4, '\0');
        b.replace(layout::CDFIELD::kStoredFontIDAt, 4, 4, '\0');
        EXPECT_EQ(a, b);
      } else {
        EXPECT_EQ(after[i], before[i]);
      }
    }
    EXPECT_EQ(changed, c.changed);
  }
}

// A field group that does not hold together (a text record between its
// BEGIN and its field record) is left as stored.
TEST_F(FieldChangeTest, AGroupThatDoesNotHoldTogetherStaysAsStored) {
  const std::string body = "BEGIN Signature=0xFF8A\n" + Text("odd") +
                           "FIELD NameLength=1 \"F\"\nEND Signature=0xFF8A\n" + Text("");
  const std::string stored = Encode(body);
  VexilRTItem* item = ItemOver(stored);
  delete item;
  EXPECT_EQ(Modify(nullptr, "Arial 12 Bold"), NOERROR);
  EXPECT_EQ(Records(StoredBody()), Records(stored));
}

}  // namespace
}  // namespace qv::chunk_test
