// The item state record: a new one holds the eight fixed faces and the
// default text header.
#include "records/rtitemstate.h"

#include <cstring>

#include "records/rtnotes.h"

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
  // Section titles use the default font until one is given.
  std::memcpy(&state->sectionTitleFont, state->defaultTextHeader + 4, 4);
  state->clientPreference = 0;
  state->recordLoadMode = 1;
}

}  // namespace qv
