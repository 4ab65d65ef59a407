// Rich-text repair, per record: check-mark lists and keyword fields as
// text, hotspot nesting, table structure; and the Fixup method that runs
// the passes.
#include "chunk/repair_arms.h"

#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "chunk/actions.h"
#include "chunk/doclink_arm.h"
#include "chunk/edit_frame.h"
#include "chunk/edit_pass.h"
#include "chunk/keyword_text.h"
#include "chunk/scope_tests.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

// Paragraph definition flags of a check-mark list.
constexpr WORD kPabCheckList = 0x0400;   // Flags
constexpr WORD kPabUnchecked = 0x2000;   // Flags2
constexpr WORD kPabChecked = 0x0002;     // Flags2
constexpr char kUncheckedPrefix[] = "[ ] ";
constexpr char kCheckedPrefix[] = "[x] ";
constexpr DWORD kPrefixLength = 4;
// Hotspots that hold a keyword control.
constexpr WORD kHotspotTypeKeywordControl = 35;
constexpr WORD kHotspotTypeKeywordField = 28;
// Keyword controls: the kind of choice list, and its multiple-value flag.
constexpr WORD kControlCheckboxes = 1;
constexpr WORD kControlList = 2;
constexpr DWORD kControlMultiple = 0x1;
// Link hotspots a doclink must not stand inside.
constexpr WORD kHotspotTypeLink = 11;
constexpr DWORD kHotspotFlagUrl = 0x1000;
constexpr WORD kBracketVersion = 0;

void Counted(RTActionContext* ctx) { ++ctx->session->globals->resultCount; }
void Changed(RTActionContext* ctx) {
  if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
}

WORD BracketedOf(const RTRecordNode* n) { return BeginRecordView(n).signature(); }
bool IsBegin(const RTRecordNode* n) { return n != nullptr && n->signature == SIG_CD_BEGIN; }
bool IsEnd(const RTRecordNode* n) { return n != nullptr && n->signature == SIG_CD_END; }
bool IsTextSig(WORD sig) { return sig == SIG_CD_TEXT || sig == SIG_CD_BIDI_TEXT; }
bool IsNestingHotspotBegin(WORD sig) {
  return sig == SIG_CD_V5HOTSPOTBEGIN || sig == SIG_CD_HOTSPOTBEGIN || sig == SIG_CD_V4HOTSPOTBEGIN;
}
// The hotspot begins and ends the nesting check reads along the list.
bool OpensForEndCheck(const RTRecordNode* n) {
  const WORD sig = n->signature;
  if (sig == SIG_CD_V5HOTSPOTBEGIN || sig == SIG_CD_V4HOTSPOTBEGIN) return true;
  if (!IsBegin(n)) return false;
  const WORD b = BracketedOf(n);
  return b == SIG_CD_V5HOTSPOTBEGIN || b == SIG_CD_V4HOTSPOTBEGIN;
}
bool IsCheckedEnd(const RTRecordNode* n) {
  return n->signature == SIG_CD_V4HOTSPOTEND ||
         (IsEnd(n) && BracketedOf(n) == SIG_CD_V4HOTSPOTEND);
}
bool IsTableCellOrEnd(WORD sig) {
  return sig == SIG_CD_TABLECELL || sig == SIG_CD_TABLEEND || sig == SIG_CD_NESTEDTABLECELL ||
         sig == SIG_CD_NESTEDTABLEEND;
}
bool IsFlaggedLink(const RTRecordNode* n) {
  if (n->signature != SIG_CD_V4HOTSPOTBEGIN) return false;
  const HotspotBeginView h(n);
  return h.type() == kHotspotTypeLink && (h.flags() & kHotspotFlagUrl) != 0;
}
bool ClosesLinks(const RTRecordNode* n) {
  return IsHotspotEnd(n->signature) || (IsEnd(n) && BracketedOf(n) == SIG_CD_V4HOTSPOTEND);
}

// ---------------------------------------------------------------------------
// The forward scan: the positions of the records that the looks back of the
// hotspot repair ask about, as far as the scan has come.

void Note(LinkEditPass* p, const RTRecordNode* n, DWORD at) {
  if (OpensForEndCheck(n)) p->lastBeginAt = at;
  if (n->signature == SIG_CD_V4HOTSPOTBEGIN) p->lastV4BeginAt = at;
  if (IsCheckedEnd(n)) {
    p->lastEndAt = at;
    p->barBeforeLastEnd = p->lastBarAt;
  }
  if (IsTableCellOrEnd(n->signature)) p->lastCellAt = at;
  if (n->signature == SIG_CD_BAR) p->lastBarAt = at;
  if (ClosesLinks(n)) {
    p->openLinks = 0;
    p->openLinksOverflow = false;
  } else if (IsFlaggedLink(n)) {
    if (p->openLinks < kRepairOpenLinkLimit)
      p->openLinkBracketed[p->openLinks++] = IsBegin(n->prev);
    else
      p->openLinksOverflow = true;
  }
}

// Scans up to and including position last (the node of position 1 is the
// list's head). False when the scan has passed it already or no pass state
// can be had: the caller then looks back along the list itself.
LinkEditPass* ScanThrough(DWORD last, RTActionContext* ctx) {
  LinkEditPass* p = EditPassOf(ctx);
  if (p == nullptr || ctx->currentNode == nullptr) return nullptr;
  if (!p->scanStarted) {
    const RTRecordNode* head = ctx->currentNode;
    while (head->prev != nullptr) head = head->prev;
    p->scanNext = head;
    p->scanPosition = 1;
    p->scanStarted = true;
  }
  if (p->scanPosition > last + 1) return nullptr;
  while (p->scanNext != nullptr && p->scanPosition <= last) {
    Note(p, p->scanNext, p->scanPosition);
    p->scanNext = p->scanNext->next;
    ++p->scanPosition;
  }
  return p;
}

// Whether the hotspot end at node closes nothing and goes (kind 12 or 13).
bool EndClosesNothing(const RTRecordNode* node, bool kind13, RTActionContext* ctx) {
  const bool bracket = IsEnd(node);
  const DWORD at = ctx->recordCounter;
  const DWORD back = bracket ? 2 : 1;
  if (at <= back) return false;  // the start of the item: kept
  if (const LinkEditPass* p = ScanThrough(at - back, ctx)) {
    DWORD latest = p->lastBeginAt;
    if (p->lastEndAt > latest) latest = p->lastEndAt;
    if (kind13 && p->lastCellAt > latest) latest = p->lastCellAt;
    if (latest == 0 || latest == p->lastBeginAt) return false;
    if (kind13) return true;  // another end, or a cell, came first
    return !(p->barBeforeLastEnd != 0 && p->barBeforeLastEnd > p->lastV4BeginAt);
  }
  // Without the scan: the look back itself.
  const RTRecordNode* n = node->prev;
  if (bracket && n != nullptr) n = n->prev;
  for (; n != nullptr; n = n->prev) {
    if (OpensForEndCheck(n)) return false;
    if (kind13 && IsTableCellOrEnd(n->signature)) return true;
    if (IsCheckedEnd(n)) {
      if (kind13) return true;
      for (const RTRecordNode* m = n->prev; m != nullptr; m = m->prev) {
        if (m->signature == SIG_CD_BAR) return false;
        if (m->signature == SIG_CD_V4HOTSPOTBEGIN) return true;
      }
      return true;
    }
  }
  return false;
}

// Closes the flagged link hotspots still open before the doclink at node,
// innermost first: a hotspot end, and its END when the hotspot was
// bracketed. Each is closed once.
STATUS CloseOpenLinks(const RTRecordNode* node, RTActionContext* ctx) {
  static constexpr BYTE kHotspotEnd[2] = {static_cast<BYTE>(SIG_CD_V4HOTSPOTEND), 2};
  auto close = [&](bool bracketed) -> STATUS {
    STATUS status = EmitRecord(kHotspotEnd, SIG_CD_V4HOTSPOTEND, sizeof kHotspotEnd, &ctx->emit);
    if (status == NOERROR && bracketed)
      status = EmitEndRecord(SIG_CD_V4HOTSPOTEND, kBracketVersion, &ctx->emit);
    Counted(ctx);
    Changed(ctx);
    return status;
  };
  LinkEditPass* p = ctx->recordCounter > 1 ? ScanThrough(ctx->recordCounter - 1, ctx) : nullptr;
  if (p != nullptr && !p->openLinksOverflow) {
    STATUS status = NOERROR;
    for (int i = p->openLinks - 1; i >= 0 && status == NOERROR; --i)
      status = close(p->openLinkBracketed[i]);
    p->openLinks = 0;
    return status;
  }
  for (const RTRecordNode* n = node->prev; n != nullptr && !ClosesLinks(n); n = n->prev) {
    if (!IsFlaggedLink(n)) continue;
    const STATUS status = close(IsBegin(n->prev));
    if (status != NOERROR) return status;
  }
  if (p != nullptr) {
    p->openLinks = 0;
    p->openLinksOverflow = false;
  }
  return NOERROR;
}

// A definition's check-mark list bits cleared (kind 13).
STATUS ClearCheckmarks(const BYTE* record, DWORD length, RTActionContext* ctx, bool* drop) {
  const ParagraphDefinitionView def(record, length);
  if (!def.Holds(layout::CDPABDEFINITION::kFlags2At, sizeof(WORD))) return NOERROR;
  const WORD flags = def.flags(), flags2 = def.flags2();
  if ((flags & kPabCheckList) == 0 || (flags2 & (kPabUnchecked | kPabChecked)) == 0)
    return NOERROR;
  if (length > kComposedRecordSize) return NOERROR;
  BYTE* out = ctx->composedRecord;
  std::memcpy(out, record, length);
  const WORD new_flags = static_cast<WORD>(flags & ~kPabCheckList);
  const WORD new_flags2 = static_cast<WORD>(flags2 & ~(kPabUnchecked | kPabChecked));
  std::memcpy(out + layout::CDPABDEFINITION::kFlagsAt, &new_flags, sizeof new_flags);
  std::memcpy(out + layout::CDPABDEFINITION::kFlags2At, &new_flags2, sizeof new_flags2);
  *drop = true;
  Counted(ctx);
  Changed(ctx);
  return EmitRecord(out, SIG_CD_PABDEFINITION, length, &ctx->emit);
}

STATUS HotspotRecord(const BYTE* record, WORD sig, DWORD length, RTActionContext* ctx,
                     bool* drop) {
  RTRecordNode* node = ctx->currentNode;
  const bool kind13 = ctx->subAction == kRepairHotspotsAndCheckmarks;
  if (kind13 && sig == SIG_CD_PABDEFINITION) return ClearCheckmarks(record, length, ctx, drop);
  // A text bracket just before a hotspot's bracket: the hotspot's begin
  // opens it again inside (below).
  if (IsBegin(node) && IsTextSig(BracketedOf(node)) && IsBegin(node->next) &&
      IsNestingHotspotBegin(BracketedOf(node->next))) {
    *drop = true;
    Counted(ctx);
    Changed(ctx);
    return NOERROR;
  }
  // The hotspot whose text bracket was dropped before it.
  if (IsNestingHotspotBegin(sig) && node->next != nullptr && IsTextSig(node->next->signature) &&
      IsBegin(node->prev) && IsNestingHotspotBegin(BracketedOf(node->prev)) &&
      IsBegin(node->prev->prev) && IsTextSig(BracketedOf(node->prev->prev))) {
    const RTRecordNode* n = node->next;
    while (n != nullptr && !IsHotspotEnd(n->signature) && !IsEnd(n)) n = n->next;
    if (n != nullptr && IsEnd(n) && IsTextSig(BracketedOf(n))) {
      STATUS status = EmitRecord(record, sig, length, &ctx->emit);
      if (status == NOERROR)
        status = EmitBeginRecord(BracketedOf(n), BeginRecordView(n).version(), &ctx->emit);
      *drop = true;
      Changed(ctx);
      return status;
    }
  }
  // A hotspot end that closes nothing.
  if (IsCheckedEnd(node) && (!kind13 || ctx->hotspotDepth <= 0) &&
      EndClosesNothing(node, kind13, ctx)) {
    *drop = true;
    Counted(ctx);
    Changed(ctx);
    return NOERROR;
  }
  // A doclink inside link hotspots that are still open: they close first.
  if (sig == SIG_CD_LINK2 || (IsBegin(node) && BracketedOf(node) == SIG_CD_LINK2))
    return CloseOpenLinks(node, ctx);
  return NOERROR;
}

// ---------------------------------------------------------------------------
// Check-mark lists and keyword fields.

STATUS CheckmarkRecord(const BYTE* record, WORD sig, DWORD length, RTActionContext* ctx,
                       bool* drop) {
  RTRecordNode* node = ctx->currentNode;
  LinkEditPass* pass = EditPassOf(ctx);
  if (sig == SIG_CD_PABREFERENCE) {
    const WORD id = ParagraphReferenceView(record, length).pabid();
    const RTRecordNode* def = ParagraphDefinitionById(id, node, ctx);
    if (pass != nullptr) pass->pendingPrefix = nullptr;
    if (def == nullptr || pass == nullptr) return NOERROR;
    const ParagraphDefinitionView view(def);
    if ((view.flags() & kPabCheckList) == 0) return NOERROR;
    if ((view.flags2() & kPabUnchecked) != 0)
      pass->pendingPrefix = kUncheckedPrefix;
    else if ((view.flags2() & kPabChecked) != 0)
      pass->pendingPrefix = kCheckedPrefix;
    return NOERROR;
  }
  if (IsTextSig(sig)) {
    if (pass == nullptr || pass->pendingPrefix == nullptr) return NOERROR;
    const char* prefix = pass->pendingPrefix;
    pass->pendingPrefix = nullptr;
    Counted(ctx);
    Changed(ctx);
    return EmitTextRecord(prefix, kPrefixLength, record, &ctx->emit);
  }
  if (sig == SIG_CD_KEYWORD) {
    *drop = true;
    Counted(ctx);
    Changed(ctx);
    return KeywordChoicesToText(ctx, node, 0, 0);
  }
  if (sig != SIG_CD_V4HOTSPOTBEGIN) return NOERROR;
  const WORD type = HotspotBeginView(record, length).type();
  if (type != kHotspotTypeKeywordControl && type != kHotspotTypeKeywordField) return NOERROR;
  // The control's records up to the hotspot's end: its keyword list, the
  // texts shown, the controls that say how the choices show.
  RTRecordNode* keywords = nullptr;
  const RTRecordNode* text = nullptr;
  RTRecordNode* end = nullptr;
  bool written = false;
  for (RTRecordNode* n = node->next; n != nullptr; n = n->next) {
    if (n->signature == SIG_CD_HOTSPOTEND || n->signature == SIG_CD_V4HOTSPOTEND) {
      end = n;
      break;
    }
  }
  // A control whose end is not there is left as it stands.
  if (end == nullptr) return NOERROR;
  for (RTRecordNode* n = node->next; n != end; n = n->next) {
    if (n->signature == SIG_CD_KEYWORD) keywords = n;
    if (IsTextSig(n->signature)) text = n;
    if (n->signature == SIG_CD_EMBEDDEDCTL && keywords != nullptr) {
      const EmbeddedCtlView control(n);
      WORD mode = 0;
      if (control.ctl_type() == kControlCheckboxes) mode = 0;
      else if (control.ctl_type() == kControlList)
        mode = (control.ctl_style() & kControlMultiple) != 0 ? 2 : 1;
      else continue;
      const STATUS status = KeywordChoicesToText(ctx, keywords, 0, mode);
      if (status != NOERROR) return status;
      written = true;
    }
  }
  STATUS status = NOERROR;
  if (keywords != nullptr && !written) status = KeywordChoicesToText(ctx, keywords, 0, 0);
  else if (keywords == nullptr && text != nullptr)
    status = EmitRecord(text->data, text->signature, text->length, &ctx->emit);
  if (status != NOERROR) return status;
  // The control is replaced whole: its begin, what it held and its end.
  ctx->skipThrough = ctx->recordCounter;
  for (const RTRecordNode* n = node; n != end; n = n->next) ++ctx->skipThrough;
  *drop = true;
  Counted(ctx);
  Changed(ctx);
  return NOERROR;
}

// ---------------------------------------------------------------------------
// Table structure.

bool IsOldTableRecord(WORD sig) {
  return sig == SIG_CD_TABLEBEGIN || sig == SIG_CD_TABLECELL || sig == SIG_CD_TABLEEND;
}
bool IsParagraphStart(const RTRecordNode* n) {
  return n->signature == SIG_CD_PARAGRAPH || n->signature == SIG_CD_PABREFERENCE ||
         n->signature == SIG_CD_PABDEFINITION;
}
// A record that begins a table, or announces one.
bool BeginsTable(const RTRecordNode* n) {
  const WORD sig = n->signature;
  if (sig == SIG_CD_TABLEBEGIN || sig == SIG_CD_PRETABLEBEGIN) return true;
  return (IsBegin(n) || IsEnd(n)) && BracketedOf(n) == SIG_CD_PRETABLEBEGIN;
}

// The first cell, table end or paragraph after the table begin at node (at
// position at), and its position; null when none follows. Begins in a row
// share the answer, so that the looks ahead of a pass stay linear.
const RTRecordNode* FirstStopAfter(const RTRecordNode* node, DWORD at, DWORD* stop_at,
                                   RTActionContext* ctx) {
  LinkEditPass* p = EditPassOf(ctx);
  if (p != nullptr && p->tableStop != nullptr && p->tableStopAt > at) {
    *stop_at = p->tableStopAt;
    return p->tableStop;
  }
  DWORD position = at;
  for (const RTRecordNode* n = node->next; n != nullptr; n = n->next) {
    ++position;
    if (IsTableCell(n->signature) || IsTableEnd(n->signature) || IsParagraphStart(n)) {
      if (p != nullptr) {
        p->tableStop = n;
        p->tableStopAt = position;
      }
      *stop_at = position;
      return n;
    }
  }
  return nullptr;
}

STATUS TableRecord(const BYTE* record, WORD sig, DWORD length, RTActionContext* ctx,
                   bool* drop) {
  RTRecordNode* node = ctx->currentNode;
  LinkEditPass* p = EditPassOf(ctx);
  const DWORD at = ctx->recordCounter;
  if (BeginsTable(node)) {
    DWORD stop_at = 0;
    const RTRecordNode* stop = FirstStopAfter(node, at, &stop_at, ctx);
    if (stop != nullptr && !IsTableCell(stop->signature)) {
      // A table that ends before its first cell, or that a paragraph
      // follows first: it goes (with its end; up to the paragraph).
      ctx->skipThrough = IsTableEnd(stop->signature) ? stop_at : stop_at - 1;
      *drop = true;
      Counted(ctx);
      Changed(ctx);
      return NOERROR;
    }
  }
  if (sig == SIG_CD_TABLEBEGIN || sig == SIG_CD_NESTEDTABLEBEGIN) {
    if (p != nullptr) {
      if (p->tableDepth < kRepairOpenLinkLimit)
        p->tableNested[p->tableDepth++] = sig == SIG_CD_NESTEDTABLEBEGIN;
      else
        ++p->tableOverflow;
    }
    return NOERROR;
  }
  if (IsTableCell(sig) || IsTableEnd(sig)) {
    const bool open = p == nullptr || p->tableDepth > 0 || p->tableOverflow > 0;
    if (!open) {
      // A cell or end outside every table.
      *drop = true;
      Counted(ctx);
      Changed(ctx);
      return NOERROR;
    }
    STATUS status = NOERROR;
    if (p != nullptr && p->tableOverflow == 0) {
      const bool nested = p->tableNested[p->tableDepth - 1];
      const bool old = IsOldTableRecord(sig);
      if (old == nested && length <= kComposedRecordSize) {
        // The other table kind's record: it takes the kind of its table.
        const bool cell = IsTableCell(sig);
        const WORD kind = nested ? (cell ? SIG_CD_NESTEDTABLECELL : SIG_CD_NESTEDTABLEEND)
                                 : (cell ? SIG_CD_TABLECELL : SIG_CD_TABLEEND);
        BYTE* out = ctx->composedRecord;
        std::memcpy(out, record, length);
        out[0] = static_cast<BYTE>(kind);
        *drop = true;
        Counted(ctx);
        Changed(ctx);
        status = EmitRecord(out, kind, length, &ctx->emit);
      }
    }
    if (IsTableEnd(sig) && p != nullptr) {
      if (p->tableOverflow > 0) --p->tableOverflow;
      else if (p->tableDepth > 0) --p->tableDepth;
    }
    return status;
  }
  if (sig == SIG_CD_TABLEDATAEXTENSION &&
      (node->prev == nullptr || node->prev->signature != SIG_CD_PRETABLEBEGIN)) {
    // A table data extension that follows no table announcement goes with
    // the border records and announcement ends behind it.
    DWORD last = at;
    for (const RTRecordNode* n = node->next; n != nullptr; n = n->next) {
      if (n->signature != SIG_CD_BORDERINFO &&
          !(IsEnd(n) && BracketedOf(n) == SIG_CD_PRETABLEBEGIN))
        break;
      ++last;
    }
    ctx->skipThrough = last;
    *drop = true;
    Counted(ctx);
    Changed(ctx);
  }
  return NOERROR;
}

}  // namespace

STATUS RepairRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                    bool* drop) {
  RTRecordNode* node = ctx->currentNode;
  if (node == nullptr || reinterpret_cast<const BYTE*>(node->data) != record) return NOERROR;
  switch (ctx->subAction) {
    case kRepairCheckmarks:
      return CheckmarkRecord(record, signature, length, ctx, drop);
    case kRepairHotspots:
    case kRepairHotspotsAndCheckmarks:
      return HotspotRecord(record, signature, length, ctx, drop);
    default:
      return TableRecord(record, signature, length, ctx, drop);
  }
}

WORD VexilRTChunk::Fixup(WORD kind, const char* options) {
  status = NOERROR;
  SessionGlobals* g = session != nullptr ? session->globals : nullptr;
  if (g == nullptr) return 0;
  g->resultCount = 0;
  g->listedMessageCount = 0;
  if (kind == kRepairDoclinks) {
    RunDoclinkChange(this, nullptr, kDoclinkRepairSubAction);
  } else if (kind != kRepairHotspotsAndCheckmarks) {
    {
      GlobalScope<int> lenient(RelaxStructureChecks, 1);
      RunEditFrame(this, kActionFixup, kind, 0, 0, 0, options, nullptr);
    }
    char work[kOptionValueBufferSize];
    if (kind == kRepairCheckmarks && status == NOERROR &&
        GetOptionYesNo(options, "EliminateCheckmarkList=", work, 0) != 0 && item != nullptr) {
      // The second pass sees the texts the first one wrote.
      item->Commit();
      RunEditFrame(this, kActionFixup, kRepairHotspotsAndCheckmarks, 0, 0, 0, options, nullptr);
    }
  }
  return static_cast<WORD>(g->resultCount);
}

}  // namespace qv
