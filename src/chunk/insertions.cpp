// The per-target work of new lines (2354), text (2361), paragraphs (2417)
// and removal (2366).
#include "chunk/insertions.h"

#include <algorithm>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/chunkdef.h"
#include "builders/fontmask.h"
#include "chunk/actions.h"
#include "chunk/target_table.h"
#include "core/errhook.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "platform/cset.h"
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

constexpr WORD kTextHeaderLength = 8;
constexpr WORD kBracketVersion = 0;
// The hide-formula record: signature, length, paragraph id, eight zero
// bytes, then the compiled formula padded to an even length.
constexpr DWORD kHideFormulaHeader = 14;

// The hotspot bounds an insertion steps over: every version but the V5 form,
// which the walks below handle where they differ.
bool IsPreV5HotspotBegin(WORD s) { return IsHotspotBegin(s) && s != SIG_CD_V5HOTSPOTBEGIN; }
bool IsPreV5HotspotEnd(WORD s) { return IsHotspotEnd(s) && s != SIG_CD_V5HOTSPOTEND; }

WORD BracketedOf(const BYTE* record, DWORD length) {
  return length >= 6 ? LoadWord(record + 4) : 0;
}

const char* Text(const RTActionContext* ctx) { return ctx->optionText; }
// The text's length: a missing text has none, whatever the number says.
DWORD TextLength(const RTActionContext* ctx) {
  return ctx->optionText != nullptr ? ctx->numbers[0] : 0;
}

bool Appending(const RTActionContext* ctx) {
  return ctx->chunk != nullptr && ctx->chunk->appendFlag != 0;
}

// The header of new text: the item's current text header with the call's
// font applied. An RGB colour of that font is left pending in the session.
void NewTextHeader(RTActionContext* ctx, BYTE header[kTextHeaderLength]) {
  const RTItemState* state = ctx->emit.item->state;
  std::memcpy(header, state->defaultTextHeader, kTextHeaderLength);
  SessionGlobals* g = ctx->session->globals;
  CopyFontAttributes(header + layout::CDTEXT::kFontIDAt, &g->fontColorRgb, &g->fontColorHighlight,
                     &ctx->fontSpec.font[0], &ctx->fontSpec.given[0]);
}

STATUS EmitParagraphBreak(RTActionContext* ctx) {
  return EmitRecord(ctx->paragraphRecord, SIG_CD_PARAGRAPH, sizeof ctx->paragraphRecord,
                    &ctx->emit);
}

STATUS EmitReference(RTActionContext* ctx) {
  return EmitRecord(ctx->emit.referenceTemplate, SIG_CD_PABREFERENCE,
                    sizeof ctx->emit.referenceTemplate, &ctx->emit);
}

STATUS EmitDefinition(const CDPABDEFEXT& def, RTActionContext* ctx) {
  const DWORD length = std::min<DWORD>(def.length, sizeof def);
  return EmitRecord(&def, SIG_CD_PABDEFINITION, length, &ctx->emit);
}

// Text records of the text in the header, each holding at most what one
// record takes and ending on a whole character; with a pending RGB colour
// each record is bracketed with that colour. An empty text gives one empty
// record.
STATUS EmitTextPieces(const char* text, DWORD length, const BYTE* header,
                      RTActionContext* ctx) {
  SessionGlobals* g = ctx->session->globals;
  const bool coloured = g->fontColorRgb != 0;
  DWORD at = 0;
  do {
    const DWORD piece = WholeCharacterPiece(text + at, length - at, kTextRecordTextLimit);
    STATUS status = NOERROR;
    if (coloured) status = EmitBeginRecord(SIG_CD_TEXT, kBracketVersion, &ctx->emit);
    if (status == NOERROR) status = EmitTextRecord(text + at, piece, header, &ctx->emit);
    if (status == NOERROR && coloured)
      status = EmitColorRecord(static_cast<BYTE>(SIG_CD_COLOR), g->fontColorRgb,
                               g->fontColorHighlight, &ctx->emit);
    if (status == NOERROR && coloured)
      status = EmitEndRecord(SIG_CD_TEXT, kBracketVersion, &ctx->emit);
    if (status != NOERROR) return status;
    at += piece;
  } while (at < length);
  return NOERROR;
}

// A run of line breaks: the count, at most kNewLinesLimit characters.
STATUS EmitLineBreaks(DWORD count, const BYTE* header, RTActionContext* ctx) {
  static const char kBreaks[kNewLinesLimit] = {};
  return EmitTextRecord(kBreaks, std::min(count, kNewLinesLimit), header, &ctx->emit);
}

// The compiled hide formula the paragraph method left in the session's
// message buffer (its length in the length word), or none.
struct HeldFormula {
  const char* bytes = nullptr;
  DWORD length = 0;
};
HeldFormula FormulaOf(const RTActionContext* ctx) {
  HeldFormula f;
  const LSXLsiSession* s = ctx->session;
  if (s->messageWord != 0 && s->messageWord <= kMessageBufferSize) {
    f.bytes = s->messageBuffer;
    f.length = s->messageWord;
  }
  return f;
}

// The hide-formula record of a paragraph id.
STATUS EmitHideFormula(WORD id, const HeldFormula& f, RTActionContext* ctx) {
  const DWORD length = kHideFormulaHeader + f.length + (f.length & 1);
  BYTE* record = length <= kComposedRecordSize
                     ? ctx->composedRecord
                     : static_cast<BYTE*>(QV_ALLOC(ctx->session, length, 1));
  if (record == nullptr) return kStatusOutOfMemory;
  std::memset(record, 0, length);
  const WORD sig = SIG_CD_PABHIDE;
  std::memcpy(record, &sig, 2);
  const WORD record_length = static_cast<WORD>(length);
  std::memcpy(record + 2, &record_length, 2);
  std::memcpy(record + layout::CDPABHIDE::kPABIDAt, &id, 2);
  std::memcpy(record + kHideFormulaHeader, f.bytes, f.length);
  const STATUS status = EmitRecord(record, SIG_CD_PABHIDE, length, &ctx->emit);
  if (record != ctx->composedRecord) QV_FREE(ctx->session, record);
  return status;
}

// A new paragraph from base: the next free id, the parsed paragraph
// change, hidden by the held formula when there is one; its definition,
// hide formula and reference are emitted.
STATUS EmitNewParagraph(const CDPABDEFEXT& base, RTActionContext* ctx) {
  CDPABDEFEXT def = base;
  if (def.length < kPabPlainLength || def.length > sizeof def) def.length = kPabPlainLength;
  def.signature = SIG_CD_PABDEFINITION;
  def.id = ++ctx->maxParagraphId;
  ApplyPabChanges(&def, &ctx->paragraphChange, 0, 0, 0);
  const HeldFormula formula = FormulaOf(ctx);
  if (formula.length != 0)
    def.flags = static_cast<WORD>(def.flags | kPabHideIf);
  else
    def.flags = static_cast<WORD>(def.flags & ~kPabHideIf);
  STATUS status = EmitDefinition(def, ctx);
  if (status == NOERROR && formula.length != 0) status = EmitHideFormula(def.id, formula, ctx);
  if (status != NOERROR) return status;
  const BYTE reference[4] = {static_cast<BYTE>(SIG_CD_PABREFERENCE), 4,
                             static_cast<BYTE>(def.id & 0xFF), static_cast<BYTE>(def.id >> 8)};
  std::memcpy(ctx->emit.referenceTemplate, reference, sizeof reference);
  return EmitReference(ctx);
}

// Text before a target: the text, then what keeps the target in a paragraph
// of its own, by the target's first record.
STATUS TextBefore(const BYTE* record, WORD sig, DWORD length, RTActionContext* ctx) {
  BYTE header[kTextHeaderLength];
  NewTextHeader(ctx, header);
  STATUS status = EmitTextPieces(Text(ctx), TextLength(ctx), header, ctx);
  if (status != NOERROR) return status;
  if (IsPreV5HotspotEnd(sig) || sig == SIG_CD_TEXT || IsPreV5HotspotBegin(sig)) return NOERROR;
  if (sig == SIG_CD_END) {
    const WORD named = BracketedOf(record, length);
    if (IsTableBegin(named) || named == SIG_CD_TEXT || IsPreV5HotspotBegin(named) ||
        named == SIG_CD_PRETABLEBEGIN)
      return NOERROR;
  }
  // A table (or the group announcing one) starts on a paragraph of its own.
  const bool announces_table =
      sig == SIG_CD_BEGIN && BracketedOf(record, length) == SIG_CD_PRETABLEBEGIN;
  if (IsTableBegin(sig) || IsTableEnd(sig) || announces_table) status = EmitParagraphBreak(ctx);
  if (status == NOERROR && ctx->paragraphDefinitionSeen)
    status = EmitDefinition(ctx->emit.paragraphTemplate, ctx);
  if (status == NOERROR && ctx->paragraphDefinitionSeen) status = EmitReference(ctx);
  return status;
}

// A run of line breaks, then with number 2 a paragraph break and a
// reference; the same before and behind a target.
STATUS NewLines(RTActionContext* ctx) {
  BYTE header[kTextHeaderLength];
  NewTextHeader(ctx, header);
  STATUS status = EmitLineBreaks(ctx->subAction, header, ctx);
  if (status == NOERROR && ctx->numbers[0] != 0) status = EmitParagraphBreak(ctx);
  if (status == NOERROR && ctx->numbers[0] != 0) status = EmitReference(ctx);
  return status;
}

// A paragraph before a target; before the item's first record the break
// follows the new paragraph instead of leading it.
STATUS ParagraphBefore(RTActionContext* ctx) {
  const bool first = ctx->recordCounter == 1;
  STATUS status = first ? NOERROR : EmitParagraphBreak(ctx);
  if (status == NOERROR) status = EmitNewParagraph(ctx->paragraphDefinition, ctx);
  BYTE header[kTextHeaderLength];
  NewTextHeader(ctx, header);
  if (status == NOERROR) status = EmitTextRecord(nullptr, 0, header, &ctx->emit);
  if (status == NOERROR && first) status = EmitParagraphBreak(ctx);
  return status;
}

// The record behind which appended text goes: the current record, or for a
// button, section or row target the one before it.
const RTRecordNode* TextAnchor(const RTActionContext* ctx) {
  const RTRecordNode* node = ctx->currentNode;
  const WORD type = ctx->chunk != nullptr ? ctx->chunk->targetType : 0;
  if (node != nullptr && (type == kTargetButton || type == kTargetSection || type == kTargetRow))
    node = node->prev;
  return node;
}

// Whether text behind the record continues its paragraph as it is.
bool ContinuesParagraph(const RTRecordNode* r) {
  if (r == nullptr) return true;
  const WORD sig = r->signature;
  if (sig == SIG_CD_TEXT || sig == SIG_CD_TABLECELL || sig == SIG_CD_TABLEEND ||
      sig == SIG_CD_NESTEDTABLECELL || sig == SIG_CD_NESTEDTABLEEND || IsPreV5HotspotBegin(sig) ||
      IsPreV5HotspotEnd(sig))
    return true;
  if (sig == SIG_CD_END) {
    const WORD named = BracketedOf(reinterpret_cast<const BYTE*>(r->data), r->length);
    return named == SIG_CD_TEXT || named == SIG_CD_TABLEBEGIN || named == SIG_CD_TABLEEND ||
           IsPreV5HotspotBegin(named) || IsPreV5HotspotEnd(named);
  }
  return false;
}

// Walking back from the current node: 1 when a hotspot begin comes first
// (the hotspot end closes a hotspot), 2 when a section title does (it
// closes a section), 0 when neither is found.
int HotspotEndCloses(const RTActionContext* ctx) {
  for (const RTRecordNode* n = ctx->currentNode != nullptr ? ctx->currentNode->prev : nullptr;
       n != nullptr; n = n->prev) {
    if (IsHotspotBegin(n->signature)) return 1;
    if (n->signature == SIG_CD_BAR) return 2;
  }
  return 0;
}

}  // namespace

STATUS InsertBeforeTarget(const BYTE* record, WORD signature, DWORD length,
                          RTActionContext* ctx) {
  if (Appending(ctx)) return NOERROR;
  STATUS status = NOERROR;
  switch (ctx->actionCode) {
    case kActionNewLines:
      status = NewLines(ctx);
      break;
    case kActionText:
      status = TextBefore(record, signature, length, ctx);
      break;
    case kActionParagraph:
      status = ParagraphBefore(ctx);
      break;
    default:
      return NOERROR;
  }
  if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
  return status;
}

STATUS AppendNewLinesAfter(RTActionContext* ctx) {
  const STATUS status = NewLines(ctx);
  if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
  return status;
}

STATUS AppendTextAfter(RTActionContext* ctx) {
  STATUS status = NOERROR;
  const RTRecordNode* anchor = TextAnchor(ctx);
  if (!ContinuesParagraph(anchor)) {
    if (IsTableBegin(anchor->signature)) status = EmitParagraphBreak(ctx);
    if (status == NOERROR && ctx->paragraphDefinitionSeen)
      status = EmitDefinition(ctx->emit.paragraphTemplate, ctx);
    if (status == NOERROR) status = EmitReference(ctx);
  }
  BYTE header[kTextHeaderLength];
  NewTextHeader(ctx, header);
  if (status == NOERROR) status = EmitTextPieces(Text(ctx), TextLength(ctx), header, ctx);
  if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
  return status;
}

STATUS AppendParagraphAfter(RTActionContext* ctx) {
  STATUS status = EmitParagraphBreak(ctx);
  if (status == NOERROR) status = EmitNewParagraph(ctx->emit.paragraphTemplate, ctx);
  BYTE header[kTextHeaderLength];
  NewTextHeader(ctx, header);
  if (status == NOERROR) status = EmitTextRecord(nullptr, 0, header, &ctx->emit);
  if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
  return status;
}

STATUS AppendAfterRemoval(WORD signature, RTActionContext* ctx) {
  STATUS status = NOERROR;
  if (signature == SIG_CD_HOTSPOTBEGIN || signature == SIG_CD_TABLEBEGIN) {
    status = EmitReference(ctx);
    if (status == NOERROR) status = EmitParagraphBreak(ctx);
    return status;
  }
  bool section_end = false;
  if (signature == SIG_CD_HOTSPOTEND) {
    // A hotspot end that closes neither a hotspot nor a section ends nothing
    // a paragraph could follow.
    const int closes = HotspotEndCloses(ctx);
    if (closes != 2) return NOERROR;
    section_end = true;
  }
  if (IsTableBegin(signature) || IsTableEnd(signature) || section_end)
    status = EmitParagraphBreak(ctx);
  const bool no_reference = signature == SIG_CD_TABLECELL || signature == SIG_CD_NESTEDTABLECELL ||
                            signature == SIG_CD_GRAPHIC || IsPreV5HotspotEnd(signature);
  if (status == NOERROR && !no_reference) status = EmitReference(ctx);
  return status;
}

STATUS RemoveTargetRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                          bool* drop) {
  // Inside a container only its content goes: its own frame records stay.
  const chunkdef_info* level = ctx->levelMatched;
  if (level != nullptr && level->scope == kScopeInside) {
    const RTTargetTypeRow* row = TargetTypeRow(level->targetType);
    if (row != nullptr && (IsCodeInRow(row->starts, signature) || IsCodeInRow(row->ends, signature)))
      return NOERROR;
  }
  *drop = true;
  if (signature != SIG_CD_PABDEFINITION) return NOERROR;
  // A reference behind the removed range may still name this definition.
  if (AddPendingParagraph(ctx->session, record, length) == kStatusGenericFailure)
    RaiseErrorText("ORSAN: Unable to save additional deleted PAB definitions.");
  const int depth = ctx->emit.tableDepth;
  const WORD column = ctx->emit.cellColumn[depth];
  if (depth > 0 && ctx->emit.inTable[depth] && column < kEmitColumnSlots)
    LoadParagraphDefinition(record, length, &ctx->emit.levelTables[depth][column]);
  return NOERROR;
}

}  // namespace qv
