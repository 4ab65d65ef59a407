// A session with one item and an action context on it, for the builder
// tests that walk an item's records or emit into its output list.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "platform/status.h"
#include "core/tracked.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "session/xmlprops.h"
#include "support/testing.h"

namespace qv::builders_test {

class ActionTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    session_ = new LSXLsiSession();
    item_ = new VexilRTItem(session_);
    ctx_ = std::make_unique<RTActionContext>();
    InitActionContext(ctx_.get(), session_, item_);
    props_ = static_cast<XMLProperties*>(QV_ALLOC(session_, sizeof(XMLProperties), 1));
    ASSERT_NE(props_, nullptr);
    props_->session = session_;
  }
  void TearDown() override {
    session_->CleanupXMLProperties(props_);
    QV_FREE(session_, props_);
    ctx_.reset();
    delete item_;
    delete session_;
  }
  // The records emitted into the item's output list, in order.
  std::vector<const RTRecordNode*> Nodes() const {
    std::vector<const RTRecordNode*> out;
    if (item_->state == nullptr || item_->state->outputRecords == nullptr) return out;
    for (RTRecordNode* n = item_->state->outputRecords->head; n != nullptr; n = n->next)
      out.push_back(n);
    return out;
  }
  std::vector<WORD> Signatures() const {
    std::vector<WORD> out;
    for (const RTRecordNode* n : Nodes()) out.push_back(n->signature);
    return out;
  }
  // The first emitted record with the signature, or null.
  const RTRecordNode* Find(WORD signature) const {
    for (const RTRecordNode* n : Nodes())
      if (n->signature == signature) return n;
    return nullptr;
  }
  DWORD BlocksInUse() {
    DWORD blocks = 0, bytes = 0, used = 0, used_bytes = 0;
    VexilMemoryStats(session_, &blocks, &bytes, &used, &used_bytes);
    return used;
  }

  LSXLsiSession* session_ = nullptr;
  VexilRTItem* item_ = nullptr;
  std::unique_ptr<RTActionContext> ctx_;
  XMLProperties* props_ = nullptr;
};

}  // namespace qv::builders_test
