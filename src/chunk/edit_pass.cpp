// The per-call state of the link, removal and repair arms.
#include "chunk/edit_pass.h"

#include <new>

#include "LSXLsiSession.h"
#include "chunk/actions.h"
#include "core/tracked.h"
#include "options/view_lookup.h"
#include "records/actioncontext.h"

namespace qv {
namespace {

// The calls whose context carries this state in its data slot.
bool UsesEditPass(WORD code) {
  return code == kActionRemoveHotspots || code == kActionRemoveLinks ||
         code == kActionRemoveSections || code == kActionRemoveFields || code == kActionFixup ||
         code == kActionChangeDoclinks || code == kActionLinkMatchingOutput;
}

}  // namespace

LinkEditPass* EditPassOf(RTActionContext* ctx) {
  if (ctx == nullptr || !UsesEditPass(ctx->actionCode)) return nullptr;
  if (ctx->data == nullptr) {
    void* block = QV_ALLOC(ctx->session, sizeof(LinkEditPass), 1);
    if (block == nullptr) return nullptr;
    ctx->data = new (block) LinkEditPass();
  }
  return static_cast<LinkEditPass*>(ctx->data);
}

void ReleaseEditPass(RTActionContext* ctx) {
  if (ctx == nullptr || ctx->data == nullptr || !UsesEditPass(ctx->actionCode)) return;
  auto* pass = static_cast<LinkEditPass*>(ctx->data);
  // The wiki lookup view held through the call closes with it.
  if (pass->keyViewHeld) CloseCachedKeyView(ctx->session);
  pass->~LinkEditPass();
  QV_FREE(ctx->session, pass);
  ctx->data = nullptr;
}

}  // namespace qv
