// The record walk: bookkeeping, seeking the levels of the definition chain,
// the extent of an open target, and the hand-over to the per-record stages.
#include "chunk/walk.h"

#include <cstring>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/chunkdef.h"
#include "chunk/stages.h"
#include "chunk/target_table.h"
#include "item/chunk_context.h"
#include "platform/status.h"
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

// Moves the walk past the sought level: its state saved, its flags
// cleared, the next level sought with its target counter at 0.
void Advance(chunkdef_info* level, RTActionContext* ctx) {
  SaveWalkState(level, ctx);
  level->matched = 0;
  level->state2 = 0;
  ctx->levelMatched = level;
  ctx->currentLevel = level->walkNext;
  if (ctx->currentLevel != nullptr) ctx->currentLevel->targetCounter = 0;
}

// The table depth a level's tables count from: that of the nearest level
// above it that matched a target of its own (0 under Everything levels).
int BaseTableDepth(const chunkdef_info* level) {
  for (const chunkdef_info* up = level->walkPrevious; up != nullptr; up = up->walkPrevious)
    if (up->scope != kScopeEverything) return static_cast<int>(up->tableDepth);
  return 0;
}

// The bookkeeping of one record (before any matching).
void KeepNesting(const BYTE* r, WORD sig, DWORD length, WORD previous, RTActionContext* ctx) {
  switch (sig) {
    case SIG_CD_BEGIN: {
      const WORD named = BracketedOf(r, length);
      if (named == SIG_CD_PRETABLEBEGIN) {
        ctx->preTable = 1;
        ++ctx->walkTableDepth;
      }
      if (ctx->nestingIndex < kWalkNestingLimit)
        ctx->nestingSignatures[ctx->nestingIndex++] = named;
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

// Whether the record at hand still lies in the open target of level, ends
// it (as its last record) or lies outside it.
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

Extent ExtentOf(const chunkdef_info* level, const BYTE* r, WORD sig, DWORD length,
                const RTActionContext* ctx) {
  const RTTargetTypeRow* row = TargetTypeRow(level->targetType);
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
  if (level->targetType == kTargetGraphic) {
    // A graphic goes on over its image records, with image-map groups.
    if (deeper)
      return group == SIG_CD_MAPELEMENT || group == SIG_CD_AREAELEMENT ? Extent::kInside
                                                                       : Extent::kOutside;
    if (sig == SIG_CD_END) return BracketedOf(r, length) == SIG_CD_GRAPHIC ? Extent::kLast
                                                                          : Extent::kOutside;
    return GraphicGoesOn(sig) ? Extent::kInside : Extent::kOutside;
  }
  if (IsTextKind(level->targetType)) {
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

// What bracket a target opens with its first record. A BEGIN group that
// announces a table holds only the announcement; the table it opens goes on
// after the group's END.
DWORD OpeningOf(const BYTE* r, WORD sig, DWORD length) {
  if (sig == SIG_CD_BEGIN)
    return BracketedOf(r, length) == SIG_CD_PRETABLEBEGIN ? kOpenedTable : kOpenedBegin;
  if (IsTableBegin(sig) || sig == SIG_CD_PRETABLEBEGIN) return kOpenedTable;
  if (IsAnyHotspotBegin(sig)) return kOpenedHotspot;
  return kOpenedPlain;
}

bool SingleTarget(const RTActionContext* ctx) {
  return ctx->chunk != nullptr && ctx->chunk->context != nullptr &&
         ctx->chunk->context->singleTarget != 0;
}

// The target ends: its end stage, then the level is sought again (or, for
// a single-target chunk, matching is over).
STATUS CloseTarget(const BYTE* r, WORD sig, DWORD length, chunkdef_info* level,
                   RTActionContext* ctx) {
  const STATUS status = InsertAtEnd(r, sig, length, ctx);
  ctx->targetOpen = 0;
  if (SingleTarget(ctx)) ctx->done = 1;
  ctx->currentLevel = level;
  ctx->levelMatched = level->walkPrevious;
  return status;
}

// Seeks the levels for this record. Returns 1 when it handed a whole
// single-record target to the stages (status in *status).
int Seek(const BYTE* r, WORD sig, DWORD length, WORD previous, bool* advanced, STATUS* status,
         RTActionContext* ctx) {
  chunkdef_info* level = ctx->currentLevel;
  if (level != nullptr && level->resumeAt != 0 && level->resumeAt == ctx->recordCounter) {
    SaveWalkState(level, ctx);
    level->resumeAt = 0;
    level->matched = 0;
    level->state2 = 0;
    ctx->levelMatched = level;
    ctx->currentLevel = level->walkNext;
    if (ctx->currentLevel != nullptr) ctx->currentLevel->targetCounter = 0;
    *advanced = true;
  }
  while ((level = ctx->currentLevel) != nullptr && !level->matched) {
    if (level->scope == kScopeEverything || level->scope == kScopeEnd) {
      Advance(level, ctx);
      *advanced = true;
      continue;
    }
    if (level->scope != kScopeContains && level->scope != kScopeInside) return 0;
    int single = 0;
    if (!MatchTargetScope(level, r, sig, length, previous, &single, ctx)) return 0;
    if (!single || level->walkNext != nullptr || ctx->targetOpen) {
      Advance(level, ctx);
      level->state2 = OpeningOf(r, sig, length);
      // The announcing group of a table ends inside the table.
      if (level->state2 == kOpenedTable && sig == SIG_CD_BEGIN && level->beginIndex > 0)
        --level->beginIndex;
      *advanced = true;
      continue;
    }
    // A target of one record at the deepest level: all three stages now.
    ctx->targetOpen = 1;
    STATUS st = InsertAtTarget(r, sig, length, ctx);
    if (st == NOERROR) st = ActOnRecord(r, sig, length, ctx);
    if (st == NOERROR) st = InsertAtEnd(r, sig, length, ctx);
    ctx->acted = 1;
    ctx->targetOpen = 0;
    if (SingleTarget(ctx)) ctx->done = 1;
    *status = st;
    return 1;
  }
  return 0;
}

}  // namespace

chunkdef_info* PrepareWalkLevels(chunkdef_info* chain, chunkdef_info* sub_definition) {
  chunkdef_info* previous = nullptr;
  auto link = [&previous](chunkdef_info* levels) {
    for (chunkdef_info* level = levels; level != nullptr; level = level->next) {
      level->targetCounter = level->matched = level->state2 = level->resumeAt = 0;
      level->hotspotDepth = level->layerDepth = level->tableDepth = 0;
      level->regionFlag = level->beginIndex = 0;
      std::memset(level->fontId, 0, sizeof level->fontId);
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

int DefinitionIsWalkable(const chunkdef_info* first) {
  for (const chunkdef_info* level = first; level != nullptr; level = level->walkNext) {
    if (level->scope == kScopeEverything) continue;
    if (level->scope != kScopeContains || level->walkNext != nullptr) return 0;
    if (level->qualifierKind != kQualifierNone || level->qualifierText != nullptr) return 0;
    const WORD type = level->targetType;
    // Types whose matching needs qualifiers, end markers, fonts, cells,
    // field types or paragraph definitions are not walked here.
    if (type == kTargetEverything || type >= kTargetTypeCount || type == kTargetRow ||
        type == kTargetColumn || type == kTargetStylizedText || type == kTargetXml ||
        type == kTargetHtml || type == kTargetXhtml || type == kTargetDelimitedHtml ||
        type == kTargetRTField || type == kTargetPageBreak || IsParagraphKind(type))
      return 0;
  }
  return 1;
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
  // comes first).
  const BYTE* e_rec = r;
  WORD e = sig;
  DWORD e_len = length;
  const bool begin = sig == SIG_CD_BEGIN;
  if (begin) {
    const WORD named = BracketedOf(r, length);
    if (named == 0) return 0;
    if (level->scope != kScopeInside && !IsCodeInRow(row->bracketed, named)) return 0;
    const RTRecordNode* first_after = node != nullptr ? node->next : nullptr;
    const RTRecordNode* tested = first_after;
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
  // A table inside another table is part of that table.
  if (type == kTargetTable && (IsTableBegin(e) || e == SIG_CD_PRETABLEBEGIN) &&
      ctx->walkTableDepth > BaseTableDepth(level) + 1)
    return 0;

  if (type != kTargetRecord && !IsCodeInRow(row->starts, e)) return 0;

  // The record that starts the instance, read within its length.
  const BoundedView starter(e_rec, e_len);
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

  const DWORD n = ++level->targetCounter;
  if (!IndexSelected(level, n)) return 0;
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
  // Inside an open group of the kind only an Inside level counts, and only
  // the kind's own records.
  if (IsCodeInRow(row->starts, TopOfBeginStack(ctx)))
    return level->scope == kScopeInside && IsCodeInRow(row->ends, sig) ? 1 : 0;
  if ((type == kTargetRawText || type == kTargetStylizedText) && !IsText(sig)) {
    *continues = static_cast<int>(row->continuation);
    return 1;
  }
  switch (type) {
    case kTargetRecord:
      break;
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
  if (!ctx->done) {
    bool advanced = false;
    if (Seek(r, sig, length, previous, &advanced, &status, ctx)) goto finish;
    if (ctx->currentLevel == nullptr && !ctx->targetOpen) {
      // No level left to seek: the record starts the target.
      ctx->targetOpen = 1;
      status = InsertAtTarget(r, sig, length, ctx);
      goto finish;
    }
    chunkdef_info* open_level = ctx->levelMatched;
    if (!advanced && ctx->targetOpen && open_level != nullptr &&
        (open_level->scope == kScopeContains || open_level->scope == kScopeInside)) {
      switch (ExtentOf(open_level, r, sig, length, ctx)) {
        case Extent::kInside:
          break;
        case Extent::kLast:
          status = ActOnRecord(r, sig, length, ctx);
          ctx->acted = 1;
          if (status == NOERROR) status = CloseTarget(r, sig, length, open_level, ctx);
          else ctx->targetOpen = 0;
          goto finish;
        case Extent::kOutside:
          status = CloseTarget(r, sig, length, open_level, ctx);
          if (status != NOERROR || ctx->done) goto finish;
          // The record may start the next target.
          advanced = false;
          if (Seek(r, sig, length, previous, &advanced, &status, ctx)) goto finish;
          if (ctx->currentLevel == nullptr && !ctx->targetOpen) {
            ctx->targetOpen = 1;
            status = InsertAtTarget(r, sig, length, ctx);
          }
          goto finish;
      }
    }
  }

finish:
  if (IsTableBegin(sig)) ctx->preTable = 0;
  ctx->previousSignature = sig;
  if (status != NOERROR) return status;
  if (!ctx->acted) {
    if (ctx->targetOpen) return ActOnRecord(r, sig, length, ctx);
    if (ctx->rebuild && ctx->resumeRecord == 0) {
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
