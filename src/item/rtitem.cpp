// The rich-text item: construction, destruction and its state record.
#include <cstring>
#include <new>

#include "VexilRTItem.h"
#include "item/rtitemstate.h"
#include "records/rtnotes.h"
#include "session/tracked.h"

namespace qv {

namespace {

struct FixedFace {
  BYTE id;
  const char* name;
};
constexpr FixedFace kFixedFaces[kFixedFontFaces] = {
    {0, "Default Serif"},        {1, "Default Sans Serif"}, {2, "Default MultiLingual"},
    {4, "Default Monospace"},    {3, "Default User Interface"}, {4, "COURIER"},
    {0, "Roman"},                {1, "Swiss"},
};

void FreeList(LSXLsiSession* session, RTRecordList*& list) {
  if (list == nullptr) return;
  FreeItemRecords(session, list);
  QV_FREE(session, list);
  list = nullptr;
}

}  // namespace

void InitItemState(RTItemState* state) {
  for (WORD i = 0; i < kFixedFontFaces; ++i) {
    state->fontTable[i].faceId = kFixedFaces[i].id;
    state->fontTable[i].family = 0;
    std::strncpy(state->fontTable[i].name, kFixedFaces[i].name, sizeof state->fontTable[i].name - 1);
  }
  state->fontCount = kFixedFontFaces;
  state->containerType = 0;
  // CDTEXT header in host form: signature, length 8, then the font id
  // bytes face, attributes, colour, point size.
  const WORD sig = SIG_CD_TEXT;
  const WORD len = 8;
  std::memcpy(state->defaultTextHeader, &sig, 2);
  std::memcpy(state->defaultTextHeader + 2, &len, 2);
  state->defaultTextHeader[4] = kDefaultFontFace;
  state->defaultTextHeader[5] = 0;
  state->defaultTextHeader[6] = 0;
  state->defaultTextHeader[7] = kDefaultFontPointSize;
  std::memcpy(state->defaultTextHeaderCopy, state->defaultTextHeader, 8);
  state->clientPreference = 0;
  state->recordLoadMode = 1;
}

VexilRTItem::VexilRTItem(LSXLsiSession* session) : session(session) {
  state = new (std::nothrow) RTItemState();
  if (state != nullptr) InitItemState(state);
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
    ClearStyleMappings(0);
    ClearStyleMappings(1);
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
