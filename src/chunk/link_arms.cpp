// The per-target work of links, anchors, sections, page breaks, image
// resources and layers: see link_arms.h.
#include "chunk/link_arms.h"

#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/images.h"
#include "builders/layer.h"
#include "builders/links.h"
#include "builders/section.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "media/richtext_copy.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/paragraphs.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

bool Appending(const RTActionContext* ctx) {
  return ctx->chunk != nullptr && ctx->chunk->appendFlag != 0;
}

VexilRTItem* Item(RTActionContext* ctx) { return ctx->emit.item; }

void MarkModified(RTActionContext* ctx) {
  if (Item(ctx) != nullptr) Item(ctx)->modified = 1;
}

const BYTE* DefaultHeader(RTActionContext* ctx) {
  VexilRTItem* item = Item(ctx);
  return item != nullptr && item->state != nullptr ? item->state->defaultTextHeader : nullptr;
}

STATUS EmitParagraph(RTActionContext* ctx) {
  return EmitRecord(ctx->paragraphRecord, SIG_CD_PARAGRAPH, sizeof ctx->paragraphRecord,
                    &ctx->emit);
}

STATUS EmitEmptyText(RTActionContext* ctx) {
  return EmitTextRecord("", 0, DefaultHeader(ctx), &ctx->emit);
}

STATUS EmitReference(RTActionContext* ctx, WORD id) {
  BYTE reference[4] = {static_cast<BYTE>(SIG_CD_PABREFERENCE), 4};
  std::memcpy(reference + 2, &id, sizeof id);
  return EmitRecord(reference, SIG_CD_PABREFERENCE, sizeof reference, &ctx->emit);
}

// Before the item's very first record a new element gets a paragraph and
// an empty text run of its own.
STATUS LeadingParagraph(RTActionContext* ctx) {
  if (ctx->recordCounter != 1) return NOERROR;
  STATUS status = EmitParagraph(ctx);
  if (status == NOERROR) status = EmitEmptyText(ctx);
  return status;
}

// The anchor: the first numbers[0] bytes of the option text (ending at its
// terminator). A name whose record would not fit its length word or the
// emitter's limit is refused before anything is written.
STATUS Anchor(RTActionContext* ctx, bool text_first) {
  const char* name = ctx->optionText != nullptr ? ctx->optionText : "";
  const DWORD name_length = static_cast<DWORD>(strnlen(name, ctx->numbers[0]));
  const DWORD length = kAnchorFixed + name_length;
  if (length > 0xFFFF || length > kMaxConvertLength) return kStatusBadArgument;
  BYTE* record = reinterpret_cast<BYTE*>(ctx->session->globals->oneSegBuffer);
  std::memset(record, 0, kAnchorFixed);
  const WORD sig = SIG_CD_ANCHOR;
  const WORD record_length = static_cast<WORD>(length);
  const WORD data_length = static_cast<WORD>(name_length);
  std::memcpy(record, &sig, 2);
  std::memcpy(record + 2, &record_length, 2);
  std::memcpy(record + layout::CDANCHOR::kDatalengthAt, &data_length, 2);
  std::memcpy(record + kAnchorFixed, name, name_length);
  STATUS status = NOERROR;
  if (text_first) status = EmitEmptyText(ctx);
  if (status == NOERROR) status = EmitRecord(record, SIG_CD_ANCHOR, length, &ctx->emit);
  if (status == NOERROR && !text_first) status = EmitEmptyText(ctx);
  MarkModified(ctx);
  return status;
}

// A page break: a paragraph whose own definition starts a new page, an
// empty text run and a paragraph. The definition is emitted before the
// reference that names it, also when the break goes before a target.
STATUS PageBreak(RTActionContext* ctx) {
  if (ctx->maxParagraphId == 0) UpdateMaxParagraphId(ctx);
  if (ctx->maxParagraphId < 0xFFFF) ++ctx->maxParagraphId;
  CDPABDEFEXT definition = PlainParagraphDefinition();
  definition.id = ctx->maxParagraphId;
  definition.flags = kPageBreakFlags;
  STATUS status = EmitParagraph(ctx);
  if (status == NOERROR)
    status = EmitRecord(&definition, SIG_CD_PABDEFINITION, definition.length, &ctx->emit);
  if (status == NOERROR) status = EmitReference(ctx, definition.id);
  if (status == NOERROR) status = EmitEmptyText(ctx);
  if (status == NOERROR) status = EmitParagraph(ctx);
  MarkModified(ctx);
  return status;
}

STATUS ImageResource(RTActionContext* ctx) {
  STATUS status = LeadingParagraph(ctx);
  if (status == NOERROR)
    status = BuildImage(static_cast<WORD>(ctx->subAction), static_cast<WORD>(ctx->numbers[0]),
                        ctx->optionText, ctx->secondText, 0, ctx, ImageArguments{});
  MarkModified(ctx);
  return status;
}

STATUS Layer(RTActionContext* ctx) {
  STATUS status = LeadingParagraph(ctx);
  if (status == NOERROR)
    status = BuildLayer(static_cast<short>(ctx->subAction), ctx, ctx->optionText,
                        ctx->secondText);
  return status;
}

STATUS Link(RTActionContext* ctx) {
  const STATUS status = BuildLink(ctx->optionText, ctx->subAction, ctx);
  MarkModified(ctx);
  return status;
}

// The section's opening: an empty text run first unless the record before
// the target is a text record.
STATUS SectionOpening(RTActionContext* ctx) {
  const RTRecordNode* node = ctx->currentNode;
  const RTRecordNode* before = node != nullptr ? node->prev : nullptr;
  STATUS status = NOERROR;
  if (before == nullptr || before->signature != SIG_CD_TEXT) status = EmitEmptyText(ctx);
  if (status == NOERROR)
    status = BuildSection(ctx, nullptr, ctx->session->globals->sectionBorderRgb);
  MarkModified(ctx);
  return status;
}

// The section's closing: the hotspot's end, a paragraph and a reference
// (an empty text run when the reference fails).
STATUS SectionClosing(RTActionContext* ctx) {
  EmitHotspotEnd(&ctx->emit, SIG_CD_V4HOTSPOTEND);
  STATUS status = EmitParagraph(ctx);
  if (status == NOERROR) {
    const STATUS referenced = EmitRecord(ctx->emit.referenceTemplate, SIG_CD_PABREFERENCE,
                                         sizeof ctx->emit.referenceTemplate, &ctx->emit);
    if (referenced != NOERROR) status = EmitEmptyText(ctx);
  }
  MarkModified(ctx);
  return status;
}

// MakeInLine=Yes: the image resource's own records ("$ImageData" of the
// shared image of that name) copied in place by the record copier, the
// width and height handed over as the operation's second and third
// numbers and the image options as the source options; the operation's
// numbers, texts and walk position are put back afterwards.
STATUS CopyImageInline(RTActionContext* ctx, const char* name, DWORD name_length, DWORD width,
                       DWORD height, const char* options) {
  if (ctx == nullptr || ctx->chunk == nullptr) return kStatusBadArgument;
  char held[kScratchTextSize];
  if (name_length >= sizeof held) return kStatusBadArgument;
  std::memcpy(held, name, name_length);
  held[name_length] = '\0';
  const char* option_text = ctx->optionText;
  const char* image_options = ctx->imageOptionText;
  const DWORD numbers[2] = {ctx->numbers[0], ctx->numbers[1]};
  RTRecordNode* node = ctx->currentNode;
  const DWORD counter = ctx->recordCounter;
  const WORD previous = ctx->previousSignature;
  ctx->optionText = held;
  ctx->imageOptionText = options;
  ctx->numbers[0] = width;
  ctx->numbers[1] = height;
  const STATUS status = AppendSourceRecords(ctx->chunk, ctx, 0);
  ctx->optionText = option_text;
  ctx->imageOptionText = image_options;
  ctx->numbers[0] = numbers[0];
  ctx->numbers[1] = numbers[1];
  ctx->currentNode = node;
  ctx->recordCounter = counter;
  ctx->previousSignature = previous;
  return status;
}

// Installed before main runs in every program that links the chunk's
// image insertion.
const bool kInlineImageCopierInstalled = [] {
  InlineImageHook() = CopyImageInline;
  return true;
}();

}  // namespace

bool IsLinkArmAction(WORD code) {
  switch (code) {
    case kActionAnchor:
    case kActionLink:
    case kActionMakeLink:
    case kActionMakeLinkOtherForm:
    case kActionSection:
    case kActionPageBreak:
    case kActionImageResource:
    case kActionLayer:
      return true;
    default:
      return false;
  }
}

namespace {

// The Insert form of an element before the target (behind clear) or its
// Append form behind it (behind set); the placement flag chooses which
// runs.
STATUS ElementAtTarget(RTActionContext* ctx, bool behind) {
  if (Appending(ctx) != behind) return NOERROR;
  switch (ctx->actionCode) {
    case kActionAnchor:
      return Anchor(ctx, behind);
    case kActionLink:
      return Link(ctx);
    case kActionPageBreak:
      return PageBreak(ctx);
    case kActionImageResource:
      return ImageResource(ctx);
    case kActionLayer:
      return Layer(ctx);
    default:
      return NOERROR;
  }
}

}  // namespace

STATUS LinkArmBeforeTarget(RTActionContext* ctx) {
  switch (ctx->actionCode) {
    case kActionMakeLink:
    case kActionMakeLinkOtherForm: {
      ctx->textWrapperDropped = 0;
      const STATUS status = BeginLink(ctx->optionText, ctx->subAction, ctx, 1);
      MarkModified(ctx);
      return status;
    }
    case kActionSection:
      return SectionOpening(ctx);
    default:
      return ElementAtTarget(ctx, false);
  }
}

STATUS LinkArmAfterTarget(RTActionContext* ctx) {
  switch (ctx->actionCode) {
    case kActionMakeLink:
    case kActionMakeLinkOtherForm: {
      const STATUS status = EmitHotspotEnd(&ctx->emit, SIG_CD_V4HOTSPOTEND);
      MarkModified(ctx);
      return status;
    }
    case kActionSection:
      return SectionClosing(ctx);
    default:
      return ElementAtTarget(ctx, true);
  }
}

STATUS MakeLinkRecord(WORD signature, const BYTE* record, DWORD length, RTActionContext* ctx,
                      bool* drop) {
  if (signature == SIG_CD_BEGIN || signature == SIG_CD_END) {
    WORD bracketed = 0;
    if (length >= layout::CDBEGINRECORD::kSignatureAt + 2)
      std::memcpy(&bracketed, record + layout::CDBEGINRECORD::kSignatureAt, sizeof bracketed);
    if (bracketed == SIG_CD_TEXT) {
      *drop = true;
      if (signature == SIG_CD_BEGIN) ctx->textWrapperDropped = 1;
    }
    return NOERROR;
  }
  if (signature == SIG_CD_COLOR && ctx->textWrapperDropped) *drop = true;
  return NOERROR;
}

}  // namespace qv
