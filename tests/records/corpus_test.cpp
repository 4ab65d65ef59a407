// Every rich-text item of the notes-cd corpus (DXL rawitemdata and carved
// record runs) loads, converts to host form and back, and stores as it came.
#include "records_support.h"

namespace qv::records_test {
namespace {

class CorpusTest : public RecordsTest {};

TEST_F(CorpusTest, EveryRichTextItemLoadsConvertsAndStoresAsItCame) {
  const std::vector<testing::CorpusRichTextItem> items = testing::CorpusRichText();
  if (items.empty()) GTEST_SKIP() << "corpus not present";

  std::size_t records_total = 0;
  std::size_t pads_normalised = 0;
  for (const testing::CorpusRichTextItem& c : items) {
    SCOPED_TRACE(c.origin);
    ItemDelete(note_, "Body", 0);
    // Carved runs are longer than one item may be: they go in as a body of
    // several same-named items.
    const std::vector<Bytes> pieces = SplitRun(ToBytes(c.bytes), 60000);
    std::size_t expected_records = 0;
    Bytes expected;
    for (const Bytes& p : pieces) {
      AppendBody(p);
      expected_records += WalkRun(p).size();
      const Bytes normal = NormalisePads(p);
      expected.insert(expected.end(), normal.begin(), normal.end());
    }

    STATUS status = 0xFFFF;
    RTRecordList* list = Load(&status);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(status, NOERROR);

    // Every record converts to host form and back to its stored bytes.
    std::vector<RunRecord> originals;
    std::vector<const Bytes*> owners;
    for (const Bytes& p : pieces)
      for (const RunRecord& r : WalkRun(p)) {
        originals.push_back(r);
        owners.push_back(&p);
      }
    std::size_t i = 0;
    for (RTRecordNode* n = list->head; n != nullptr; n = n->next, ++i) {
      ASSERT_LT(i, originals.size());
      const Bytes& piece = *owners[i];
      const Bytes stored(piece.begin() + static_cast<long>(originals[i].offset),
                         piece.begin() + static_cast<long>(originals[i].offset + originals[i].length));
      unsigned long length = n->length;
      char* back = item_->ConvertToCanonicalData(n->data, n->signature, &length);
      ASSERT_NE(back, nullptr) << "record " << n->recordNumber;
      EXPECT_EQ(Bytes(back, back + length), stored)
          << "record " << n->recordNumber << " signature " << std::hex << n->signature;
    }
    EXPECT_EQ(i, expected_records);
    records_total += i;

    // Stored back: the same records, pad bytes written as 0.
    ASSERT_EQ(ItemDelete(note_, "Body", 0), NOERROR);
    EXPECT_EQ(StoreItemRecords(list, item_), NOERROR);
    Release(list);
    Bytes written;
    for (const Bytes& v : ItemValues()) {
      EXPECT_LE(v.size(), kStoreItemLimit);
      written.insert(written.end(), v.begin(), v.end());
    }
    EXPECT_EQ(written, expected);
    Bytes original;
    for (const Bytes& p : pieces) original.insert(original.end(), p.begin(), p.end());
    if (original != expected) ++pads_normalised;
  }
  EXPECT_GT(records_total, 30000u);
  std::printf("corpus: %zu items, %zu records, %zu items with non-zero or missing pad bytes\n",
              items.size(), records_total, pads_normalised);
}

}  // namespace
}  // namespace qv::records_test
