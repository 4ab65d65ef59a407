// The render-note pass: each field group of a form body replaced by the
// field's value for the document, as text marked with the field's name,
// as a keyword list or as an embedded control.
#include "chunk/render_note_arm.h"

#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/button_control.h"
#include "builders/fieldbuild.h"
#include "builders/fieldvalue.h"
#include "chunk/keyword_choices.h"
#include "chunk/work_buffers.h"
#include "media/richtext_copy.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "item/chunk_context.h"
#include "options/text.h"
#include "platform/formula.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

// The field record: keyword, check-box and radio-button flags; the data
// types left as stored (rich text and its companion type).
constexpr WORD kKeywordField = 0x0200;
constexpr WORD kCheckBoxes = 0x4000;
constexpr WORD kRadioButtons = 0x8000;
constexpr WORD kKeywordKinds = kKeywordField | kCheckBoxes | kRadioButtons;
constexpr WORD kTypeRichText = 1;
constexpr WORD kTypeRichTextLink = 25;
constexpr WORD kTypeText = 0x0500;
constexpr WORD kTypeTextList = 0x0501;
// The extended field record's first word: at or above it a keyword field
// is an embedded keyword control; bit 30 picks its size kind.
constexpr DWORD kEmbeddedKeywords = 0x40000000u;
constexpr DWORD kNegative = 0x80000000u;
// Its second word: colour and time-zone fields.
constexpr DWORD kColourField = 1u << 20;
constexpr DWORD kTimeZoneField = 1u << 11;

// Work buffers of the call: the keyword record, the id-name record and the
// value translated for a text control.
constexpr int kKeywordBuffer = 0;
constexpr int kIdNameBuffer = 1;
constexpr int kTranslatedBuffer = 2;
// An old release's field record rewritten as the current one.
constexpr int kOldFieldBuffer = 3;
// The longest record the emitter takes.
constexpr DWORD kRecordLimit = 64382;

// The id-name record: fixed part, class text.
constexpr DWORD kIdNameFixed = 26;
constexpr char kFieldClass[] = "domino-field";
// The hotspot begin of an embedded keyword control.
constexpr DWORD kHotspotBeginLength = 16;
constexpr WORD kControlHotspotType = 28;
constexpr DWORD kControlHotspotFlags = 8;
// The embedded-control record and its fixed values.
constexpr DWORD kControlLength = 64;
constexpr WORD kControlFlags = 17418;
constexpr DWORD kControlFont = 0x0A000001u;
constexpr WORD kDefaultControlWidth = 1440;
constexpr WORD kDefaultControlHeight = 420;
constexpr WORD kControlExtraHeight = 60;
constexpr WORD kBackgroundFlags = 9;
constexpr WORD kRgbFlags = 1;
// The size record that follows it.
constexpr DWORD kSizeLength = 36;
constexpr WORD kSizePercent = 100;
// A control's height above it loses the extra height again.
constexpr WORD kTallControl = 360;
// The contact-list control kind and data flags of a field control.
constexpr DWORD kFieldControlFlags = 8;

// A WORD and a DWORD into record bytes (little-endian, any alignment).
void StoreWord(BYTE* at, WORD value) {
  at[0] = static_cast<BYTE>(value);
  at[1] = static_cast<BYTE>(value >> 8);
}
void StoreDword(BYTE* at, DWORD value) {
  StoreWord(at, static_cast<WORD>(value));
  StoreWord(at + 2, static_cast<WORD>(value >> 16));
}

WORD BracketedOf(const RTRecordNode* n) {
  return BeginRecordView(reinterpret_cast<const BYTE*>(n->data), n->length).signature();
}

bool StartsGroup(const RTRecordNode* n) {
  switch (n->signature) {
    case SIG_CD_FIELD:
    case SIG_CD_FIELD_PRE_36:
    case SIG_CD_EXT_FIELD:
    case SIG_CD_EXT2_FIELD:
      return true;
    case SIG_CD_BEGIN: {
      const WORD b = BracketedOf(n);
      return b == SIG_CD_EMBEDDEDCTL || b == SIG_CD_FIELD;
    }
    default:
      return false;
  }
}

bool ClosesGroup(const RTRecordNode* n) {
  if (n->signature != SIG_CD_END) return false;
  const WORD b = BracketedOf(n);
  return b == SIG_CD_EMBEDDEDCTL || b == SIG_CD_FIELD;
}

struct Group {
  const RTRecordNode* field = nullptr;
  const RTRecordNode* size = nullptr;
  const RTRecordNode* ext = nullptr;
  const RTRecordNode* ext2 = nullptr;
  const RTRecordNode* end = nullptr;   // the group's END, or null
  const RTRecordNode* last = nullptr;  // the last record read into the group
  DWORD records = 0;                   // from the walked record to last
};

// Reads the group forward from the walked record.
void ReadGroup(RTRecordNode* from, Group* g) {
  for (RTRecordNode* n = from; n != nullptr; n = n->next) {
    const WORD sig = n->signature;
    if (sig == SIG_CD_PARAGRAPH || sig == SIG_CD_TEXT || sig == SIG_CD_BIDI_TEXT) break;
    if (n != from && StartsGroup(n) && sig == SIG_CD_BEGIN) break;  // the next group
    if (sig == SIG_CD_FIELD || sig == SIG_CD_FIELD_PRE_36) {
      if (g->field != nullptr) break;  // the next field's record
      g->field = n;
    } else if (sig == SIG_CD_EMBEDDEDCTL && g->size == nullptr) {
      g->size = n;
    } else if (sig == SIG_CD_EXT_FIELD && g->ext == nullptr) {
      g->ext = n;
    } else if (sig == SIG_CD_EXT2_FIELD && g->ext2 == nullptr) {
      g->ext2 = n;
    }
    g->last = n;
    ++g->records;
    if (ClosesGroup(n)) {
      g->end = n;
      break;
    }
  }
}

// An old release's field record differs from the current one only by the
// text-value length (and its padding) at the end of the fixed part: every
// other field sits at the same place.
namespace OldF = layout::CDFIELD_PRE_36;
namespace CurF = layout::CDFIELD;
static_assert(OldF::kFlagsAt == CurF::kFlagsAt && OldF::kDataTypeAt == CurF::kDataTypeAt &&
                  OldF::kFontIDAt == CurF::kFontIDAt && OldF::kDVLengthAt == CurF::kDVLengthAt &&
                  OldF::kITLengthAt == CurF::kITLengthAt && OldF::kIVLengthAt == CurF::kIVLengthAt &&
                  OldF::kNameLengthAt == CurF::kNameLengthAt &&
                  OldF::kDescLengthAt == CurF::kDescLengthAt && OldF::kSize <= CurF::kSize,
              "an old field record's fixed part is the current one's without its end");

// The old field record as the current one in buffer, described by *out
// (its neighbours those of the old record): the fixed part copied, a
// text-value length of 0, the variable part behind the longer fixed part.
// False when the record is shorter than its fixed part or the result would
// not fit one record.
bool CurrentFieldOf(const RTRecordNode* old, BYTE* buffer, RTRecordNode* out) {
  if (old->length < OldF::kSize) return false;
  const DWORD length = old->length - OldF::kSize + CurF::kSize;
  if (length > kRecordLimit || length > kFieldWorkBufferSize) return false;
  std::memcpy(buffer, old->data, OldF::kSize);
  std::memset(buffer + OldF::kSize, 0, CurF::kSize - OldF::kSize);
  std::memcpy(buffer + CurF::kSize, old->data + OldF::kSize, old->length - OldF::kSize);
  StoreWord(buffer, SIG_CD_FIELD);
  StoreWord(buffer + 2, static_cast<WORD>(length));
  out->signature = SIG_CD_FIELD;
  out->length = length;
  out->data = reinterpret_cast<char*>(buffer);
  out->recordNumber = old->recordNumber;
  out->prev = old->prev;
  out->next = old->next;
  return true;
}

void FailLine(const RTActionContext* ctx, const char* what, const char* name, DWORD a, DWORD b) {
  char line[200];
  std::snprintf(line, sizeof line, what, static_cast<unsigned long>(a),
                static_cast<unsigned long>(b));
  TaskLogMessage("Rendering the form field %s at record %lu failed: %s", 0,
                 name != nullptr ? name : "(unnamed)",
                 static_cast<unsigned long>(ctx->recordCounter), line);
}

// The field's name within its record, copied NUL-terminated into the
// session's third scratch text. False when the record's lengths point past
// its end or the name does not fit the scratch text.
bool ReadName(const RTRecordNode* field, LSXLsiSession* session, const char** name,
              WORD* length) {
  namespace F = layout::CDFIELD;
  const BoundedView view(field);
  if (!view.Holds(0, F::kSize)) return false;
  const DWORD at = F::kSize + DWORD{view.Word(F::kDVLengthAt)} + view.Word(F::kITLengthAt) +
                   view.Word(F::kIVLengthAt);
  const WORD n = view.Word(F::kNameLengthAt);
  DWORD got = 0;
  const char* bytes = view.Bytes(at, n, &got);
  if (bytes == nullptr || got != n || n >= kScratchTextSize) return false;
  std::memcpy(session->scratch3, bytes, n);
  session->scratch3[n] = '\0';
  *name = session->scratch3;
  *length = n;
  return true;
}

// The field's own choice list: where it begins and its byte length (the
// rest of the record after the name and description). False when the
// record's lengths point past its end.
bool ChoiceList(const RTRecordNode* field, const BYTE** list, DWORD* length) {
  namespace F = layout::CDFIELD;
  const BoundedView view(field);
  const DWORD at = F::kSize + DWORD{view.Word(F::kDVLengthAt)} + view.Word(F::kITLengthAt) +
                   view.Word(F::kIVLengthAt) + view.Word(F::kNameLengthAt) +
                   view.Word(F::kDescLengthAt);
  if (at > field->length) return false;
  *list = reinterpret_cast<const BYTE*>(field->data) + at;
  *length = field->length - at;
  return true;
}

// The alias of a choice: the text after its last '|', else the whole.
void AliasOf(const char* text, WORD length, const char** alias, WORD* alias_length) {
  *alias = text;
  *alias_length = length;
  for (WORD i = length; i > 0; --i) {
    if (text[i - 1] == '|') {
      *alias = text + i;
      *alias_length = static_cast<WORD>(length - i);
      return;
    }
  }
}

// The keyword record's flags from the field's and extended field's.
WORD KeywordFlags(WORD field_flags, DWORD ext_word) {
  WORD flags = (field_flags & kRadioButtons) != 0 ? 0x0001 : 0;
  if ((ext_word & kNegative) != 0)
    flags |= 0x0010;
  else
    flags |= static_cast<WORD>((ext_word >> 24) & 0x30);
  flags |= static_cast<WORD>(((ext_word >> 25) & 0x7) << 1);
  return flags;
}

// Builds the keyword record in buffer: the field's own choices; without
// any, those its choices formula gives for the note (with a result other
// than a text list, or without a formula, the value as one selected
// choice; with a formula that does not run, none). A choice is selected
// when its alias is an element of the value read as a comma-separated
// list. 1028 with a log line when a list is malformed or the record would
// not fit one record, the formula's status when it cannot be evaluated
// here; the record's length in *length.
STATUS BuildKeywordRecord(const Group& g, const char* name, NOTEHANDLE note, const char* value,
                          WORD value_length, BYTE* buffer, DWORD* length,
                          const RTActionContext* ctx) {
  namespace K = layout::CDKEYWORD;
  const FieldView field(g.field);
  const DWORD ext_word = ExtFieldView(g.ext).flags1();
  const BYTE* list = nullptr;
  DWORD list_length = 0;
  if (!ChoiceList(g.field, &list, &list_length)) {
    FailLine(ctx, "its choice list lies past its record (%lu of %lu bytes)", name, 0,
             g.field->length);
    return kStatusBadArgument;
  }
  DWORD count = list_length >= 2 ? LoadWord(list) : 0;
  bool listed = count > 0;
  ComputedChoices computed;
  if (!listed && list_length > 2) {
    // No choices of its own: the formula stored behind the empty list.
    const STATUS status =
        ComputeKeywordChoices(list + 2, list_length - 2, note, name, ctx, &computed);
    if (status != NOERROR) return status;
    if (computed.kind == ComputedChoicesKind::kList) {
      list = computed.list;
      list_length = computed.length;
      count = list_length >= 2 ? LoadWord(list) : 0;
      listed = true;
    }
  }
  const bool none = !listed && computed.kind == ComputedChoicesKind::kNone && list_length > 2;
  const DWORD texts_in = 2 + 2 * count;
  if (listed && texts_in > list_length) {
    FailLine(ctx, "its choice list claims %lu choices in %lu bytes", name, count, list_length);
    return kStatusBadArgument;
  }
  DWORD text_bytes = 0;
  if (listed) {
    for (DWORD i = 0; i < count; ++i) text_bytes += LoadWord(list + 2 + 2 * i);
    if (text_bytes > list_length - texts_in) {
      FailLine(ctx, "its choices claim %lu bytes where %lu are left", name, text_bytes,
               list_length - texts_in);
      return kStatusBadArgument;
    }
  } else if (none) {
    count = 0;
  } else {
    count = 1;
    text_bytes = value_length;
  }
  const DWORD marks_at = K::kSize;
  const DWORD lengths_at = marks_at + count + 2;
  const DWORD texts_at = lengths_at + 2 * count;
  const DWORD total = texts_at + text_bytes;
  if (total > kRecordLimit || total > kFieldWorkBufferSize) {
    FailLine(ctx, "its %lu choices need a keyword record of %lu bytes", name, count, total);
    return kStatusBadArgument;
  }
  std::memset(buffer, 0, texts_at);
  StoreWord(buffer, SIG_CD_KEYWORD);
  StoreWord(buffer + 2, static_cast<WORD>(total));
  StoreDword(buffer + K::kFontIDAt, field.font_id());
  StoreWord(buffer + K::kKeywordsAt, static_cast<WORD>(count));
  StoreWord(buffer + K::kFlagsAt, KeywordFlags(field.flags(), ext_word));
  // The choices as a text list: its count, the lengths, the texts.
  StoreWord(buffer + marks_at + count, static_cast<WORD>(count));
  DWORD at = 0;
  for (DWORD i = 0; i < count; ++i) {
    const char* text = value;
    WORD n = value_length;
    if (listed) {
      n = LoadWord(list + 2 + 2 * i);
      text = reinterpret_cast<const char*>(list + texts_in + at);
    }
    const char* alias = nullptr;
    WORD alias_length = 0;
    AliasOf(text, n, &alias, &alias_length);
    const bool selected =
        !listed || IsInCommaList(value, value_length, alias, alias_length) != 0;
    buffer[marks_at + i] = selected ? '1' : '0';
    StoreWord(buffer + lengths_at + 2 * i, n);
    std::memcpy(buffer + texts_at + at, text, n);
    at += n;
  }
  *length = total;
  return NOERROR;
}

// The embedded keyword control's records after the keyword record: the
// embedded-control record, a size record, the hotspot end and its END.
STATUS EmitKeywordControlEnd(const Group& g, DWORD ext_word, RTActionContext* ctx) {
  namespace P = layout::CDPLACEHOLDER;
  namespace S = layout::CDEMBEDDEDCTL;
  WORD width = kDefaultControlWidth;
  WORD height = kDefaultControlHeight;
  if (g.size != nullptr) {
    const EmbeddedCtlView size(g.size);
    width = size.width();
    height = static_cast<WORD>(size.height() + kControlExtraHeight);
  }
  BYTE control[kControlLength] = {};
  StoreWord(control, SIG_CD_PLACEHOLDER);
  StoreWord(control + 2, static_cast<WORD>(kControlLength));
  StoreDword(control + P::kFlagsAt, kControlFlags);
  StoreWord(control + P::kWidthAt, width);
  StoreWord(control + P::kHeightAt, height);
  StoreDword(control + P::kFontIDAt, kControlFont);
  StoreDword(control + P::kSubFontIDAt, kControlFont);
  StoreDword(control + P::kSubFontIDAt + 4, kControlFont);
  // The background colour: its flags word, then white.
  StoreWord(control + P::kBackgroundColorAt, kBackgroundFlags);
  control[P::kBackgroundColorAt + 2] = 0xFF;
  control[P::kBackgroundColorAt + 3] = 0xFF;
  control[P::kBackgroundColorAt + 4] = 0xFF;
  StoreWord(control + P::kColorRGBAt, kRgbFlags);
  STATUS status = EmitRecord(control, SIG_CD_PLACEHOLDER, kControlLength, &ctx->emit);
  if (status != NOERROR) return status;
  BYTE size[kSizeLength] = {};
  StoreWord(size, SIG_CD_EMBEDDEDCTL);
  StoreWord(size + 2, static_cast<WORD>(kSizeLength));
  StoreWord(size + S::kCtlTypeAt, (ext_word & (1u << 30)) != 0 ? 1 : 2);
  StoreWord(size + S::kPercentageAt, kSizePercent);
  status = EmitRecord(size, SIG_CD_EMBEDDEDCTL, kSizeLength, &ctx->emit);
  if (status != NOERROR) return status;
  return EmitHotspotEnd(&ctx->emit, SIG_CD_V4HOTSPOTEND);
}

STATUS EmitKeywords(const Group& g, const char* name, NOTEHANDLE note, RTActionContext* ctx,
                    BYTE* buffer) {
  LSXLsiSession* session = ctx->session;
  const DWORD ext_word = ExtFieldView(g.ext).flags1();
  const bool embedded = ext_word >= kEmbeddedKeywords;
  DWORD length = 0;
  STATUS status = BuildKeywordRecord(g, name, note, session->messageBuffer,
                                     session->messageWord, buffer, &length, ctx);
  if (status != NOERROR) return status;
  if (embedded) {
    BYTE begin[kHotspotBeginLength] = {};
    StoreWord(begin, SIG_CD_V4HOTSPOTBEGIN);
    StoreWord(begin + 2, static_cast<WORD>(kHotspotBeginLength));
    StoreWord(begin + layout::CDHOTSPOTBEGIN::kTypeAt, kControlHotspotType);
    StoreDword(begin + layout::CDHOTSPOTBEGIN::kFlagsAt, kControlHotspotFlags);
    status = EmitBeginRecord(SIG_CD_V4HOTSPOTBEGIN, 0, &ctx->emit);
    if (status == NOERROR)
      status = EmitRecord(begin, SIG_CD_V4HOTSPOTBEGIN, kHotspotBeginLength, &ctx->emit);
    if (status != NOERROR) return status;
  }
  status = EmitRecord(buffer, SIG_CD_KEYWORD, length, &ctx->emit);
  if (status == NOERROR && embedded) status = EmitKeywordControlEnd(g, ext_word, ctx);
  return status;
}

// A colour, time-zone or sized text field as an embedded control; false
// (nothing emitted) for a field that is none of these.
STATUS EmitFieldControl(const Group& g, RTActionContext* ctx, BYTE* translated, bool* built) {
  LSXLsiSession* session = ctx->session;
  const FieldView field(g.field);
  const DWORD ext_word2 = ExtFieldView(g.ext).flags2();
  char options[96] = {};
  const char* text = session->messageBuffer;
  DWORD text_length = session->messageWord;
  auto sized = [&](const char* kind) {
    if (g.size == nullptr) {
      std::snprintf(options, sizeof options, "%s='yes' CtlWidth='1440' CtlHeight='360'", kind);
      return;
    }
    const EmbeddedCtlView size(g.size);
    WORD height = size.height();
    if (height > kTallControl) height = static_cast<WORD>(height - kControlExtraHeight);
    std::snprintf(options, sizeof options, "%s='yes' CtlWidth='%u' CtlHeight='%u'", kind,
                  static_cast<unsigned>(size.width()), static_cast<unsigned>(height));
  };
  if ((ext_word2 & kColourField) != 0) {
    sized("ColorCtl");
  } else if ((ext_word2 & kTimeZoneField) != 0) {
    std::snprintf(options, sizeof options, "TimeZoneCtl='yes'");
  } else if (field.data_type() == kTypeText || field.data_type() == kTypeTextList) {
    text_length = TranslateFromLmbcsBytes(session, text, text_length,
                                          reinterpret_cast<char*>(translated),
                                          kFieldWorkBufferSize, 171);
    text = reinterpret_cast<const char*>(translated);
    if (g.size == nullptr) return NOERROR;  // a text field without size: plain text
    sized("TextCtl");
  } else {
    return NOERROR;
  }
  *built = true;
  if (text_length > 0xFFFF) return kStatusBadArgument;
  return BuildButtonOrControl(kHotspotTypeContactList, kFieldControlFlags, text,
                              static_cast<WORD>(text_length), options, 0, ctx);
}

// BEGIN (text), the value in the field's font, the id-name record naming
// the field, END (text).
STATUS EmitValue(const char* name, WORD name_length, const char* value, DWORD value_length,
                 DWORD font, RTActionContext* ctx, BYTE* buffer) {
  VexilRTItem* item = ctx->emit.item;
  BYTE header[8] = {};
  if (item != nullptr && item->state != nullptr)
    std::memcpy(header, item->state->defaultTextHeader, sizeof header);
  StoreDword(header + layout::CDTEXT::kFontIDAt, font);
  const DWORD class_length = sizeof kFieldClass - 1;
  DWORD id_length = kIdNameFixed + class_length + name_length;
  id_length += id_length & 1;
  std::memset(buffer, 0, id_length);
  StoreWord(buffer, SIG_CD_IDNAME);
  StoreWord(buffer + 2, static_cast<WORD>(id_length));
  StoreWord(buffer + layout::CDIDNAME::kwClassLenAt, static_cast<WORD>(class_length));
  StoreWord(buffer + layout::CDIDNAME::kwNameLenAt, name_length);
  std::memcpy(buffer + kIdNameFixed, kFieldClass, class_length);
  std::memcpy(buffer + kIdNameFixed + class_length, name, name_length);
  STATUS status = EmitBeginRecord(SIG_CD_TEXT, 0, &ctx->emit);
  if (status == NOERROR) status = EmitTextRecord(value, value_length, header, &ctx->emit);
  if (status == NOERROR) status = EmitRecord(buffer, SIG_CD_IDNAME, id_length, &ctx->emit);
  if (status == NOERROR) status = EmitEndRecord(SIG_CD_TEXT, 0, &ctx->emit);
  return status;
}

// True when the document has no item of the field's name and the field's
// default-value formula was compiled by another system: its value cannot
// be computed here.
bool DefaultNotOurs(const RTRecordNode* field, NOTEHANDLE note, const char* name) {
  namespace F = layout::CDFIELD;
  const BoundedView view(field);
  const WORD default_length = view.Word(F::kDVLengthAt);
  if (default_length == 0 || note == NULLHANDLE ||
      NSFItemInfo(note, name, 0, nullptr, nullptr, nullptr, nullptr) == NOERROR)
    return false;
  DWORD got = 0;
  const char* formula = view.Bytes(F::kSize, default_length, &got);
  if (formula == nullptr || got != default_length) return false;
  return CheckFormulaBytes(formula, default_length) == ERR_QV_FORMULA_NOT_OURS;
}

BYTE* WorkBuffer(RTActionContext* ctx, int index) {
  ChunkContext* context = ctx->chunk != nullptr ? ctx->chunk->context : nullptr;
  return context != nullptr ? static_cast<BYTE*>(context->workBuffers[index]) : nullptr;
}

// The field group at the walked record rendered for note: *replaced the
// number of its records the rendering replaces (0: none, the record goes
// on as stored); *passed_over, for a group behind a section bar's END, the
// records after the walked one that go out as stored unread.
STATUS RenderFieldGroup(RTActionContext* ctx, NOTEHANDLE note, DWORD* replaced,
                        DWORD* passed_over) {
  *replaced = 0;
  *passed_over = 0;
  RTRecordNode* node = ctx->currentNode;
  LSXLsiSession* session = ctx->session;
  if (node == nullptr || session == nullptr || !StartsGroup(node)) return NOERROR;
  Group g;
  ReadGroup(node, &g);
  session->messageWord = 0;
  session->messageBuffer[0] = '\0';
  if (g.field == nullptr) return NOERROR;
  // An old release's field record is read as the current one.
  const RTRecordNode* stored_field = g.field;
  RTRecordNode current;
  if (g.field->signature == SIG_CD_FIELD_PRE_36) {
    BYTE* buffer = WorkBuffer(ctx, kOldFieldBuffer);
    if (buffer == nullptr || !CurrentFieldOf(g.field, buffer, &current)) {
      FailLine(ctx, "its old field record of %lu bytes cannot be read%.0lu", nullptr,
               g.field->length, 0);
      return kStatusBadArgument;
    }
    g.field = &current;
  }
  const char* name = nullptr;
  WORD name_length = 0;
  if (!ReadName(g.field, session, &name, &name_length)) {
    FailLine(ctx, "its name lies past its record of %lu bytes%.0lu", nullptr, g.field->length, 0);
    return kStatusBadArgument;
  }

  // A field group without an END of its own right behind a section bar's
  // END: its records up to the END that follows are passed over and the
  // walked record goes out as stored.
  if (g.end == nullptr && node->prev != nullptr && node->prev->signature == SIG_CD_END &&
      BracketedOf(node->prev) == SIG_CD_BAR) {
    DWORD passed = 0;
    for (const RTRecordNode* n = node->next; n != nullptr; n = n->next) {
      ++passed;
      const WORD sig = n->signature;
      if (sig == SIG_CD_END) {
        *passed_over = passed;
        return NOERROR;
      }
      if (sig != SIG_CD_EXT2_FIELD && sig != SIG_CD_EXT_FIELD && sig != SIG_CD_EMBEDDEDCTL &&
          sig != SIG_CD_FIELD && sig != SIG_CD_FIELD_PRE_36 && sig != SIG_CD_BEGIN)
        break;
    }
    return NOERROR;
  }

  const FieldView field(g.field);
  if (field.data_type() == kTypeRichText || field.data_type() == kTypeRichTextLink)
    return NOERROR;

  BYTE* keyword_buffer = WorkBuffer(ctx, kKeywordBuffer);
  BYTE* id_buffer = WorkBuffer(ctx, kIdNameBuffer);
  BYTE* translated = WorkBuffer(ctx, kTranslatedBuffer);
  if (keyword_buffer == nullptr || id_buffer == nullptr || translated == nullptr)
    return kStatusBadArgument;

  if (DefaultNotOurs(g.field, note, name)) {
    TaskLogMessage("Rendering the form field %s at record %lu failed: its default value is a "
                   "formula compiled by another system, which cannot be evaluated here",
                   ERR_QV_FORMULA_NOT_OURS, name, static_cast<unsigned long>(ctx->recordCounter));
    return ERR_QV_FORMULA_NOT_OURS;
  }
  STATUS status = GetFieldValueText(session, ctx, note, g.field, g.ext, g.ext2, nullptr, 0);
  if (status != NOERROR) return status;
  if (session->messageWord > kTextRecordTextLimit) {
    FailLine(ctx, "its value of %lu bytes is longer than a text record holds (%lu)", name,
             session->messageWord, kTextRecordTextLimit);
    return kStatusBadArgument;
  }

  const WORD flags = field.flags();
  const DWORD ext_word = g.ext != nullptr ? ExtFieldView(g.ext).flags1() : 0;
  const bool one_kind = ((flags & kCheckBoxes) != 0) != ((flags & kRadioButtons) != 0);
  bool value_shown = false;
  if ((flags & kKeywordField) != 0 && g.ext != nullptr &&
      (ext_word >= kEmbeddedKeywords || one_kind)) {
    status = EmitKeywords(g, name, note, ctx, keyword_buffer);
    value_shown = true;
  } else if (g.ext != nullptr && (flags & kKeywordKinds) == 0) {
    status = EmitFieldControl(g, ctx, translated, &value_shown);
  }
  if (status != NOERROR) return status;

  const char* value = value_shown ? "" : session->messageBuffer;
  const DWORD value_length = value_shown ? 0 : session->messageWord;
  status = EmitValue(name, name_length, value, value_length, field.font_id(), ctx, id_buffer);
  if (status != NOERROR) return status;

  // The group's records are marked and passed over.
  RTRecordNode* n = node;
  for (DWORD i = 0; i < g.records && n != nullptr; ++i, n = n->next) {
    if (n == stored_field || n == g.size || n == g.ext || n == g.ext2 || n == g.end ||
        n->signature == SIG_CD_BEGIN)
      n->flags |= kNodeMarkedPresent;
  }
  if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
  *replaced = g.records;
  return NOERROR;
}

// The copier's rendered-note source renders its field groups here, as the
// pass does.
STATUS CopyRenderedFieldGroup(RTActionContext* ctx, NOTEHANDLE note, DWORD* consumed) {
  DWORD passed_over = 0;
  return RenderFieldGroup(ctx, note, consumed, &passed_over);
}

const bool kRenderedFieldGroupInstalled = [] {
  RenderedFieldGroupHook() = CopyRenderedFieldGroup;
  return true;
}();

}  // namespace

STATUS RenderNoteRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                        bool* drop) {
  (void)record;
  (void)signature;
  (void)length;
  DWORD replaced = 0;
  DWORD passed_over = 0;
  const STATUS status =
      RenderFieldGroup(ctx, static_cast<NOTEHANDLE>(ctx->numbers[0]), &replaced, &passed_over);
  if (status != NOERROR) return status;
  if (passed_over > 0) ctx->skipThrough = ctx->recordCounter + passed_over;
  if (replaced > 1) ctx->skipThrough = ctx->recordCounter + replaced - 1;
  if (replaced > 0) *drop = true;
  return NOERROR;
}

}  // namespace qv
