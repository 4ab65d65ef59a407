// CopyFieldImage: a picture shown under the URL of a graphic embedded in a
// rich-text field (".../0/<unid>/<item>/<value>.<offset>?OpenElement&
// FieldElemFormat=...") comes back as that graphic's own records, copied
// from the field, with the size, alt text, border, alignment and spacing
// the img now gives.
//
// Which field: the record list the rich-text import was handed, or, when
// the URL names another note or item of the database being written, that
// item, loaded once per import and kept until the import ends (a page whose
// pictures come from one other note reads that note once).
//
// Contract: every record is read within its own length; a text that does
// not fit its record leaves the record as it was. The HTML-attributes
// record rebuilt here keeps its length within 16 bits (else the old one is
// copied). The note opened for a URL is closed when the import ends, or at
// once when its item cannot be read.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/optstring.h"
#include "core/tracked.h"
#include "htmlimport/border_css.h"
#include "htmlimport/images.h"
#include "htmlimport/import_queue.h"
#include "options/dbhelpers.h"
#include "options/lengths.h"
#include "platform/nsf.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "records/layouts.h"
#include "records/signatures.h"

namespace qv {

// The other note's item a URL named last, kept for the import.
struct FieldImageSource {
  char unid[33] = {};
  char itemName[32] = {};
  NOTEHANDLE note = NULLHANDLE;
  VexilRTItem* item = nullptr;
  RTRecordList* list = nullptr;  // null when the note or item could not be read
};

namespace {

constexpr WORD kGroupVersion = 1;
constexpr size_t kBracketedAltLimit = 256;
constexpr size_t kItemNameLimit = 31;
constexpr DWORD kRecordLengthLimit = 0xFFFF;
constexpr BYTE kGraphicVersionSized = 2;
constexpr BYTE kGraphicPixelSize = 0x01;
constexpr size_t kSmallRecord = 256;

void Trace(const HTMLImport* import, const char* text) {
  if (import->traceLevel > 2) TaskLogMessage("%s", 0, text);
}

void Put16(BYTE* at, WORD value) { std::memcpy(at, &value, sizeof value); }

bool IsBracket(const RTRecordNode* node, WORD kind, WORD bracketed) {
  if (node == nullptr || node->signature != kind) return false;
  return BoundedView(node).Word(layout::CDBEGINRECORD::kSignatureAt) == bracketed;
}

// Whether a record ends the run of a bare graphic. The next graphic record
// is another picture, which its own img copies: taken along, every picture
// of a run of them would come back once for each img before it.
bool EndsBareRun(const RTRecordNode* node) {
  switch (node->signature) {
    case SIG_CD_GRAPHIC:
    case SIG_CD_TEXT:
    case SIG_CD_BIDI_TEXT:
    case SIG_CD_PARAGRAPH:
    case SIG_CD_HOTSPOTEND:
    case SIG_CD_V4HOTSPOTEND:
    case SIG_CD_LARGE_PARAGRAPH:
    case SIG_CD_MAPELEMENT:
      return true;
    default:
      return IsBracket(node, SIG_CD_BEGIN, SIG_CD_MAPELEMENT) ||
             IsBracket(node, SIG_CD_BEGIN, SIG_CD_GRAPHIC) ||
             IsBracket(node, SIG_CD_END, SIG_CD_GRAPHIC);
  }
}

// The vertical alignment an align value names (2 top, 1 middle, 5 bottom,
// 0 baseline); false when it names none.
bool VerticalAlignment(const char* align, WORD* value) {
  if (strcasestr(align, "TOP") != nullptr) {
    *value = 2;
  } else if (strcasestr(align, "middle") != nullptr) {
    *value = 1;
  } else if (strcasestr(align, "bottom") != nullptr) {
    *value = 5;
  } else if (strcasestr(align, "baseline") != nullptr) {
    *value = 0;
  } else {
    return false;
  }
  return true;
}

WORD FloatOf(const char* align) {
  if (strcasestr(align, "left") != nullptr) return 1;
  if (strcasestr(align, "right") != nullptr) return 2;
  return 0;
}

// The universal id of a note as 32 hexadecimal digits.
void UnidTextOf(NOTEHANDLE note, char* text) {
  text[0] = '\0';
  if (note == NULLHANDLE) return;
  ORIGINATORID oid;
  NoteGetInfo(note, _NOTE_OID, &oid);
  std::snprintf(text, 33, "%08lX%08lX%08lX%08lX", static_cast<unsigned long>(oid.File.Innards[1]),
                static_cast<unsigned long>(oid.File.Innards[0]),
                static_cast<unsigned long>(oid.Note.Innards[1]),
                static_cast<unsigned long>(oid.Note.Innards[0]));
}

bool ReadUnidText(const char* text, UNID* unid) {
  DWORD w[4];
  for (int g = 0; g < 4; ++g) {
    char group[9];
    for (int i = 0; i < 8; ++i) {
      const char c = text[8 * g + i];
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex) return false;
      group[i] = c;
    }
    group[8] = '\0';
    w[g] = static_cast<DWORD>(std::strtoul(group, nullptr, 16));
  }
  unid->File.Innards[1] = w[0];
  unid->File.Innards[0] = w[1];
  unid->Note.Innards[1] = w[2];
  unid->Note.Innards[0] = w[3];
  return true;
}

// The records of the other note's item named (unid text, item name), read
// once and kept in the import's source; null when they cannot be read.
RTRecordList* OtherItemRecords(RTActionContext* action, HTMLImport* import, const char* unid_text,
                               const char* item_name) {
  FieldImageSource* source = import->fieldImageSource;
  if (source != nullptr && strcasecmp(source->unid, unid_text) == 0 &&
      strcasecmp(source->itemName, item_name) == 0)
    return source->list;
  ReleaseFieldImageSource(import);
  source = new (std::nothrow) FieldImageSource();
  if (source == nullptr) return nullptr;
  import->fieldImageSource = source;
  std::snprintf(source->unid, sizeof source->unid, "%s", unid_text);
  std::snprintf(source->itemName, sizeof source->itemName, "%s", item_name);
  VexilRTItem* written = action->emit.item;
  UNID unid;
  if (written == nullptr || written->databaseHandle == 0 || !ReadUnidText(unid_text, &unid))
    return nullptr;
  const STATUS opened = OpenNoteByUNIDInDb(import->session, written->databaseHandle, &unid,
                                           &source->note, 0, 0, nullptr);
  if (opened != NOERROR) {
    source->note = NULLHANDLE;
    TaskLogMessage("HTML import: the note %s of a field picture is not in the database; the "
                   "imported item is searched instead",
                   0, unid_text);
    return nullptr;
  }
  source->item = new (std::nothrow) VexilRTItem(import->session);
  if (source->item != nullptr && source->item->ConnectBackend(source->note, item_name, 0) == NOERROR &&
      source->item->isConnected != 0) {
    STATUS loaded = NOERROR;
    source->list = LoadItemRecords(source->item, nullptr, 0, 0, nullptr, &loaded);
  }
  if (source->list == nullptr) {
    TaskLogMessage("HTML import: the item %s of note %s holds no field picture; the imported item "
                   "is searched instead",
                   0, item_name, unid_text);
    ReleaseFieldImageSource(import);
    // Remember the failure, so that later pictures do not open it again.
    source = new (std::nothrow) FieldImageSource();
    if (source != nullptr) {
      std::snprintf(source->unid, sizeof source->unid, "%s", unid_text);
      std::snprintf(source->itemName, sizeof source->itemName, "%s", item_name);
      import->fieldImageSource = source;
    }
  }
  return source != nullptr ? source->list : nullptr;
}

// The record list a src names: another note's item by its URL, else the
// list the import was handed.
RTRecordList* ListToSearch(RTActionContext* action, HTMLImport* import, const char* src) {
  const char* base = import->basePathname;
  if (base[0] == '\0' || strcasestr(src, base) == nullptr) return import->sourceItem;
  Trace(import, "Resolved another way #1");
  const char* zero = std::strstr(src, "/0/");
  if (zero == nullptr || std::strlen(zero) <= 35 || zero[35] != '/') return import->sourceItem;
  char unid_text[33];
  std::memcpy(unid_text, zero + 3, 32);
  unid_text[32] = '\0';
  const char* name = zero + 36;
  const char* slash = std::strchr(name, '/');
  if (slash == nullptr || slash == name) return import->sourceItem;
  char item_name[kItemNameLimit + 1];
  size_t n = static_cast<size_t>(slash - name);
  if (n > kItemNameLimit) n = kItemNameLimit;
  std::memcpy(item_name, name, n);
  item_name[n] = '\0';
  VexilRTItem* written = action->emit.item;
  char current[33];
  UnidTextOf(written != nullptr ? written->noteHandle : NULLHANDLE, current);
  const char* written_name = written != nullptr && written->itemName != nullptr ? written->itemName : "";
  if (strcasecmp(unid_text, current) == 0 && strcasecmp(item_name, written_name) == 0)
    return import->sourceItem;
  RTRecordList* other = OtherItemRecords(action, import, unid_text, item_name);
  return other != nullptr ? other : import->sourceItem;
}

// The first bitmap header or graphic record whose location text the src
// holds, as its graphic record (null: none).
RTRecordNode* FindGraphic(RTRecordList* list, const char* src) {
  const char* item = list->itemName != nullptr ? list->itemName : "";
  for (RTRecordNode* node = NextRecord(list, nullptr); node != nullptr;
       node = NextRecord(list, node)) {
    WORD segment = 0;
    DWORD offset = 0;
    if (node->extra == nullptr) continue;
    if (node->signature == SIG_CD_BITMAPHEADER) {
      const auto* extra = static_cast<const RTBitmapExtra*>(node->extra);
      segment = extra->segment;
      offset = extra->offset;
    } else if (node->signature == SIG_CD_GRAPHIC) {
      const auto* extra = static_cast<const RTGraphicExtra*>(node->extra);
      segment = extra->segment;
      offset = extra->offset;
    } else {
      continue;
    }
    char location[80];
    std::snprintf(location, sizeof location, "%.40s/%d.%lx?", item, segment,
                  static_cast<unsigned long>(offset));
    if (strcasestr(src, location) == nullptr) continue;
    RTRecordNode* graphic = node;
    while (graphic != nullptr && graphic->signature != SIG_CD_GRAPHIC) graphic = graphic->prev;
    return graphic;
  }
  return nullptr;
}

// What one copy met and changed.
struct CopyState {
  bool bracketed = false;
  bool altMet = false;
  bool borderMet = false;
  bool alignMet = false;
  bool alignDropped = false;
  bool floatMet = false;
  bool attributesMet = false;
  bool attributesRebuilt = false;
  WORD status = 0;
};

void Queue(HTMLImport* import, CopyState* state, const void* record, WORD signature, DWORD length) {
  const STATUS s = AddImportRecord(static_cast<const char*>(record), signature, length, import);
  state->status = static_cast<WORD>(s);
}

void QueueAltText(HTMLImport* import, CopyState* state, const char* alt, size_t limit) {
  size_t n = std::strlen(alt);
  if (n > limit) n = limit;
  BYTE record[layout::CDALTTEXT::kSize + kImageAltTextSize] = {};
  const DWORD length = static_cast<DWORD>(layout::CDALTTEXT::kSize + n);
  Put16(record, SIG_CD_ALTTEXT);
  Put16(record + 2, static_cast<WORD>(length));
  Put16(record + layout::CDALTTEXT::kwLengthAt, static_cast<WORD>(n));
  std::memcpy(record + layout::CDALTTEXT::kSize, alt, n);
  Queue(import, state, record, SIG_CD_ALTTEXT, length);
}

// Adjusts the hspace and vspace options of an extra-attributes text (in
// buffer, NUL-terminated, room bytes) to the element's values.
void AdjustSpaces(char* buffer, size_t room, const HTMLImageAttributes* a) {
  struct Space {
    const char* key;
    const char* name;
    const char* value;
  };
  const Space spaces[] = {{"hspace=", "hspace", a->hspace}, {"vspace=", "vspace", a->vspace}};
  for (const Space& s : spaces) {
    char current[kOptionValueLimit + 1] = {};
    const bool has = GetOptionValue(buffer, s.key, current) != 0;
    if (has && s.value != nullptr && strcasecmp(current, s.value) == 0) continue;
    if (has) RemoveOption(buffer, s.key);
    if (s.value == nullptr) continue;
    const size_t used = std::strlen(buffer);
    std::snprintf(buffer + used, room - used, "%s=\"%s\" ", s.name, s.value);
  }
}

// The six text lengths of an HTML-attributes record, checked against its
// length; false when they pass its end.
bool AttributeTexts(const RTRecordNode* node, WORD lengths[6]) {
  const BoundedView view(node);
  if (!view.HoldsFixed(layout::CDIDNAME::kSize)) return false;
  const DWORD at[6] = {layout::CDIDNAME::kLengthAt,    layout::CDIDNAME::kwClassLenAt,
                       layout::CDIDNAME::kwStyleLenAt, layout::CDIDNAME::kwTitleLenAt,
                       layout::CDIDNAME::kwExtraLenAt, layout::CDIDNAME::kwNameLenAt};
  DWORD total = 0;
  for (int i = 0; i < 6; ++i) {
    lengths[i] = view.Word(at[i]);
    total += lengths[i];
  }
  return layout::CDIDNAME::kSize + total <= node->length;
}

// The first HTML-attributes record of a bracketed copy: its extra text
// adjusted to the element's spaces, written in place when its length stays,
// else rebuilt. False when it was rebuilt (later ones are then dropped).
bool CopyAttributes(HTMLImport* import, CopyState* state, const RTRecordNode* node,
                    const HTMLImageAttributes* a) {
  WORD lengths[6];
  if (!AttributeTexts(node, lengths)) {
    Queue(import, state, node->data, node->signature, node->length);
    return true;
  }
  const DWORD before = layout::CDIDNAME::kSize + lengths[0] + lengths[1] + lengths[2] + lengths[3];
  const char* extra = node->data + before;
  const size_t room = lengths[4] + 2 * (sizeof "hspace=\"\" " + kImageNumberSize) + 1;
  LSXLsiSession* session = import->session;
  char* adjusted = static_cast<char*>(QV_ALLOC(session, room, 1));
  if (adjusted == nullptr) {
    Queue(import, state, node->data, node->signature, node->length);
    state->status = 263;
    return true;
  }
  std::memcpy(adjusted, extra, lengths[4]);
  adjusted[lengths[4]] = '\0';
  AdjustSpaces(adjusted, room, a);
  const size_t extra_length = std::strlen(adjusted);
  bool in_place = true;
  if (extra_length == lengths[4]) {
    char* copy = static_cast<char*>(QV_ALLOC(session, node->length, 1));
    if (copy != nullptr) {
      std::memcpy(copy, node->data, node->length);
      std::memcpy(copy + before, adjusted, extra_length);
      Queue(import, state, copy, node->signature, node->length);
      QV_FREE(session, copy);
    } else {
      Queue(import, state, node->data, node->signature, node->length);
    }
  } else {
    const DWORD length = before + static_cast<DWORD>(extra_length) + lengths[5];
    char* rebuilt =
        length <= kRecordLengthLimit ? static_cast<char*>(QV_ALLOC(session, length, 1)) : nullptr;
    if (rebuilt == nullptr) {
      TaskLogMessage("HTML import: the HTML attributes of a field picture are copied unchanged", 0);
      Queue(import, state, node->data, node->signature, node->length);
    } else {
      std::memcpy(rebuilt, node->data, before);
      std::memcpy(rebuilt + before, adjusted, extra_length);
      std::memcpy(rebuilt + before + extra_length, extra + lengths[4], lengths[5]);
      BYTE* r = reinterpret_cast<BYTE*>(rebuilt);
      Put16(r + 2, static_cast<WORD>(length));
      Put16(r + layout::CDIDNAME::kwExtraLenAt, static_cast<WORD>(extra_length));
      Queue(import, state, rebuilt, node->signature, length);
      QV_FREE(session, rebuilt);
      in_place = false;
    }
  }
  QV_FREE(session, adjusted);
  return in_place;
}

// A record of the group copied with the change the element asks for (size,
// alt text, border, vertical alignment, float), or left out. HTML attributes are handled by
// the caller.
void CopyRecord(HTMLImport* import, CopyState* state, const RTRecordNode* node,
                const HTMLImageAttributes* a) {
  BYTE record[kSmallRecord];
  const bool small = node->length <= sizeof record && node->data != nullptr;
  if (small) std::memcpy(record, node->data, node->length);
  switch (node->signature) {
    case SIG_CD_GRAPHIC: {
      if (small && node->length >= layout::CDGRAPHIC::kSize &&
          ((a->width > 0 && a->height > 0) || import->allowZeroSize != 0)) {
        Put16(record + layout::CDGRAPHIC::kDestSizeAt + layout::RECTSIZE::kwidthAt, a->width);
        Put16(record + layout::CDGRAPHIC::kDestSizeAt + layout::RECTSIZE::kheightAt, a->height);
        record[layout::CDGRAPHIC::kVersionAt] = kGraphicVersionSized;
        record[layout::CDGRAPHIC::kbFlagsAt] |= kGraphicPixelSize;
        Put16(record + layout::CDGRAPHIC::kfResizeAt, a->width > 0 && a->height > 0 ? 1 : 0);
        Queue(import, state, record, node->signature, node->length);
        if (import->traceLevel > 2)
          TaskLogMessage(state->bracketed ? "Updating graphic record #2a width=%ld height=%ld"
                                          : "Looking for graphic record #4 width=%ld height=%ld",
                         state->status, static_cast<long>(a->width), static_cast<long>(a->height));
        return;
      }
      break;
    }
    case SIG_CD_ALTTEXT:
      if (a->altText != nullptr) {
        if (!state->altMet)
          QueueAltText(import, state, a->altText,
                       state->bracketed ? kBracketedAltLimit : kImageAltTextSize);
        state->altMet = true;
        return;
      }
      state->altMet = true;
      break;
    case SIG_CD_BORDERINFO:
      if (!state->borderMet && a->borderGiven != 0 && small &&
          node->length >= layout::CDBORDERINFO::kSize) {
        state->borderMet = true;
        const WORD width = static_cast<WORD>(a->borderValue);
        const WORD style = BoundedView(node).Word(layout::CDBORDERINFO::kBorderStyleAt);
        Put16(record + layout::CDBORDERINFO::kBorderStyleAt,
              a->borderValue == 0 ? 0 : style == 0 ? 1 : style);
        Put16(record + layout::CDBORDERINFO::kBorderWidthTopAt, width);
        Put16(record + layout::CDBORDERINFO::kBorderWidthLeftAt, width);
        Put16(record + layout::CDBORDERINFO::kBorderWidthBottomAt, width);
        Put16(record + layout::CDBORDERINFO::kBorderWidthRightAt, width);
        Queue(import, state, record, node->signature, node->length);
        return;
      }
      state->borderMet = true;
      break;
    case SIG_CD_VERTICALALIGN:
      if (state->alignDropped) return;
      if (!state->alignMet && a->align != nullptr && small &&
          node->length >= layout::CDVERTICALALIGN::kSize) {
        state->alignMet = true;
        WORD value = 0;
        if (!VerticalAlignment(a->align, &value)) {
          state->alignDropped = true;
          return;
        }
        Put16(record + layout::CDVERTICALALIGN::kAlignmentAt, value);
        Queue(import, state, record, node->signature, node->length);
        return;
      }
      state->alignMet = true;
      break;
    case SIG_CD_FLOAT: {
      WORD value = BoundedView(node).Word(layout::CDFLOAT::kFloatAt);
      if (!state->floatMet && a->align != nullptr && small &&
          node->length >= layout::CDFLOAT::kSize) {
        value = FloatOf(a->align);
        Put16(record + layout::CDFLOAT::kFloatAt, value);
      }
      state->floatMet = true;
      // A float of none is no float record at all.
      if (value == 0) return;
      if (small) {
        Queue(import, state, record, node->signature, node->length);
        return;
      }
      break;
    }
    default:
      break;
  }
  Queue(import, state, node->data, node->signature, node->length);
}

// The records that follow a copied graphic, as the element asks for them.
void AddAfterCopy(HTMLImport* import, HtmlNode* element, CopyState* state,
                  HTMLImageAttributes* a) {
  if (a->altText != nullptr && !state->altMet)
    QueueAltText(import, state, a->altText,
                 state->bracketed ? kBracketedAltLimit : kImageAltTextSize);
  CalcBorderSetFromHTML(import, element, a->boxText, sizeof a->boxText, 0);
  if (!state->borderMet && (a->borderGiven != 0 || a->boxText[0] != '\0')) {
    CDBorderInfo border;
    if (a->borderGiven != 0) {
      const WORD width = static_cast<WORD>(a->borderValue);
      border.borderStyle = a->borderValue != 0 ? 1 : 0;
      border.thicknessTop = border.thicknessLeft = border.thicknessBottom = border.thicknessRight =
          width;
    }
    if (a->boxText[0] != '\0')
      ParseBorderOptions(import->session, SIG_CD_BORDERINFO, &border, a->boxText, 0);
    Queue(import, state, &border, SIG_CD_BORDERINFO, sizeof border);
  }
  auto add_alignment = [&] {
    WORD value = 0;
    if (a->align == nullptr || state->alignMet || !VerticalAlignment(a->align, &value)) return;
    BYTE record[layout::CDVERTICALALIGN::kSize] = {};
    record[0] = static_cast<BYTE>(SIG_CD_VERTICALALIGN);
    record[1] = static_cast<BYTE>(sizeof record);
    Put16(record + layout::CDVERTICALALIGN::kAlignmentAt, value);
    Queue(import, state, record, SIG_CD_VERTICALALIGN, sizeof record);
  };
  auto add_float = [&] {
    if (a->align == nullptr || state->floatMet) return;
    const WORD value = FloatOf(a->align);
    if (value == 0) return;
    BYTE record[layout::CDFLOAT::kSize] = {};
    record[0] = static_cast<BYTE>(SIG_CD_FLOAT);
    record[1] = static_cast<BYTE>(sizeof record);
    Put16(record + layout::CDFLOAT::kFloatAt, value);
    Queue(import, state, record, SIG_CD_FLOAT, sizeof record);
  };
  auto add_spaces = [&] {
    if (a->hspace == nullptr && a->vspace == nullptr) return;
    char extra[2 * (sizeof "hspace='' " + kImageNumberSize)] = {};
    size_t n = 0;
    if (a->hspace != nullptr)
      n += static_cast<size_t>(std::snprintf(extra + n, sizeof extra - n, "hspace='%s' ", a->hspace));
    if (a->vspace != nullptr)
      n += static_cast<size_t>(std::snprintf(extra + n, sizeof extra - n, "vspace='%s'", a->vspace));
    BYTE record[layout::CDIDNAME::kSize + sizeof extra] = {};
    const DWORD length = static_cast<DWORD>(layout::CDIDNAME::kSize + n);
    Put16(record, SIG_CD_IDNAME);
    Put16(record + 2, static_cast<WORD>(length));
    Put16(record + layout::CDIDNAME::kwExtraLenAt, static_cast<WORD>(n));
    std::memcpy(record + layout::CDIDNAME::kSize, extra, n);
    Queue(import, state, record, SIG_CD_IDNAME, length);
  };
  add_alignment();
  if (state->bracketed) {
    add_float();
    if (!state->attributesMet) add_spaces();
  } else {
    add_spaces();
    add_float();
  }
  const STATUS end = AddImportEndRecord(SIG_CD_GRAPHIC, kGroupVersion, import);
  state->status = static_cast<WORD>(end);
}

}  // namespace

void ReleaseFieldImageSource(HTMLImport* import) {
  FieldImageSource* source = import != nullptr ? import->fieldImageSource : nullptr;
  if (source == nullptr) return;
  import->fieldImageSource = nullptr;
  if (source->list != nullptr) {
    FreeItemRecords(import->session, source->list);
    QV_FREE(import->session, source->list);
  }
  delete source->item;
  if (source->note != NULLHANDLE) NoteClose(source->note);
  delete source;
}

WORD CopyFieldImage(RTActionContext* action, HTMLImport* import, HtmlNode* element,
                    HTMLImageAttributes* a, const char* src, int* found) {
  *found = 0;
  Trace(import, "Resolved another way");
  RTRecordList* list = ListToSearch(action, import, src);
  Trace(import, "Resolved another way #2");
  if (list == nullptr) return 0;
  Trace(import, "Resolved another way #3");
  RTRecordNode* graphic = FindGraphic(list, src);
  if (graphic == nullptr) {
    if (import->traceLevel > 2) TaskLogMessage("Resolved another way #4 found=%s", 0, "False");
    return 0;
  }
  CopyState state;
  RTRecordNode* begin = graphic->prev;
  state.bracketed = IsBracket(begin, SIG_CD_BEGIN, SIG_CD_GRAPHIC);
  if (state.bracketed) {
    Trace(import, "Looking for graphic record #1");
    for (RTRecordNode* node = begin; node != nullptr; node = NextRecord(list, node)) {
      if (IsBracket(node, SIG_CD_END, SIG_CD_GRAPHIC)) break;
      if (node->signature == SIG_CD_IDNAME) {
        if (state.attributesRebuilt) continue;
        if (!state.attributesMet) {
          state.attributesMet = true;
          state.attributesRebuilt = !CopyAttributes(import, &state, node, a);
          continue;
        }
      }
      CopyRecord(import, &state, node, a);
    }
  } else {
    const STATUS opened = AddImportBeginRecord(SIG_CD_GRAPHIC, kGroupVersion, import);
    if (import->traceLevel > 2) TaskLogMessage("Looking for graphic record #3", opened);
    for (RTRecordNode* node = graphic; node != nullptr; node = NextRecord(list, node)) {
      if (node != graphic && EndsBareRun(node)) break;
      if (node->signature == SIG_CD_IDNAME) {
        state.attributesMet = true;
        Queue(import, &state, node->data, node->signature, node->length);
        continue;
      }
      CopyRecord(import, &state, node, a);
    }
  }
  AddAfterCopy(import, element, &state, a);
  *found = 1;
  if (import->traceLevel > 2) {
    TaskLogMessage("Resolved another way #4 found=%s", state.status, "True");
    TaskLogMessage("Resolved another way #7 found=%s", state.status, "True");
  }
  return state.status;
}

}  // namespace qv
