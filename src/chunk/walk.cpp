// The record walk: bookkeeping, seeking the levels of the definition chain,
// the extent of an open target, and the hand-over to the per-record stages.
#include "chunk/walk.h"

#include <cstring>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/chunkdef.h"
#include "chunk/generate.h"
#include "chunk/scope_tests.h"
#include "chunk/stages.h"
#include "chunk/target_table.h"
#include "item/chunk_context.h"
#include "platform/status.h"
#include "records/action_codes.h"
#include "records/actioncontext.h"
#include "records/census.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"

namespace qv {
namespace {

// Fixed offsets read from walked records (host form).
constexpr DWORD kTextHeaderLength = 8;  // text: signature, length, font id
constexpr DWORD kReferenceLength = 4;
constexpr WORD kRegionStarts = 0x0001;
constexpr WORD kRegionEnds = 0x0002;
// A paragraph definition copied into the default definition: bytes 72 to
// 83 (the margin extension's offsets and percents) are cleared first.
constexpr DWORD kPabExtensionEnd = 84;

// How a target opened: what closes it again.
constexpr DWORD kOpenedPlain = 0;    // by its own records
constexpr DWORD kOpenedBegin = 1;    // a BEGIN group: its END
constexpr DWORD kOpenedTable = 2;    // a table: its table end
constexpr DWORD kOpenedHotspot = 3;  // a hotspot: its hotspot end
constexpr DWORD kOpenedFirst = 4;    // the item's first paragraph, without a paragraph record

// Where a scope stands (a level's phase).
constexpr DWORD kPhaseNone = 0;
constexpr DWORD kPhaseBegun = 1;   // Inside, Outside: the next record that passes begins anew
constexpr DWORD kPhaseOver = 2;    // Before: its instance came; After, Ends With: it ended

// The signature a BEGIN or END brackets; 0 for a record too short to say.
WORD BracketedOf(const BYTE* r, DWORD length) {
  return BeginRecordView(r, length).signature();
}

bool IsTextKind(WORD type) {
  return type == kTargetText || type == kTargetStylizedText || type == kTargetXml ||
         type == kTargetHtml || type == kTargetXhtml || type == kTargetNonBlankText ||
         type == kTargetDelimitedHtml;
}

bool IsParagraphKind(WORD type) {
  return type == kTargetParagraph || type == kTargetParagraphList ||
         (type >= kTargetTextParagraph && type <= kTargetPreRTFieldParagraph);
}

WORD TopOfBeginStack(const RTActionContext* ctx) {
  const int top = ctx->nestingIndex;
  return top > 0 && top <= kWalkNestingLimit ? ctx->nestingSignatures[top - 1] : 0;
}

// The index check: whether the instance number n is selected by the level.
bool IndexSelected(const chunkdef_info* level, DWORD n) {
  if (level->count == 0) return true;
  const DWORD entries = level->count < kChunkIndexEntries ? level->count : kChunkIndexEntries;
  if (entries == 1) {
    const DWORD first = level->first[0], last = level->last[0];
    return last <= first ? n == first : n >= first && n <= last;
  }
  for (DWORD i = 0; i < entries; ++i) {
    const DWORD first = level->first[i], last = level->last[i];
    if (n == first || (first < last && n >= first && n <= last)) return true;
  }
  return false;
}

void SaveWalkState(chunkdef_info* level, const RTActionContext* ctx) {
  level->hotspotDepth = static_cast<DWORD>(ctx->hotspotDepth);
  level->layerDepth = static_cast<DWORD>(ctx->layerDepth);
  level->tableDepth = static_cast<DWORD>(ctx->walkTableDepth);
  level->regionFlag = ctx->regionFlag;
  level->beginIndex = static_cast<DWORD>(ctx->nestingIndex);
}

// The table depth a level's tables count from: that of the nearest
// Contains or Inside level above it (0 without one).
int BaseTableDepth(const chunkdef_info* level) {
  for (const chunkdef_info* up = level->walkPrevious; up != nullptr; up = up->walkPrevious)
    if (up->scope == kScopeContains || up->scope == kScopeInside)
      return static_cast<int>(up->tableDepth);
  return 0;
}

// Records that belong to a paragraph's definition rather than its content.
bool IsParagraphFrame(WORD sig) {
  return sig == SIG_CD_PARAGRAPH || sig == SIG_CD_PABREFERENCE || sig == SIG_CD_PABDEFINITION ||
         sig == SIG_CD_PABHIDE || sig == SIG_CD_STYLENAME || sig == SIG_CD_PABFORMREF ||
         sig == SIG_CD_LARGE_PARAGRAPH;
}

// The bookkeeping of one record (before any matching).
void KeepNesting(const BYTE* r, WORD sig, DWORD length, WORD previous, RTActionContext* ctx) {
  if (ctx->recordCounter == 1) ctx->firstParagraphOpen = sig != SIG_CD_PARAGRAPH;
  if (!IsParagraphFrame(sig)) ctx->firstParagraphOpen = 0;
  switch (sig) {
    case SIG_CD_BEGIN: {
      const WORD named = BracketedOf(r, length);
      if (named == SIG_CD_PRETABLEBEGIN) {
        ctx->preTable = 1;
        ++ctx->walkTableDepth;
      }
      // Past the stack's room a group is counted, not kept, so that the
      // depth stays right as the groups close.
      if (ctx->nestingIndex >= 0 && ctx->nestingIndex < kWalkNestingLimit)
        ctx->nestingSignatures[ctx->nestingIndex] = named;
      ++ctx->nestingIndex;
      if (named == SIG_CD_V5HOTSPOTBEGIN || named == SIG_CD_HOTSPOTBEGIN ||
          named == SIG_CD_V4HOTSPOTBEGIN)
        ++ctx->hotspotDepth;
      if (named == SIG_CD_LAYER) ++ctx->layerDepth;
      return;
    }
    case SIG_CD_PRETABLEBEGIN:
      if (!ctx->preTable) {
        ctx->preTable = 1;
        ++ctx->walkTableDepth;
      }
      return;
    case SIG_CD_TABLEBEGIN:
    case SIG_CD_NESTEDTABLEBEGIN:
      if (!ctx->preTable) ++ctx->walkTableDepth;
      return;
    case SIG_CD_TABLECELL:
    case SIG_CD_NESTEDTABLECELL:
      ctx->preTable = 0;
      return;
    case SIG_CD_TABLEEND:
    case SIG_CD_NESTEDTABLEEND:
      if (ctx->walkTableDepth < 1) {
        ctx->strayTableEnd = 1;
      } else {
        ctx->strayTableEnd = 0;
        --ctx->walkTableDepth;
      }
      return;
    case SIG_CD_END: {
      if (ctx->nestingIndex > 0) --ctx->nestingIndex;
      const WORD named = BracketedOf(r, length);
      if (IsHotspotEnd(named)) --ctx->hotspotDepth;
      if (named == SIG_CD_LAYER) --ctx->layerDepth;
      return;
    }
    case SIG_CD_HOTSPOTBEGIN:
      // Right after a V4 hotspot begin it is the same hotspot.
      if (previous == SIG_CD_V4HOTSPOTBEGIN) return;
      [[fallthrough]];
    case SIG_CD_V4HOTSPOTBEGIN:
      if (TopOfBeginStack(ctx) != SIG_CD_V4HOTSPOTBEGIN) ++ctx->hotspotDepth;
      return;
    case SIG_CD_V4HOTSPOTEND:
    case SIG_CD_HOTSPOTEND:
      if (TopOfBeginStack(ctx) != SIG_CD_V4HOTSPOTBEGIN) --ctx->hotspotDepth;
      return;
    case SIG_CD_TEXT:
      // New text takes the font of the text walked last.
      if (length >= kTextHeaderLength && ctx->emit.item != nullptr &&
          ctx->emit.item->state != nullptr)
        std::memcpy(ctx->emit.item->state->defaultTextHeader + layout::CDTEXT::kFontIDAt,
                    r + layout::CDTEXT::kFontIDAt, 4);
      return;
    case SIG_CD_PABDEFINITION: {
      RTEmitState& emit = ctx->emit;
      if (emit.inTable[emit.tableDepth] || length < kPabIdAt + 2) return;
      auto* def = reinterpret_cast<BYTE*>(&emit.paragraphTemplate);
      std::memset(def + layout::CDPABDEFINITION::kSize, 0,
                  kPabExtensionEnd - layout::CDPABDEFINITION::kSize);
      // A stored definition longer than the template is cut to it.
      const DWORD copied = length < sizeof(CDPABDEFEXT) ? length : sizeof(CDPABDEFEXT);
      std::memcpy(def, r, copied);
      emit.paragraphTemplate.length = static_cast<WORD>(copied);
      ctx->paragraphDefinitionSeen = 1;
      return;
    }
    case SIG_CD_PABREFERENCE: {
      RTEmitState& emit = ctx->emit;
      if (emit.inTable[emit.tableDepth] || length < kReferenceLength) return;
      ctx->paragraphReferenceSeen = 1;
      std::memcpy(emit.referenceTemplate + layout::CDPABREFERENCE::kPABIDAt,
                  r + layout::CDPABREFERENCE::kPABIDAt, 2);
      return;
    }
    case SIG_CD_LARGE_PARAGRAPH: {
      const BoundedView record(r, length);
      if (!record.Holds(layout::CDLARGEPARAGRAPH::kFlagsAt, sizeof(WORD))) return;
      const WORD flags = record.Word(layout::CDLARGEPARAGRAPH::kFlagsAt);
      if (!ctx->targetOpen && (flags & kRegionStarts) != 0)
        ctx->regionFlag = 1;
      else if ((flags & kRegionEnds) != 0)
        ctx->regionFlag = 0;
      return;
    }
    default:
      return;
  }
}

// Whether the record at hand still lies in the open instance of level,
// ends it (as its last record) or lies outside it.
enum class Extent { kInside, kLast, kOutside };

bool GraphicGoesOn(WORD sig) {
  if (sig == SIG_CD_IMAGEHEADER2 || sig == SIG_CD_IMAGESEGMENT || sig == SIG_CD_IMAGEHEADER)
    return true;
  if (sig >= SIG_CD_BITMAPHEADER && sig <= SIG_CD_MACMETAHEADER) return sig != SIG_CD_GRAPHIC;
  return sig == SIG_CD_TARGET_DBLCLK || sig == SIG_CD_CAPTION || sig == SIG_CD_IDNAME ||
         sig == SIG_CD_STORAGELINK || sig == SIG_CD_ALTTEXT || sig == SIG_CD_TARGET ||
         (sig >= SIG_CD_MAPELEMENT && sig <= SIG_CD_RESOURCE) || sig == SIG_CD_HTML_ALTTEXT ||
         sig == SIG_CD_EVENT;
}

DWORD Phase(const chunkdef_info* level) { return level->phase; }
void SetPhase(chunkdef_info* level, DWORD phase) { level->phase = phase; }

bool IsMarkerKind(WORD type) {
  return type == kTargetXml || type == kTargetHtml || type == kTargetXhtml ||
         type == kTargetDelimitedHtml;
}

// A paragraph reference that follows its paragraph record, definition or
// hide formula belongs to that paragraph.
bool ReferenceContinues(WORD previous) {
  return previous == SIG_CD_PARAGRAPH || previous == SIG_CD_PABDEFINITION ||
         previous == SIG_CD_PABHIDE;
}

bool AnnouncesTable(const BYTE* r, WORD sig, DWORD length) {
  return IsTableBegin(sig) || sig == SIG_CD_PRETABLEBEGIN ||
         (sig == SIG_CD_BEGIN && BracketedOf(r, length) == SIG_CD_PRETABLEBEGIN);
}

// A paragraph runs to the next paragraph record or reference that starts
// one, or to a table's structure. The item's first paragraph, without a
// paragraph record of its own, takes in a paragraph record that comes
// before any content.
Extent ParagraphExtent(const chunkdef_info* level, const BYTE* r, WORD sig, DWORD length,
                       WORD previous, const RTActionContext* ctx) {
  const bool absorbs = level->state2 == kOpenedFirst && ctx->firstParagraphOpen;
  if (sig == SIG_CD_PARAGRAPH) return absorbs ? Extent::kInside : Extent::kOutside;
  if (sig == SIG_CD_PABREFERENCE && !ReferenceContinues(previous))
    return absorbs ? Extent::kInside : Extent::kOutside;
  if (AnnouncesTable(r, sig, length) || IsTableCell(sig) || IsTableEnd(sig)) return Extent::kOutside;
  return Extent::kInside;
}

Extent CellExtent(const chunkdef_info* level, const BYTE* r, WORD sig, DWORD length,
                  const RTActionContext* ctx) {
  const int table = ctx->walkTableDepth - static_cast<int>(level->tableDepth);
  if (table < 0) return Extent::kOutside;  // its table ended
  if (table > 0 || !IsTableCell(sig)) return Extent::kInside;
  if (level->targetType == kTargetColumn) return Extent::kOutside;
  // The next cell of the same row goes on with the row.
  const CellView cell(r, length);
  if (!cell.Holds(layout::CDTABLECELL::kRowAt, 1)) return Extent::kOutside;
  return DWORD{cell.row()} + 1 == level->targetCounter ? Extent::kInside : Extent::kOutside;
}

Extent StylizedExtent(const chunkdef_info* level, const BYTE* r, WORD sig, DWORD length,
                      const RTActionContext* ctx) {
  if (IsText(sig)) {
    const TextView text(r, length);
    if (!text.Holds(layout::CDTEXT::kFontIDAt, 4)) return Extent::kOutside;
    return std::memcmp(r + layout::CDTEXT::kFontIDAt, level->fontId, 4) == 0 ? Extent::kInside
                                                                             : Extent::kOutside;
  }
  if (sig == SIG_CD_TEXTEFFECT || sig == SIG_CD_BIDI_TEXTEFFECT) return Extent::kInside;
  if ((sig == SIG_CD_BEGIN || sig == SIG_CD_END) && IsText(BracketedOf(r, length)))
    return Extent::kInside;
  // Inside a text group of the run (its colour and the like).
  if (ctx->nestingIndex > static_cast<int>(level->beginIndex) &&
      level->beginIndex < kWalkNestingLimit && IsText(ctx->nestingSignatures[level->beginIndex]))
    return Extent::kInside;
  return Extent::kOutside;
}

Extent ExtentOf(chunkdef_info* level, const BYTE* r, WORD sig, DWORD length, WORD previous,
                const RTActionContext* ctx) {
  const WORD type = level->targetType;
  if (type == kTargetRow || type == kTargetColumn) return CellExtent(level, r, sig, length, ctx);
  if (IsParagraphKind(type)) return ParagraphExtent(level, r, sig, length, previous, ctx);
  if (type == kTargetStylizedText) return StylizedExtent(level, r, sig, length, ctx);
  if (IsMarkerKind(type) && level->state2 == kOpenedPlain) {
    if (!TextEndsWithMarker(type, ctx->currentNode)) return Extent::kInside;
    // The end marker's text lies in a BEGIN group opened since the element
    // began (a bracketed run, say): the element takes that group whole and
    // ends with its END, so that no edit of it parts a BEGIN from its END.
    if (ctx->nestingIndex > static_cast<int>(level->beginIndex)) {
      const DWORD outermost = level->beginIndex + 1;
      SaveWalkState(level, ctx);
      level->beginIndex = outermost;
      level->state2 = kOpenedBegin;
      return Extent::kInside;
    }
    return Extent::kLast;
  }

  const RTTargetTypeRow* row = TargetTypeRow(type);
  const int table = ctx->walkTableDepth - static_cast<int>(level->tableDepth);
  const int hotspot = ctx->hotspotDepth - static_cast<int>(level->hotspotDepth);
  const int begins = ctx->nestingIndex - static_cast<int>(level->beginIndex);
  const int layer = ctx->layerDepth - static_cast<int>(level->layerDepth);
  const DWORD opened = level->state2;

  // Leaving a structure: the target's own bracket closes with this record;
  // any other that closes encloses the target, which ended before it.
  const bool below_table = table < 0, below_hotspot = hotspot < 0, below_begin = begins < 0,
             below_layer = layer < 0;
  if (below_table || below_hotspot || below_begin || below_layer) {
    const bool own = (opened == kOpenedTable && below_table && !below_hotspot && !below_begin) ||
                     (opened == kOpenedHotspot && below_hotspot && !below_table && !below_begin) ||
                     (opened == kOpenedBegin && below_begin && !below_table);
    return own ? Extent::kLast : Extent::kOutside;
  }
  const bool deeper = table > 0 || hotspot > 0 || begins > 0 || layer > 0;
  if (opened != kOpenedPlain) return Extent::kInside;  // the bracket's contents

  // Deeper in BEGIN groups only: the signature the first of them brackets.
  WORD group = 0;
  if (deeper && table == 0 && hotspot == 0 && layer == 0 && level->beginIndex < kWalkNestingLimit)
    group = ctx->nestingSignatures[level->beginIndex];
  if (type == kTargetGraphic) {
    // A graphic goes on over its image records, with image-map groups.
    if (deeper)
      return group == SIG_CD_MAPELEMENT || group == SIG_CD_AREAELEMENT ? Extent::kInside
                                                                       : Extent::kOutside;
    if (sig == SIG_CD_END) return BracketedOf(r, length) == SIG_CD_GRAPHIC ? Extent::kLast
                                                                          : Extent::kOutside;
    return GraphicGoesOn(sig) ? Extent::kInside : Extent::kOutside;
  }
  if (IsTextKind(type)) {
    // Opened at a text effect: the text it governs, bare or in a text group.
    if (deeper) return IsText(group) ? Extent::kInside : Extent::kOutside;
    if (sig == SIG_CD_END && IsText(BracketedOf(r, length))) return Extent::kLast;
    return IsText(sig) ? Extent::kLast : Extent::kOutside;
  }
  if (deeper) return Extent::kOutside;
  if (row->continuation) return IsCodeInRow(row->ends, sig) ? Extent::kInside : Extent::kOutside;
  if (IsCodeInRow(row->starts, sig)) return Extent::kOutside;  // the next instance
  if (IsCodeInRow(row->ends, sig)) return Extent::kLast;
  return Extent::kInside;
}

// What bracket an instance opens with its first record. A BEGIN group that
// announces a table holds only the announcement; the table it opens goes on
// after the group's END.
DWORD OpeningOf(const BYTE* r, WORD sig, DWORD length) {
  if (sig == SIG_CD_BEGIN)
    return BracketedOf(r, length) == SIG_CD_PRETABLEBEGIN ? kOpenedTable : kOpenedBegin;
  if (IsTableBegin(sig) || sig == SIG_CD_PRETABLEBEGIN) return kOpenedTable;
  if (IsAnyHotspotBegin(sig)) return kOpenedHotspot;
  return kOpenedPlain;
}

// A chunk of one target stops after it; a column is a target per cell.
bool SingleTarget(const RTActionContext* ctx) {
  if (ctx->chunk == nullptr || ctx->chunk->context == nullptr ||
      ctx->chunk->context->singleTarget == 0)
    return false;
  for (const chunkdef_info* level = ctx->levelList; level != nullptr; level = level->walkNext)
    if (level->targetType == kTargetColumn) return false;
  return true;
}

// An instance of level begins with the record: the walk state it is
// measured against, and how it ends. Returns false when the instance is
// the record alone.
bool OpenInstance(chunkdef_info* level, const BYTE* r, WORD sig, DWORD length, int single,
                  RTActionContext* ctx) {
  if (single) return false;
  // A marker text that ends its own element is an instance of one record.
  if (IsMarkerKind(level->targetType) && !IsText(sig) && sig != SIG_CD_BEGIN &&
      TextEndsWithMarker(level->targetType, ctx->currentNode))
    return false;
  if (IsMarkerKind(level->targetType) && IsText(sig) &&
      TextEndsWithMarker(level->targetType, ctx->currentNode))
    return false;
  SaveWalkState(level, ctx);
  level->matched = 1;
  const RTRecordNode* node = ctx->currentNode;
  level->state2 = IsParagraphKind(level->targetType) && node != nullptr && node->prev == nullptr &&
                          sig != SIG_CD_PARAGRAPH
                      ? kOpenedFirst
                      : OpeningOf(r, sig, length);
  if (IsParagraphKind(level->targetType) && level->state2 != kOpenedFirst)
    level->state2 = kOpenedPlain;
  // The announcing group of a table ends inside the table.
  if (level->state2 == kOpenedTable && sig == SIG_CD_BEGIN && level->beginIndex > 0)
    --level->beginIndex;
  return true;
}

// A frame record of an Inside level's instance: one of the type's own
// records (a table's cells, a section's title bar), at the instance's own
// depth; the contents between them are the targets.
bool IsFrameRecord(const chunkdef_info* level, const BYTE* r, WORD sig, DWORD length,
                   const RTActionContext* ctx) {
  const RTTargetTypeRow* row = TargetTypeRow(level->targetType);
  if (row == nullptr) return false;
  WORD e = sig;
  if (sig == SIG_CD_BEGIN || sig == SIG_CD_END) e = BracketedOf(r, length);
  if (!IsCodeInRow(row->inside, e)) return false;
  if (level->targetType == kTargetTable)
    return (IsTableCell(e) || e == SIG_CD_CELLBACKGROUND) &&
           ctx->walkTableDepth == static_cast<int>(level->tableDepth);
  return !IsCodeInRow(row->starts, e) && !IsCodeInRow(row->ends, e);
}

// What a level says of the record, given that every level above it lets
// the record pass.
enum class Pass { kFail, kPass, kLast };
struct StepResult {
  Pass pass = Pass::kFail;
  bool fresh = false;  // a new region of the level begins with the record
};

// The instance a Contains, Inside, Outside, After or Ends With level is
// in: kInside when the record is in it, kLast when it ends with the
// record, kOutside when the instance is over (the level seeks again); no
// instance gives kOutside.
Extent InstanceStep(chunkdef_info* level, const BYTE* r, WORD sig, DWORD length, WORD previous,
                    RTActionContext* ctx) {
  if (!level->matched) return Extent::kOutside;
  const Extent extent = ExtentOf(level, r, sig, length, previous, ctx);
  if (extent != Extent::kInside) level->matched = 0;
  return extent;
}

StepResult Step(chunkdef_info* level, const BYTE* r, WORD sig, DWORD length, WORD previous,
                RTActionContext* ctx) {
  StepResult out;
  int single = 0;
  switch (level->scope) {
    case kScopeEverything:
      out.pass = Pass::kPass;
      return out;
    case kScopeContains: {
      const Extent extent = InstanceStep(level, r, sig, length, previous, ctx);
      if (extent == Extent::kInside) {
        out.pass = Pass::kPass;
        return out;
      }
      if (extent == Extent::kLast) {
        out.pass = Pass::kLast;
        return out;
      }
      if (!MatchTargetScope(level, r, sig, length, previous, &single, ctx)) return out;
      out.fresh = true;
      out.pass = OpenInstance(level, r, sig, length, single, ctx) ? Pass::kPass : Pass::kLast;
      return out;
    }
    case kScopeInside: {
      const Extent extent = InstanceStep(level, r, sig, length, previous, ctx);
      if (extent == Extent::kInside) {
        if (IsFrameRecord(level, r, sig, length, ctx)) {
          SetPhase(level, kPhaseBegun);
          return out;
        }
        out.fresh = Phase(level) == kPhaseBegun;
        SetPhase(level, kPhaseNone);
        out.pass = Pass::kPass;
        return out;
      }
      if (extent == Extent::kLast) return out;  // the instance's closing record
      if (MatchTargetScope(level, r, sig, length, previous, &single, ctx) &&
          OpenInstance(level, r, sig, length, single, ctx))
        SetPhase(level, kPhaseBegun);
      return out;
    }
    case kScopeOutside: {
      const Extent extent = InstanceStep(level, r, sig, length, previous, ctx);
      if (extent == Extent::kInside) return out;
      if (extent == Extent::kLast) {
        SetPhase(level, kPhaseBegun);
        return out;
      }
      if (MatchTargetScope(level, r, sig, length, previous, &single, ctx)) {
        OpenInstance(level, r, sig, length, single, ctx);
        SetPhase(level, kPhaseBegun);
        return out;
      }
      out.fresh = Phase(level) == kPhaseBegun;
      SetPhase(level, kPhaseNone);
      out.pass = Pass::kPass;
      return out;
    }
    case kScopeBefore:
      if (Phase(level) == kPhaseOver) return out;
      if (MatchTargetScope(level, r, sig, length, previous, &single, ctx)) {
        SetPhase(level, kPhaseOver);
        return out;
      }
      out.pass = Pass::kPass;
      return out;
    case kScopeAfter: {
      if (Phase(level) == kPhaseOver) {
        out.pass = Pass::kPass;
        return out;
      }
      if (Phase(level) == kPhaseBegun) {
        const Extent extent = InstanceStep(level, r, sig, length, previous, ctx);
        if (extent == Extent::kInside) return out;
        SetPhase(level, kPhaseOver);
        if (extent == Extent::kLast) return out;
        out.fresh = true;  // the instance ended before this record
        out.pass = Pass::kPass;
        return out;
      }
      if (MatchTargetScope(level, r, sig, length, previous, &single, ctx))
        SetPhase(level, OpenInstance(level, r, sig, length, single, ctx) ? kPhaseBegun : kPhaseOver);
      return out;
    }
    case kScopeStart:
      if (Phase(level) == kPhaseOver) {
        out.pass = Pass::kPass;
        return out;
      }
      if (!MatchTargetScope(level, r, sig, length, previous, &single, ctx)) return out;
      SetPhase(level, kPhaseOver);
      out.fresh = true;
      out.pass = Pass::kPass;
      return out;
    case kScopeEnd: {
      if (Phase(level) == kPhaseOver) return out;
      if (Phase(level) == kPhaseBegun) {
        const Extent extent = InstanceStep(level, r, sig, length, previous, ctx);
        if (extent == Extent::kInside) {
          out.pass = Pass::kPass;
          return out;
        }
        SetPhase(level, kPhaseOver);
        if (extent == Extent::kLast) out.pass = Pass::kLast;
        return out;  // else the instance ended before this record
      }
      out.pass = Pass::kPass;
      if (MatchTargetScope(level, r, sig, length, previous, &single, ctx)) {
        if (OpenInstance(level, r, sig, length, single, ctx)) {
          SetPhase(level, kPhaseBegun);
        } else {
          SetPhase(level, kPhaseOver);
          out.pass = Pass::kLast;
        }
      }
      return out;
    }
    default:
      return out;
  }
}

// A new region of level begins: the levels below it start afresh.
void ResetBelow(chunkdef_info* level) {
  for (chunkdef_info* l = level->walkNext; l != nullptr; l = l->walkNext) {
    l->targetCounter = 0;
    l->matched = 0;
    l->state2 = 0;
    l->phase = 0;
  }
}

// The instance number of the last level's target, into the call's record
// of them.
void NoteInstance(const chunkdef_info* last, RTActionContext* ctx) {
  if (ctx->instanceSeen == nullptr || last == nullptr) return;
  const DWORD n = last->targetCounter;
  if (n == 0 || n > ctx->instanceSeenBits) return;
  ctx->instanceSeen[(n - 1) / 8] |= static_cast<BYTE>(1u << ((n - 1) % 8));
}

// The open target ends (before or with the record).
STATUS CloseTarget(const BYTE* r, WORD sig, DWORD length, RTActionContext* ctx) {
  const STATUS status = InsertAtEnd(r, sig, length, ctx);
  ctx->targetOpen = 0;
  if (SingleTarget(ctx)) ctx->done = 1;
  return status;
}

STATUS OpenTarget(const BYTE* r, WORD sig, DWORD length, chunkdef_info* last,
                  RTActionContext* ctx) {
  NoteInstance(last, ctx);
  ctx->levelMatched = last;
  ctx->targetOpen = 1;
  return InsertAtTarget(r, sig, length, ctx);
}

}  // namespace

chunkdef_info* PrepareWalkLevels(chunkdef_info* chain, chunkdef_info* sub_definition) {
  chunkdef_info* previous = nullptr;
  auto link = [&previous](chunkdef_info* levels) {
    for (chunkdef_info* level = levels; level != nullptr; level = level->next) {
      level->targetCounter = level->matched = level->state2 = level->resumeAt = 0;
      level->hotspotDepth = level->layerDepth = level->tableDepth = 0;
      level->regionFlag = level->beginIndex = level->phase = 0;
      std::memset(level->fontId, 0, sizeof level->fontId);
      // A font qualifier is read with the fonts of the item as it is now.
      delete level->qualifierFont;
      level->qualifierFont = nullptr;
      level->walkPrevious = previous;
      level->walkNext = nullptr;
      if (previous != nullptr) previous->walkNext = level;
      previous = level;
    }
  };
  link(chain);
  link(sub_definition);  // behind the chain's last level, for this call only
  return chain != nullptr ? chain : sub_definition;
}

void UnlinkWalkLevels(chunkdef_info* first) {
  for (chunkdef_info* level = first; level != nullptr;) {
    chunkdef_info* next = level->walkNext;
    level->walkNext = level->walkPrevious = nullptr;
    level = next;
  }
}

chunkdef_info* LastWalkLevel(chunkdef_info* first) {
  chunkdef_info* last = first;
  while (last != nullptr && last->walkNext != nullptr) last = last->walkNext;
  return last;
}

int MatchTargetScope(chunkdef_info* level, const BYTE* r, WORD sig, DWORD length, WORD previous,
                     int* single_record, RTActionContext* ctx) {
  if (single_record != nullptr) *single_record = 0;
  const RTTargetTypeRow* row = TargetTypeRow(level->targetType);
  if (row == nullptr) return 0;
  // A hotspot begin right after a V4 hotspot begin is the same hotspot.
  if (sig == SIG_CD_HOTSPOTBEGIN && previous == SIG_CD_V4HOTSPOTBEGIN) return 0;

  RTRecordNode* node = ctx->currentNode;
  const WORD type = level->targetType;
  const bool first_record = node != nullptr && node->prev == nullptr;
  const bool paragraph_kind = IsParagraphKind(type);
  if (paragraph_kind) {
    // A reference right after its paragraph record, definition or hide
    // formula belongs to that paragraph.
    if (!first_record && sig == SIG_CD_PABREFERENCE && ReferenceContinues(previous)) return 0;
    if (!first_record && sig != SIG_CD_PARAGRAPH && sig != SIG_CD_PABREFERENCE) return 0;
    // Still the item's first paragraph, which has no paragraph record.
    if (!first_record && ctx->firstParagraphOpen) return 0;
    if (!ParagraphKindMatches(type, node, ctx)) return 0;
  }
  if (type == kTargetPageBreak && !StartsNewPage(node, ctx)) return 0;
  if (type == kTargetRTField && !IsRichTextField(node, ctx)) return 0;
  if (IsTextKind(type)) {
    const bool text = IsText(sig) || (sig == SIG_CD_BEGIN && IsText(BracketedOf(r, length)));
    // Text right after a text effect or its end continues the text before it.
    if (text && (previous == SIG_CD_BIDI_TEXTEFFECT || previous == SIG_CD_TEXTEFFECT)) return 0;
    if (type == kTargetNonBlankText) {
      // Blank: a paragraph ends before any text comes, or the text is empty.
      const RTRecordNode* n = node;
      for (; n != nullptr && !IsText(n->signature); n = n->next) {
        const WORD s = n->signature;
        if (s == SIG_CD_V5HOTSPOTEND || s == SIG_CD_PABREFERENCE || s == SIG_CD_TABLECELL ||
            s == SIG_CD_HOTSPOTEND || s == SIG_CD_V4HOTSPOTEND || s == SIG_CD_NESTEDTABLECELL)
          return 0;
      }
      if (n == nullptr || n->length <= kTextHeaderLength) return 0;
    }
  }
  // A table announced by its pre-table record was counted there.
  if (type == kTargetTable && IsTableBegin(sig) && ctx->preTable) return 0;

  // The record tested: for a BEGIN, the first record after it with the
  // signature it brackets (or the first after it when a BEGIN or END
  // comes first). The item's first paragraph starts with its first record
  // whatever that record is, a BEGIN group (of text, say) included.
  const BYTE* e_rec = r;
  WORD e = sig;
  DWORD e_len = length;
  const RTRecordNode* tested = node;
  const bool begin = sig == SIG_CD_BEGIN && !(paragraph_kind && first_record);
  if (begin) {
    const WORD named = BracketedOf(r, length);
    if (named == 0) return 0;
    if (level->scope != kScopeInside && !IsCodeInRow(row->bracketed, named)) return 0;
    const RTRecordNode* first_after = node != nullptr ? node->next : nullptr;
    tested = first_after;
    for (const RTRecordNode* n = first_after; n != nullptr; n = n->next) {
      if (n->signature == named) {
        tested = n;
        break;
      }
      if (n->signature == SIG_CD_BEGIN || n->signature == SIG_CD_END) break;
    }
    if (tested == nullptr) return 0;
    e_rec = reinterpret_cast<const BYTE*>(tested->data);
    e = tested->signature;
    e_len = tested->length;
  } else {
    // Inside a nested instance (an open BEGIN group of the kind): no new one.
    if (IsCodeInRow(row->starts, TopOfBeginStack(ctx))) return 0;
  }
  // A table inside another table is part of that table; under a level
  // that matched a table, only the tables right inside it count.
  if (type == kTargetTable && (IsTableBegin(e) || e == SIG_CD_PRETABLEBEGIN) &&
      ctx->walkTableDepth != BaseTableDepth(level) + 1)
    return 0;

  const bool any_record = type == kTargetRecord || (paragraph_kind && first_record);
  if (!any_record && !IsCodeInRow(row->starts, e)) return 0;

  // The record that starts the instance, read within its length.
  const BoundedView starter(e_rec, e_len);
  const bool cells = type == kTargetRow || type == kTargetColumn;
  if (cells) {
    // A cell of the table the level above matched, not of a table nested
    // in it.
    const chunkdef_info* parent = level->walkPrevious;
    if (parent != nullptr && ctx->walkTableDepth != static_cast<int>(parent->tableDepth)) return 0;
    if (!starter.Holds(row->cellPositionAt, 1)) return 0;
  }
  if (row->hotspotTypeCount != 0) {
    if (!starter.Holds(row->hotspotTypeAt, sizeof(WORD))) return 0;
    const WORD hotspot_type = starter.Word(row->hotspotTypeAt);
    if (!IsCodeInList(row->hotspotTypes, row->hotspotTypeCount, hotspot_type)) return 0;
    if (type == kTargetActionHotspot) {
      const DWORD at = layout::CDHOTSPOTBEGIN::kFlagsAt;
      if (!starter.Holds(at, sizeof(DWORD)) || (starter.Dword(at) & (0x10 | 0x100)) == 0) return 0;
    }
  }
  if (row->flagWordAt != 0) {
    if (!starter.Holds(row->flagWordAt, sizeof(DWORD))) return 0;
    const DWORD flags = starter.Dword(row->flagWordAt);
    if ((flags & row->exclusionMask) != 0) return 0;
    if (row->requirementMask != 0 && (flags & row->requirementMask) == 0) return 0;
  }
  if (!(level->scope == kScopeInside && level->matched) &&
      !QualifierMatches(level, node, tested, ctx))
    return 0;

  // Cells number themselves; every other instance is counted.
  const DWORD n = cells ? DWORD{starter.Byte(row->cellPositionAt)} + 1 : level->targetCounter + 1;
  level->targetCounter = n;
  if (!IndexSelected(level, n)) return 0;
  if (type == kTargetStylizedText) {
    const RTRecordNode* text = IsText(e) ? tested : nullptr;
    for (const RTRecordNode* t = node; text == nullptr && t != nullptr; t = t->next)
      if (IsText(t->signature)) text = t;
    if (text != nullptr && BoundedView(text).Holds(layout::CDTEXT::kFontIDAt, 4))
      std::memcpy(level->fontId, text->data + layout::CDTEXT::kFontIDAt, 4);
  }
  if (single_record != nullptr)
    *single_record = begin || (IsTextKind(type) && sig == SIG_CD_TEXTEFFECT)
                         ? 0
                         : static_cast<int>(row->singleRecord);
  return 1;
}

int MatchTargetType(chunkdef_info* level, const BYTE* r, WORD sig, DWORD length, WORD previous,
                    int* is_start, int* continues, int already_matched, RTActionContext* ctx) {
  int start_dummy = 0, continues_dummy = 0;
  if (is_start == nullptr) is_start = &start_dummy;
  if (continues == nullptr) continues = &continues_dummy;
  *is_start = 0;
  *continues = 0;
  const RTTargetTypeRow* row = TargetTypeRow(level->targetType);
  if (row == nullptr) return 0;
  const WORD type = level->targetType;
  if (sig == SIG_CD_HOTSPOTBEGIN && previous == SIG_CD_V4HOTSPOTBEGIN) return 0;
  if (type == kTargetText || type == kTargetStylizedText || type == kTargetNonBlankText) {
    if (IsText(sig) && previous == SIG_CD_TEXTEFFECT) return 0;
    if (sig == SIG_CD_TEXTEFFECT && IsText(previous)) {
      *continues = 1;
      return 1;
    }
  }
  if (IsMarkerKind(type)) {
    // The element's end: a text that ends with one of its end markers.
    if (!IsText(sig) && sig != SIG_CD_TEXTEFFECT &&
        !(sig == SIG_CD_BEGIN && IsText(BracketedOf(r, length))))
      return 0;
    if (!TextEndsWithMarker(type, ctx->currentNode)) return 0;
    *is_start = 1;
    return 1;
  }
  // Inside an open group of the kind only an Inside level counts, and only
  // the kind's own records.
  if (IsCodeInRow(row->starts, TopOfBeginStack(ctx)))
    return level->scope == kScopeInside && IsCodeInRow(row->ends, sig) ? 1 : 0;
  if ((type == kTargetRawText || type == kTargetStylizedText) && !IsText(sig)) {
    *continues = static_cast<int>(row->continuation);
    return 1;
  }
  if (type == kTargetStylizedText && IsText(sig)) {
    const TextView text(r, length);
    if (!text.Holds(layout::CDTEXT::kFontIDAt, 4)) return 0;
    if (std::memcmp(r + layout::CDTEXT::kFontIDAt, level->fontId, 4) != 0) return 1;
  }
  switch (type) {
    case kTargetRow:
    case kTargetColumn: {
      if (IsTableEnd(sig)) return 1;
      if (!IsTableCell(sig)) return 0;
      const chunkdef_info* parent = level->walkPrevious;
      if (parent != nullptr && ctx->walkTableDepth != static_cast<int>(parent->tableDepth)) return 0;
      if (type == kTargetColumn) return 1;
      const CellView cell(r, length);
      return cell.Holds(layout::CDTABLECELL::kColumnAt, 1) && cell.column() == 0 ? 1 : 0;
    }
    case kTargetRecord:
      break;
    case kTargetParagraph:
    case kTargetParagraphList:
    case kTargetTextParagraph:
    case kTargetBulletList:
    case kTargetNumberList: {
      if (already_matched) return 0;
      const bool reference = sig == SIG_CD_PABREFERENCE && !ReferenceContinues(previous);
      if (sig == SIG_CD_PARAGRAPH || reference || IsTableBegin(sig) || IsTableCell(sig) ||
          IsTableEnd(sig) || sig == SIG_CD_PRETABLEBEGIN) {
        *continues = static_cast<int>(row->continuation);
        return 1;
      }
      if (sig == SIG_CD_LARGE_PARAGRAPH) {
        const BoundedView record(r, length);
        if (record.Holds(layout::CDLARGEPARAGRAPH::kFlagsAt, sizeof(WORD)) &&
            (record.Word(layout::CDLARGEPARAGRAPH::kFlagsAt) & kRegionEnds) != 0)
          return 1;
      }
      return 0;
    }
    case kTargetGraphic:
      if (sig == SIG_CD_GRAPHIC) {
        if (already_matched) return 0;
        *continues = 1;
        break;
      }
      if (GraphicGoesOn(sig)) return 0;
      if (sig == SIG_CD_BEGIN) {
        const WORD named = BracketedOf(r, length);
        if (named == SIG_CD_MAPELEMENT || named == SIG_CD_AREAELEMENT) return 0;
        *continues = 1;
        break;
      }
      if (sig == SIG_CD_END) {
        if (BracketedOf(r, length) == SIG_CD_GRAPHIC) {
          const RTRecordNode* next = ctx->currentNode != nullptr ? ctx->currentNode->next : nullptr;
          if (next != nullptr && next->signature == SIG_CD_BEGIN &&
              BracketedOf(reinterpret_cast<const BYTE*>(next->data), next->length) ==
                  SIG_CD_MAPELEMENT)
            return 0;
        }
        break;  // an END ends it
      }
      *continues = 1;
      break;
    default: {
      WORD member = sig;
      if (sig == SIG_CD_END) {
        member = BracketedOf(r, length);
        if (type == kTargetOleObject && member == SIG_CD_OLEBEGIN) member = row->ends[0];
      }
      if (!IsCodeInRow(row->ends, member)) return 0;
      *continues = static_cast<int>(row->continuation);
      break;
    }
  }
  if (!IndexSelected(level, level->targetCounter)) return 0;
  *is_start = 1;
  return 1;
}

STATUS WalkRecord(const BYTE* r, WORD sig, DWORD length, RTActionContext* ctx) {
  // Bookkeeping.
  ctx->acted = 0;
  ctx->previousRecordCounter = ctx->recordCounter;
  ++ctx->recordCounter;
  const WORD previous = ctx->recordCounter == 1 ? 0 : ctx->previousSignature;
  KeepNesting(r, sig, length, previous, ctx);

  STATUS status = NOERROR;
  chunkdef_info* first = ctx->levelList;
  // One level that takes everything, its target open: the record passes,
  // opens no new region and goes on with the open target (what the level
  // loop below would find, without asking it).
  const bool open_everything = ctx->targetOpen && first != nullptr &&
                               first->walkNext == nullptr && first->scope == kScopeEverything;
  if (!ctx->done && first != nullptr && !open_everything) {
    // Every level in turn says whether the record lies in its region; a
    // level that fails it hides it from the levels below.
    bool passes = true, fresh = false, last = false;
    chunkdef_info* deepest = nullptr;
    for (chunkdef_info* level = first; level != nullptr; level = level->walkNext) {
      const StepResult step = Step(level, r, sig, length, previous, ctx);
      if (step.fresh) {
        fresh = true;
        ResetBelow(level);
      }
      if (step.pass == Pass::kFail) {
        passes = false;
        break;
      }
      if (step.pass == Pass::kLast) last = true;
      deepest = level;
    }
    if (!passes) {
      // The open target ended before this record.
      if (ctx->targetOpen) status = CloseTarget(r, sig, length, ctx);
    } else {
      if (ctx->targetOpen && fresh) status = CloseTarget(r, sig, length, ctx);
      if (status == NOERROR && !ctx->done) {
        if (!ctx->targetOpen) status = OpenTarget(r, sig, length, deepest, ctx);
        if (status == NOERROR && last) {
          // The target ends with this record: all of its stages now.
          status = ActOnRecord(r, sig, length, ctx);
          ctx->acted = 1;
          if (status == NOERROR) status = CloseTarget(r, sig, length, ctx);
          else ctx->targetOpen = 0;
        }
      }
    }
  }

  if (IsTableBegin(sig)) ctx->preTable = 0;
  ctx->previousSignature = sig;
  if (status != NOERROR) return status;
  if (!ctx->acted) {
    if (ctx->targetOpen) {
      // A generation that does not rebuild only extends the generated run
      // with the record (all that its stage does for it: nothing is
      // emitted).
      if (ctx->actionCode == kActionGenerate && !ctx->rebuild &&
          ctx->skipThrough < ctx->recordCounter) {
        ctx->skipThrough = 0;
        NoteGeneratedRecord(ctx);
        ctx->insertionRan = 0;
        return NOERROR;
      }
      return ActOnRecord(r, sig, length, ctx);
    }
    // A record an arm already emitted with an earlier one (the rest of a
    // text run) is not copied again.
    if (ctx->rebuild && ctx->resumeRecord == 0 && ctx->recordCounter > ctx->skipThrough) {
      // Copied unchanged later, with the records after it.
      ctx->resumeRecord = ctx->recordCounter;
      ctx->resumeNode = ctx->currentNode;
    }
  }
  return NOERROR;
}

void FinishWalk(RTActionContext* ctx) {
  if (ctx->targetOpen) ctx->pendingEndInsertion = 1;
}

void ReleaseWalk(RTActionContext* ctx) {
  if (ctx != nullptr) ReleaseParagraphDefinitions(ctx);
}

RTRecordNode* UnlinkRecordNode(LSXLsiSession* session, RTRecordNode* node) {
  if (node == nullptr) return nullptr;
  RTRecordNode* next = node->next;
  if (node->prev != nullptr) node->prev->next = next;
  if (next != nullptr) next->prev = node->prev;
  node->next = node->prev = nullptr;
  FreeRecordNode(session, node);
  return next;
}

RTRecordNode* RemoveListNode(LSXLsiSession* session, RTRecordList* list, RTRecordNode* node) {
  if (list != nullptr) {
    if (list->head == node) list->head = node->next;
    if (list->tail == node) list->tail = node->prev;
  }
  return UnlinkRecordNode(session, node);
}

}  // namespace qv
