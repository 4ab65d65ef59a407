// The element census, the forbidden-element finder, the merged-cell finder
// and the hotspot signature tests.
#include "records/census.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/status_codes.h"
#include "platform/canon.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "records/pabdef.h"
#include "records/rtnotes.h"

namespace qv {

namespace {

// ---- A stored record read through its host layout ---------------------------

// Room for the host form of every fixed part the census tests (the paragraph
// definition's is the longest) and a little of the data after it.
constexpr DWORD kHostViewSize = 128;

// The first bytes of a record in host form and how many of them the record
// really holds: a byte at an offset of valid or more is not in the record.
struct HostView {
  alignas(8) BYTE bytes[kHostViewSize];
  DWORD valid = 0;

  bool Has(DWORD at, DWORD width) const { return at + width <= valid; }
  BYTE Byte(DWORD at) const { return bytes[at]; }
  WORD Word(DWORD at) const { return LoadWord(bytes + at); }
  DWORD Dword(DWORD at) const { return LoadDword(bytes + at); }
};

// Fills view with the host form of the stored record (length bytes, header
// included). A signature outside the canon table, or one whose host form is
// its stored form, is taken as it stands; otherwise the fixed part goes
// through its descriptor and the data after it follows. A record shorter
// than its fixed part keeps only the fields it holds whole.
void ReadHostView(const BYTE* record, WORD signature, DWORD length, HostView* view) {
  const CanonSigInfo* info = CanonSignatureInfo(signature);
  const CanonStruct* form = info == nullptr ? nullptr : CanonGetStruct(info->type);
  if (form == nullptr || CanonIsIdentity(form->type) || form->host_size > kHostViewSize) {
    view->valid = std::min<DWORD>(length, kHostViewSize);
    std::memcpy(view->bytes, record, view->valid);
    return;
  }
  if (length >= form->canon_size) {
    const char* cursor = reinterpret_cast<const char*>(record);
    CanonRead(&cursor, form->type, view->bytes, 1);
    const DWORD rest = std::min<DWORD>(length - form->canon_size, kHostViewSize - form->host_size);
    std::memcpy(view->bytes + form->host_size, record + form->canon_size, rest);
    view->valid = form->host_size + rest;
    return;
  }
  // Short: the stored bytes padded with zeros, converted, and the host
  // prefix of the leading fields the record holds whole kept.
  BYTE padded[kHostViewSize * 2] = {};
  std::memcpy(padded, record, std::min<DWORD>(length, sizeof padded));
  const char* cursor = reinterpret_cast<const char*>(padded);
  CanonRead(&cursor, form->type, view->bytes, 1);
  view->valid = 0;
  for (WORD i = 0; i < form->field_count; ++i) {
    const CanonField& f = form->fields[i];
    if (DWORD{f.canon_offset} + DWORD{f.canon_width} * f.count > length) break;
    view->valid = f.host_offset + DWORD{f.host_width} * f.count;
  }
}

// ---- Host offsets the census and the finders test ---------------------------

constexpr DWORD kHotspotTypeAt = 4;
constexpr DWORD kHotspotFlagsAt = 8;
constexpr DWORD kHotspotComputedText = 0x40000;
constexpr WORD kHotspotPopup = 1;
constexpr WORD kHotspotAction = 2;
constexpr WORD kHotspotButton = 3;
constexpr WORD kHotspotSection[] = {7, 12, 13};
constexpr WORD kHotspotPopupToo = 22;
constexpr WORD kHotspotControl[] = {28, 35};

constexpr DWORD kLinkTypeAt = 8;  // link resources: the link's type word
constexpr WORD kLinkToDocument = 2;
constexpr WORD kLinkToNamedElement = 3;

constexpr DWORD kCellBorderAt = 10;      // four 2-bit widths
constexpr DWORD kCellFlagsAt = 11;
constexpr DWORD kCellWideBorderAt = 12;  // four 4-bit widths, with cell flag 0x02
constexpr BYTE kCellWideBorders = 0x02;
constexpr BYTE kCellMinimumHeight = 0x10;
constexpr DWORD kCellRowAt = 2;
constexpr DWORD kCellColumnAt = 3;
constexpr DWORD kCellRowSpanAt = 14;
constexpr DWORD kCellColumnSpanAt = 15;

constexpr DWORD kPreTableFlagsAt = 4;
constexpr DWORD kPreTableViewerAt = 20;
constexpr DWORD kPreTableRowHeightAt = 22;
constexpr BYTE kViewerTabbed = 4;
constexpr BYTE kViewerAnimated = 5;
constexpr DWORD kAnimatedFlag = 0x80;
constexpr BYTE kViewerCaption = 8;

constexpr DWORD kDataFlagsTypeAt = 4;
constexpr WORD kDataFlagsSection = 128;

constexpr DWORD kBorderStyleAt = 8;
constexpr DWORD kBorderWidthsAt[] = {10, 12, 14, 16};
constexpr DWORD kBorderInnerFirst = 28;
constexpr DWORD kBorderInnerLast = 42;

constexpr DWORD kColorFlagsAt = 2;
constexpr WORD kColorHighBits = 0xF000;
constexpr WORD kColorMinimumHeight = 0x0010;

constexpr DWORD kBarFlagsAt = 4;
constexpr DWORD kBarExpanded = 0x2000;

constexpr DWORD kPabFlags2At = offsetof(CDPABDEFEXT, flags2);
constexpr WORD kPabHidden = 0x8000;
constexpr WORD kPabFlag0800 = 0x0800;
constexpr WORD kPabKeepTogether2 = 0x0002;
constexpr WORD kPabHidden2 = 0x0001;

constexpr DWORD kBracketedAt = 4;  // BEGIN and END: the signature they bracket

bool IsLinkCarrying(WORD sig) { return IsResource(sig) || sig == SIG_CD_HREFBORDER; }
template <size_t N>
bool OneOf(WORD value, const WORD (&set)[N]) {
  return std::find(set, set + N, value) != set + N;
}

// What a hotspot is, as the census and the finder name it.
enum class HotspotKind { kNone, kButton, kAction, kSection, kPopup, kComputedText, kControl };

// The kind of a typed hotspot; kNone when it is another kind or too short
// for what its kind is read from (a popup needs its flags).
HotspotKind KindOfHotspot(const HostView& v) {
  if (!v.Has(kHotspotTypeAt, 2)) return HotspotKind::kNone;
  const WORD type = v.Word(kHotspotTypeAt);
  if (type == kHotspotButton) return HotspotKind::kButton;
  if (type == kHotspotAction) return HotspotKind::kAction;
  if (OneOf(type, kHotspotSection)) return HotspotKind::kSection;
  if (OneOf(type, kHotspotControl)) return HotspotKind::kControl;
  if (type == kHotspotPopupToo) return HotspotKind::kPopup;
  if (type == kHotspotPopup && v.Has(kHotspotFlagsAt, 4))
    return (v.Dword(kHotspotFlagsAt) & kHotspotComputedText) != 0 ? HotspotKind::kComputedText
                                                                  : HotspotKind::kPopup;
  return HotspotKind::kNone;
}

// A border record (0xFFFC) with a non-zero inner width.
bool BorderHasInnerWidths(const HostView& v) {
  for (DWORD at = kBorderInnerFirst; at <= kBorderInnerLast; at += 2)
    if (v.Has(at, 2) && v.Word(at) != 0) return true;
  return false;
}
// A plain border: style 0 or 1, four equal widths of at most 1. A record too
// short to say counts as plain.
bool BorderIsPlain(const HostView& v) {
  if (!v.Has(kBorderWidthsAt[3], 2)) return true;
  const WORD style = v.Word(kBorderStyleAt);
  const WORD width = v.Word(kBorderWidthsAt[0]);
  if (style > 1 || width > 1) return false;
  for (DWORD at : kBorderWidthsAt)
    if (v.Word(at) != width) return false;
  return true;
}

// Table cells whose four border widths are not all equal.
bool CellBordersUneven(const HostView& v) {
  if (!v.Has(kCellFlagsAt, 1)) return false;
  if ((v.Byte(kCellFlagsAt) & kCellWideBorders) != 0) {
    if (!v.Has(kCellWideBorderAt, 2)) return false;
    const WORD w = v.Word(kCellWideBorderAt);
    return !((w & 0xF) == ((w >> 4) & 0xF) && (w & 0xF) == ((w >> 8) & 0xF) &&
             (w & 0xF) == ((w >> 12) & 0xF));
  }
  const BYTE b = v.Byte(kCellBorderAt);
  return !((b & 3) == ((b >> 2) & 3) && (b & 3) == ((b >> 4) & 3) && (b & 3) == ((b >> 6) & 3));
}

void Count(CensusContext* c, int kind) {
  if ((c->countedKinds & (DWORD{1} << kind)) != 0) ++c->counters[kind];
}

// Pre-table records and data-flag records: tabbed or animated, caption,
// minimum row height.
void CountTableKinds(CensusContext* c, const HostView& v) {
  if (v.Has(kPreTableViewerAt, 1)) {
    const BYTE viewer = v.Byte(kPreTableViewerAt);
    if (viewer == kViewerTabbed ||
        (viewer == kViewerAnimated && (v.Dword(kPreTableFlagsAt) & kAnimatedFlag) != 0))
      Count(c, kKindTabbedTable);
    if (viewer == kViewerCaption) Count(c, kKindCaptionTable);
  }
  if (v.Has(kPreTableRowHeightAt, 2) && v.Word(kPreTableRowHeightAt) != 0)
    Count(c, kKindTableRowHeight);
}

// The signatures the census tests (all others are passed over at once).
bool CensusTests(WORD sig) {
  switch (sig) {
    case SIG_CD_LINK2:
    case SIG_CD_LINKEXPORT2:
    case SIG_CD_TABLECELL:
    case SIG_CD_PRETABLEBEGIN:
    case SIG_CD_DATAFLAGS:
    case SIG_CD_HRULE:
    case SIG_CD_LAYOUT:
    case SIG_CD_BORDERINFO:
    case SIG_CD_BAR:
    case SIG_CD_PABDEFINITION:
    case SIG_CD_KEYWORD:
    case SIG_CD_STORAGELINK:
    case SIG_CD_BEGIN:
    case SIG_CD_END:
      return true;
    default:
      return IsLinkCarrying(sig) || IsColourRecord(sig) || IsHotspotBegin(sig);
  }
}

constexpr char kBodyItem[] = "$Body";

// The item's walk: one stored record at a time, by its stored length.
// Stops at the end, at a record whose length is below its header or past
// the value (logged), or when step returns non-zero (its status).
template <typename Step>
STATUS WalkStoredRecords(const BYTE* records, DWORD length, const char* item_name, Step step) {
  DWORD at = 0;
  while (length - at >= 2) {
    WORD sig = 0;
    DWORD record_length = 0;
    WORD header = 0;
    if (!CanonRecordHeader(records + at, length - at, &sig, &record_length, &header) ||
        record_length < header || record_length > length - at) {
      TaskLogMessage("Element search: a record of the item %s at byte %lu has a stored length "
                     "that does not fit it; the rest of the item is not read",
                     0, item_name, static_cast<unsigned long>(at));
      return NOERROR;
    }
    const STATUS status = step(records + at, sig, record_length);
    if (status != NOERROR) return status;
    at += record_length + (record_length & 1);
    if (at > length) break;
  }
  return NOERROR;
}

}  // namespace

int IsAnyHotspotBegin(WORD signature) {
  return signature == SIG_CD_V6HOTSPOTBEGIN_CONTINUATION || IsHotspotBegin(signature) ? 1 : 0;
}

int IsHotspotBeginOrEnd(WORD signature) {
  return IsAnyHotspotBegin(signature) || signature == SIG_CD_V5HOTSPOTEND ||
                 signature == SIG_CD_HOTSPOTEND || signature == SIG_CD_V4HOTSPOTEND
             ? 1
             : 0;
}

DWORD CensusKindsOfMask(const char* mask) {
  DWORD kinds = (DWORD{1} << kCensusKinds) - 1;
  if (mask == nullptr) return kinds;
  for (int i = 0; i < kCensusKinds && mask[i] != '\0'; ++i)
    if (mask[i] == 'N') kinds &= ~(DWORD{1} << i);
  return kinds;
}

STATUS CountElementKindsStep(const BYTE* record, WORD sig, DWORD length, void* context) {
  auto* c = static_cast<CensusContext*>(context);
  if (!CensusTests(sig)) return NOERROR;
  HostView v;
  ReadHostView(record, sig, length, &v);
  switch (sig) {
    case SIG_CD_LINK2:
    case SIG_CD_LINKEXPORT2:
      Count(c, kKindDocLink);
      return NOERROR;
    case SIG_CD_TABLECELL:
      if (CellBordersUneven(v)) Count(c, kKindUnevenCellBorders);
      if (v.Has(kCellFlagsAt, 1) && (v.Byte(kCellFlagsAt) & kCellMinimumHeight) != 0)
        Count(c, kKindMinimumRowHeight);
      return NOERROR;
    case SIG_CD_PRETABLEBEGIN:
      CountTableKinds(c, v);
      return NOERROR;
    case SIG_CD_DATAFLAGS:
      if (v.Has(kDataFlagsTypeAt, 2) && v.Word(kDataFlagsTypeAt) == kDataFlagsSection)
        Count(c, kKindOtherSection);
      CountTableKinds(c, v);
      return NOERROR;
    case SIG_CD_HRULE:
      Count(c, kKindHorizontalRule);
      return NOERROR;
    case SIG_CD_LAYOUT:
      Count(c, kKindLayoutRegion);
      return NOERROR;
    case SIG_CD_BORDERINFO:
      if (c->insideGraphic) {
        if (BorderHasInnerWidths(v)) Count(c, kKindGraphicInnerBorder);
        if (!BorderIsPlain(v)) Count(c, kKindGraphicBorder);
      }
      if (c->insidePreTable && (!BorderIsPlain(v) || BorderHasInnerWidths(v)))
        Count(c, kKindTableBorder);
      return NOERROR;
    case SIG_CD_BAR:
      if (v.Has(kBarFlagsAt, 4)) {
        const DWORD flags = v.Dword(kBarFlagsAt);
        const DWORD style = (flags >> 28) & 7;
        Count(c, (flags & kBarExpanded) == 0 && (style == 1 || style == 2) ? kKindCollapsedSection
                                                                           : kKindOtherSection);
      } else {
        Count(c, kKindOtherSection);
      }
      return NOERROR;
    case SIG_CD_PABDEFINITION: {
      const bool has_flags = v.Has(kPabFlagsAt, 2);
      const bool has_flags2 = v.Has(kPabFlags2At, 2);
      const WORD flags = has_flags ? v.Word(kPabFlagsAt) : 0;
      const WORD flags2 = has_flags2 ? v.Word(kPabFlags2At) : 0;
      if ((flags2 & kPabKeepTogether2) != 0) Count(c, kKindKeepTogether);
      if ((flags & kPabHidden) != 0 || (flags2 & kPabHidden2) != 0) Count(c, kKindHiddenParagraph);
      if ((flags & kPabFlag0800) != 0) Count(c, kKindParagraphFlag0800);
      return NOERROR;
    }
    case SIG_CD_KEYWORD:
      Count(c, kKindEmbeddedControl);
      return NOERROR;
    case SIG_CD_STORAGELINK:
      Count(c, kKindStorageLink);
      return NOERROR;
    case SIG_CD_BEGIN: {
      const WORD named = v.Has(kBracketedAt, 2) ? v.Word(kBracketedAt) : 0;
      c->insideGraphic = named == SIG_CD_GRAPHIC;
      c->insidePreTable = named == SIG_CD_PRETABLEBEGIN;
      return NOERROR;
    }
    case SIG_CD_END:
      c->insideGraphic = 0;
      c->insidePreTable = 0;
      return NOERROR;
    default:
      break;
  }
  if (IsLinkCarrying(sig)) {
    if (v.Has(kLinkTypeAt, 2)) {
      const WORD type = v.Word(kLinkTypeAt);
      if (type == kLinkToDocument) Count(c, kKindDocLink);
      if (type == kLinkToNamedElement) Count(c, kKindNamedElementLink);
    }
  } else if (IsColourRecord(sig)) {
    if (v.Has(kColorFlagsAt, 2)) {
      const WORD flags = v.Word(kColorFlagsAt);
      if ((flags & kColorHighBits) != 0) Count(c, kKindHighColorFlags);
      if ((flags & kColorMinimumHeight) != 0) Count(c, kKindMinimumRowHeight);
    }
  } else if (IsHotspotBegin(sig)) {
    switch (KindOfHotspot(v)) {
      case HotspotKind::kButton: Count(c, kKindButton); break;
      case HotspotKind::kAction: Count(c, kKindActionHotspot); break;
      case HotspotKind::kPopup: Count(c, kKindPopup); break;
      case HotspotKind::kComputedText: Count(c, kKindComputedText); break;
      case HotspotKind::kControl: Count(c, kKindEmbeddedControl); break;
      default: break;
    }
  }
  return NOERROR;
}

STATUS CountElementKinds(NOTEHANDLE note, const char* mask, DWORD* counters) {
  if (note == NULLHANDLE || counters == nullptr) return kStatusGenericFailure;
  CensusContext c;
  c.countedKinds = CensusKindsOfMask(mask);
  c.counters = counters;
  BLOCKID item;
  BLOCKID value;
  WORD type = 0;
  DWORD length = 0;
  STATUS status = NSFItemInfo(note, kBodyItem, 0, &item, &type, &value, &length);
  if (status == NOERROR) Count(&c, kKindDollarBody);
  else if (ERR(status) != ERR_ITEM_NOT_FOUND) return ERR(status);

  status = NSFItemInfo(note, nullptr, 0, &item, &type, &value, &length);
  while (status == NOERROR) {
    if (type == TYPE_COMPOSITE) {
      c.insideGraphic = 0;
      c.insidePreTable = 0;
      const STATUS walked = RichTextEnumRecords(value, length, CountElementKindsStep, &c);
      if (walked != NOERROR) {
        char name[kItemNameLimit + 1] = {};
        ItemDescribe(note, item, nullptr, name, sizeof name);
        TaskLogMessage("Element census: stopped inside the item %s: its records run past its "
                       "value",
                       walked, name);
      }
    }
    const BLOCKID previous = item;
    status = NSFItemInfoNext(note, previous, nullptr, 0, &item, &type, &value, &length);
  }
  return NOERROR;
}

// ---- Forbidden elements ------------------------------------------------------

namespace {

struct ForbiddenChoice {
  bool all = false;   // "*"
  bool plus = false;  // "+"
  bool digit[10] = {};
  bool Wants(char d) const { return all || digit[d - '0']; }
};

// The kind name of the record when it is of a chosen kind, else null.
const char* ForbiddenKindOf(const BYTE* record, WORD sig, DWORD length, const ForbiddenChoice& k) {
  if (sig == SIG_CD_LAYOUT) return k.Wants('9') ? "Layout region" : nullptr;
  if (sig == SIG_CD_OLEBEGIN) return k.plus || k.Wants('4') ? "OLE object" : nullptr;
  if (sig != SIG_CD_PRETABLEBEGIN && !IsHotspotBegin(sig)) return nullptr;
  HostView v;
  ReadHostView(record, sig, length, &v);
  if (sig == SIG_CD_PRETABLEBEGIN)
    return v.Has(kPreTableViewerAt, 1) && v.Byte(kPreTableViewerAt) != 0 && k.Wants('2')
               ? "Tabbed or Animated table"
               : nullptr;
  const HotspotKind kind = KindOfHotspot(v);
  if (k.plus || k.Wants('3')) {
    if (kind == HotspotKind::kButton) return "Button";
    if (kind == HotspotKind::kAction) return "Action Hotspot";
  }
  if (kind == HotspotKind::kSection && k.Wants('6')) return "Section";
  if (kind == HotspotKind::kPopup && k.Wants('7')) return "Popup";
  if (kind == HotspotKind::kComputedText && k.Wants('8')) return "Computed Text";
  return nullptr;
}

}  // namespace

WORD FindForbiddenElement(VexilRTItem* item, const char* kinds, char* name) {
  if (item == nullptr || kinds == nullptr || kinds[0] == '\0' || item->noteHandle == 0 ||
      item->itemName == nullptr)
    return kStatusGenericFailure;
  ForbiddenChoice choice;
  choice.all = kinds[0] == '*';
  choice.plus = kinds[0] == '+';
  for (const char* p = kinds; *p != '\0'; ++p)
    if (*p >= '0' && *p <= '9') choice.digit[*p - '0'] = true;
  if (name != nullptr) name[0] = '\0';

  const NOTEHANDLE note = item->noteHandle;
  BLOCKID found;
  BLOCKID value;
  WORD type = 0;
  DWORD length = 0;
  STATUS status = NSFItemInfo(note, item->itemName, 0, &found, &type, &value, &length);
  while (status == NOERROR) {
    if (type != TYPE_COMPOSITE) {
      item->ownErrorCode = static_cast<short>(kCodeNotRichText);
    } else if (length > sizeof(WORD)) {
      const auto* bytes = static_cast<const BYTE*>(MemLock(value));
      const char* hit = nullptr;
      if (bytes != nullptr) {
        WalkStoredRecords(bytes + sizeof(WORD), length - sizeof(WORD), item->itemName,
                          [&](const BYTE* r, WORD sig, DWORD len) -> STATUS {
                            hit = ForbiddenKindOf(r, sig, len, choice);
                            return hit != nullptr ? kStatusGenericFailure : NOERROR;
                          });
        MemUnlock(value);
      }
      if (hit != nullptr) {
        if (name != nullptr) {
          std::strncpy(name, hit, kForbiddenNameSize - 1);
          name[kForbiddenNameSize - 1] = '\0';
        }
        return 1;
      }
    }
    const BLOCKID previous = found;
    status = NSFItemInfoNext(note, previous, item->itemName, 0, &found, &type, &value, &length);
  }
  return 0;
}

// ---- Merged cells --------------------------------------------------------------

STATUS FindMergedCellStep(const BYTE* record, WORD sig, DWORD length, void* context) {
  auto* ctx = static_cast<RTActionContext*>(context);
  const DWORD number = ++ctx->recordCounter;
  if (number < ctx->mergedTarget) return NOERROR;
  if (IsTableEnd(sig))
    return number > ctx->mergedTarget ? kStatusGenericFailure : NOERROR;
  if (!IsTableCell(sig)) return NOERROR;
  HostView v;
  ReadHostView(record, sig, length, &v);
  if (!v.Has(kCellColumnSpanAt, 1)) return NOERROR;
  const int row = v.Byte(kCellRowAt);
  const int column = v.Byte(kCellColumnAt);
  if (number == ctx->mergedTarget) {
    ctx->mergedTargetRow = row + 1;
    ctx->mergedTargetColumn = column + 1;
  }
  const int row_span = v.Byte(kCellRowSpanAt);
  const int column_span = v.Byte(kCellColumnSpanAt);
  if (row_span < 2 && column_span < 2) return NOERROR;
  // The spanning cell stands at the last row and column of its area.
  const int target_row = ctx->mergedTargetRow;
  const int target_column = ctx->mergedTargetColumn;
  if (target_row >= row - row_span + 2 && target_row <= row + 1 &&
      target_column >= column - column_span + 2 && target_column <= column + 1) {
    ctx->mergedRow = row + 1;
    ctx->mergedColumn = column + 1;
    return kStatusGenericFailure;
  }
  return NOERROR;
}

STATUS FindMergedCellPosition(WORD target_record, RTActionContext* ctx) {
  if (ctx == nullptr || ctx->chunk == nullptr || ctx->chunk->item == nullptr)
    return kStatusGenericFailure;
  VexilRTItem* item = ctx->chunk->item;
  if (item->noteHandle == 0 || item->itemName == nullptr) return kStatusGenericFailure;
  ctx->sourceDatabase = item->databaseHandle;
  ctx->sourceNote = item->noteHandle;
  ctx->recordCounter = 0;
  ctx->mergedTarget = target_record;
  ctx->mergedTargetRow = ctx->mergedTargetColumn = 0;
  ctx->mergedRow = ctx->mergedColumn = 0;
  if (target_record == 0) return NOERROR;

  BLOCKID found;
  BLOCKID value;
  WORD type = 0;
  DWORD length = 0;
  STATUS status = NSFItemInfo(item->noteHandle, item->itemName, 0, &found, &type, &value, &length);
  while (status == NOERROR) {
    if (type != TYPE_COMPOSITE) {
      ctx->chunk->errorCode = kCodeNotRichText;
    } else {
      const STATUS walked = RichTextEnumRecords(value, length, FindMergedCellStep, ctx);
      if (walked == kStatusGenericFailure) return NOERROR;  // found, or the table ended
      if (walked != NOERROR) return walked;
    }
    const BLOCKID previous = found;
    status = NSFItemInfoNext(item->noteHandle, previous, item->itemName, 0, &found, &type, &value,
                             &length);
  }
  return ERR(status) == ERR_ITEM_NOT_FOUND ? NOERROR : status;
}

}  // namespace qv
