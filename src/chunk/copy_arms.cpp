// The copy arms of the insertion stages and the paragraph-id base.
#include "chunk/copy_arms.h"

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/globals.h"
#include "media/richtext_copy.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/paragraphs.h"

namespace qv {

namespace {

constexpr WORD kParagraphIdBaseWhenNone = 50;

}  // namespace

bool IsCopyAction(WORD code) {
  return code == kActionCopyChunk || code == kActionCopyItem || code == kActionCopySubform ||
         code == kActionCopyForm || code == kActionCopyPage || code == kActionCopyRenderedNote;
}

STATUS CopySourceAtTarget(RTActionContext* ctx) {
  // The copy runs on this same context, so the walk's position and its two remembered signatures
  // are held in locals meanwhile.
  RTRecordNode* node = ctx->currentNode;
  const DWORD counter = ctx->recordCounter;
  const DWORD first = ctx->firstRecord;
  const DWORD last = ctx->lastRecord;
  const WORD previous = ctx->previousSignature;
  const WORD bracketed = ctx->lastBracketedSignature;
  if (ctx->numbers[0] != 0) ctx->insertionParagraph = ctx->emit.paragraphTemplate;
  const STATUS status =
      AppendSourceRecords(ctx->chunk, ctx, static_cast<WORD>(ctx->subAction));
  // Restored before the status is returned, so a failed copy also hands the walk back its own
  // place and signatures.
  ctx->currentNode = node;
  ctx->recordCounter = counter;
  ctx->firstRecord = first;
  ctx->lastRecord = last;
  ctx->previousSignature = previous;
  ctx->lastBracketedSignature = bracketed;
  // Cleared, not restored: no offset outlives the copy, even one set before it.
  ctx->paragraphIdOffset = 0;
  // Marked whatever the status, so an append that failed still counts as a change.
  if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
  return status;
}

STATUS StoreParagraphIdBase(RTActionContext* ctx) {
  InitDefaultParagraph(kAnyParagraphId, kPabSearchForward, ctx);
  // The search's outcome is read from the context's paragraphDefinition; an id of 0 counts as
  // none, so 7 stores 7 and 0 stores 50.
  const WORD id = ctx->paragraphDefinition.id;
  ctx->session->globals->paragraphIdBase = id != 0 ? id : kParagraphIdBaseWhenNone;
  return NOERROR;
}

}  // namespace qv
