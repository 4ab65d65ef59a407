// The paragraph-definition table of a render: see paragraph_table.h.
#include "builders/paragraph_table.h"

#include <algorithm>
#include <cstring>

#include "core/status_codes.h"
#include "core/tracked.h"
#include "records/actioncontext.h"
#include "records/paragraphs.h"
#include "records/rtnotes.h"
#include "session/xmlprops.h"

namespace qv {
namespace {

// The list block and the limit it gives.
constexpr DWORD kListBlockSize = kMaxPoolBlock;
constexpr DWORD kFreeUpCutoff = 4096;
constexpr DWORD kListEntrySize = 8;

// Per-build scratch: for every id the position of its last paragraph
// reference (later the id it is remapped to), bit sets of the ids that have
// a definition, that are keys of the table and that have a hide formula,
// and the definitions taken, loaded whole.
constexpr DWORD kIdSpace = 65536;
constexpr DWORD kBitSetBytes = kIdSpace / 8;
struct Scratch {
  DWORD lastReference[kIdSpace];
  BYTE defined[kBitSetBytes];
  BYTE keyed[kBitSetBytes];
  BYTE hidden[kBitSetBytes];
  CDPABDEFEXT definitions[kParagraphTableLimit];
};

bool Test(const BYTE* bits, WORD id) { return (bits[id >> 3] >> (id & 7)) & 1; }
void Set(BYTE* bits, WORD id) { bits[id >> 3] = static_cast<BYTE>(bits[id >> 3] | (1 << (id & 7))); }

bool IdAt(const RTRecordNode* n, DWORD at, WORD* id) {
  if (n->data == nullptr || n->length < at + sizeof(WORD)) return false;
  std::memcpy(id, n->data + at, sizeof(WORD));
  return true;
}
void PutIdAt(RTRecordNode* n, DWORD at, WORD id) { std::memcpy(n->data + at, &id, sizeof id); }

void Release(LSXLsiSession* s, void* data) {
  if (data != nullptr) VexilDeallocate(s, __LINE__, __FILE__, data);
}

void DropTable(LSXLsiSession* s, XMLProperties* p) {
  Release(s, p->pab_table);
  Release(s, p->pab_id_keys);
  Release(s, p->pab_id_values);
  p->pab_table = nullptr;
  p->pab_id_keys = nullptr;
  p->pab_id_values = nullptr;
  p->pab_table_count = 0;
  p->pab_id_count = 0;
}

bool IsDefaultMargin(WORD v) { return v == 0 || v == kDefaultLeftMargin; }

// Two values that differ still stand for the same margin when one side is
// marked as the default and the other holds a default value.
bool DefaultEquivalent(WORD b, WORD a, bool b_default, bool a_default, bool zero_only) {
  if (a == b) return true;
  auto is_default = [zero_only](WORD v) { return zero_only ? v == 0 : IsDefaultMargin(v); };
  return (b_default && is_default(a)) || (a_default && is_default(b));
}

// The extension of one margin (left or first line), led by B's kind bits.
bool ExtensionEquivalent(const CDPABDEFEXT& b, const CDPABDEFEXT& a, WORD offset_bit,
                         WORD percent_bit, WORD default_bit, WORD b_offset, WORD a_offset,
                         WORD b_percent, WORD a_percent) {
  const bool bo = b.flags2 & offset_bit;
  const bool bp = b.flags2 & percent_bit;
  const bool ao = a.flags2 & offset_bit;
  const bool ap = a.flags2 & percent_bit;
  const bool bd = b.flags2 & default_bit;
  const bool ad = a.flags2 & default_bit;
  if (bo && ao) return DefaultEquivalent(b_offset, a_offset, bd, ad, false);
  if (bp && ap) return DefaultEquivalent(b_percent, a_percent, bd, ad, true);
  if (bo && ap) {
    const bool b_at_default = bd || IsDefaultMargin(b_offset);
    return !(b_at_default && a_percent != 0 && !ad);
  }
  if (bp && ao) {
    const bool b_at_default = bd || b_percent == 0;
    return !(b_at_default && !IsDefaultMargin(a_offset) && !ad);
  }
  return true;
}

bool FullWidth(WORD percent) { return percent == 0 || percent >= 100; }

// Whether candidate b (record length lb) renders as keeper a (length la).
bool Equivalent(const CDPABDEFEXT& b, DWORD lb, const CDPABDEFEXT& a, DWORD la,
                const BYTE* hidden, bool respect_hidden) {
  if (a.id == b.id || la != lb) return false;
  if (a.justification != b.justification || a.tabCount != b.tabCount ||
      a.lineSpacing != b.lineSpacing || a.spacingAbove != b.spacingAbove ||
      a.spacingBelow != b.spacingBelow) {
    return false;
  }
  if (a.tabCount != 0 && a.tabTypes != b.tabTypes) return false;
  if ((a.flags | b.flags) & kPabHideIf) return false;
  if (Test(hidden, a.id) || Test(hidden, b.id)) return false;
  if (a.flags != b.flags || a.flags2 != b.flags2) {
    if ((a.flags & kPabListFlags) != (b.flags & kPabListFlags)) return false;
    if ((a.flags2 & kPab2ListBits) != (b.flags2 & kPab2ListBits)) return false;
    if (respect_hidden && (a.flags & kPabHideFlags) != (b.flags & kPabHideFlags)) return false;
  }
  if ((a.flags & kPabListFlags) && (b.flags & kPabListFlags)) return false;
  const bool b_left_default = b.flags2 & kPab2LeftDefault;
  const bool a_left_default = a.flags2 & kPab2LeftDefault;
  const bool b_first_default = b.flags2 & kPab2FirstDefault;
  const bool a_first_default = a.flags2 & kPab2FirstDefault;
  if (!DefaultEquivalent(b.leftMargin, a.leftMargin, b_left_default, a_left_default, false)) {
    return false;
  }
  if (!DefaultEquivalent(b.firstLineLeftMargin, a.firstLineLeftMargin, b_first_default,
                         a_first_default, false)) {
    return false;
  }
  if (a.rightMargin != b.rightMargin) return false;
  if (lb > kPabExtensionFrom) {
    if (!ExtensionEquivalent(b, a, kPab2LeftOffset, kPab2LeftPercent, kPab2LeftDefault,
                             b.leftMarginOffset, a.leftMarginOffset, b.leftMarginPercent,
                             a.leftMarginPercent)) {
      return false;
    }
    if (!ExtensionEquivalent(b, a, kPab2FirstOffset, kPab2FirstPercent, kPab2FirstDefault,
                             b.firstLineOffset, a.firstLineOffset, b.firstLinePercent,
                             a.firstLinePercent)) {
      return false;
    }
    if ((b.flags2 & kPab2RightOffset) && b.rightMarginOffset != a.rightMarginOffset) return false;
    if ((b.flags2 & kPab2RightPercent) && b.rightMarginPercent != a.rightMarginPercent &&
        !(FullWidth(b.rightMarginPercent) && FullWidth(a.rightMarginPercent))) {
      return false;
    }
  }
  return (a.flags & kPabPaginateBefore) == (b.flags & kPabPaginateBefore);
}

}  // namespace

STATUS BuildParagraphTable(RTActionContext* ctx, XMLProperties* props) {
  if (ctx == nullptr || props == nullptr) return kStatusBadArgument;
  LSXLsiSession* s = props->session != nullptr ? props->session : ctx->session;
  if (s == nullptr) return kStatusBadArgument;

  // 1. The list block (a table left from an earlier build goes first).
  DropTable(s, props);
  props->hide_formula_count = 0;
  trackedblock_info* block = VexilAllocLargeBlock(s, __LINE__, __FILE__, kListBlockSize, 0);
  if (block == nullptr) {
    VexilFreeUpExcess(s, 0, kFreeUpCutoff);
    block = VexilAllocBlock(s, __LINE__, __FILE__, kListBlockSize, 0);
  }
  if (block == nullptr) return kStatusOutOfMemory;
  if (block->data == nullptr) {
    VexilReleaseBlock(s, block);
    return kStatusOutOfMemory;
  }
  props->pab_table = static_cast<RTRecordNode**>(block->data);
  const DWORD limit = std::min<DWORD>(block->capacity / kListEntrySize, kParagraphTableLimit);
  auto* scratch = static_cast<Scratch*>(QV_ALLOC(s, sizeof(Scratch), 0));
  if (scratch == nullptr) {
    DropTable(s, props);
    return kStatusOutOfMemory;
  }
  std::memset(scratch->defined, 0, sizeof scratch->defined);
  std::memset(scratch->keyed, 0, sizeof scratch->keyed);
  std::memset(scratch->hidden, 0, sizeof scratch->hidden);
  RTRecordList* list = ActionRecordList(ctx);
  RTRecordNode* head = list != nullptr ? list->head : nullptr;

  // 2. Hide-formula ids, and for every defined id where its last paragraph
  // reference stands (one pass, so that finding whether a later paragraph
  // uses a definition costs nothing per definition).
  DWORD position = 0;
  for (RTRecordNode* n = head; n != nullptr; n = n->next) {
    ++position;
    WORD id = 0;
    switch (n->signature) {
      case SIG_CD_PABHIDE:
        if (IdAt(n, kHideIdAt, &id)) {
          Set(scratch->hidden, id);
          if (props->hide_formula_count < kHideFormulaSlots) {
            props->hide_formula_ids[props->hide_formula_count] = id;
            props->hide_formula_hidden[props->hide_formula_count] = 0;
            ++props->hide_formula_count;
          }
        }
        break;
      case SIG_CD_PABDEFINITION:
        if (IdAt(n, kPabIdAt, &id) && !Test(scratch->defined, id)) {
          Set(scratch->defined, id);
          scratch->lastReference[id] = 0;
        }
        break;
      case SIG_CD_PABREFERENCE:
        if (IdAt(n, kReferenceIdAt, &id) && Test(scratch->defined, id)) {
          scratch->lastReference[id] = position;
        }
        break;
      default:
        break;
    }
  }
  // The hide list holds at most its 511 slots; an id beyond them is still
  // kept out of every group.

  // 3. The definitions: the first of each id that a later reference uses.
  WORD count = 0;
  position = 0;
  for (RTRecordNode* n = head; n != nullptr && count < limit; n = n->next) {
    ++position;
    WORD id = 0;
    if (n->signature != SIG_CD_PABDEFINITION || !IdAt(n, kPabIdAt, &id)) continue;
    if (scratch->lastReference[id] <= position) continue;
    scratch->lastReference[id] = 0;  // taken: later definitions of the id are not
    props->pab_table[count] = n;
    LoadParagraphDefinition(n, &scratch->definitions[count]);
    ++count;
  }
  props->pab_table_count = count;

  // 4. Fewer than two: no table.
  if (count < 2) {
    Release(s, scratch);
    DropTable(s, props);
    props->hide_formula_count = 0;
    return 0;
  }

  // 5. The remap arrays.
  props->pab_id_keys = static_cast<WORD*>(QV_ALLOC(s, count * sizeof(WORD), 0));
  props->pab_id_values = static_cast<WORD*>(QV_ALLOC(s, count * sizeof(WORD), 0));
  if (props->pab_id_keys == nullptr || props->pab_id_values == nullptr) {
    Release(s, scratch);
    DropTable(s, props);
    props->hide_formula_count = 0;
    return kStatusOutOfMemory;
  }

  // 6. Groups, greedy in list order: each definition not yet in the table
  // keeps a group of the later ones that render as it does.
  const bool respect_hidden = RenderOptionOn(props, ropt::RespectHiddenFormulas);
  WORD entries = 0;
  auto add = [&](WORD key, WORD value) {
    props->pab_id_keys[entries] = key;
    props->pab_id_values[entries] = value;
    ++entries;
    Set(scratch->keyed, key);
    scratch->lastReference[key] = value;  // the id map of the rewrite below
  };
  for (WORD i = 0; i < count; ++i) {
    const CDPABDEFEXT& keeper = scratch->definitions[i];
    if (Test(scratch->keyed, keeper.id)) continue;
    add(keeper.id, keeper.id);
    const DWORD keeper_length = props->pab_table[i]->length;
    for (WORD k = static_cast<WORD>(i + 1); k < count; ++k) {
      const CDPABDEFEXT& candidate = scratch->definitions[k];
      if (Test(scratch->keyed, candidate.id)) continue;
      if (Equivalent(candidate, props->pab_table[k]->length, keeper, keeper_length,
                     scratch->hidden, respect_hidden)) {
        add(candidate.id, keeper.id);
      }
    }
  }
  props->pab_id_count = entries;

  // 7. The hide list was for the build only; the references of the item
  // are rewritten through the table.
  props->hide_formula_count = 0;
  auto remap = [&](RTRecordNode* n, DWORD at) {
    WORD id = 0;
    if (!IdAt(n, at, &id) || !Test(scratch->keyed, id)) return;
    const WORD to = static_cast<WORD>(scratch->lastReference[id]);
    if (to != id) PutIdAt(n, at, to);
  };
  for (RTRecordNode* n = head; n != nullptr; n = n->next) {
    switch (n->signature) {
      case SIG_CD_PABREFERENCE: remap(n, kReferenceIdAt); break;
      case SIG_CD_PABHIDE: remap(n, kHideIdAt); break;
      case SIG_CD_PABFORMREF:
        remap(n, kFormulaRefIdsAt[0]);
        remap(n, kFormulaRefIdsAt[1]);
        break;
      case SIG_CD_STYLENAME: remap(n, kStyleNameIdAt); break;
      default: break;
    }
  }
  Release(s, scratch);
  return 0;
}

}  // namespace qv
