// Items and chunks made and destroyed in bulk, in a seeded random order, with
// a simple model of what the session's lists must hold; some are left to the
// session's destructor. No tracked block may stay in use.
#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/errhook.h"
#include "item/chunk_context.h"
#include "item_test_support.h"

namespace qv::item_test {
namespace {

std::set<const VexilRTItem*> LiveItems(LSXLsiSession* s) {
  std::set<const VexilRTItem*> live;
  for (VexilRTItem* i = s->liveItems; i != nullptr; i = i->nextItem) live.insert(i);
  return live;
}

std::set<const VexilRTChunk*> LiveChunks(LSXLsiSession* s) {
  std::set<const VexilRTChunk*> live;
  for (VexilRTChunk* c = s->liveChunks; c != nullptr; c = c->nextChunk) live.insert(c);
  return live;
}

TEST(ItemLifecycle, TenThousandItemsWithChunksLeaveNoTrackedBlock) {
  testing::TempDataDir data;
  testing::LogCapture log;
  auto session = std::make_unique<LSXLsiSession>();
  session->InitializeGlobalVariables();
  const DWORD base = BlocksInUse(session.get());
  std::mt19937 random(20261214);
  const char* definitions[] = {"Table 1", "Table 2-4; Row 1", "Inside Section 'Intro'",
                               "Everything", "Text \"Hello\" 3", "Widget 1"};

  struct Model {
    VexilRTItem* item;
    std::vector<VexilRTChunk*> chunks;
  };
  std::vector<Model> live;
  std::set<const VexilRTChunk*> model_chunks;
  for (int n = 0; n < 10000; ++n) {
    auto* item = new VexilRTItem(session.get());
    item->isConnected = 1;
    Model m{item, {}};
    if (random() % 3 == 0) item->SetPropertyText("HighlightFont", "Green", 0);
    const int chunks = static_cast<int>(random() % 4);
    for (int c = 0; c < chunks; ++c) {
      VexilRTChunk* chunk = item->DefineChunk(definitions[random() % 6]);
      if (chunk == nullptr) continue;  // a refused definition leaves none
      if (random() % 2 == 0) {
        VexilRTChunk* sub = chunk->DefineSubChunk("Table 1");
        if (sub != nullptr) m.chunks.push_back(sub);
      }
      if (random() % 2 == 0) chunk->ZoomIn("Paragraph 2");
      if (random() % 3 == 0) chunk->SetEventRetString(static_cast<WORD>(1 + random() % 6), "ret", 3);
      m.chunks.push_back(chunk);
    }
    if (random() % 4 == 0) {
      item->defaultChunk = item->DefineChunk("Everything");
      if (item->defaultChunk != nullptr) {
        item->defaultChunk->SetEventRetString(2, "default", 7);
        m.chunks.push_back(item->defaultChunk);
      }
    }
    for (VexilRTChunk* c : m.chunks) model_chunks.insert(c);
    live.push_back(m);

    // Destroy most again, in any order: sometimes one chunk first, sometimes
    // after CleanupTraces, always the item last. The last 500 stay for the
    // session's destructor.
    if (n >= 9500 || live.size() <= 20) continue;
    while (live.size() > 10) {
      const size_t k = random() % live.size();
      Model victim = live[k];
      live.erase(live.begin() + static_cast<long>(k));
      if (!victim.chunks.empty() && random() % 2 == 0) {
        VexilRTChunk* c = victim.chunks.back();
        delete c;
        model_chunks.erase(c);
        victim.chunks.pop_back();
      }
      if (random() % 3 == 0) {
        victim.item->CleanupTraces();
        // Only the default chunk stays, detached.
        for (VexilRTChunk* c : victim.chunks)
          if (c != victim.item->defaultChunk) model_chunks.erase(c);
      }
      delete victim.item;
      for (VexilRTChunk* c : victim.chunks) model_chunks.erase(c);
    }
    if (n % 997 == 0) {
      std::set<const VexilRTItem*> model_items;
      for (const Model& m2 : live) model_items.insert(m2.item);
      ASSERT_EQ(LiveItems(session.get()), model_items);
      ASSERT_EQ(LiveChunks(session.get()), model_chunks);
    }
  }
  ASSERT_GT(live.size(), 100u);  // left to the session's destructor
  // Everything destroyed so far gave its blocks back; what is alive holds
  // some. The destructor reports any block still in use when it tears the
  // pool down (with the quiet flag off).
  EXPECT_GT(BlocksInUse(session.get()), base);
  SuppressMessagesFlag = 0;
  session.reset();
  SuppressMessagesFlag = 1;
  EXPECT_FALSE(log.Contains("Freeing item of size")) << log.Text();
}

TEST(ItemLifecycle, DestroyedChunksLeaveTheirItem) {
  testing::TempDataDir data;
  LSXLsiSession session;
  session.InitializeGlobalVariables();
  const DWORD base = BlocksInUse(&session);
  auto* item = new VexilRTItem(&session);
  item->isConnected = 1;
  item->defaultChunk = item->DefineChunk("Everything");
  VexilRTChunk* other = item->DefineChunk("Table 1");
  ASSERT_NE(other, nullptr);
  // The default chunk destroyed by itself clears the item's link.
  delete item->defaultChunk;
  EXPECT_EQ(item->defaultChunk, nullptr);
  // A detached default chunk destroyed by itself does too.
  item->defaultChunk = item->DefineChunk("Everything");
  item->CleanupTraces();
  ASSERT_NE(item->defaultChunk, nullptr);
  EXPECT_EQ(item->defaultChunk->item, nullptr);
  EXPECT_EQ(LiveChunks(&session).count(other), 0u);
  delete item->defaultChunk;
  EXPECT_EQ(item->defaultChunk, nullptr);
  delete item;
  EXPECT_EQ(session.liveChunks, nullptr);
  EXPECT_EQ(session.liveItems, nullptr);
  EXPECT_EQ(BlocksInUse(&session), base);
}

}  // namespace
}  // namespace qv::item_test
