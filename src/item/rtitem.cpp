// The rich-text item: construction and destruction.
#include <cstring>
#include <new>

#include "VexilRTItem.h"
#include "records/rtitemstate.h"
#include "records/fonttable.h"
#include "records/rtnotes.h"
#include "core/tracked.h"
#include "options/colors.h"
#include "session/live_objects.h"

namespace qv {

namespace {

void FreeList(LSXLsiSession* session, RTRecordList*& list) {
  if (list == nullptr) return;
  FreeItemRecords(session, list);
  QV_FREE(session, list);
  list = nullptr;
}

}  // namespace

VexilRTItem::VexilRTItem(LSXLsiSession* session) : session(session) {
  LiveObjectHooks().item = [](VexilRTItem* item) { delete item; };
  state = new (std::nothrow) RTItemState();
  if (state != nullptr) InitItemState(state);
  // A new item reads and writes colour names in the Web style.
  SetColorNameStyle(ColorNameStyle::kWeb);
  if (session != nullptr) session->AddToRTITEMList(this);
}

VexilRTItem::~VexilRTItem() {
  if (state != nullptr) {
    for (int i = 0; i < 2; ++i) {
      if (state->workBlock[i] != nullptr) VexilReleaseBlock(session, state->workBlock[i]);
      state->workBlock[i] = nullptr;
      state->workData[i] = nullptr;
    }
    FreeList(session, state->loadedRecords);
    FreeList(session, state->outputRecords);
    FreeList(session, state->htmlSourceRecords);
    FreeList(session, state->htmlBodyRecords);
    FreeStyleMappings(state, 0);
    FreeStyleMappings(state, 1);
    delete state;
    state = nullptr;
  }
  if (server != nullptr) QV_FREE(session, server);
  if (databasePath != nullptr) QV_FREE(session, databasePath);
  if (itemName != nullptr) QV_FREE(session, itemName);
  server = databasePath = itemName = nullptr;
  if (session != nullptr) session->RemoveFromRTITEMList(this);
}

}  // namespace qv
