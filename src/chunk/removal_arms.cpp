// Hotspots, links, sections and fields taken out of a chunk's targets with
// what they showed kept, and an image-map area given to the first graphic.
#include "chunk/removal_arms.h"

#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/image_map.h"
#include "chunk/actions.h"
#include "chunk/edit_pass.h"
#include "core/globals.h"
#include "options/text_internal.h"
#include "options/text_search.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/resource_layout.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

static_assert((kNodeRemoveMark & (kNodeMarkedPresent | kNodeOwnsData | kNodeMarkedByEmitter |
                                  kNodeOwnsText | kNodeDataShared | kNodeExtraShared |
                                  kNodeInArena)) == 0,
              "the remove mark is a node flag of its own");

// Resource kinds a hotspot removal takes with its hotspot.
constexpr WORD kResourceAction = 5;

// The hotspot begins the removals know, the continuation record included.
bool IsAnyHotspotBegin(WORD sig) {
  return IsHotspotBegin(sig) || sig == SIG_CD_V6HOTSPOTBEGIN_CONTINUATION;
}
bool IsLinkRecord(WORD sig) { return sig == SIG_CD_LINK2 || sig == SIG_CD_LINKEXPORT2; }
// Records that belong to a hotspot without showing anything.
bool IsHotspotAttribute(WORD sig) {
  return sig == SIG_CD_IDNAME || sig == SIG_CD_CELLIDNAME || sig == SIG_CD_TARGET;
}
bool IsFieldRelated(WORD sig) {
  return sig == SIG_CD_EMBEDDEDCTL || sig == SIG_CD_EXT2_FIELD || sig == SIG_CD_EXT_FIELD ||
         sig == SIG_CD_FIELD;
}
// The three hotspot begins that open sections and links with a type word.
bool IsTypedHotspotBegin(WORD sig) {
  return sig == SIG_CD_V5HOTSPOTBEGIN || sig == SIG_CD_HOTSPOTBEGIN ||
         sig == SIG_CD_V4HOTSPOTBEGIN;
}

WORD BracketedOf(const RTRecordNode* n) { return BeginRecordView(n).signature(); }
bool IsBegin(const RTRecordNode* n) { return n != nullptr && n->signature == SIG_CD_BEGIN; }
bool IsEnd(const RTRecordNode* n) { return n != nullptr && n->signature == SIG_CD_END; }
bool BeginOf(const RTRecordNode* n, bool (*kind)(WORD)) { return IsBegin(n) && kind(BracketedOf(n)); }
bool EndOf(const RTRecordNode* n, bool (*kind)(WORD)) { return IsEnd(n) && kind(BracketedOf(n)); }

bool IsSectionBar(WORD sig) { return sig == SIG_CD_BAR; }
bool IsDoclinkBracketed(WORD sig) { return IsLinkRecord(sig) || sig == SIG_CD_BAR; }
bool IsHotspotBeginOrEnd(WORD sig) { return IsAnyHotspotBegin(sig) || IsHotspotEnd(sig); }
bool IsHotspotOrLink(WORD sig) { return IsHotspotBeginOrEnd(sig) || IsLinkRecord(sig); }
bool IsBeginOrLink(WORD sig) { return IsAnyHotspotBegin(sig) || IsLinkRecord(sig); }

WORD HotspotType(const RTRecordNode* n) { return HotspotBeginView(n).type(); }
bool IsSectionHotspot(const RTRecordNode* n) {
  if (n == nullptr || !IsTypedHotspotBegin(n->signature)) return false;
  const WORD type = HotspotType(n);
  return type == kHotspotTypeSection || type == kHotspotTypeSectionExpanded;
}

void Mark(RTRecordNode* n) { n->flags |= kNodeRemoveMark; }

// The first END after n, or null.
RTRecordNode* NextEnd(RTRecordNode* n) {
  for (RTRecordNode* m = n != nullptr ? n->next : nullptr; m != nullptr; m = m->next)
    if (m->signature == SIG_CD_END) return m;
  return nullptr;
}

// Marks from first to last, both included (first null or last null: none).
void MarkThrough(RTRecordNode* first, RTRecordNode* last) {
  if (first == nullptr || last == nullptr) return;
  for (RTRecordNode* n = first; n != nullptr; n = n->next) {
    Mark(n);
    if (n == last) return;
  }
}

// The bracket that begins at n goes with all it holds: the nodes after it
// up to and including the next END get the mark. False (nothing marked)
// when no END follows.
bool MarkBracket(RTRecordNode* n) {
  RTRecordNode* end = NextEnd(n);
  if (end == nullptr) return false;
  MarkThrough(n->next, end);
  return true;
}

// The nearest BEGIN before the node at the walk's current position: the
// pass remembers the answer of its last question, so that a run of
// attribute records is answered by one backward look in all.
const RTRecordNode* NearestBeginBefore(const RTRecordNode* node, RTActionContext* ctx) {
  LinkEditPass* pass = EditPassOf(ctx);
  const DWORD at = ctx->recordCounter;
  DWORD steps = 0xFFFFFFFFu;
  if (pass != nullptr && pass->beginAskedAt != 0 && pass->beginAskedAt < at)
    steps = at - pass->beginAskedAt;
  const RTRecordNode* found = nullptr;
  bool seen = false;
  for (const RTRecordNode* n = node->prev; n != nullptr && steps != 0; n = n->prev, --steps) {
    if (n->signature == SIG_CD_BEGIN) {
      found = n;
      seen = true;
      break;
    }
  }
  if (!seen && steps == 0 && pass != nullptr) found = pass->beginBefore;
  if (pass != nullptr) {
    pass->beginAskedAt = at;
    pass->beginBefore = found;
  }
  return found;
}

// RemoveHotspots: the hotspot structures dropped, what they show kept.
bool RemoveHotspotRecord(RTRecordNode* node, WORD sig, RTActionContext* ctx) {
  if (IsHotspotBeginOrEnd(sig)) return true;
  if (IsResource(sig)) {
    const WORD type = ResourceView(node).type();
    return type == resource_layout::kKindUrl || type == resource_layout::kKindNoteLink ||
           type == kResourceAction;
  }
  if (IsLinkRecord(sig) || sig == SIG_CD_BUTTON || sig == SIG_CD_BAR) return true;
  if (sig == SIG_CD_BEGIN) {
    const WORD bracketed = BracketedOf(node);
    if (IsAnyHotspotBegin(bracketed)) return true;
    if (IsDoclinkBracketed(bracketed)) {
      MarkBracket(node);
      return true;
    }
    return false;
  }
  if (sig == SIG_CD_END) return IsHotspotOrLink(BracketedOf(node));
  if (IsHotspotAttribute(sig)) {
    const RTRecordNode* begin = NearestBeginBefore(node, ctx);
    return begin != nullptr && IsBeginOrLink(BracketedOf(begin));
  }
  return false;
}

// A button that goes leaves its label, the text it showed, as text in the
// button's font.
STATUS KeepButtonLabel(const BYTE* record, DWORD length, RTActionContext* ctx) {
  const ButtonView button(record, length);
  if (!button.Whole()) return NOERROR;
  DWORD held = 0;
  const char* label = button.Bytes(ButtonView::kSize, length, &held);
  if (label == nullptr) return NOERROR;
  const void* zero = std::memchr(label, 0, held);
  const DWORD label_length =
      zero != nullptr ? static_cast<DWORD>(static_cast<const char*>(zero) - label) : held;
  if (label_length == 0) return NOERROR;
  BYTE header[layout::CDTEXT::kSize] = {};
  const DWORD font = button.font_id();
  std::memcpy(header + layout::CDTEXT::kFontIDAt, &font, sizeof font);
  return EmitTextRecord(label, label_length, header, &ctx->emit);
}

// RemoveLinks' test of the hotspot at node: a link hotspot (type 11, or
// 32) whose resources are URL or note links; with keep set, hotspots
// flagged as kept links and hotspots holding a URL fail it.
bool IsRemovableLink(const RTRecordNode* node, bool keep) {
  for (const RTRecordNode* n = node; n != nullptr; n = n->next) {
    const WORD sig = n->signature;
    if (IsHotspotEnd(sig)) return true;
    if (IsAnyHotspotBegin(sig)) {
      const HotspotBeginView hotspot(n);
      const WORD type = hotspot.type();
      if (type == kHotspotTypeLink) {
        if (keep && (hotspot.flags() & kHotspotFlagKeptLink) != 0) return false;
      } else if (type != kHotspotTypeLinkLike) {
        return false;
      }
    } else if (IsResource(sig)) {
      const WORD type = ResourceView(n).type();
      if (type == resource_layout::kKindUrl) {
        if (keep) return false;
      } else if (type != resource_layout::kKindNoteLink) {
        return false;
      }
    }
  }
  return false;
}

// The walk through a link that goes: its structure records after node get
// the mark (apply) or are only found (a dry run). True when the link's end
// was found (its hotspot end, or for a bracketed link its END).
bool WalkLink(RTRecordNode* node, bool bracketed, bool apply) {
  for (RTRecordNode* n = node->next; n != nullptr; n = n->next) {
    const WORD sig = n->signature;
    if (IsHotspotEnd(sig)) {
      if (apply) Mark(n);
      if (!bracketed) return true;
    } else if (sig == SIG_CD_BEGIN) {
      RTRecordNode* end = NextEnd(n);
      if (end == nullptr) return false;
      if (IsLinkRecord(BracketedOf(n)) && apply) MarkThrough(n, end);
      n = end;  // any other bracket (a text run) is kept whole
    } else if (sig == SIG_CD_END) {
      if (IsHotspotBeginOrEnd(BracketedOf(n))) {
        if (apply) Mark(n);
        return true;
      }
    } else if (IsAnyHotspotBegin(sig) || IsHotspotAttribute(sig) || IsResource(sig) ||
               IsLinkRecord(sig)) {
      if (apply) Mark(n);
    }
  }
  return false;
}

// RemoveLinks (keep: the sub-action is not 0).
bool RemoveLinkRecord(RTRecordNode* node, WORD sig, bool keep) {
  const bool bracket = BeginOf(node, IsAnyHotspotBegin);
  if (IsAnyHotspotBegin(sig) || bracket) {
    RTRecordNode* hotspot = node;
    while (hotspot != nullptr && !IsAnyHotspotBegin(hotspot->signature)) hotspot = hotspot->next;
    if (hotspot == nullptr || !IsRemovableLink(node, keep)) return false;
    // Only a link whose end is there goes; then whatever stands between
    // its bracket and its hotspot goes with it.
    if (!WalkLink(node, bracket, false)) return false;
    if (hotspot != node) MarkThrough(node->next, hotspot->prev == node ? nullptr : hotspot->prev);
    WalkLink(node, bracket, true);
    return true;
  }
  if (BeginOf(node, IsLinkRecord)) {
    MarkBracket(node);
    return true;
  }
  return IsLinkRecord(sig);
}

// RemoveSections: the section's structure from node on gets the mark
// (apply) or is only followed (a dry run); hotspots inside it stay whole.
// True when the section's end was found.
bool WalkSection(RTRecordNode* node, bool bracketed, bool apply) {
  // The sections open: the one node begins counts when it is a hotspot
  // begin; a bracketed one counts when the walk meets its hotspot begin.
  int depth = bracketed ? 0 : 1;
  for (RTRecordNode* n = node->next; n != nullptr; n = n->next) {
    const WORD sig = n->signature;
    if (IsHotspotEnd(sig)) {
      if (apply) Mark(n);
      --depth;
      if (depth <= 0 && !bracketed) return true;
    } else if (IsTypedHotspotBegin(sig)) {
      if (IsSectionHotspot(n)) {
        if (apply) Mark(n);
        ++depth;
      } else {
        // Another hotspot inside the section stays whole.
        while (n->next != nullptr && !IsHotspotEnd(n->signature)) n = n->next;
        if (!IsHotspotEnd(n->signature)) return false;
      }
    } else if (BeginOf(n, IsTypedHotspotBegin)) {
      if (IsSectionHotspot(n->next)) {
        if (apply) Mark(n);
      } else {
        while (n->next != nullptr && !IsHotspotEnd(n->signature)) n = n->next;
        if (!IsHotspotEnd(n->signature)) return false;
        if (EndOf(n->next, IsHotspotBeginOrEnd)) n = n->next;
      }
    } else if (EndOf(n, IsHotspotBeginOrEnd)) {
      if (apply) Mark(n);
      if (depth <= 0) return true;
    } else if (sig == SIG_CD_BAR) {
      if (apply) Mark(n);
    } else if (BeginOf(n, IsSectionBar)) {
      RTRecordNode* last = n->next;
      while (last != nullptr && last->signature != SIG_CD_BAR && last->signature != SIG_CD_END)
        last = last->next;
      if (last == nullptr) return false;
      if (last->signature == SIG_CD_BAR && EndOf(last->next, IsSectionBar)) last = last->next;
      if (apply) MarkThrough(n, last);
      n = last;
    }
  }
  return false;
}

bool RemoveSectionRecord(RTRecordNode* node, WORD sig) {
  const bool bracket = BeginOf(node, IsAnyHotspotBegin);
  if (IsAnyHotspotBegin(sig) || bracket) {
    const RTRecordNode* hotspot = node;
    while (hotspot != nullptr && !IsTypedHotspotBegin(hotspot->signature)) hotspot = hotspot->next;
    if (!IsSectionHotspot(hotspot)) return false;
    // A section whose end is not there is left as it stands.
    if (!WalkSection(node, bracket, false)) return false;
    WalkSection(node, bracket, true);
    return true;
  }
  if (sig == SIG_CD_BAR) return true;
  if (BeginOf(node, IsSectionBar)) {
    MarkBracket(node);
    return true;
  }
  return EndOf(node, IsSectionBar);
}

// The field record of the field whose frame starts at node: the frame
// records (and, for a bracketed field, its BEGIN) stand before it; null
// when another record comes first.
RTRecordNode* FieldRecordFrom(RTRecordNode* node) {
  RTRecordNode* n = node->signature == SIG_CD_BEGIN ? node->next : node;
  for (; n != nullptr; n = n->next) {
    if (n->signature == SIG_CD_FIELD) return n;
    if (!IsFieldRelated(n->signature)) return nullptr;
  }
  return nullptr;
}

// Whether the field's whole name matches the pattern (its first
// compare_length bytes when that is not 0). A name that passes its record
// is matched by nothing.
bool FieldNameMatches(const RTRecordNode* field, const char* pattern, DWORD compare_length,
                      RTActionContext* ctx) {
  const FieldView view(field);
  if (!view.Whole()) return false;
  const DWORD at = FieldView::kSize + DWORD{view.dv_length()} + view.it_length() + view.iv_length();
  const DWORD name_length = view.name_length();
  DWORD held = 0;
  const char* name = view.Bytes(at, name_length, &held);
  if (name == nullptr || held != name_length || name_length == 0) return false;
  DWORD pattern_length = static_cast<DWORD>(std::strlen(pattern));
  if (compare_length != 0 && compare_length < pattern_length) pattern_length = compare_length;
  if (pattern_length > 0xFFFF) pattern_length = 0xFFFF;
  WORD matched = 0;
  const int found = FindTextInRun(name, static_cast<WORD>(name_length), pattern,
                                  static_cast<WORD>(pattern_length), 1, 0, 0, 0, &matched,
                                  SessionNativeCset(ctx->session));
  return found == 0 && matched == name_length;
}

bool RemoveFieldRecord(RTRecordNode* node, WORD sig, RTActionContext* ctx) {
  if (!IsFieldRelated(sig) && !BeginOf(node, IsFieldRelated)) return false;
  RTRecordNode* field = FieldRecordFrom(node);
  if (field == nullptr) return false;
  const char* pattern = ctx->optionText;
  if (pattern != nullptr && pattern[0] != '\0' &&
      !FieldNameMatches(field, pattern, ctx->subAction & 0xFFFF, ctx))
    return false;
  if (sig == SIG_CD_BEGIN) {
    RTRecordNode* end = field;
    while (end != nullptr && !EndOf(end, IsFieldRelated)) end = end->next;
    if (end != nullptr) {
      MarkThrough(node->next, end);
      return true;
    }
  }
  if (field != node) MarkThrough(node->next, field);
  return true;
}

// The image-map area of the first graphic: behind the graphic's END (a
// map opened there), or into the map that follows it, before the map's END.
// A map holds areas only, so the map element met before any END took the
// area is that of the map whose END takes it: it goes out with the area's
// shape counted once more.
STATUS ImageMapRecord(const BYTE* record, WORD sig, DWORD length, RTActionContext* ctx,
                      bool* drop) {
  if (ctx->resultTaken) return NOERROR;
  RTRecordNode* node = ctx->currentNode;
  const char* shape = ctx->secondText != nullptr && ctx->secondText[0] != '\0'
                          ? ctx->secondText
                          : "Default";
  if (sig == SIG_CD_MAPELEMENT) {
    if (node != nullptr && reinterpret_cast<const BYTE*>(node->data) == record &&
        EmitMapElementCountingArea(node, shape, ctx))
      *drop = true;
    return NOERROR;
  }
  if (sig != SIG_CD_END) return NOERROR;
  const WORD bracketed = BeginRecordView(record, length).signature();
  if (bracketed == SIG_CD_GRAPHIC) {
    if (node != nullptr && BeginOf(node->next, [](WORD s) { return s == SIG_CD_MAPELEMENT; }))
      return NOERROR;  // the map's END takes the area
    STATUS status = EmitRecord(record, sig, length, &ctx->emit);
    if (status == NOERROR)
      status = BuildImageMap(shape, nullptr, nullptr, nullptr, nullptr, 1, 1, ctx->optionText, ctx);
    *drop = true;
    if (status != NOERROR) return status;
  } else if (bracketed == SIG_CD_MAPELEMENT) {
    const STATUS status =
        BuildImageMap(shape, nullptr, nullptr, nullptr, nullptr, 1, 1, ctx->optionText, ctx);
    if (status != NOERROR) return status;
  } else {
    return NOERROR;
  }
  ctx->resultTaken = 1;
  if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
  if (ctx->session != nullptr && ctx->session->globals != nullptr)
    ctx->session->globals->imageAreaAdded = 1;
  return NOERROR;
}

}  // namespace

bool IsRemovalArmAction(WORD code) {
  return code == kActionRemoveHotspots || code == kActionRemoveLinks ||
         code == kActionRemoveSections || code == kActionRemoveFields ||
         code == kActionSetImageHotspot;
}

STATUS RemovalRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                     bool* drop) {
  if (ctx->actionCode == kActionSetImageHotspot)
    return ImageMapRecord(record, signature, length, ctx, drop);
  RTRecordNode* node = ctx->currentNode;
  // The arms look along the loaded list from the record's own node.
  if (node == nullptr || reinterpret_cast<const BYTE*>(node->data) != record) return NOERROR;
  if ((node->flags & kNodeRemoveMark) != 0) {
    node->flags &= static_cast<WORD>(~kNodeRemoveMark);
    *drop = true;
    return NOERROR;
  }
  switch (ctx->actionCode) {
    case kActionRemoveHotspots:
      *drop = RemoveHotspotRecord(node, signature, ctx);
      if (signature == SIG_CD_BUTTON) return KeepButtonLabel(record, length, ctx);
      break;
    case kActionRemoveLinks:
      *drop = RemoveLinkRecord(node, signature, (ctx->subAction & 0xFFFF) != 0);
      break;
    case kActionRemoveSections:
      *drop = RemoveSectionRecord(node, signature);
      break;
    case kActionRemoveFields:
      *drop = RemoveFieldRecord(node, signature, ctx);
      break;
    default:
      break;
  }
  return NOERROR;
}

}  // namespace qv
