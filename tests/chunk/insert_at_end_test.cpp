// The end stage of an action: the generate arms rendering a target through
// the stream renderer (into the render context, or back into the item as
// pass-through HTML records), the target listing, and the arms not built
// yet.
#include <cstdio>
#include <string>
#include <vector>

#include "chunk/stages.h"
#include "chunk_test_support.h"
#include "core/tracked.h"
#include "records/actioncontext.h"
#include "records/rtitemstate.h"
#include "render/stream.h"
#include "session/xmlprops.h"

namespace qv::chunk_test {
namespace {

constexpr const char* kOptions = "AddNewlines=No";

class InsertAtEndTest : public ChunkTest {
 protected:
  // The memo of the mail-box fixture imported with qvdb, its records loaded.
  VexilRTItem* Memo() {
    VexilRTItem* item = MailBoxMemo();
    // The records as the walk has them.
    STATUS load = 0;
    if (item->state->loadedRecords == nullptr) {
      item->state->loadedRecords = LoadItemRecords(item, nullptr, 0, 0, nullptr, &load);
    }
    EXPECT_EQ(load, NOERROR);
    return item;
  }
  static RTRecordNode* Last(RTRecordList* list) {
    RTRecordNode* last = list->head;
    while (last != nullptr && last->next != nullptr) last = last->next;
    return last;
  }
  // The item's loaded records rendered straight through PrXMLStr.
  std::string DirectRender(VexilRTItem* item) {
    RTRecordList* list = item->state->loadedRecords;
    Render direct(session_.get(), kOptions);
    direct.p()->item = item;
    direct.p()->current_node = list->head;
    direct.p()->last_node = Last(list);
    EXPECT_EQ(PrXMLStr(direct.p(), 0, 0, kRenderFull), 0);
    return direct.Out();
  }
};

TEST_F(InsertAtEndTest, GenerateRendersTheTarget) {
  VexilRTItem* item = Memo();
  RTRecordList* list = item->state->loadedRecords;
  ASSERT_NE(list, nullptr);
  const std::string direct = DirectRender(item);
  ASSERT_NE(direct, "");

  for (int continued : {0, 1}) {
    SCOPED_TRACE(continued);
    VexilRTChunk* chunk = Chunk(item, "Everything");
    Render render(session_.get(), kOptions);
    render.p()->item = item;
    render.p()->last_node = Last(list);
    render.p()->sub_definition = continued;
    chunk->context->renderOptions = render.p();
    RTActionContext ctx;
    ctx.session = session_.get();
    ctx.actionCode = 2419;
    ctx.chunk = chunk;
    ctx.firstGeneratedNode = list->head;
    chunk->appendFlag = 0;  // the generate arm needs no append flag
    EXPECT_EQ(InsertAtEnd(nullptr, SIG_CD_TEXT, 8, &ctx), 0);
    EXPECT_EQ(ctx.firstGeneratedNode, nullptr);
    if (continued) {
      EXPECT_EQ(PrXMLStr(render.p(), 0, 0, kRenderClosing), 0);
    }
    EXPECT_EQ(render.Out(), direct);
    chunk->context->renderOptions = nullptr;
  }
}

TEST_F(InsertAtEndTest, AGenerateWhoseStreamRefusesTheTextFails) {
  VexilRTItem* item = Memo();
  RTRecordList* list = item->state->loadedRecords;
  ASSERT_NE(list, nullptr);
  VexilRTChunk* chunk = Chunk(item, "Everything");
  Render render(session_.get(), kOptions);
  render.p()->item = item;
  render.p()->last_node = Last(list);
  render.p()->output_file = std::fopen("/dev/full", "w");
  ASSERT_NE(render.p()->output_file, nullptr);
  chunk->context->renderOptions = render.p();
  RTActionContext ctx;
  ctx.session = session_.get();
  ctx.actionCode = 2419;
  ctx.chunk = chunk;
  ctx.firstGeneratedNode = list->head;
  EXPECT_NE(InsertAtEnd(nullptr, SIG_CD_TEXT, 8, &ctx), 0);
  std::fclose(render.p()->output_file);
  render.p()->output_file = nullptr;
  chunk->context->renderOptions = nullptr;
}

TEST_F(InsertAtEndTest, InPlaceGenerateEmitsHtmlRecords) {
  VexilRTItem* item = Memo();
  RTRecordList* list = item->state->loadedRecords;
  ASSERT_NE(list, nullptr);
  const std::string direct = DirectRender(item);

  VexilRTChunk* chunk = Chunk(item, "Everything");
  Render render(session_.get(), kOptions);
  render.p()->item = item;
  render.p()->last_node = Last(list);
  chunk->context->renderOptions = render.p();
  RTActionContext ctx;
  ctx.session = session_.get();
  ctx.emit.session = session_.get();
  ctx.emit.item = item;
  ASSERT_EQ(InitRecordBuffer(&ctx.emit), 0);
  ctx.actionCode = 89;
  ctx.subAction = 1;
  ctx.chunk = chunk;
  ctx.firstGeneratedNode = list->head;
  EXPECT_EQ(InsertAtEnd(nullptr, SIG_CD_TEXT, 8, &ctx), 0);
  EXPECT_EQ(ctx.resultTaken, 1);
  // The walk goes on: the records after the target are copied, a later
  // target converted in its turn.
  EXPECT_EQ(ctx.resumeRecord, 0u);
  EXPECT_EQ(ctx.done, 0);
  EXPECT_EQ(item->modified, 1);
  EXPECT_EQ(render.p()->sink.passthru_target, nullptr);
  std::vector<WORD> sigs;
  std::string text;
  for (const RTRecordNode* n = item->state->outputRecords->head; n != nullptr; n = n->next) {
    sigs.push_back(n->signature);
    if (n->signature == SIG_CD_TEXT) text.append(n->data + 8, n->length - 8);
    if (n->signature == SIG_CD_PABDEFINITION) {
      EXPECT_EQ(n->data[2], 92);
    }
  }
  EXPECT_EQ(sigs, (std::vector<WORD>{SIG_CD_PARAGRAPH, SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE,
                                     SIG_CD_HTMLBEGIN, SIG_CD_TEXT, SIG_CD_HTMLEND}));
  EXPECT_EQ(text, direct);
  chunk->context->renderOptions = nullptr;
}

TEST_F(InsertAtEndTest, DispatchOfTheOtherCodes) {
  VexilRTItem* item = Memo();
  VexilRTChunk* chunk = Chunk(item, "Everything");
  struct CodeCase {
    WORD code;
    int append;
    STATUS status;
  };
  const std::vector<CodeCase> cases = {
      {25, 1, 0},                        // the hide-formula setter adds nothing
      {7, 1, 0},                         // outside the table
      {2355, 0, 0},                      // an Insert method: the arm does not act
      {2355, 1, 0},                      // an Append method on a target that is not a row
      {42, 0, 0},                        // acts without the append flag; no cell met: no label
      {2437, 0, 0},                      // acts without the append flag; a text end: no change
      {48, 0, 0},                        // pass-through cleared: nothing was open
  };
  testing::LogCapture log;
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.code);
    RTActionContext ctx;
    ctx.session = session_.get();
    ctx.actionCode = c.code;
    ctx.chunk = chunk;
    chunk->appendFlag = c.append;
    EXPECT_EQ(InsertAtEnd(nullptr, SIG_CD_TEXT, 8, &ctx), c.status);
  }
  EXPECT_FALSE(log.Contains("InsertAtEnd of action 2437"));
  EXPECT_FALSE(log.Contains("InsertAtEnd of action 42"));
  // The sort's key pass keeps its entries' last records as the records
  // come: the end of a target changes neither them nor the walk's count.
  RTSortEntry entries[2];
  entries[0].lastRecord = 9;
  entries[1].lastRecord = 17;
  RTActionContext ctx;
  ctx.actionCode = 2;
  ctx.sortEntries = entries;
  ctx.sortEntryCount = 2;
  ctx.recordCounter = 20;
  EXPECT_EQ(InsertAtEnd(nullptr, SIG_CD_TEXT, 8, &ctx), 0);
  EXPECT_EQ(ctx.recordCounter, 20u);
  EXPECT_EQ(entries[1].lastRecord, 17u);
}

}  // namespace
}  // namespace qv::chunk_test
