// The per-target work of hotspots: see hotspot_arms.h.
#include "chunk/hotspot_arms.h"

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/button_control.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "item/item_properties.h"
#include "options/fontspec.h"
#include "platform/status.h"
#include "records/action_codes.h"
#include "records/actioncontext.h"

namespace qv {

// The hotspot's kind and code type come from the session globals, its label, numbers and options
// from the context, which also receives the built records. Setting up the text font is a separate
// step that parses a font string into the same context.
bool IsHotspotArmAction(WORD code) { return code == kActionHotspot; }

STATUS HotspotArmAtTarget(RTActionContext* ctx, bool behind) {
  if (ctx == nullptr || ctx->session == nullptr || ctx->session->globals == nullptr)
    return kStatusBadArgument;
  const bool appending = ctx->chunk != nullptr && ctx->chunk->appendFlag != 0;
  // With the append flag set only a call with behind true builds; without a chunk the target
  // counts as Insert.
  if (appending != behind) return NOERROR;
  const SessionGlobals* g = ctx->session->globals;
  const STATUS status = BuildButtonOrControl(
      static_cast<WORD>(g->hotspotKind), g->hotspotCodeType, ctx->secondText,
      static_cast<WORD>(ctx->numbers[2]), ctx->optionText, ctx->numbers[1], ctx);
  if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
  return status;
}

STATUS PrepareHotspotFont(RTActionContext* ctx, const VexilRTItem* item) {
  // An empty font string counts as none, like a null one.
  const char* spec = item->actionHotspotFont != nullptr && item->actionHotspotFont[0] != '\0'
                         ? item->actionHotspotFont
                         : kTextDarkGreenUnderline;
  return ParseFontSpec(spec, nullptr, item, &ctx->fontSpec);
}

}  // namespace qv
