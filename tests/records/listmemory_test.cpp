// The memory of record lists: nodes and data carved from pool blocks per
// list, records kept in the value copy as they were stored, edits that give
// a node data of its own, and the store's copying of runs.
#include <cstring>

#include "records_support.h"

namespace qv::records_test {
namespace {

class ListMemoryTest : public RecordsTest {};


TEST_F(ListMemoryTest, RecordsStoredAsTheyAreStayInTheValueCopy) {
  Bytes run;
  AppendRecord(run, StoredText("kept"));                                        // as stored
  AppendRecord(run, StoredRecord('B', SIG_CD_PABREFERENCE, {3, 0}));            // 92-byte buffer
  AppendRecord(run, StoredText("odd"));                                         // odd: pad read as 0
  AppendBody(run);
  STATUS status = 0xFFFF;
  RTRecordList* list = Load(&status);
  ASSERT_EQ(status, NOERROR);
  RTRecordNode* text = list->head;
  ASSERT_NE(text, nullptr);
  const char* copy = list->firstSegment->buffer;
  const DWORD used = list->firstSegment->usedLength;
  // Every node lies in the list's own memory; the text points into the copy.
  for (RTRecordNode* n = list->head; n != nullptr; n = n->next) {
    EXPECT_NE(n->flags & kNodeInArena, 0) << n->recordNumber;
    EXPECT_EQ(n->flags & (kNodeOwnsData | kNodeDataShared), kNodeOwnsData | kNodeDataShared);
  }
  EXPECT_TRUE(text->data >= copy && text->data < copy + used);
  RTRecordNode* pab = text->next;
  EXPECT_FALSE(pab->data >= copy && pab->data < copy + used);
  RTRecordNode* odd = pab->next;
  EXPECT_EQ(odd->length % 2, 1u);
  EXPECT_EQ(odd->data[odd->length], 0);
  Release(list);
}

TEST_F(ListMemoryTest, AnEditedNodeGetsItsOwnDataAndTheStoreFollowsIt) {
  Bytes run;
  for (int i = 0; i < 40; ++i) AppendRecord(run, StoredText("record " + std::to_string(i)));
  AppendBody(run);
  STATUS status = 0xFFFF;
  RTRecordList* list = Load(&status);
  ASSERT_EQ(status, NOERROR);
  std::vector<Bytes> expected = ListRecords(list);

  // The 20th record grows: its data is let go and replaced by a buffer of
  // its own, in the middle of a run of records kept as stored.
  RTRecordNode* node = list->head;
  for (int i = 1; i < 20; ++i) node = node->next;
  const Bytes grown = [] {
    Bytes stored = StoredText("a record that has grown much longer than it was");
    return stored;
  }();
  ReleaseRecordData(session_, node);
  EXPECT_EQ(node->data, nullptr);
  node->data = static_cast<char*>(QV_ALLOC(session_, static_cast<DWORD>(grown.size() + 1), 1));
  ASSERT_NE(node->data, nullptr);
  std::memcpy(node->data, grown.data(), grown.size());
  node->length = static_cast<DWORD>(grown.size());
  node->flags |= kNodeOwnsData;
  expected[19] = grown;

  ASSERT_EQ(ItemDelete(note_, "Body", 0), NOERROR);
  ASSERT_EQ(StoreItemRecords(list, item_), NOERROR);
  Release(list);  // frees the own data as well (ASan checks)
  list = Load(&status);
  ASSERT_EQ(status, NOERROR);
  EXPECT_EQ(ListRecords(list), expected);
  Release(list);
}

TEST_F(ListMemoryTest, ListsAreFreedInAnyOrderAndANodeTakenOutIsFreedAlone) {
  AppendBody(NormalisePads([] {
    Bytes run;
    for (int i = 0; i < 3000; ++i) AppendRecord(run, StoredText("paragraph " + std::to_string(i)));
    return run;
  }()));
  STATUS status = 0xFFFF;
  RTRecordList* first = Load(&status);
  RTRecordList* second = Load(&status);
  RTRecordList* third = Load(&status);
  ASSERT_NE(third, nullptr);
  // Take a node out of the middle of the second list and free it alone.
  RTRecordNode* middle = second->head->next->next;
  middle->prev->next = middle->next;
  middle->next->prev = middle->prev;
  FreeRecordNode(session_, middle);
  Release(second);
  Release(first);
  Release(third);
}

TEST_F(ListMemoryTest, ASessionEndingWithListsLoadedGivesEverythingBack) {
  Bytes run;
  for (int i = 0; i < 500; ++i) AppendRecord(run, StoredText(std::string("x").append(std::to_string(i))));
  AppendBody(run);
  STATUS status = 0xFFFF;
  RTRecordList* list = Load(&status);
  ASSERT_NE(list, nullptr);
  // Not released: the session's teardown takes the list's blocks back (and
  // reports them); the leak check of the sanitized build sees nothing left.
  (void)list;
}

TEST_F(ListMemoryTest, ActionRecordKeepsTheTwoBytesBehindItsLength) {
  // An action record (word signature 0xFFBE, a structure that opens with a
  // long header): the stored WORD length is followed by two bytes that the
  // long header would read as the high word of its length.
  Bytes body = Pattern(40, 0x20);
  Bytes record = StoredRecord('W', 0xFFBE, body);
  record[4] = 0x12;
  record[5] = 0x34;
  Bytes run;
  AppendRecord(run, record);
  AppendRecord(run, StoredText("after"));
  AppendBody(run);
  STATUS status = 0xFFFF;
  RTRecordList* list = Load(&status);
  ASSERT_EQ(status, NOERROR);
  ASSERT_NE(list->head, nullptr);
  // The host header holds the real length.
  EXPECT_EQ(GetU32(list->head->data + 4), list->head->length);
  ASSERT_EQ(ItemDelete(note_, "Body", 0), NOERROR);
  ASSERT_EQ(StoreItemRecords(list, item_), NOERROR);
  Release(list);
  EXPECT_EQ(Concat(ItemValues()), NormalisePads(run));
}

TEST_F(ListMemoryTest, EveryCorpusRecordOfAStoredFormSignatureConvertsToItself) {
  const auto corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "corpus not present";
  std::size_t checked = 0;
  for (const auto& item : corpus) {
    const Bytes bytes(item.bytes.begin(), item.bytes.end());
    for (const RunRecord& r : WalkRun(bytes)) {
      const RecordForm& form = RecordFormOf(static_cast<WORD>(r.signature));
      if (!form.asStored || r.length > kMaxConvertLength || r.length < form.storedFixed) continue;
      unsigned long length = r.length;
      Bytes record(bytes.begin() + static_cast<long>(r.offset),
                   bytes.begin() + static_cast<long>(r.offset + r.length));
      const char* host = item_->ConvertFromCanonicalData(reinterpret_cast<char*>(record.data()),
                                                         static_cast<WORD>(r.signature), &length);
      ASSERT_NE(host, nullptr) << item.origin;
      ASSERT_EQ(length, r.length) << item.origin << " signature " << r.signature;
      ASSERT_EQ(std::memcmp(host, record.data(), r.length), 0)
          << item.origin << " signature " << r.signature;
      ++checked;
    }
  }
  EXPECT_GT(checked, 0u);
}

}  // namespace
}  // namespace qv::records_test
