// Every rich-text body of the notes-cd corpus goes through the record
// emitter: with the structure checks on nothing is refused; copied whole
// (checks off), stored and loaded again it comes back record for record but
// for what the drop rules take out.
#include <cstring>
#include <memory>

#include "records/emitter.h"
#include "records_support.h"

namespace qv::records_test {
namespace {

class EmitterCorpusTest : public RecordsTest {
 protected:
  // An item of the same note that receives the emitted records.
  std::unique_ptr<VexilRTItem> Target(const char* name) {
    auto target = std::make_unique<VexilRTItem>(session_);
    target->noteHandle = note_;
    target->state->callerOwnsHandles = 1;  // the fixture's note: never closed by the item
    target->itemName = QV_STRDUP(session_, name, 0);
    return target;
  }
  std::unique_ptr<RTEmitState> State(VexilRTItem* target, int checks_off) {
    auto st = std::make_unique<RTEmitState>();
    st->session = session_;
    st->item = target;
    st->noteHandle = note_;
    st->checksOff = checks_off;
    RelaxStructureChecks = 0;
    LastEmittedSignature = 0;
    EXPECT_EQ(InitRecordBuffer(st.get()), NOERROR);
    return st;
  }
  void DropOutput(VexilRTItem* target) {
    Release(target->state->outputRecords);
    target->state->outputRecords = nullptr;
  }
};

// What a whole-item copy keeps: the second of two empty texts goes, and a
// reference right after a reference is folded into it.
std::vector<Bytes> ExpectedCopy(RTRecordList* list, std::size_t* dropped) {
  std::vector<Bytes> out;
  std::vector<WORD> sigs;
  int text_run = 0;
  WORD last_id = 0;
  for (RTRecordNode* n = list->head; n != nullptr; n = n->next) {
    Bytes r(n->data, n->data + n->length);
    if (n->signature == SIG_CD_TEXT && n->length == 8 && text_run == 1) {
      ++*dropped;
      continue;
    }
    if (n->signature == SIG_CD_PABREFERENCE && !sigs.empty() && sigs.back() == SIG_CD_PABREFERENCE) {
      WORD id = static_cast<WORD>(GetU16(&r[2]));
      if (id == 0) id = last_id = last_id != 0 ? last_id : 1;
      out.back()[2] = static_cast<std::uint8_t>(id & 0xFF);
      out.back()[3] = static_cast<std::uint8_t>(id >> 8);
      ++*dropped;
      continue;
    }
    const bool text_bracket = (n->signature == 0xDD || n->signature == 0xDE) &&
                              n->length >= 6 && GetU16(&r[4]) == SIG_CD_TEXT;
    if (n->signature == SIG_CD_TEXT)
      text_run = n->length <= 8 ? 1 : 2;
    else if (text_bracket && n->signature == 0xDE)
      text_run = 3;
    else if (!text_bracket)
      text_run = 0;
    out.push_back(std::move(r));
    sigs.push_back(n->signature);
  }
  return out;
}

TEST_F(EmitterCorpusTest, EveryBodyPassesTheChecksAndCopiesWhole) {
  const std::vector<testing::CorpusRichTextItem> items = testing::CorpusRichText();
  if (items.empty()) GTEST_SKIP() << "corpus not present";

  std::size_t records = 0, dropped = 0, bodies_with_drops = 0, tables = 0, tables_after_text = 0;
  for (const testing::CorpusRichTextItem& c : items) {
    SCOPED_TRACE(c.origin);
    ItemDelete(note_, "Body", 0);
    for (const Bytes& p : SplitRun(ToBytes(c.bytes), 60000)) AppendBody(p);
    STATUS status = 0xFFFF;
    RTRecordList* list = Load(&status);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(status, NOERROR);

    // Checks on: no record is refused.
    {
      testing::HostRoutineCapture host;
      std::unique_ptr<VexilRTItem> target = Target("Emitted");
      std::unique_ptr<RTEmitState> st = State(target.get(), 0);
      for (RTRecordNode* n = list->head; n != nullptr; n = n->next) {
        const STATUS s = EmitRecord(n->data, n->signature, n->length, st.get());
        ASSERT_EQ(s, NOERROR) << "record " << n->recordNumber << " signature " << std::hex
                              << n->signature << " "
                              << (host.Messages().empty() ? "" : host.Messages().back().text);
        if (n->signature == SIG_CD_TABLEBEGIN) ++tables;
      }
      EXPECT_EQ(st->ownErrorCode, 0);
      EXPECT_TRUE(host.Messages().empty());
      // The paragraph break a table after text gets goes into the segment
      // only: the nodes are the records less the drops.
      std::size_t drops = 0;
      std::size_t nodes = 0;
      for (RTRecordNode* n = target->state->outputRecords->head; n != nullptr; n = n->next) ++nodes;
      EXPECT_EQ(nodes, ExpectedCopy(list, &drops).size());
      for (RTRecordNode* n = list->head; n != nullptr && n->next != nullptr; n = n->next)
        if (n->signature == SIG_CD_TEXT && n->next->signature == SIG_CD_TABLEBEGIN) ++tables_after_text;
      DropOutput(target.get());
    }

    // Checks off: stored and loaded again, record for record.
    std::size_t body_dropped = 0;
    const std::vector<Bytes> expected = ExpectedCopy(list, &body_dropped);
    std::unique_ptr<VexilRTItem> target = Target("Copy");
    std::unique_ptr<RTEmitState> st = State(target.get(), 1);
    for (RTRecordNode* n = list->head; n != nullptr; n = n->next)
      ASSERT_EQ(EmitRecord(n->data, n->signature, n->length, st.get()), NOERROR)
          << "record " << n->recordNumber;
    ASSERT_EQ(CloseRecordBuffer(st.get()), NOERROR);
    ItemDelete(note_, "Copy", 0);
    ASSERT_EQ(StoreItemRecords(target->state->outputRecords, target.get()), NOERROR);
    DropOutput(target.get());
    STATUS reload_status = 0xFFFF;
    RTRecordList* copy = LoadItemRecords(target.get(), nullptr, 0, note_, "Copy", &reload_status);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(reload_status, NOERROR);
    std::size_t i = 0;
    for (RTRecordNode* n = copy->head; n != nullptr; n = n->next, ++i) {
      ASSERT_LT(i, expected.size());
      ASSERT_EQ(Bytes(n->data, n->data + n->length), expected[i])
          << "record " << n->recordNumber << " signature " << std::hex << n->signature;
    }
    EXPECT_EQ(i, expected.size());
    Release(copy);
    Release(list);
    records += expected.size() + body_dropped;
    dropped += body_dropped;
    if (body_dropped > 0) ++bodies_with_drops;
  }
  EXPECT_GT(records, 30000u);
  EXPECT_GT(tables, 0u);
  std::printf("emitter corpus: %zu bodies, %zu records, %zu tables (%zu right after text), "
              "%zu records dropped in %zu bodies\n",
              items.size(), records, tables, tables_after_text, dropped, bodies_with_drops);
}

}  // namespace
}  // namespace qv::records_test
