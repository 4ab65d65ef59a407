// WikiMatching over references written in a colour-bracketed text run that
// holds more than one text record (an empty one first, as the editor
// writes them): each reference is taken on its own, the text between them
// stays text.
#include <string>
#include <vector>

#include "chunk_test_support.h"
#include "core/status_codes.h"
#include "platform/formula.h"

namespace qv::chunk_test {
namespace {

// The formula sources of the action hotspots of the stored records.
std::vector<std::string> HotspotFormulas(const std::string& stored) {
  std::vector<std::string> out;
  for (const testing::HostRecord& r : testing::StoredRecords(stored)) {
    if ((r.signature != SIG_CD_HOTSPOTBEGIN && r.signature != SIG_CD_V4HOTSPOTBEGIN) ||
        r.bytes.size() < 12)
      continue;
    // Signature and length words, type, flags, data length, the data.
    const size_t n = r.bytes[10] | (r.bytes[11] << 8);
    if (r.bytes[4] != 2 || n == 0 || 12 + n > r.bytes.size()) continue;
    DHANDLE t = NULLHANDLE;
    WORD len = 0;
    if (FormulaToText(r.bytes.data() + 12, static_cast<WORD>(n), &t, &len) != NOERROR) continue;
    out.emplace_back(static_cast<const char*>(MemLock(t)), len);
    MemUnlock(t);
    MemFree(t);
  }
  return out;
}

// The texts of the stored text records, in order.
std::vector<std::string> StoredTexts(const std::string& stored) {
  std::vector<std::string> out;
  for (const testing::HostRecord& r : testing::StoredRecords(stored))
    if (r.signature == SIG_CD_TEXT && r.bytes.size() > 8)
      out.emplace_back(r.bytes.begin() + 8, r.bytes.end());
  return out;
}

class WikiBracketedRunTest : public ChunkTest {
 protected:
  void SetUp() override {
    ChunkTest::SetUp();
    const std::string keys = data_.File("keys.json");
    testing::WriteFile(keys, R"({"notes": [
      {"class": "document", "items": [{"name": "Key", "text": "Title"}]},
      {"class": "view", "title": "$QVWL", "view": {"selection": "SELECT @All",
       "columns": [{"item": "Key", "title": "Key", "sorted": true}]}}]})");
    wiki_ = data_.File("wiki.nsf");
    ASSERT_EQ(testing::RunQvdb({"create", wiki_}).code, 0);
    const testing::ProgramRun run = testing::RunQvdb({"import", wiki_, keys});
    ASSERT_EQ(run.code, 0) << run.err;
  }
  std::string wiki_;
};

TEST_F(WikiBracketedRunTest, EachReferenceOfTheSecondTextRecordIsTakenAlone) {
  const std::string body = Encode(
      "BEGIN Signature=0xFF85\n"
      "TEXT FontID=0x0A000001 \"\"\n"
      "TEXT FontID=0x0A000001 \"((Missing 10)) and ((Title)) and ((Gone 10|shown 10))\"\n"
      "COLOR\n"
      "END Signature=0xFF85\n");
  VexilRTItem* item = ItemOver(body);
  VexilRTChunk* chunk = Chunk(item, "Everything");
  EXPECT_EQ(chunk->WikiMatching("", wiki_.c_str(), "$QVWL", "Key", nullptr, ""), NOERROR);
  EXPECT_EQ(chunk->status, NOERROR);
  if (item->isConnected) EXPECT_EQ(item->Save(), NOERROR);
  delete item;
  const std::string stored = StoredBody();

  // One compose hotspot per missing page, each inserting its own title.
  const std::vector<std::string> formulas = HotspotFormulas(stored);
  ASSERT_EQ(formulas.size(), 2u);
  const char* titles[] = {"\"Missing 10\"", "\"Gone 10\""};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(titles[i]);
    EXPECT_NE(formulas[i].find(std::string("[EditInsertText]; ") + titles[i]), std::string::npos)
        << formulas[i];
    EXPECT_EQ(formulas[i].find("))"), std::string::npos) << formulas[i];
  }
  // The texts between the references stay text; no delimiter is left.
  const std::vector<std::string> texts = StoredTexts(stored);
  int between = 0;
  for (const std::string& t : texts) {
    if (t == " and ") ++between;
    EXPECT_EQ(t.find("(("), std::string::npos) << t;
  }
  EXPECT_EQ(between, 2);
}

}  // namespace
}  // namespace qv::chunk_test
