// The chunk property arms. Read arms look at the records of the chunk's
// targets and leave one value in a session slot, most of them taking the
// first record that answers (the result-taken flag); the pass-through set
// arm rebuilds the targets with or without pass-through HTML around them.
#include "chunk/property_arms.h"

#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "records/action_codes.h"
#include "records/actioncontext.h"
#include "records/census.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/paragraphs.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "platform/status.h"

namespace qv {
namespace {

// The hide-formula record: the compiled formula follows its fixed part.
constexpr DWORD kHideFormulaAt = layout::CDPABHIDE::kSize;
// The twips of an inch (records/paragraphs.h): the default paragraph
// margin and the unit the margin properties are given in.
// Paragraph flags that make a paragraph more than plain text for the
// plain-text test (bulleted and numbered list paragraphs).
constexpr WORD kComplexParagraphFlags = 0x0400 | 0x1000;
// The point sizes of an ordinary text font; the first run in one sets the
// reference font of the plain-text test.
constexpr BYTE kOrdinaryPointSizeLow = 8;
constexpr BYTE kOrdinaryPointSizeHigh = 13;
// The reference font before a run sets it: face 1, no attributes, colour
// 0, no size (font id bytes: face, attributes, colour, size).
constexpr DWORD kInitialReferenceFont = 1;
constexpr DWORD kFontSizeShift = 24;
constexpr DWORD kFontFaceMask = 0xFF;

// A pass-through HTML begin or end record: the signature, the length 8 and
// four zero bytes.
constexpr WORD kPassthruRecordLength = 8;

SessionGlobals* Globals(RTActionContext* ctx) {
  return ctx->session != nullptr ? ctx->session->globals : nullptr;
}

// The working slots of some arms, in the call's numbers the property
// accessors pass as 0: the margin range keeps its largest right margin in
// number 3 and its smallest left margin in number 4; the plain-text test
// its reference font id in number 4 (0 before a run sets it); the
// pass-through set arm, in number 4, whether the span of the records
// walked is open.
DWORD& MaxRight(RTActionContext* ctx) { return ctx->numbers[1]; }
DWORD& MinLeft(RTActionContext* ctx) { return ctx->numbers[2]; }
DWORD& ReferenceFont(RTActionContext* ctx) { return ctx->numbers[2]; }
DWORD& InputSpanOpen(RTActionContext* ctx) { return ctx->numbers[2]; }

// The paragraph definition of the id nearest the current record: the last
// one before it, else the first one after it; null when the item has none.
const RTRecordNode* DefinitionOfId(const RTRecordNode* from, WORD id) {
  for (const RTRecordNode* n = from; n != nullptr; n = n->prev)
    if (n->signature == SIG_CD_PABDEFINITION && BoundedView(n).Holds(kPabIdAt, sizeof(WORD)) &&
        BoundedView(n).Word(kPabIdAt) == id)
      return n;
  for (const RTRecordNode* n = from; n != nullptr; n = n->next)
    if (n->signature == SIG_CD_PABDEFINITION && BoundedView(n).Holds(kPabIdAt, sizeof(WORD)) &&
        BoundedView(n).Word(kPabIdAt) == id)
      return n;
  return nullptr;
}

// Action 14: the paragraph text of the property id (the sub-action) of the
// first paragraph reference or definition of the targets into scratch
// text 3.
STATUS ParagraphTexts(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  if (ctx->resultTaken) return NOERROR;
  CDPABDEFEXT definition;
  if (signature == SIG_CD_PABDEFINITION) {
    LoadParagraphDefinition(record, length, &definition);
  } else if (signature == SIG_CD_PABREFERENCE) {
    const BoundedView view(record, length);
    if (!view.Holds(layout::CDPABREFERENCE::kPABIDAt, sizeof(WORD))) return NOERROR;
    const RTRecordNode* found =
        DefinitionOfId(ctx->currentNode, view.Word(layout::CDPABREFERENCE::kPABIDAt));
    if (found == nullptr) return NOERROR;  // a reference to nothing describes nothing
    LoadParagraphDefinition(found, &definition);
  } else {
    return NOERROR;
  }
  ctx->resultTaken = 1;
  char text[kPabDescriptionSize];
  DescribePab(&definition, text, 0, static_cast<WORD>(ctx->subAction));
  std::snprintf(ctx->session->scratch3, kScratchTextSize, "%s", text);
  return NOERROR;
}

// Action 24: the compiled formula of the first hide-formula record into the
// message buffer. A formula longer than the buffer cannot be read back
// whole: the status says so and the buffer stays empty.
STATUS HideFormula(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  if (ctx->resultTaken || signature != SIG_CD_PABHIDE) return NOERROR;
  ctx->resultTaken = 1;
  if (length <= kHideFormulaAt) return NOERROR;
  const DWORD n = length - kHideFormulaAt;
  if (n > kMessageBufferSize - 1) return kStatusFormulaTooLong;
  std::memcpy(ctx->session->messageBuffer, record + kHideFormulaAt, n);
  ctx->session->messageWord = static_cast<WORD>(n);
  return NOERROR;
}

// Action 26: the paragraph id of the first definition, reference or named
// style of the targets.
STATUS ParagraphId(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  if (ctx->resultTaken) return NOERROR;
  DWORD at = 0;
  if (signature == SIG_CD_PABDEFINITION)
    at = kPabIdAt;
  else if (signature == SIG_CD_PABREFERENCE)
    at = layout::CDPABREFERENCE::kPABIDAt;
  else if (signature == SIG_CD_STYLENAME)
    at = layout::CDSTYLENAME::kPABIDAt;
  else
    return NOERROR;
  const BoundedView view(record, length);
  if (!view.Holds(at, sizeof(WORD))) return NOERROR;
  ctx->resultTaken = 1;
  PropertyCounter(ctx->session) = view.Word(at);
  return NOERROR;
}

// Action 27: the style name of the first named-style record (at most its
// 36 bytes, up to a NUL) into scratch text 1.
STATUS StyleName(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  if (ctx->resultTaken || signature != SIG_CD_STYLENAME) return NOERROR;
  ctx->resultTaken = 1;
  DWORD n = 0;
  const char* name = BoundedView(record, length).Bytes(layout::CDSTYLENAME::kStyleNameAt,
                                                        sizeof(layout_host::CDSTYLENAME::StyleName),
                                                        &n);
  if (name == nullptr) return NOERROR;
  const void* nul = std::memchr(name, '\0', n);
  if (nul != nullptr) n = static_cast<DWORD>(static_cast<const char*>(nul) - name);
  std::memcpy(ctx->session->scratch1, name, n);
  ctx->session->scratch1[n] = '\0';
  return NOERROR;
}

// Action 36: the largest right margin and the smallest left margin of the
// table cells and paragraph definitions of the targets (0 counts as not
// set).
STATUS MarginRange(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  DWORD left_at = 0, right_at = 0;
  if (signature == SIG_CD_PABDEFINITION) {
    left_at = kPabLeftMarginAt;
    right_at = kPabRightMarginAt;
  } else if (IsTableCell(signature)) {
    left_at = layout::CDTABLECELL::kLeftMarginAt;
    right_at = layout::CDTABLECELL::kRightMarginAt;
  } else {
    return NOERROR;
  }
  const BoundedView view(record, length);
  if (!view.Holds(right_at, sizeof(WORD)) || !view.Holds(left_at, sizeof(WORD))) return NOERROR;
  const DWORD left = view.Word(left_at);
  const DWORD right = view.Word(right_at);
  if (right > MaxRight(ctx)) MaxRight(ctx) = right;
  if (left != 0 && (MinLeft(ctx) == 0 || left < MinLeft(ctx))) MinLeft(ctx) = left;
  return NOERROR;
}

// Action 2644: 1 in the property counter at the first record that makes
// the targets more than plain text in one ordinary font; the walk stops
// there.
STATUS ComplexText(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  const BoundedView view(record, length);
  bool plain = false;
  if (signature == SIG_CD_TEXT && length > layout::CDTEXT::kSize) {
    const DWORD font = view.Dword(layout::CDTEXT::kFontIDAt);
    const BYTE size = static_cast<BYTE>(font >> kFontSizeShift);
    DWORD& reference = ReferenceFont(ctx);
    if (reference == 0) {
      reference = kInitialReferenceFont;
      if (size >= kOrdinaryPointSizeLow && size <= kOrdinaryPointSizeHigh)
        reference = (font & kFontFaceMask) | (DWORD{size} << kFontSizeShift);
    }
    plain = font == reference;
  } else if (signature == SIG_CD_PABDEFINITION) {
    plain = view.Holds(kPabFlagsAt, sizeof(WORD)) &&
            (view.Word(kPabFlagsAt) & kComplexParagraphFlags) == 0 &&
            view.Word(kPabLeftMarginAt) == kTwipsPerInch &&
            view.Word(kPabFirstLineAt) == kTwipsPerInch;
  } else {
    plain = signature == SIG_CD_TEXT || signature == SIG_CD_PARAGRAPH ||
            signature == SIG_CD_PABREFERENCE || signature == SIG_CD_PABHIDE;
  }
  if (plain) return NOERROR;
  PropertyCounter(ctx->session) += 1;
  return kStatusNoRecord;  // stop the walk
}

// Emits a pass-through HTML begin or end record.
STATUS EmitPassthruRecord(WORD signature, RTActionContext* ctx) {
  BYTE record[kPassthruRecordLength] = {};
  std::memcpy(record, &signature, sizeof signature);
  std::memcpy(record + sizeof signature, &kPassthruRecordLength, sizeof kPassthruRecordLength);
  const STATUS status = EmitRecord(record, signature, kPassthruRecordLength, &ctx->emit);
  if (status == NOERROR && ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
  return status;
}

// Action 47 at a target: whether pass-through HTML is open at its first
// record, looking back from it ("TRUE" or "FALSE" in scratch text 1); the
// walk stops.
STATUS PassthruAtTarget(RTActionContext* ctx) {
  bool open = false;
  for (const RTRecordNode* n = ctx->currentNode; n != nullptr; n = n->prev) {
    if (n->signature == SIG_CD_HTMLEND) break;
    if (n->signature == SIG_CD_HTMLBEGIN) {
      open = true;
      break;
    }
  }
  std::snprintf(ctx->session->scratch1, kScratchTextSize, "%s", open ? "TRUE" : "FALSE");
  return kStatusNoRecord;
}

// Action 48 at a target: with a non-zero value pass-through HTML is opened
// before the target unless it is open already or the target begins with
// its begin record; with 0 an open one is closed before the target unless
// the target begins with its end record. Whether the span the records
// themselves give is open is followed through the target (InputSpanOpen),
// so that one that goes on behind the target is not closed there (value
// non-zero) or is opened again there (value 0).
STATUS SetPassthruAtTarget(WORD signature, RTActionContext* ctx) {
  InputSpanOpen(ctx) = ctx->emit.inHtmlPassthru ? 1 : 0;
  if (ctx->subAction != 0) {
    if (ctx->emit.inHtmlPassthru || signature == SIG_CD_HTMLBEGIN) return NOERROR;
    return EmitPassthruRecord(SIG_CD_HTMLBEGIN, ctx);
  }
  if (!ctx->emit.inHtmlPassthru || signature == SIG_CD_HTMLEND) return NOERROR;
  return EmitPassthruRecord(SIG_CD_HTMLEND, ctx);
}

// Action 48 inside a target: the begin and end records inside it go (with
// a non-zero value the item's first begin and last end stay).
STATUS SetPassthruRecord(WORD signature, RTActionContext* ctx, bool* drop) {
  if (signature != SIG_CD_HTMLBEGIN && signature != SIG_CD_HTMLEND) return NOERROR;
  InputSpanOpen(ctx) = signature == SIG_CD_HTMLBEGIN ? 1 : 0;
  const RTRecordNode* node = ctx->currentNode;
  if (ctx->subAction != 0 && node != nullptr) {
    if (signature == SIG_CD_HTMLBEGIN && node->prev == nullptr) return NOERROR;
    if (signature == SIG_CD_HTMLEND && node->next == nullptr) return NOERROR;
  }
  *drop = true;
  return NOERROR;
}

// Action 48 after a target: pass-through HTML opened for the target is
// closed behind it unless the records' own span goes on; a span closed
// before the target that goes on behind it is opened again.
STATUS SetPassthruAtEnd(RTActionContext* ctx) {
  const bool goes_on = InputSpanOpen(ctx) != 0;
  InputSpanOpen(ctx) = 0;
  if (ctx->subAction != 0)
    return ctx->emit.inHtmlPassthru && !goes_on ? EmitPassthruRecord(SIG_CD_HTMLEND, ctx)
                                                : NOERROR;
  return goes_on && !ctx->emit.inHtmlPassthru ? EmitPassthruRecord(SIG_CD_HTMLBEGIN, ctx)
                                              : NOERROR;
}

// Actions 2602 and 2603 at a target cell: its 1-based column or row, or
// those of the merged cell covering it, as "%d" in scratch text 3.
STATUS CellPositionAtTarget(const BYTE* record, WORD signature, DWORD length,
                            RTActionContext* ctx) {
  if (!IsTableCell(signature)) return NOERROR;
  const BoundedView view(record, length);
  int row = view.Byte(layout::CDTABLECELL::kRowAt) + 1;
  int column = view.Byte(layout::CDTABLECELL::kColumnAt) + 1;
  const BYTE flags = view.Byte(layout::CDTABLECELL::kFlagsAt);
  const BYTE row_span = view.Byte(layout::CDTABLECELL::kRowSpanAt);
  const BYTE column_span = view.Byte(layout::CDTABLECELL::kColumnSpanAt);
  constexpr BYTE kCoveredCell = 0x04 | 0x08;
  if ((flags & kCoveredCell) != 0 || row_span > 1 || column_span > 1) {
    if (FindMergedCellPosition(static_cast<WORD>(ctx->recordCounter), ctx) == NOERROR &&
        ctx->mergedRow != 0) {
      row = ctx->mergedRow;
      column = ctx->mergedColumn;
    }
  }
  std::snprintf(ctx->session->scratch3, kScratchTextSize, "%d",
                ctx->actionCode == kActionTargetColumn ? column : row);
  return NOERROR;
}

// The hide-formula record of a paragraph id: the fixed part, the compiled
// formula, a zero byte to an even length.
STATUS EmitHideFormulaRecord(WORD id, const char* formula, DWORD formula_length,
                             RTActionContext* ctx) {
  const DWORD length = kHideFormulaAt + formula_length + (formula_length & 1);
  if (length > kComposedRecordSize) return kStatusFormulaTooLong;
  BYTE* record = ctx->composedRecord;
  std::memset(record, 0, length);
  const WORD signature = SIG_CD_PABHIDE;
  const auto record_length = static_cast<WORD>(length);
  std::memcpy(record, &signature, sizeof signature);
  std::memcpy(record + sizeof signature, &record_length, sizeof record_length);
  std::memcpy(record + layout::CDPABHIDE::kPABIDAt, &id, sizeof id);
  std::memcpy(record + kHideFormulaAt, formula, formula_length);
  return EmitRecord(record, SIG_CD_PABHIDE, length, &ctx->emit);
}

// Whether a paragraph reference anywhere in the item names the id (a
// hide formula of an id no paragraph uses any more is left behind by the
// paragraph change and goes).
bool Referenced(const RTRecordNode* at, WORD id) {
  auto names = [id](const RTRecordNode* n) {
    return n->signature == SIG_CD_PABREFERENCE &&
           BoundedView(n).Holds(layout::CDPABREFERENCE::kPABIDAt, sizeof(WORD)) &&
           BoundedView(n).Word(layout::CDPABREFERENCE::kPABIDAt) == id;
  };
  for (const RTRecordNode* n = at; n != nullptr; n = n->prev)
    if (names(n)) return true;
  for (const RTRecordNode* n = at; n != nullptr; n = n->next)
    if (names(n)) return true;
  return false;
}

bool Handled(const RTActionContext* ctx, WORD id) {
  for (DWORD i = 0; i < ctx->savedDefinitionCount; ++i)
    if (ctx->savedDefinitionOld[i] == id) return true;
  return false;
}

// Action 25 inside a target (after the paragraph change that gave the
// target's paragraphs definitions of their own with the hide flag set or
// cleared): a definition with the flag is followed by a hide-formula record
// of the call's formula (text: the compiled formula, number 2 its length);
// the hide-formula records the target held for the ids of its definitions,
// or for ids no paragraph refers to, go.
STATUS SetHideFormulaRecord(const BYTE* record, WORD signature, DWORD length,
                            RTActionContext* ctx, bool* drop) {
  const BoundedView view(record, length);
  if (signature == SIG_CD_PABHIDE) {
    if (!view.Holds(layout::CDPABHIDE::kPABIDAt, sizeof(WORD))) return NOERROR;
    const WORD id = view.Word(layout::CDPABHIDE::kPABIDAt);
    if (Handled(ctx, id) || !Referenced(ctx->currentNode, id)) *drop = true;
    return NOERROR;
  }
  if (signature != SIG_CD_PABDEFINITION || !view.Holds(kPabFlagsAt, sizeof(WORD)))
    return NOERROR;
  const WORD id = view.Word(kPabIdAt);
  if (!Handled(ctx, id) && ctx->savedDefinitionCount < kSavedDefinitionLimit)
    ctx->savedDefinitionOld[ctx->savedDefinitionCount++] = id;
  const DWORD formula_length = ctx->numbers[0];
  if ((view.Word(kPabFlagsAt) & kPabHideIf) == 0 || formula_length == 0 ||
      ctx->optionText == nullptr)
    return NOERROR;
  STATUS status = EmitRecord(record, signature, length, &ctx->emit);
  if (status == NOERROR) status = EmitHideFormulaRecord(id, ctx->optionText, formula_length, ctx);
  if (status == NOERROR && ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
  *drop = status == NOERROR;
  return status;
}

}  // namespace

DWORD& PropertyCounter(LSXLsiSession* session) { return session->globals->resultCount; }
DWORD& PropertyLong1(LSXLsiSession* session) { return session->globals->resultCount; }
DWORD& PropertyLong2(LSXLsiSession* session) { return session->globals->listedMessageCount; }

int IsPropertyStartAction(WORD code) {
  return code == kActionRecordType || code == kActionGetPassthru || code == kActionSetPassthru ||
                 code == kActionTargetColumn || code == kActionTargetRow
             ? 1
             : 0;
}

int IsPropertyRecordAction(WORD code) {
  switch (code) {
    case kActionParagraphTexts:
    case kActionGetHideFormula:
    case kActionParagraphId:
    case kActionStyleName:
    case kActionMarginRange:
    case kActionSetPassthru:
    case kActionComplexText:
    case kActionHideFormula:
      return 1;
    default:
      return 0;
  }
}

int IsPropertyEndAction(WORD code) {
  return code == kActionMarginRange || code == kActionSetPassthru ? 1 : 0;
}

STATUS PropertyArmAtTarget(const BYTE* record, WORD signature, DWORD length,
                           RTActionContext* ctx) {
  if (Globals(ctx) == nullptr) return kStatusBadArgument;
  switch (ctx->actionCode) {
    case kActionRecordType:
      if (PropertyCounter(ctx->session) == 0) PropertyCounter(ctx->session) = signature;
      return NOERROR;
    case kActionGetPassthru:
      return PassthruAtTarget(ctx);
    case kActionSetPassthru:
      return SetPassthruAtTarget(signature, ctx);
    case kActionTargetColumn:
    case kActionTargetRow:
      return CellPositionAtTarget(record, signature, length, ctx);
    default:
      return NOERROR;
  }
}

STATUS PropertyRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                      bool* drop) {
  if (Globals(ctx) == nullptr) return kStatusBadArgument;
  switch (ctx->actionCode) {
    case kActionParagraphTexts:
      return ParagraphTexts(record, signature, length, ctx);
    case kActionGetHideFormula:
      return HideFormula(record, signature, length, ctx);
    case kActionParagraphId:
      return ParagraphId(record, signature, length, ctx);
    case kActionStyleName:
      return StyleName(record, signature, length, ctx);
    case kActionMarginRange:
      return MarginRange(record, signature, length, ctx);
    case kActionSetPassthru:
      return SetPassthruRecord(signature, ctx, drop);
    case kActionComplexText:
      return ComplexText(record, signature, length, ctx);
    case kActionHideFormula:
      return SetHideFormulaRecord(record, signature, length, ctx, drop);
    default:
      return NOERROR;
  }
}

STATUS PropertyArmAtEnd(RTActionContext* ctx) {
  if (Globals(ctx) == nullptr) return kStatusBadArgument;
  if (ctx->actionCode == kActionSetPassthru) return SetPassthruAtEnd(ctx);
  if (ctx->actionCode != kActionMarginRange) return NOERROR;
  // The margin of the property (the right one for MaxRightMargin) in inches.
  constexpr DWORD kMaxRightMarginId = 2604;
  const DWORD twips = ctx->subAction == kMaxRightMarginId ? MaxRight(ctx) : MinLeft(ctx);
  std::snprintf(ctx->session->scratch3, kScratchTextSize, "%5.3f",
                static_cast<double>(twips) / kTwipsPerInch);
  return NOERROR;
}

}  // namespace qv
