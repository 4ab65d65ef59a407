// The making of an action context, as the action driver makes it for every
// call and the tests make it for the machinery they drive alone.
#include "records/actioncontext.h"

#include <cstring>

#include "VexilRTItem.h"
#include "records/rtnotes.h"

namespace qv {

void FillDefaultParagraph(CDPABDEFEXT* def) {
  *def = CDPABDEFEXT();
  def->signature = SIG_CD_PABDEFINITION;
  def->length = 84;
  def->id = 1;
  def->leftMargin = 1440;
  def->firstLineLeftMargin = 1440;
  def->tabs[0] = 720;
  def->flags = 256;
  def->flags2 = 1172;
  def->leftMarginOffset = 1440;
  def->firstLineOffset = 1440;
  def->rightMarginPercent = 100;
}

void InitActionContext(RTActionContext* ctx, LSXLsiSession* session, VexilRTItem* item) {
  ctx->session = session;
  ctx->emit.session = session;
  ctx->emit.item = item;
  if (item != nullptr) {
    ctx->emit.noteHandle = item->noteHandle;
    ctx->emit.itemName = item->itemName;
  }
  FillDefaultParagraph(&ctx->emit.paragraphTemplate);
  const BYTE reference[4] = {static_cast<BYTE>(SIG_CD_PABREFERENCE), 4, 1, 0};
  std::memcpy(ctx->emit.referenceTemplate, reference, sizeof reference);
  ctx->emit.marginsByLevel = 1;
  ctx->emit.lastParagraphId = 1;
}

}  // namespace qv
